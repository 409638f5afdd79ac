/*
 * Turns stored header blocks and delivery reports into recipient lists, and those lists into
 * nested VARIANT arrays. Both Get calls read one text column of vw_BodyPart through ReadOne, parse
 * it with RecipientsOfHeader or RecipientsOfReport, and pass the list to BuildRows. The caller's
 * rows are written last, so an earlier failure leaves them as they were. The list parsers log an
 * unreadable address and go on, while ParseAddress fails when its first piece is unreadable.
 * ParseHeaders stands apart: it picks named fields out of 8-bit text and does not interpret
 * addresses. Nothing is kept between calls.
 */
#include "mailstore/db/zymal_headers.h"

#include "mailstore/zymal_address_list.h"
#include "mailstore/zymal_codes.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_unfold.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMessageHeaders";
using zy::mal::kFlagMailbox;

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Both loops stop where b meets e, so an empty or all-blank text gives an empty string. CR and LF
// count as blanks too.
std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

using zy::StartsNoCase;

std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t at = 0;
  // The test is <= so that a text ending in a line end still yields a last empty line; an empty
  // text yields one empty line.
  while (at <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", at);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(Trim(std::u16string_view(text).substr(at, end - at)));
    // CR LF is one line end: in "a\r\nb" end moves from 1 to 2 and the next line starts at 3.
    // Counted as two ends it would add an empty line, and RecipientsOfReport closes a recipient's
    // block at an empty line.
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    at = end + 1;
  }
  return lines;
}

// A piece of a stored list that cannot be read is left out with a line, as a refused recipient is;
// the rest of the list is kept.
void LeftOut(const zy::mal::ListPiece& piece) {
  ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"An address that cannot be read (%s) is left out of the list: %s", piece.why,
              piece.text.c_str());
}

// Rows of the requested attributes, one per recipient.
void BuildRows(const CZyMalRecipientList& list, LONG count, const WCHAR* const* names, bool report, VARIANT& rows) {
  if (list.empty()) return;  // the caller's VARIANT stays as it was
  std::vector<CQeVariant> out;
  for (const auto& r : list) {
    std::vector<CQeVariant> values;
    for (LONG i = 0; i < count; ++i) {
      // A null name is compared as an empty text and matches nothing, so its value stays unset, as
      // for an unknown name.
      const WCHAR* n = names[i] != nullptr ? names[i] : u"";
      const std::u16string* text = nullptr;
      CQeVariant v;
      if (zy::EqualNoCase(n, u"Email")) text = &r.address;
      else if (zy::EqualNoCase(n, u"Display")) text = &r.display;
      else if (report && zy::EqualNoCase(n, u"Action")) text = &r.action;
      else if (report && zy::EqualNoCase(n, u"Status")) text = &r.status;
      else if (!report && zy::EqualNoCase(n, u"RecipType")) v = zy::mal::LongValue(r.kind);
      if (text != nullptr && !text->empty()) v = CQeVariant(text->c_str());
      // One value goes in per requested name, set or not, so index i of a row belongs to names[i].
      // Asked for Email and Display, a recipient without a display name gives its address and an
      // unset value.
      values.push_back(std::move(v));
    }
    CQeVariant row;
    zy::mal::MakeArray(values, row);
    out.push_back(std::move(row));
  }
  CQeVariant all;
  zy::mal::MakeArray(out, all);
  zy::mal::Replace(rows, all);
}

// The number of parameters must match the question marks in `sql`: the id alone when `position` is
// null, otherwise the id and then the position.
HRESULT ReadOne(CZyMalDb& db, const std::u16string& sql, const VARIANT& id, const std::u16string* position,
                const WCHAR* column, std::u16string& out) {
  CQeVariant params, value;
  if (position != nullptr) {
    CQeVariant pos(position->c_str());
    params = zy::mal::Params({&id, &pos});
  } else {
    params = zy::mal::Params({&id});
  }
  HRESULT hr = db.DoAdHocOne(sql.c_str(), params, column, &value);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"ZyMalDb::DoAdHocOne(%s,%s) failed", sql.c_str(), zy::mal::VariantText(id).c_str());
    return hr;
  }
  // A value that is no string, such as a NULL column, becomes an empty text with S_OK. The parsers
  // find no recipients in it, and the caller's rows stay untouched.
  out = zy::mal::IsString(value) ? std::u16string(value.bstrVal) : std::u16string();
  return S_OK;
}

}  // namespace

HRESULT ParseAddress(const std::u16string& text, CZyMalAddressParts& parts) {
  if (text.empty()) return E_INVALIDARG;
  // An empty text has returned before this point and leaves `parts` alone; a later failure leaves
  // the three texts cleared. The kind is not touched in either case.
  parts.display.clear();
  parts.address.clear();
  parts.other.clear();
  const std::vector<zy::mal::ListPiece> pieces = zy::mal::ReadAddressList(text);
  // Only the first piece decides the result; the ones after it are not looked at.
  if (pieces.empty() || !pieces.front().readable) return E_INVALIDARG;
  parts.display = pieces.front().mailbox.display;
  parts.address = pieces.front().mailbox.Address();
  return S_OK;
}

// Appends to `list` without clearing it, which lets RecipientsOfHeader gather several fields into
// one list. S_OK does not mean that anything was added.
HRESULT CZyMalMessageHeaders::ParseRecipients(LONG kind, const std::u16string& text, CZyMalRecipientList& list) {
  for (const zy::mal::ListPiece& piece : zy::mal::ReadAddressList(text)) {
    if (!piece.readable) {
      LeftOut(piece);
      continue;
    }
    CZyMalRecipientInfo r;
    r.kind = kind;
    r.display = piece.mailbox.display;
    r.address = piece.mailbox.Address();
    list.push_back(std::move(r));
  }
  return S_OK;
}

HRESULT CZyMalMessageHeaders::ParseHeaders(LONG count, const char* const* fields, const std::string& text,
                                           std::vector<std::string>& names, std::vector<std::u16string>& values) {
  names.clear();
  values.clear();
  if (count <= 0 || fields == nullptr) return E_INVALIDARG;
  bool lastMatched = false;
  size_t at = 0;
  while (at < text.size() && names.size() < static_cast<size_t>(count)) {
    // Pieces are cut at CR alone, so each piece after a CR LF starts with the LF. The tests below
    // for a folded line and for the start of a name count on that.
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(at, end - at);
    at = end + 1;
    if (piece.size() < 3) continue;
    if (piece[0] == '\n' && (piece[1] == ' ' || piece[1] == '\t')) {
      if (lastMatched) {
        std::u16string more;
        if (!zy::Utf8ToUtf16(piece, more)) return E_INVALIDARG;
        // The CR taken by the cut is put back, so the fold stays in the value: "Subject: a\r\n b"
        // followed by another wanted field gives "a\r\n b".
        values.back() += u"\r" + more;
      }
      continue;
    }
    lastMatched = false;
    size_t b = piece.find_first_not_of(" \t\n");
    if (b == std::string::npos) continue;
    for (LONG f = 0; f < count; ++f) {
      if (fields[f] == nullptr) continue;
      const size_t n = std::strlen(fields[f]);
      // A prefix match is not enough: after the name only spaces may stand before the colon. The
      // wanted name "To" therefore passes over "Topic: x", where 'p' follows.
      if (piece.size() - b < n || strncasecmp(piece.c_str() + b, fields[f], n) != 0) continue;
      size_t c = b + n;
      while (c < piece.size() && piece[c] == ' ') ++c;
      if (c >= piece.size() || piece[c] != ':') continue;
      std::u16string value;
      if (!zy::Utf8ToUtf16(piece.substr(c + 1), value)) return E_INVALIDARG;
      // The name is added only once its value has been converted, so names and values stay the
      // same length and pair up by index.
      names.emplace_back(fields[f]);
      values.push_back(Trim(value));
      lastMatched = true;
      break;
    }
  }
  return S_OK;
}

HRESULT CZyMalMessageHeaders::RecipientsOfHeader(const std::u16string& header, CZyMalRecipientList& list) {
  // Folded lines joined; the others end the fields.
  for (const auto& line : Lines(zy::mal::UnfoldHeader(header, zy::mal::OtherLineEnds::kKeep))) {
    LONG kind;
    size_t skip;
    // The name is tested at the start of the line with its colon, so "Reply-To:" is not taken for
    // "To:". `skip` is the length of the matched text, which leaves only the address list.
    if (StartsNoCase(line, u"To:")) kind = ZYMAL_RECIP_TO, skip = 3;
    else if (StartsNoCase(line, u"Cc:")) kind = ZYMAL_RECIP_CC, skip = 3;
    else if (StartsNoCase(line, u"Bcc:")) kind = ZYMAL_RECIP_BCC, skip = 4;
    else continue;
    HRESULT hr = ParseRecipients(kind, line.substr(skip), list);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CZyMalMessageHeaders::RecipientsOfReport(const std::u16string& report, CZyMalRecipientList& list) {
  CZyMalRecipientInfo current;
  // `open` tells that the block holds a recipient field. A block without one, like the leading
  // per-message fields of a report, adds no recipient.
  bool open = false, unreadable = false;  // an unreadable recipient's block is left out whole
  for (const auto& line : Lines(report)) {
    if (line.empty()) {
      if (open && !unreadable) list.push_back(current);
      current = CZyMalRecipientInfo();
      open = unreadable = false;
    } else if (StartsNoCase(line, u"Final-Recipient")) {
      size_t semi = line.find(u';');
      if (semi == std::u16string::npos) return E_INVALIDARG;
      const std::vector<zy::mal::ListPiece> pieces = zy::mal::ReadAddressList(line.substr(semi + 1));
      unreadable = pieces.empty() || !pieces.front().readable;
      if (unreadable && !pieces.empty()) LeftOut(pieces.front());
      if (!unreadable) {
        current.display = pieces.front().mailbox.display;
        current.address = pieces.front().mailbox.Address();
      }
      // Set for an unreadable recipient too; `unreadable` then keeps the block out of the list
      // until the next empty line resets both.
      open = true;
    } else if (StartsNoCase(line, u"Action") || StartsNoCase(line, u"Status")) {
      size_t colon = line.find(u':');
      if (colon == std::u16string::npos) return E_INVALIDARG;
      (StartsNoCase(line, u"Action") ? current.action : current.status) = Trim(std::u16string_view(line).substr(colon + 1));
      open = true;
    }
  }
  if (open && !unreadable) list.push_back(current);  // the last block needs no closing empty line
  return S_OK;
}

HRESULT CZyMalMessageHeaders::GetNormalRecipientInfo(CZyMalDb& db, const VARIANT& id, const std::u16string& position,
                                                     LONG count, const WCHAR* const* names, VARIANT& rows) {
  std::u16string header;
  // An embedded message's header is the row at its own position, taken by equality: positions are
  // texts, so an order of them ("2" after "10.0") would find another part's header.
  HRESULT hr = position.empty()
                   ? ReadOne(db, u"SELECT TOP 1 HEADER FROM vw_BodyPart WHERE MessageObjectId = (?) ORDER BY SequenceNumber ASC",
                             id, nullptr, u"HEADER", header)
                   : ReadOne(db,
                             u"SELECT TOP 1 HEADER FROM vw_BodyPart WHERE MessageObjectId = (?) AND Position = (?) ORDER BY SequenceNumber ASC",
                             id, &position, u"HEADER", header);
  if (FAILED(hr)) return hr;
  CZyMalRecipientList list;
  if (FAILED(hr = RecipientsOfHeader(header, list))) return hr;
  BuildRows(list, count, names, false, rows);
  return S_OK;
}

HRESULT CZyMalMessageHeaders::GetReceiptRecipientInfo(CZyMalDb& db, const VARIANT& id, const std::u16string& position,
                                                      LONG count, const WCHAR* const* names, VARIANT& rows) {
  std::u16string report;
  // The pattern takes each position that starts with the given one: "2" gives "2%", which finds a
  // report stored at "2.1". The lowest SequenceNumber wins.
  const std::u16string like = position + u"%";
  HRESULT hr = position.empty()
                   ? ReadOne(db,
                             u"SELECT TOP 1 ReportData FROM vw_BodyPart WHERE MessageObjectId = (?) AND Type LIKE 'message/delivery-status' ORDER BY SequenceNumber ASC",
                             id, nullptr, u"ReportData", report)
                   : ReadOne(db,
                             u"SELECT TOP 1 ReportData FROM vw_BodyPart WHERE MessageObjectId = (?) AND Position LIKE (?) AND Type LIKE 'message/delivery-status' ORDER BY SequenceNumber ASC",
                             id, &like, u"ReportData", report);
  if (FAILED(hr)) return hr;
  CZyMalRecipientList list;
  if (FAILED(hr = RecipientsOfReport(report, list))) return hr;
  // `true` makes BuildRows answer Action and Status instead of RecipType.
  BuildRows(list, count, names, true, rows);
  return S_OK;
}
