// The mailbox helper's stored-message rebuild: the body-part rows (GetAttachmentsInfo) and the MIME
// text made of them (LoadMessage).
#include <functional>
#include <string>
#include <vector>

#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_embedded_id.h"
#include "mailstore/db/zymal_extractor.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_variant.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/com_ptr.h"
#include "platform/base/ole_owners.h"
#include "platform/base/stream.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMailboxHelper";
using zy::mal::kFlagArgs;
using zy::mal::kFlagExports;
using zy::mal::kFlagMailbox;

bool IsInbox(const WCHAR* folder) { return folder != nullptr && zy::EqualNoCase(folder, u"INBOX"); }

// The store's file name as it goes into the query: control characters, blanks, "#", DEL and bytes
// beyond ASCII percent-encoded (UTF-8), everything else as the content server reads it.
std::u16string QueryFileName(const std::u16string& name) {
  // The escapes are made per UTF-8 byte: "my file#1.wav" becomes "my%20file%231.wav", and U+00E9,
  // the bytes C3 A9, becomes "%C3%A9". A NUL turns into "%00", so the result holds none.
  std::string bytes = zy::ToU8(name);
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (c <= 0x20 || c == '#' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return zy::ToU16(out);
}

// The whole text, a NUL in it included (the rebuild refuses such a part; cut there it would be another).
std::u16string TextOf(const VARIANT& v) {
  // The length is taken from SysStringLen and not from the first NUL. A variant that is no string
  // gives an empty text, so a caller that must tell the two apart has to test the variant itself.
  return zy::mal::IsString(v) ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

// A text variant of the whole text, a NUL in it included.
CQeVariant WholeText(const std::u16string& text) {
  zy::UniqueVariant v;
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (v->bstrVal == nullptr) throw E_OUTOFMEMORY;
  // Set only after the allocation has succeeded, so v is at no time a VT_BSTR without its text.
  v->vt = VT_BSTR;
  return CQeVariant(*v);
}

}  // namespace

// Whole position numbers: "1" holds "1" and "1.2", not "10".
bool zy::mal::UnderPosition(const std::u16string& row, const std::u16string& position) {
  // The length is compared first, so a row shorter than the position is refused before any text
  // is. Case is ignored.
  if (row.size() < position.size() || !zy::EqualNoCase(std::u16string_view(row).substr(0, position.size()), position))
    return false;
  // The match has to end where a number ends: at the end of the row, at a dot, or behind a
  // position that itself ends in a dot. So "2.1" holds "2.1.3" but not "2.10", and "2." holds
  // "2.0" and "2.1". An empty position holds every row.
  return row.size() == position.size() || row[position.size()] == u'.' || position.empty() || position.back() == u'.';
}

namespace zy::mal {
// Sorts a content type by how it begins, without regard to ASCII case, so parameters behind the
// type do not matter: "Text/plain; charset=utf-8" gives 20. Null and types not in the table give
// 0. GetAttachmentsInfo depends on 50 to recognise the header row of an embedded message.
LONG AttachmentClass(const WCHAR* type) {
  if (type == nullptr) return 0;
  std::u16string t(type);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\r' || t.back() == u'\n')) t.pop_back();
  for (auto& c : t) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  // The first prefix that fits wins, so MULTIPART/REPORT has to stand before MULTIPART/; the other
  // way round a report would come out as 60 and not as 70.
  struct Prefix {
    const char16_t* text;
    LONG kind;
  } static const kPrefixes[] = {{u"AUDIO/", 10},  {u"TEXT/", 20},
                                {u"IMAGE/", 30},  {u"MESSAGE/RFC822", 50},
                                {u"MESSAGE/DELIVERY-STATUS", 80}, {u"MULTIPART/REPORT", 70},
                                {u"VIDEO/", 40},  {u"MULTIPART/", 60}};
  for (const auto& p : kPrefixes) {
    // A backward search from position 0 can match only at the start of the text, which makes this
    // a starts-with test.
    if (t.rfind(p.text, 0) == 0) return p.kind;
  }
  return 0;
}
}  // namespace zy::mal

// Gives one array per body part, with its values in the order of names. Encoding, AttType,
// MessageObjectId, URI and, for an embedded message, Position are worked out here; other columns
// are passed on as read. A value that cannot be made does not fail the call: its code stands in
// its place as a VT_ERROR, so callers have to look at the type of these values before they use
// them.
HRESULT CZyMalMailboxHelper::GetAttachmentsInfo(const WCHAR* folder, const VARIANT& messageId, LONG count,
                                                const WCHAR* const* names, VARIANT& rows) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::GetAttachmentsInfo",
                          u"(%s,%s,%d)", folder != nullptr ? folder : u"<NULL>", idText.c_str(), static_cast<int>(count));
    HRESULT hr = checkLogin(u"GetAttachmentsInfo called before Login");
    if (FAILED(hr)) return hr;
    if (count <= 0 || names == nullptr || !zy::mal::IsSet(messageId)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetAttachmentsInfo(%s) passed invalid attributes",
                  idText.c_str());
      return E_INVALIDARG;
    }
    // Receives the names to read, one more than the caller asked for: the extra column, at index
    // count, holds the content type of the part.
    std::vector<const WCHAR*> columns;
    std::u16string sql;
    if (FAILED(CZyMalQueries::MakeAttachInfoQuery(count, names, sql, columns))) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetAttachmentsInfo(%s) passed invalid attributes",
                  idText.c_str());
      return E_INVALIDARG;
    }

    const bool embedded = CZyMalEmbeddedMessageId::IsEmbeddedId(messageId);
    std::u16string position, prefix;
    CQeVariant container, params;
    if (embedded) {
      if (FAILED(CZyMalEmbeddedMessageId::Extract(messageId, position, container))) {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::GetAttachmentsInfo(%s) passed invalid message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
      // For position "2.1" the prefix is "2." and the pattern "2.%". This finds the parts beside
      // the requested one as well; LoadMessage narrows them down.
      prefix = zy::mal::PositionPrefix(position);
      sql += u" FROM vw_BodyPart WHERE MessageObjectId = (?) AND Position LIKE (?) ORDER BY SequenceNumber ASC";
      CQeVariant like((prefix + u"%").c_str());
      params = zy::mal::Params({&container, &like});
    } else {
      sql += u" FROM vw_BodyPart WHERE MessageObjectId = (?) ORDER BY SequenceNumber ASC";
      params = zy::mal::Params({&messageId});
    }
    CQeVariant found;
    hr = Db().DoAdHocMany(sql.c_str(), &params, count + 1, columns.data(), &found);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"DoAdHocMany(%s) failed.", sql.c_str());
      return hr;
    }
    // New embedded ids are made from the container's id. For a request that is itself embedded
    // this is the container taken out of it, not the embedded id.
    const std::u16string containerText = embedded ? zy::mal::VariantText(container) : idText;
    std::u16string uriPrefix;
    HRESULT uriFailure = S_OK;
    const LONG rowCount = zy::mal::Count(found);
    std::vector<CQeVariant> out;
    out.reserve(static_cast<size_t>(rowCount));
    for (LONG r = 0; r < rowCount; ++r) {
      const VARIANT& row = zy::mal::At(found, r);
      // The extra type column is read at index count below, so a row without it cannot be used.
      if (zy::mal::Count(row) < count + 1) return E_UNEXPECTED;
      // Taken from the extra column, so the kind is known even when the caller did not ask for the
      // type.
      const LONG kind = zy::mal::AttachmentClass(TextOf(zy::mal::At(row, count)).c_str());
      // An embedded message's header row must be followed by the message's own rows.
      if (kind == 50 && r + 1 >= rowCount) {
        ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"Malformed message: %s: Missing parts", idText.c_str());
        return E_UNEXPECTED;
      }
      std::vector<CQeVariant> values;
      for (LONG i = 0; i < count; ++i) {
        const VARIANT& v = zy::mal::At(row, i);
        CQeVariant value;
        if (zy::EqualNoCase(names[i], u"Encoding")) {
          const std::u16string t = TextOf(v);
          // The texts "0", "1" and "2" become shorts of the same value, and any other text becomes
          // an error value. A short or an unset column is passed on as it is. ForEachPartRow later
          // reads whatever is not a short as encoding 0.
          if (v.vt == VT_BSTR) {
            if (t == u"0" || t == u"1" || t == u"2") value = zy::mal::ShortValue(static_cast<SHORT>(t[0] - u'0'));
            else value = CQeVariant(static_cast<LONG>(E_ZYMAL_NOT_FOUND), VT_ERROR);
          } else if (v.vt == VT_I2 || !zy::mal::IsSet(v)) {
            value = v;
          } else {
            value = CQeVariant(static_cast<LONG>(E_UNEXPECTED), VT_ERROR);
          }
        } else if (zy::EqualNoCase(names[i], u"AttType")) {
          value = zy::mal::LongValue(zy::mal::AttachmentClass(TextOf(v).c_str()));
        } else if (zy::EqualNoCase(names[i], u"MessageObjectId")) {
          // Only the header row of an embedded message has an id to give; other rows get E_NOTIMPL
          // as an error value. The id joins the position of the following row with the container's
          // id, which is why the rows must come in SequenceNumber order. The check above has made
          // sure that row r + 1 exists.
          if (kind == 50) {
            // The next row's position, read from its own row.
            CQeVariant nextPosition;
            const VARIANT& next = zy::mal::At(found, r + 1);
            for (LONG k = 0; k < count; ++k) {
              if (zy::EqualNoCase(names[k], u"MessageObjectId")) nextPosition = zy::mal::At(next, k);
            }
            const std::u16string nextText = TextOf(nextPosition);
            HRESULT ch = CZyMalEmbeddedMessageId::Compose(nextText.c_str(), containerText.c_str(), value);
            if (FAILED(ch)) {
              ZYMAL_ERROR(kFlagMailbox, ch, u"CZyMalEmbeddedMessageId::Compose(%s,%s) failed.", nextText.c_str(),
                          containerText.c_str());
              value = CQeVariant(static_cast<LONG>(ch), VT_ERROR);
            }
          } else {
            value = CQeVariant(static_cast<LONG>(E_NOTIMPL), VT_ERROR);
          }
        } else if (zy::EqualNoCase(names[i], u"Position") && embedded && zy::mal::IsString(v)) {
          // Positions are given relative to the embedded message: with the prefix "2." a stored
          // "2.1.3" becomes "1.3". The min keeps substr from throwing should a position be shorter
          // than the prefix.
          const std::u16string t = TextOf(v);
          value = WholeText(t.substr(std::min(t.size(), prefix.size())));
        } else if (zy::EqualNoCase(names[i], u"URI")) {
          if (zy::mal::IsString(v)) {
            // The address prefix is fetched at the first row that needs it and used for the rest.
            // A failure is remembered too: it is logged once, and the later rows get its code
            // without another attempt.
            if (uriPrefix.empty() && SUCCEEDED(uriFailure)) {
              uriFailure = CZyMalConfig(kFlagMailbox).GetTuiStreamUrlPrefix(uriPrefix);
              if (FAILED(uriFailure)) ZYMAL_ERROR(kFlagMailbox, uriFailure, u"CZyMalConfig::GetTUIUriPrefix failed.");
            }
            if (FAILED(uriFailure)) {
              value = CQeVariant(static_cast<LONG>(uriFailure), VT_ERROR);
            } else {
              // Going through c_str() cuts nothing off the file name, as QueryFileName has already
              // turned a NUL into "%00".
              value = CQeVariant((uriPrefix + m_store + u"?" + QueryFileName(TextOf(v))).c_str());
            }
          }
        } else {
          value = v;
        }
        values.push_back(std::move(value));
      }
      CQeVariant rowOut;
      zy::mal::MakeArray(values, rowOut);
      out.push_back(std::move(rowOut));
    }
    CQeVariant result;
    zy::mal::MakeArray(out, result);
    if (zy::mal::IsEnabled(kFlagArgs)) zy::mal::DumpAttributes(kFlagArgs, 0, names, &result, u"CZyMalMailboxHelper::GetAttachmentInfo()");
    zy::mal::Replace(rows, result);
    return hr;
  });
}

// ForEachPartRow reads its rows by number, so this order is fixed: a name moved here needs new
// indices there, and a name added also changes the 7 in rebuildRows.
const WCHAR* const zy::mal::kPartRowNames[7] = {u"HEADER", u"URI", u"MIMEBOUNDARY", u"Type", u"Encoding", u"Position", u"REPORTDATA"};

// Goes through the rows in order, hands those that take accepts to each, and stops at the first
// failure. take may rewrite the position, and the new text is what each then sees. The boundary
// and the previous type are carried from row to row, but only from rows that were taken.
HRESULT zy::mal::ForEachPartRow(const VARIANT& rows, const std::function<bool(std::u16string& position, bool has)>& take,
                       const std::function<HRESULT(const CZyMalPartRow& row)>& each) {
  std::u16string boundary, previousType;
  bool haveBoundary = false, any = false;
  for (LONG r = 0; r < zy::mal::Count(rows); ++r) {
    const VARIANT& row = zy::mal::At(rows, r);
    if (zy::mal::Count(row) < 7) return E_UNEXPECTED;
    // A column holding a NUL would reach the extractor cut at it: the part written would silently
    // differ from the part stored (a header that ends early loses its blank line, and its body lands
    // among the headers).
    int cut = -1;
    // Tells whether the column holds text, and notes the first column read that has a NUL in it.
    // The NUL is not reported at once, because take may still turn the row down.
    auto text = [&](int i, std::u16string& out) {
      if (!zy::mal::IsString(zy::mal::At(row, i))) return false;
      const BSTR value = zy::mal::At(row, i).bstrVal;
      out.assign(value, SysStringLen(value));
      if (out.find(u'\0') != std::u16string::npos && cut < 0) cut = i;
      return true;
    };
    std::u16string header, uri, type, pos, report, rowBoundary;
    const bool hasHeader = text(0, header), hasUri = text(1, uri), hasType = text(3, type), hasPos = text(5, pos),
               hasReport = text(6, report);
    const bool hasRowBoundary = text(2, rowBoundary);
    // Comes before the checks below, so a damaged row that does not belong to the wanted message
    // cannot fail the rebuild.
    if (!take(pos, hasPos)) continue;
    if (cut >= 0) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"Malformed message: the %s of the body part at %s holds a NUL character",
                  zy::mal::kPartRowNames[cut], hasPos ? pos.c_str() : u"<NULL>");
      return E_UNEXPECTED;
    }
    // A part whose content address could not be made (GetAttachmentsInfo left its code): written
    // without its content it would be a message that silently lacks its text or audio.
    if (const HRESULT uriFailure = zy::mal::UriFailure(zy::mal::At(row, 1)); FAILED(uriFailure)) {
      ZYMAL_ERROR(kFlagMailbox, uriFailure, u"No content address for the body part at %s", hasPos ? pos.c_str() : u"<NULL>");
      return uriFailure;
    }
    // A row without a boundary, or with an empty one, goes on with the last boundary seen.
    if (hasRowBoundary && !rowBoundary.empty()) {
      boundary = rowBoundary;
      haveBoundary = true;
    }
    const VARIANT& enc = zy::mal::At(row, 4);
    // The pointers lead into strings of this pass and into boundary, so they hold only during the
    // call of each. A column without text becomes a null pointer, while an empty text stays an
    // empty string.
    CZyMalPartRow part;
    part.header = hasHeader ? header.c_str() : nullptr;
    part.uri = hasUri ? uri.c_str() : nullptr;
    part.boundary = haveBoundary ? boundary.c_str() : nullptr;
    part.type = hasType ? type.c_str() : nullptr;
    part.position = hasPos ? pos.c_str() : nullptr;
    part.report = hasReport ? report.c_str() : nullptr;
    part.encoding = enc.vt == VT_I2 ? enc.iVal : 0;
    // Set for the first taken row after the header row of an embedded message. The whole type is
    // compared here, not just its beginning as in AttachmentClass.
    part.afterEmbedded = any && zy::EqualNoCase(previousType, u"message/rfc822");
    HRESULT hr = each(part);
    if (FAILED(hr)) return hr;
    previousType = hasType ? type : u"";
    any = true;
  }
  return S_OK;
}

// Keeps everything up to and including the last dot: "2.1" and "2.0" both give "2.", and "2.1.3"
// gives "2.1.". Without a dot the position is returned whole, so "3" gives "3".
std::u16string zy::mal::PositionPrefix(const std::u16string& position) {
  const size_t dot = position.rfind(u'.');
  return dot == std::u16string::npos ? position : position.substr(0, dot + 1);
}

// The order is fixed: set up the extractor on the stream, fetch the rows, add the parts, finish,
// and only then cut the stream. A failure returns at once, and what has reached the stream by then
// is not undone here.
HRESULT CZyMalMailboxHelper::rebuildRows(const WCHAR* folder, const VARIANT& rowsId, const WCHAR* credentials,
                                         CZyMalStreamHelper& stream, bool rewind,
                                         const std::function<bool(std::u16string& position, bool has)>& take) {
  CZyMalMessageExtractor extractor;
  HRESULT hr = extractor.Initialize(&stream, rewind);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageExtractor::Initialize failed.");
    return hr;
  }
  CQeVariant rows;
  if (FAILED(hr = GetAttachmentsInfo(folder, rowsId, 7, zy::mal::kPartRowNames, rows))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"GetAttachmentsInfo failed.");
    return hr;
  }
  hr = zy::mal::ForEachPartRow(rows, take, [&](const CZyMalPartRow& row) {
    HRESULT r = extractor.AddPart(row.header, row.position, row.boundary, row.encoding, row.uri, credentials, row.type,
                                  row.report, row.afterEmbedded);
    if (FAILED(r))
      ZYMAL_ERROR(kFlagMailbox, r, u"extractor.AddPart(%s,%s) failed.", row.header != nullptr ? row.header : u"<NULL>",
                  row.position != nullptr ? row.position : u"<NULL>");
    return r;
  });
  if (FAILED(hr)) return hr;
  if (FAILED(hr = extractor.Finalize())) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"extractor.Finalize failed.");
    return hr;
  }
  // A load from the start replaces what the stream held: cut the old tail beyond the new text.
  if (rewind) {
    // After Finalize the stream stands at the end of the new text. If 500 bytes were written from
    // the start over an old text of 800, the last 300 would still follow the new message; setting
    // the size to 500 removes them. Without rewind nothing is cut.
    IStream* raw = nullptr;
    if (FAILED(hr = stream.Reference(&raw))) return hr;
    zy::ComPtr<IStream> held(raw);
    ULARGE_INTEGER at{};
    hr = held->Seek(MakeLargeInteger(0), STREAM_SEEK_CUR, &at);
    if (SUCCEEDED(hr)) hr = held->SetSize(at);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"SetSize() failed");
      return hr;
    }
  }
  return S_OK;
}

// Serves a stored message and one embedded in another. For a stored message all rows are used as
// they come; for an embedded one the callback below picks the wanted rows and repairs their
// positions.
HRESULT CZyMalMailboxHelper::LoadMessage(const WCHAR* folder, const VARIANT& messageId, const WCHAR* credentials,
                                         CZyMalStreamHelper& stream, bool rewind) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    const std::u16string idText = zy::mal::VariantText(messageId);
    CZyMalEntryExit scope(kFlagExports, reinterpret_cast<uintptr_t>(this), u"CZyMalMailboxHelper::LoadMessage", u"(%s,%s)",
                          folder != nullptr ? folder : u"<NULL>", idText.c_str());
    HRESULT hr = checkLogin(u"LoadMessages called before Login");
    if (FAILED(hr)) return hr;
    if (!IsInbox(folder) || !zy::mal::IsSet(messageId)) {
      ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::LoadMessages(%s,%s) passed invalid parameters",
                  folder != nullptr ? folder : u"<NULL>", idText.c_str());
      return E_INVALIDARG;
    }
    std::u16string position;
    const bool embedded = CZyMalEmbeddedMessageId::IsEmbeddedId(messageId);
    if (embedded) {
      // Only the position is needed here; GetAttachmentsInfo takes the id apart again to find the
      // container.
      CQeVariant container;
      if (FAILED(CZyMalEmbeddedMessageId::Extract(messageId, position, container))) {
        ZYMAL_ERROR(kFlagArgs, E_INVALIDARG, u"CZyMalMailboxHelper::LoadMessage(%s) passed invalid message id",
                    idText.c_str());
        return E_INVALIDARG;
      }
    }
    const std::u16string prefix = zy::mal::PositionPrefix(position);
    // An embedded message whose own header row is "N.0" has its parts beside it ("N.1", "N.2"): the
    // whole message is what lies under "N.", as an attachment request at "N.0" takes it too.
    const bool ownHeaderRow = position.size() >= 2 && position.compare(position.size() - 2, 2, u".0") == 0;
    // A request at "2.0" is tested against "2." and takes "2.0", "2.1" and "2.1.1". A request at
    // "2.1" is tested against "2.1" itself, so "2.1.1" is taken and "2.0" and "2.2" are not.
    const std::u16string under = ownHeaderRow ? prefix : position;
    size_t taken = 0;
    hr = rebuildRows(folder, messageId, credentials, stream, rewind, [&](std::u16string& pos, bool has) {
      // For an embedded message the rows are under the whole request (GetAttachmentsInfo gave the
      // positions with the prefix cut); compare the full positions.
      bool take = !embedded;
      // In an embedded request a row without a position cannot be placed, so it is left out.
      if (embedded && has) {
        // pos is a reference, so the extractor gets the full position as well. The filter is
        // needed because the query can find too much: for a request at "1" the pattern "1%" also
        // brings "10.1", which arrives as "0.1", is restored here and then refused.
        pos = prefix + pos;
        take = zy::mal::UnderPosition(pos, under);
      }
      // Counted here because the rebuild succeeds even when no row is taken: ForEachPartRow then
      // just has nothing to hand on.
      taken += take ? 1 : 0;
      return take;
    });
    // Every stored message has at least its header row: none means it is gone (deleted since it
    // was listed), and an empty text is no message.
    if (SUCCEEDED(hr) && taken == 0) {
      ZYMAL_ERROR(kFlagMailbox, E_ZYMAL_NOT_FOUND, u"CZyMalMailboxHelper::LoadMessage(%s): no such message",
                  idText.c_str());
      return E_ZYMAL_NOT_FOUND;
    }
    return hr;
  });
}
