/*
 * Keeps a message's header values in a map of VARIANT holders and turns them into typed results. A
 * public getter goes through Guarded to a reader for its type, which calls TypedHeader and through
 * it the virtual GetHeader; text is then run through the encoded-word decoder. A missing header is
 * an error for numbers and dates, but reads as false or as empty text for flags and strings.
 * Pointers from GetHeader refer to values the map still holds, so they must not be used after
 * SetHeader replaces that header. Log texts describe the message through ToString, which therefore
 * reads the map without calling GetHeader.
 */
#include "messaging/zyjovmessage.h"

#include <algorithm>
#include <string>

#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u".\\ZyJovMessage";

// Indexed by the Header value, so the order must follow the enumeration: HDR_SUBJECT is 1 and
// finds "Subject". A new header needs its name at the matching place and a larger HEADER_COUNT.
constexpr const char16_t* kHeaderNames[CZyJovMessage::HEADER_COUNT] = {
    u"ByteSize", u"Subject",      u"Sender", u"Priority", u"Sensitivity", u"CallerAni",
    u"Type",     u"ArrivalTime",  u"CreationTime", u"ReadReceiptRequested", u"DeliveryReceiptRequested",
    u"Recent",   u"Seen",         u"Saved",  u"Deleted",  u"Answered",    u"HandlerId", u"Secure"};

constexpr std::u16string_view kMarker = u"=?UTF-8?B?";
constexpr std::u16string_view kEnd = u"?=";

// Gives log texts something printable for a number outside the table, where GetHeaderName returns
// null.
const char16_t* NameOf(CZyJovMessage::Header header) {
  const char16_t* name = CZyJovMessage::GetHeaderName(header);
  return name != nullptr ? name : u"<unknown>";
}

bool IsLinearBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// One encoded word's text: Base64 of UTF-8 bytes, read up to the first zero byte.
std::u16string DecodeWord(std::u16string_view encoded) {
  const std::string narrow = zy::ToU8(encoded);
  // The first call passes no buffer and is there to learn the size; the second fills the buffer.
  // Since the buffer starts as zeros, any part the decoder leaves unwritten is cut off by the
  // search for a zero byte.
  uint32_t size = 0;
  Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), nullptr, &size);
  std::string bytes(size, '\0');
  Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), reinterpret_cast<unsigned char*>(bytes.data()),
               &size);
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return zy::ToU16(bytes);
}
}  // namespace

// For "a=?UTF-8?B?SGk=?=b" (18 characters) the reversed marker is found at m = 7 and the end mark
// at k = 1. That gives before = 1, so "a" goes to done, and "SGk=" decodes to "Hi". The unread
// text is then cut to "b", gets "Hi" and the seam character "a" put back in front, and the next
// round finds no marker, leaving "aHib".
HRESULT ZyJovDecodeEncodedWords(std::u16string& text) {
  // Each round decodes the first word of the whole text, then starts again from the beginning (a
  // word may decode to another). The text not yet read is kept reversed, so that a round takes its
  // word off the front and puts the decoded text back in time proportional to what it reads: a
  // header of many words costs no more than one pass per word's own length. Nothing before the first
  // marker can start one except across the seam, so the last characters before it are read again.
  static const std::u16string kMarkerBack(kMarker.rbegin(), kMarker.rend());
  static const std::u16string kEndBack(kEnd.rbegin(), kEnd.rend());
  std::u16string back(text.rbegin(), text.rend());
  std::u16string done;
  bool first = true;
  for (;;) {
    // In reversed text the highest index is nearest the front, which is why rfind finds the first
    // marker and not the last.
    const size_t m = back.rfind(kMarkerBack);  // the first marker of the text still to read
    if (m == std::u16string::npos) break;
    // The end mark is looked for behind the marker, so the marker's own last "?" ends no word.
    const size_t k = m >= kEnd.size() ? back.rfind(kEndBack, m - kEnd.size()) : std::u16string::npos;
    // Without an end mark there is nothing to decode. Before any word has been decoded this is an
    // error; afterwards the loop stops and the unfinished word stays in the result as plain
    // characters.
    if (k == std::u16string::npos) {
      if (first) return E_INVALIDARG;  // the text as it was
      break;
    }
    // Turns the reversed index into a count of characters in front of the marker: the marker
    // covers m to m + 10 in the reversed text, and whatever lies above that comes before it.
    const size_t before = back.size() - m - kMarker.size();
    done.append(back.rbegin(), back.rbegin() + static_cast<std::ptrdiff_t>(before));
    const std::u16string encoded(back.rbegin() + static_cast<std::ptrdiff_t>(back.size() - m),
                                 back.rbegin() + static_cast<std::ptrdiff_t>(back.size() - k - kEnd.size()));
    const std::u16string decoded = DecodeWord(encoded);
    // Drops the prefix, the marker, the encoded text and the end mark in one cut, since they all
    // lie at k or above.
    back.resize(k);
    // Blanks and line ends between this word and a next whole one are no part of the text (RFC 2047,
    // section 6.2): a name written as several words across a fold reads as one.
    size_t blanks = 0;
    while (blanks < back.size() && IsLinearBlank(back[back.size() - 1 - blanks])) ++blanks;
    // The size test guarantees room for a marker and an end mark behind the blanks, so neither
    // next nor next - kEnd.size() below can wrap around zero.
    if (blanks > 0 && back.size() >= blanks + kMarker.size() + kEnd.size()) {
      const size_t next = back.size() - blanks - kMarker.size();
      // The blanks go only if a complete word follows them. Before ordinary text, or before a
      // marker with no end mark, they are real content and stay.
      if (back.compare(next, kMarker.size(), kMarkerBack) == 0 &&
          back.rfind(kEndBack, next - kEnd.size()) != std::u16string::npos)
        back.resize(back.size() - blanks);
    }
    back.append(decoded.rbegin(), decoded.rend());
    // A marker has 10 characters, so one that spans the seam can have at most 9 of them before it.
    // Moving those 9 back to the unread text is enough to find it in the next round.
    const size_t seam = std::min(done.size(), kMarker.size() - 1);
    back.append(done.rbegin(), done.rbegin() + static_cast<std::ptrdiff_t>(seam));
    done.resize(done.size() - seam);
    first = false;
  }
  // What is left holds no word that can be decoded. The caller's string is replaced here and
  // nowhere earlier, which is what keeps it unchanged on the error return.
  done.append(back.rbegin(), back.rend());
  text = std::move(done);
  return S_OK;
}

const char16_t* CZyJovMessage::GetHeaderName(Header header) {
  const int index = static_cast<int>(header);
  return index >= 0 && index < HEADER_COUNT ? kHeaderNames[index] : nullptr;
}

CZyJovMessage::CZyJovMessage() = default;
CZyJovMessage::~CZyJovMessage() = default;

CZyJovPart::ContentType CZyJovMessage::GetContentType() { return CONTENT_MESSAGE; }

// Looks into the map directly instead of calling GetHeader, because GetHeader describes the
// message in its log entries through ToString, which leads back here.
void CZyJovMessage::AppendSenderAndAni(std::u16string& text, bool labelsAlways) {
  auto append = [&](const char16_t* label, Header h) {
    auto it = m_mapHeaders.find(h);
    const bool cached = it != m_mapHeaders.end() && it->second && it->second->vt == VT_BSTR && it->second->bstrVal != nullptr;
    if (!cached && !labelsAlways) return;
    text += label;
    if (cached) text.append(it->second->bstrVal, SysStringLen(it->second->bstrVal));
  };
  append(u" sender=", HDR_SENDER);
  append(u" ani=", HDR_CALLER_ANI);
}

// The bracket opened here is closed by AppendSubParts. A message at 1.2 with one text part and no
// cached sender or caller reads "message[pos=1.2 sender= ani= [text[pos=1.2.1]]]".
void CZyJovMessage::ToString(std::u16string& text) {
  text += u"message[pos=";
  CZyJovPart::ToString(text);
  AppendSenderAndAni(text);
  AppendSubParts(text);
}

// A recipient type with no entry is not an error: the list comes back empty with S_OK, and
// whatever the caller had in it is gone.
HRESULT CZyJovMessage::GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients) {
  auto it = m_mapRecipients.find(type);
  if (it == m_mapRecipients.end()) recipients.clear();
  else recipients = it->second;
  return S_OK;
}

// Merges into the target: headers that both have are overwritten, and those only the target has
// remain. If a copy throws part way, the headers already set stay set.
void CZyJovMessage::CopyHeadersTo(CZyJovMessage* target) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::CopyHeadersTo");
  if (target == nullptr || target == this) return;
  for (auto& [header, value] : m_mapHeaders) {
    if (value) target->SetHeader(header, value.Get());
  }
}

HRESULT CZyJovMessage::GetHeader(Header header, VARIANT** value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeader");
  constexpr const char16_t* kName = u"CZyJovMessage::GetHeader";
  if (value == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Header value out parameter is NULL. "; });
    return E_INVALIDARG;
  }
  *value = nullptr;
  auto it = m_mapHeaders.find(header);
  // A stored VT_NULL counts as not found, but VT_EMPTY does not and is returned with S_OK; callers
  // that go through TypedHeader see both as absent.
  if (it == m_mapHeaders.end() || !it->second || it->second->vt == VT_NULL) {
    Log(JOV_MESSAGE_INFO, E_JOV_NOT_FOUND, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Header " << NameOf(header) << u" not found on cached message " << self;
    });
    return E_JOV_NOT_FOUND;
  }
  *value = it->second.Get();
  Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
    std::u16string self;
    ToString(self);
    e << u"Retreived header " << NameOf(header) << u" from cached message " << self;
  });
  return S_OK;
}

// A null value stores an empty VARIANT rather than removing the header. A failed copy is thrown as
// an HRESULT, so callers must be ready for an exception.
void CZyJovMessage::SetHeader(Header header, const VARIANT* value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::SetHeader");
  auto holder = zy::jov::MakeCounted<VARIANT>();
  VariantInit(holder.Get());
  if (value != nullptr) {
    const HRESULT hr = VariantCopy(holder.Get(), value);
    if (FAILED(hr)) throw hr;
  }
  // Done last, so a failed copy leaves the earlier value in the map.
  m_mapHeaders[header] = std::move(holder);
}

HRESULT CZyJovMessage::TypedHeader(Header header, VARTYPE vt, VARIANT** value) {
  *value = nullptr;
  HRESULT hr = GetHeader(header, value);
  // Absence becomes S_FALSE, which is a success code: callers must compare with S_OK before using
  // the value, since a SUCCEEDED test would let a null pointer through.
  if (hr == E_JOV_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  if (*value == nullptr || (*value)->vt == VT_EMPTY || (*value)->vt == VT_NULL) return S_FALSE;
  // The type must match exactly and nothing is converted: a VT_I4 priority read as VT_I2 is a
  // mismatch even if its number would fit.
  if ((*value)->vt == vt) return S_OK;
  const VARTYPE got = (*value)->vt;
  Log(JOV_MESSAGE_ERROR, E_JOV_HEADER_TYPE_MISMATCH, u"CZyJovMessage::GetHeader", kSource, __LINE__,
      [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unexpected type retreived from database for header " << NameOf(header) << u".  VT type retrieved was ";
        e.Append(got);
        e << u".  Message was " << self;
      });
  return E_JOV_HEADER_TYPE_MISMATCH;
}

HRESULT CZyJovMessage::RequiredHeader(Header header, VARTYPE vt, VARIANT** value) {
  const HRESULT hr = TypedHeader(header, vt, value);
  return hr == S_FALSE ? E_JOV_NOT_FOUND : hr;
}

HRESULT CZyJovMessage::GetHeaderAsShort(Header header, short& value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeaderAsShort");
  VARIANT* v = nullptr;
  const HRESULT hr = RequiredHeader(header, VT_I2, &v);
  // The caller's variable is written only on S_OK, so a default set beforehand survives a missing
  // header. The long and date readers below work the same way.
  if (hr == S_OK) value = v->iVal;
  return hr;
}

HRESULT CZyJovMessage::GetHeaderAsLong(Header header, LONG& value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeaderAsLong");
  VARIANT* v = nullptr;
  const HRESULT hr = RequiredHeader(header, VT_I4, &v);
  if (hr == S_OK) value = v->lVal;
  return hr;
}

HRESULT CZyJovMessage::GetHeaderAsDate(Header header, double& value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeaderAsDate");
  VARIANT* v = nullptr;
  const HRESULT hr = RequiredHeader(header, VT_DATE, &v);
  if (hr == S_OK) value = v->date;
  return hr;
}

HRESULT CZyJovMessage::GetHeaderAsBool(Header header, bool& value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeaderAsBool");
  VARIANT* v = nullptr;
  const HRESULT hr = TypedHeader(header, VT_BOOL, &v);
  // A flag that was never stored means "no", so the caller gets false and S_OK instead of a
  // not-found error.
  if (hr == S_FALSE) {
    value = false;
    return S_OK;
  }
  // VARIANT_TRUE is -1, so the test is against zero and not against 1.
  if (hr == S_OK) value = v->boolVal != 0;
  return hr;
}

HRESULT CZyJovMessage::GetHeaderAsString(Header header, std::u16string& value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessage::GetHeaderAsString");
  // Cleared first, so a missing header gives empty text with S_OK and a type mismatch cannot leave
  // old text behind.
  value.clear();
  VARIANT* v = nullptr;
  const HRESULT hr = TypedHeader(header, VT_BSTR, &v);
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  // Takes the length from the BSTR itself, so characters after an embedded zero are kept.
  if (v->bstrVal != nullptr) value.append(v->bstrVal, SysStringLen(v->bstrVal));
  // If the first encoded word has no end mark this returns E_INVALIDARG, with the undecoded text
  // still in value.
  return ZyJovDecodeEncodedWords(value);
}

template <class Getter>
HRESULT CZyJovMessage::Guarded(const char16_t* name, Getter&& getter) {
  return zy::jov::Export({JOV_TRACE, this, name, kSource}, [&]() -> HRESULT {
    return getter();
  });
}

// Reads the cached byte-size header, which is separate from the part size that the inherited
// GetSize without arguments returns.
HRESULT CZyJovMessage::GetSize(LONG& size) {
  return Guarded(u"CZyJovMessage::GetSize", [&] { return GetHeaderAsLong(HDR_BYTE_SIZE, size); });
}

namespace {
// Reads a short header into an enumeration, written only on success.
template <class Enum>
HRESULT ShortInto(CZyJovMessage& message, HRESULT (CZyJovMessage::*read)(CZyJovMessage::Header, short&),
                  CZyJovMessage::Header header, Enum& out) {
  // The stored number is 16 bits wide and the enumerations 32, so it is read into a short and then
  // cast. The cast does not check the range: a number without a named enumerator is passed on as
  // it is.
  short value = 0;
  const HRESULT hr = (message.*read)(header, value);
  if (hr == S_OK) out = static_cast<Enum>(value);
  return hr;
}
}  // namespace

HRESULT CZyJovMessage::GetImportance(ImportanceValue& value) {
  return Guarded(u"CZyJovMessage::GetImportance", [&] {
    // GetHeaderAsShort is protected, so the free helper cannot name it; this member function can,
    // and passes it as a member pointer.
    return ShortInto(*this, &CZyJovMessage::GetHeaderAsShort, HDR_PRIORITY, value);
  });
}

HRESULT CZyJovMessage::GetSensitivity(SensitivityValue& value) {
  return Guarded(u"CZyJovMessage::GetSensitivity", [&] {
    return ShortInto(*this, &CZyJovMessage::GetHeaderAsShort, HDR_SENSITIVITY, value);
  });
}

HRESULT CZyJovMessage::GetMsgType(MsgTypeValue& value) {
  return Guarded(u"CZyJovMessage::GetMsgType", [&] {
    return ShortInto(*this, &CZyJovMessage::GetHeaderAsShort, HDR_TYPE, value);
  });
}

HRESULT CZyJovMessage::GetArrivalTime(double& time) {
  return Guarded(u"CZyJovMessage::GetArrivalTime", [&] { return GetHeaderAsDate(HDR_ARRIVAL_TIME, time); });
}

HRESULT CZyJovMessage::GetCreationTime(double& time) {
  return Guarded(u"CZyJovMessage::GetCreationTime", [&] { return GetHeaderAsDate(HDR_CREATION_TIME, time); });
}

HRESULT CZyJovMessage::IsRequestingRR(bool& value) {
  return Guarded(u"CZyJovMessage::IsRequestingRR",
                 [&] { return GetHeaderAsBool(HDR_READ_RECEIPT_REQUESTED, value); });
}

HRESULT CZyJovMessage::IsRequestingDR(bool& value) {
  return Guarded(u"CZyJovMessage::IsRequestingDR",
                 [&] { return GetHeaderAsBool(HDR_DELIVERY_RECEIPT_REQUESTED, value); });
}

HRESULT CZyJovMessage::IsSecure(bool& value) {
  return Guarded(u"CZyJovMessage::IsSecure", [&] { return GetHeaderAsBool(HDR_SECURE, value); });
}

HRESULT CZyJovMessage::GetSubject(std::u16string& text) {
  return Guarded(u"CZyJovMessage::GetSubject", [&] { return GetHeaderAsString(HDR_SUBJECT, text); });
}

HRESULT CZyJovMessage::GetSender(std::u16string& text) {
  return Guarded(u"CZyJovMessage::GetSender", [&] { return GetHeaderAsString(HDR_SENDER, text); });
}

HRESULT CZyJovMessage::GetCallerID(std::u16string& text) {
  return Guarded(u"CZyJovMessage::GetCallerID", [&] { return GetHeaderAsString(HDR_CALLER_ANI, text); });
}

HRESULT CZyJovMessage::GetCallHandlerID(std::u16string& text) {
  return Guarded(u"CZyJovMessage::GetCallHandlerID", [&] { return GetHeaderAsString(HDR_HANDLER_ID, text); });
}

HRESULT CZyJovMessage::GetSender(CZyJovAddress& address) {
  return Guarded(u"CZyJovMessage::GetSender", [&] {
    // The text is parsed as stored, and only the display name is decoded (when it is read): a name
    // that decodes to quotes and angle brackets never becomes the address a reply goes to.
    std::u16string text;
    VARIANT* value = nullptr;
    HRESULT hr = TypedHeader(HDR_SENDER, VT_BSTR, &value);
    // A type mismatch was already logged by TypedHeader, so it is returned without a second entry.
    // A missing sender is S_FALSE, passes this test and reaches Set as empty text.
    if (FAILED(hr)) return hr;
    if (hr == S_OK && value->bstrVal != nullptr) text.assign(value->bstrVal, SysStringLen(value->bstrVal));
    hr = address.Set(text);
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, u"CZyJovMessage::GetSender", kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to parse sender of message: " << self;
      });
    }
    return hr;
  });
}

CZyJovPart::ContentType CZyJovReportPart::GetContentType() { return CONTENT_REPORT; }

// A leaf has no children, so it refuses any part and leaves the caller's holder as it was.
bool CZyJovReportPart::AdoptSubPart(TZyJovCountedPtr<CZyJovPart>&, bool) { return false; }

void CZyJovReportPart::ToString(std::u16string& text) {
  text += u"report[pos=";
  CZyJovPart::ToString(text);
  text += u"]";
}
