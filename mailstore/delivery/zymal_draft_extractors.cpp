/*
 * Takes a stored message apart and rebuilds it as input for a new draft. The attachment extractor
 * writes one body part into three caller streams: its header text, its content and the boundary
 * lines that go with it. The embedded-message extractor copies the main part's header fields into
 * the draft m_target and gathers the body in a temporary file. Each extractor needs its Initialize
 * first, because that opens or empties the streams the other calls write to. Finalize comes last,
 * because it hands the gathered body to the draft. A stored sender or recipient that the draft
 * refuses as invalid is logged and left out instead of failing the whole message.
 */
#include "mailstore/delivery/zymal_draft_extractors.h"

#include <unordered_set>
#include <vector>

#include "mailstore/zymal_config.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_unfold.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMessageExtractor";
using zy::mal::kFlagInner;
using zy::mal::kFlagMailbox;

// Nesting level of a part position, counted by its dots: "2" gives 0, "2.1" gives 1, and an empty
// position gives 0 as well.
int Depth(std::u16string_view position) {
  int n = 0;
  for (char16_t c : position) n += c == u'.';
  return n;
}

using zy::StartsNoCase;

// Cuts blanks and tabs from both ends; a text of nothing else comes back empty. Other white space,
// line ends included, stays.
std::u16string Trimmed(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

// The header fields a stored message's main part may carry into a draft.
const char* const kFields[] = {
    "To", "Cc", "Bcc", "Date", "Message-Id", "MIME-Version", "Content-Type", "Content-Location", "Content-Disposition",
    "Content-Transfer-Encoding", "Subject", "From", "X-QuorvelOrvane-Return-Receipt-To", "x-zyeqtbu-Return-Receipt-To",
    "Disposition-Notification-To", "X-QuorvelOrvane-Secure", "x-zyeqtbu-Secure", "Importance", "Sensitivity",
    "X-QuorvelOrvane-MessageType", "x-zyeqtbu-MessageType"};
constexpr LONG kFieldCount = sizeof kFields / sizeof kFields[0];

// A field of the own or the old prefix: "X-QuorvelOrvane-<rest>" or "x-zyeqtbu-<rest>".
bool IsOwnField(std::u16string_view name, std::u16string_view rest) {
  // The rest must match to its end, not just begin alike: "X-QuorvelOrvane-Secure" matches
  // "Secure", a name with more letters after it does not. Case is ignored in both halves.
  for (std::u16string_view prefix : {std::u16string_view(u"X-QuorvelOrvane-"), std::u16string_view(u"x-zyeqtbu-")}) {
    if (StartsNoCase(name, prefix) && zy::EqualNoCase(name.substr(prefix.size()), rest)) return true;
  }
  return false;
}

// A caller's stream emptied when it holds one, else opened on memory.
HRESULT EmptyOrNew(CZyMalStreamHelper& stream, const char16_t* clearFailure, const char16_t* newFailure) {
  // Whether the stream was already open decides both the call and the message logged, so the log
  // tells a failed clearing from a failed opening.
  const bool held = SUCCEEDED(stream.CheckInit());
  HRESULT hr = held ? stream.Clear() : stream.InitializeOnMemory();
  if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"%s", held ? clearFailure : newFailure);
  return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attachment extractor

HRESULT CZyMalAttachmentExtractor::Initialize(const WCHAR* credentials, CZyMalStreamHelper* attributes,
                                              CZyMalStreamHelper* data, CZyMalStreamHelper* separators) {
  // The three streams stay the caller's choice of target: AddPart later writes through the
  // pointers kept here. A data stream that was never opened is left unopened, since AddPart opens
  // it itself when the part has a report or a uri.
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttachmentExtractor::Initialize");
  if (credentials == nullptr || attributes == nullptr || data == nullptr || separators == nullptr) return E_INVALIDARG;
  m_credentials = credentials;
  m_pstmAttributes = attributes;
  m_pstmData = data;
  m_pstmSeparators = separators;
  HRESULT hr = EmptyOrNew(*attributes, u"m_pstmAttributes->Clear failed", u"m_pstmAttributes->InitializeOnMemory failed");
  if (FAILED(hr)) return hr;
  // A data stream that cannot be cut (a read-only stream of an earlier part) is replaced by an
  // empty one: a part without content must never carry an earlier part's.
  if (SUCCEEDED(data->CheckInit()) && FAILED(data->Clear()) && FAILED(hr = data->InitializeOnMemory())) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"m_pstmData->Seek failed");
    return hr;
  }
  hr = EmptyOrNew(*separators, u"m_pstmSeparators->InitializeOnMemory failed", u"m_pstmSeparators->InitializeOnMemory failed");
  if (FAILED(hr)) return hr;
  return S_OK;
}

// Writes the boundary lines that belong to the part at `index`. The stack of open boundaries is
// rebuilt from position 0 in each call, so no state passes between calls. With positions "0", "1",
// "2" and boundary B, indexes 0 and 1 each write "--B" and index 2, the last, writes "--B--".
HRESULT CZyMalAttachmentExtractor::AddBoundaries(LONG index, const VARIANT& positions, const VARIANT& boundaries) {
  const LONG count = zy::mal::Count(positions);
  // Index 0 passes even when there are no positions, so such a message reaches the count test
  // below and succeeds with nothing written. The boundaries array must still have an entry at
  // `index`, because the walk reads it by the same number.
  if (!zy::mal::IsVariantArray(boundaries) || boundaries.parray->pvData == nullptr || index < 0 ||
      (index >= count && index != 0) || index >= zy::mal::Count(boundaries)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalAttachmentExtractor::AddBoundaries passed invalid boundary array");
    return E_INVALIDARG;
  }
  // A message of one part has nothing to delimit.
  if (count <= 1) return S_OK;
  // An entry that is not a string reads as an empty position, which has depth 0 and opens no
  // boundary.
  auto positionAt = [&](LONG i) -> std::u16string {
    const VARIANT& v = zy::mal::At(positions, i);
    return zy::mal::IsString(v) ? std::u16string(v.bstrVal) : std::u16string();
  };
  std::vector<std::u16string> stack;
  int previous = 0;
  for (LONG r = 0; r <= index; ++r) {
    const std::u16string p = positionAt(r);
    const int depth = Depth(p);
    // A position ending in 0 stands for a multipart that starts here, so its boundary becomes the
    // innermost open one. A null string is pushed as empty text to keep the stack in step with the
    // nesting.
    if (!p.empty() && p.back() == u'0') {
      const VARIANT& b = zy::mal::At(boundaries, r);
      if (b.vt != VT_BSTR) return E_UNEXPECTED;
      stack.emplace_back(b.bstrVal != nullptr ? b.bstrVal : u"");
    } else if (r > 0 && depth < previous) {
      for (int k = depth; k < previous && !stack.empty(); ++k) stack.pop_back();
    }
    previous = depth;
  }
  const bool last = index == count - 1;
  // The last part counts as depth 0 whatever its position, so that the closing loop below runs
  // down to the outermost multipart.
  const int d = last ? 0 : Depth(positionAt(index));
  const int p = index == 0 ? 0 : Depth(positionAt(index - 1));
  std::string text;
  // Same level or deeper: the next delimiter belongs to the innermost open multipart. For "0",
  // "1", "2.0", "2.1" with outer boundary A and inner B, index 2 has p = 0 and d = 1 and writes
  // "--B".
  if (!last && p <= d) {
    if (stack.empty()) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED,
                  u"CZyMalAttachmentExtractor::AddBoundary stack went to zero in changing depth from previous(%d) to "
                  u"current(%d)",
                  p, d);
      return E_UNEXPECTED;
    }
    text = "--" + zy::ToU8(stack.back()) + "\r\n";
  } else {
    // One closing line per level, innermost first, both ends included. In the same example index 3
    // is last, so p = 1 and d = 0: "--B--" is written, then "--A--".
    for (int level = p; level >= d; --level) {
      if (stack.empty()) {
        ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED,
                    u"CZyMalAttachmentExtractor::AddBoundary stack went to zero in changing depth from previous(%d) to "
                    u"current(%d)",
                    p, d);
        return E_UNEXPECTED;
      }
      text += "--" + zy::ToU8(stack.back()) + "--\r\n\r\n";
      stack.pop_back();
    }
  }
  ULONG put = 0;
  HRESULT hr = m_pstmSeparators->Write(text.data(), static_cast<ULONG>(text.size()), &put);
  // A write that succeeds but takes fewer bytes than asked is turned into a failure, since a cut
  // boundary line would spoil the message's structure.
  return SUCCEEDED(hr) && put != text.size() ? STG_E_MEDIUMFULL : hr;
}

HRESULT CZyMalAttachmentExtractor::AddPart(LONG index, const VARIANT& positions, const VARIANT& boundaries,
                                           const WCHAR* header, const WCHAR* position, short encoding, const WCHAR* uri,
                                           const WCHAR* credentials, const WCHAR* type, const WCHAR* report) {
  // Writes in a fixed order: header text, then content from a report or a uri, then boundary
  // lines. Nothing is rolled back on failure, so what was written before the failing step stays in
  // the streams.
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalAttachmentExtractor::AddPart");
  (void)encoding;  // the caller hands it to AddSerializedAttachment
  if (m_pstmAttributes == nullptr || m_pstmData == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"CZyMalAttachmentExtractor::Initialize not called yet.");
    return E_UNEXPECTED;
  }
  if (header == nullptr || position == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalAttachmentExtractor::AddPart missing header or position");
    return E_INVALIDARG;
  }
  std::string bytes;
  // Header text that does not convert to UTF-8 is refused before the first write, so the
  // attributes stream is still untouched.
  if (!zy::Utf16ToUtf8(header, bytes)) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalAttachmentExtractor::AddPart(%s) header is not whole UTF-16 text", position);
    return E_INVALIDARG;
  }
  if (bytes.empty()) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"Message has a bodypart without a header.");
    return E_UNEXPECTED;
  }
  ULONG put = 0;
  HRESULT hr = m_pstmAttributes->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
  if (FAILED(hr)) return hr;
  const std::u16string_view t = type != nullptr ? type : u"";
  // Only the first 23 characters, the length of "message/delivery-status", are compared, so
  // parameters after the type do no harm. The report text then becomes the content, and a uri
  // given with it is not used.
  if (report != nullptr && t.size() >= 23 && zy::EqualNoCase(t.substr(0, 23), u"message/delivery-status")) {
    std::string text;
    if (!zy::Utf16ToUtf8(report, text)) return E_INVALIDARG;
    if (text.empty()) {
      ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"Message has a bodypart without a report header.");
      return E_UNEXPECTED;
    }
    if (FAILED(hr = m_pstmData->InitializeOnMemory())) return hr;
    if (FAILED(hr = m_pstmData->Write(text.data(), static_cast<ULONG>(text.size()), &put))) return hr;
  } else if (uri != nullptr) {
    // Credentials given for this part win over those kept by Initialize.
    const WCHAR* use = credentials != nullptr ? credentials : m_credentials.c_str();
    if (FAILED(hr = m_pstmData->InitializeOnHttpDeferredFetch(use, uri))) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"Couldn't initialize temp file for attachment stream.");
      return hr;
    }
  }
  // A part whose whole type text is "message/rfc822", in any case, gets no boundary lines from
  // here.
  if (!zy::EqualNoCase(t, u"message/rfc822") && FAILED(hr = AddBoundaries(index, positions, boundaries))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"AddBoundaries(%d of %d) failed", static_cast<int>(index),
                static_cast<int>(zy::mal::Count(positions)));
    return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Embedded-message extractor

HRESULT CZyMalEmbeddedMessageExtractor::Initialize() {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalEmbeddedMessageExtractor::Initialize");
  // The body file must be open before the base class is given its address below, because the base
  // works on this same stream.
  HRESULT hr = m_body.InitializeOnFile(nullptr, 1, 1, 1);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"InitializeOnFile to make a temp file failed");
    return hr;
  }
  if (FAILED(hr = CZyMalMessageExtractor::Initialize(&m_body, false))) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageExtractor::Initialize failed");
    return hr;
  }
  return S_OK;
}

HRESULT CZyMalEmbeddedMessageExtractor::AddMainPart(const WCHAR* headers, bool addRecipients) {
  // Works in two passes: the loop maps each header field to a draft attribute and only collects
  // recipients; they are added after it, when duplicates across fields can be seen.
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalEmbeddedMessageExtractor::AddMainPart");
  if (headers == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalEmbeddedMessageExtractor::AddHeaders headers not specified.");
    return E_INVALIDARG;
  }
  std::vector<std::string> names;
  std::vector<std::u16string> values;
  // Names and values come back as parallel lists, so one index serves both in the loop below.
  HRESULT hr = CZyMalMessageHeaders::ParseHeaders(kFieldCount, kFields, zy::ToU8(headers), names, values);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageHeaders::ParseHeaders(%s) failed", headers);
    return hr;
  }
  CZyMalRecipientList recipients;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string name = zy::ToU16(names[i]);
    // Folded values are joined first: the draft refuses texts holding CR or LF, and the
    // comparisons below need the value on one line.
    const std::u16string value = zy::mal::UnfoldHeader(values[i], zy::mal::OtherLineEnds::kOneBlank);
    static const char16_t* const kKinds[] = {u"To", u"Cc", u"Bcc"};
    bool recipientField = false;
    // The kind constants double as indexes into kKinds and kNames, so they must run from 0 to 2 in
    // the order To, Cc, Bcc.
    for (LONG kind = ZYMAL_RECIP_TO; kind <= ZYMAL_RECIP_BCC; ++kind) {
      if (!zy::EqualNoCase(name, kKinds[kind])) continue;
      recipientField = true;
      if (addRecipients && FAILED(hr = CZyMalMessageHeaders::ParseRecipients(kind, value, recipients))) {
        static const char16_t* const kNames[] = {u"ZYMAL_RECIP_TO", u"ZYMAL_RECIP_CC", u"ZYMAL_RECIP_BCC"};
        ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageHeaders::ParseRecipients(%s,%s) failed", kNames[kind], value.c_str());
        return hr;
      }
    }
    // Recipient fields are done with at this point, and the other three are dropped: the draft
    // does not take over the stored message's date, id or MIME version.
    if (recipientField || zy::EqualNoCase(name, u"Date") || zy::EqualNoCase(name, u"Message-Id") ||
        zy::EqualNoCase(name, u"MIME-Version"))
      continue;
    const char16_t* attribute = nullptr;
    CQeVariant v;
    // These four go to the draft under their own names; the fields further down are renamed or
    // have their text turned into a number or flag.
    if (zy::EqualNoCase(name, u"Content-Type") || zy::EqualNoCase(name, u"Content-Location") ||
        zy::EqualNoCase(name, u"Content-Disposition") || zy::EqualNoCase(name, u"Subject")) {
      v = CQeVariant(value.c_str());
      hr = m_target.SetAttribute(name.c_str(), v);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalDeliveryHelper::SetAttribute(%s,%s) failed", name.c_str(), value.c_str());
        return hr;
      }
      continue;
    }
    if (zy::EqualNoCase(name, u"Content-Transfer-Encoding")) {
      std::u16string upper = Trimmed(value);
      for (auto& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      attribute = u"Content-Transfer-Encoding";
      // Only the start of the trimmed, upper-cased text counts: " base64" gives 1, "8bit" gives 2,
      // and the rest, such as "quoted-printable", gives 0.
      v = zy::mal::LongValue(upper.rfind(u"BASE64", 0) == 0 ? 1 : upper.rfind(u"8BIT", 0) == 0 ? 2 : 0);
    } else if (zy::EqualNoCase(name, u"From")) {
      attribute = u"Sender";
      v = CQeVariant(value.c_str());
    } else if (IsOwnField(name, u"Return-Receipt-To")) {
      // The request belongs to the message as its recipients had it: carried over with them only.
      if (!addRecipients) continue;
      attribute = u"ReadReceiptRequested";
      v = CQeVariant(true);
    } else if (zy::EqualNoCase(name, u"Disposition-Notification-To")) {
      attribute = u"DeliveryReceiptRequested";
      v = CQeVariant(true);
    } else if (IsOwnField(name, u"Secure")) {
      // The field's presence sets the flag; its value is not read.
      attribute = u"Secure";
      v = CQeVariant(true);
    } else if (zy::EqualNoCase(name, u"Importance")) {
      attribute = u"Priority";
      // An unlisted value falls back to 0, so an unknown importance does not fail the message.
      // Sensitivity below does the same.
      v = zy::mal::ShortValue(zy::EqualNoCase(value, u"Low") ? 1 : zy::EqualNoCase(value, u"High") ? 2 : 0);
    } else if (zy::EqualNoCase(name, u"Sensitivity")) {
      attribute = u"Sensitivity";
      v = zy::mal::ShortValue(zy::EqualNoCase(value, u"Personal")               ? 1
                            : zy::EqualNoCase(value, u"Private")              ? 2
                            : zy::EqualNoCase(value, u"Company-Confidential") ? 3
                                                                              : 0);
    } else if (IsOwnField(name, u"MessageType")) {
      attribute = u"Type";
      // An unlisted type text becomes 1.
      v = zy::mal::LongValue(zy::EqualNoCase(value, u"Voice") ? 2
                           : zy::EqualNoCase(value, u"Fax") ? 4
                           : zy::EqualNoCase(value, u"NDR") ? 8
                           : zy::EqualNoCase(value, u"RR")  ? 32
                           : zy::EqualNoCase(value, u"DR")  ? 16
                                                            : 1);
    } else {
      // A name added to kFields also needs a branch above, or its value is dropped here without a
      // log line.
      continue;
    }
    hr = m_target.SetAttribute(attribute, v);
    if (hr == E_INVALIDARG && zy::EqualNoCase(attribute, u"Sender")) {
      // A sender no server can be named (the draft said why) is left out as a refused recipient is:
      // the draft goes on without it, and its caller names its own.
      ZYMAL_ERROR(kFlagMailbox, hr, u"Sender %s of the original left out of the draft", value.c_str());
      continue;
    }
    // For the other attributes a refusal ends the call; those set before it remain in the draft.
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalDeliveryHelper::SetAttribute(%s,%s) failed", attribute, value.c_str());
      return hr;
    }
  }
  if (addRecipients) {
    // An address of two fields (To and Cc) goes once, under the first.
    std::unordered_set<std::u16string> held;
    for (const auto& r : recipients) {
      if (!held.insert(zy::ToLower(r.address)).second) continue;
      // A stored recipient no server can be named (the draft said why) is left out: the others
      // still get the message. Any other failure is the draft's.
      hr = m_target.AddRecipient(r.kind, r.address.c_str());
      if (FAILED(hr))
        ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalDeliveryHelper::AddRecipient(%d,%s) failed", static_cast<int>(r.kind),
                    r.address.c_str());
      if (FAILED(hr) && hr != E_INVALIDARG) return hr;
    }
  }
  // Not `hr`: after the loop that may still hold the E_INVALIDARG of a recipient that was left out
  // on purpose.
  return S_OK;
}

HRESULT CZyMalEmbeddedMessageExtractor::AddMainBody(const WCHAR* header, const WCHAR* position, short encoding,
                                                    const WCHAR* uri, const WCHAR* credentials) {
  // The header and position are only checked for null here; the header fields reach the draft
  // through AddMainPart. Without a uri no content is added, yet the encoding and the written mark
  // are still set.
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalEmbeddedMessageExtractor::AddMainBody");
  if (header == nullptr || position == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMessageExtractor::AddPart missing header or position");
    return E_INVALIDARG;
  }
  if (uri != nullptr) {
    // The content as stored: the draft applies the body encoding when it is composed.
    CZyMalStreamHelper part;
    HRESULT hr = part.InitializeOnHttp(credentials, uri, 0, nullptr);
    if (SUCCEEDED(hr)) hr = zy::mal::AppendOnce(m_body, part, 0);
    if (FAILED(hr)) {
      // The credentials reach the log only through MaskCredentials.
      ZYMAL_ERROR(kFlagMailbox, hr, u"AddData(%s,%d,%s) failed", uri, static_cast<int>(encoding),
                  MaskCredentials(credentials).c_str());
      return hr;
    }
  }
  // An encoding that is not a valid one is kept as 0, none, instead of failing the call. Finalize
  // passes the kept value to the draft.
  m_encoding = zy::mal::IsValidEncoding(encoding) ? encoding : 0;
  m_written = true;  // the main part opens the body: the parts after it are delimited
  return S_OK;
}

HRESULT CZyMalEmbeddedMessageExtractor::Finalize() {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalEmbeddedMessageExtractor::Finalize");
  // The base class finishes first, so the draft is given the body only once that has succeeded; if
  // it fails, the draft gets no body from here.
  HRESULT hr = CZyMalMessageExtractor::Finalize();
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"CZyMalMessageExtractor::Finalize failed");
    return hr;
  }
  // The body goes over with the encoding kept by AddMainBody, and the result of this call is what
  // the caller gets.
  if (FAILED(hr = m_target.SetBodyFromStream(m_encoding, m_body))) ZYMAL_ERROR(kFlagMailbox, hr, u"SetBodyFromStream failed");
  return hr;
}
