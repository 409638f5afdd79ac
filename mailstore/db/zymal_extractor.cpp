/*
 * Rebuilds one message by writing its parts, in the order they arrive, to a stream that the caller
 * keeps alive. Initialize comes first, then AddPart for each row, then Finalize to close the
 * levels still open. For each part that has a boundary, the depth of its position is compared with
 * the previous one to open or close levels; headers follow, then report text or fetched content. A
 * failure leaves the bytes and the level stack as they stand, so a new message must start with
 * Initialize.
 */
#include "mailstore/db/zymal_extractor.h"

#include "mailstore/zymal_config.h"
#include "mailstore/zymal_log.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalMessageExtractor";
using zy::mal::kFlagMailbox;

// Depth is the number of dots: "2" is 0 and "1.2.1" is 2.
int Depth(const WCHAR* position) {
  int n = 0;
  for (const WCHAR* p = position; *p != 0; ++p) n += *p == u'.';
  return n;
}

}  // namespace

HRESULT CZyMalMessageExtractor::Initialize(CZyMalStreamHelper* stream, bool rewind) {
  if (stream == nullptr) return E_INVALIDARG;
  m_pstm = stream;
  // -1 lies below any real depth, so the first position counts as a descent and can open a level.
  m_lastDepth = m_currentDepth = -1;
  m_written = false;
  m_boundaries.clear();
  if (rewind) {
    HRESULT hr = m_pstm->Seek(0);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"m_pstm->Seek failed");
      return hr;
    }
  }
  return S_OK;
}

HRESULT CZyMalMessageExtractor::WriteText(const std::string& text) {
  if (text.empty()) return S_OK;
  ULONG put = 0;
  HRESULT hr = m_pstm->Write(text.data(), static_cast<ULONG>(text.size()), &put);
  // A short write that reports success is turned into a failure, so a truncated text cannot pass
  // unnoticed.
  if (SUCCEEDED(hr) && put != text.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

// Example: "0" with A opens A silently, "1" with A writes "--A", "1.1" with B opens B and writes
// "--B", and "2" with A writes "--B--", then "--A".
HRESULT CZyMalMessageExtractor::AddBoundary(const WCHAR* type, const WCHAR* boundary, const WCHAR* position,
                                            bool afterEmbedded) {
  if (type == nullptr || boundary == nullptr || position == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMessageExtractor::AddBoundary missing contenttype, boundary, or position");
    return E_INVALIDARG;
  }
  m_lastDepth = m_currentDepth;
  m_currentDepth = Depth(position);
  HRESULT hr = S_OK;
  if (m_currentDepth > m_lastDepth) {
    if (m_boundaries.empty() || m_boundaries.back().boundary != boundary)
      m_boundaries.push_back(Level{boundary, m_currentDepth});
  } else if (m_currentDepth < m_lastDepth) {
    // Close the levels opened below this depth, and only those.
    while (!m_boundaries.empty() && m_boundaries.back().depth > m_currentDepth) {
      hr = WriteText("--" + zy::ToU8(m_boundaries.back().boundary) + "--\r\n");
      if (FAILED(hr)) return hr;
      m_boundaries.pop_back();
    }
  }
  // Only the delimiter is skipped in these cases; the level changes above have already taken
  // effect.
  if (m_boundaries.empty() || afterEmbedded || !m_written || std::u16string_view(position) == u"0") return S_OK;
  return WriteText("--" + zy::ToU8(m_boundaries.back().boundary) + "\r\n");
}

// Text that does not convert leaves as a thrown HRESULT, not a return code, and AddPart does not
// catch it.
HRESULT CZyMalMessageExtractor::AddHeaders(const WCHAR* text, const char16_t* emptyMessage) {
  std::string bytes;
  if (!zy::Utf16ToUtf8(text, bytes)) throw E_INVALIDARG;
  if (bytes.empty()) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"%s", emptyMessage);
    return E_UNEXPECTED;
  }
  // The text must end in its own line break for this one to form the blank line that ends a MIME
  // header block.
  return WriteText(bytes + "\r\n");
}

HRESULT CZyMalMessageExtractor::AddData(const WCHAR* uri, short encoding, const WCHAR* credentials) {
  CZyMalStreamHelper part;
  HRESULT hr = part.InitializeOnHttp(credentials, uri, 0, nullptr);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"Failed to retrieve attachment stream: %s", uri);
    return hr;
  }
  hr = zy::mal::AppendOnce(*m_pstm, part, encoding);  // the part is read once: nothing keeps its body
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"Failed to append attachment stream: %s", uri);
    return hr;
  }
  // Ends the content's last line so that a following delimiter starts on a line of its own.
  hr = WriteText("\r\n");
  if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"Failed writing to stream");
  return hr;
}

HRESULT CZyMalMessageExtractor::AddPart(const WCHAR* header, const WCHAR* position, const WCHAR* boundary,
                                        short encoding, const WCHAR* uri, const WCHAR* credentials, const WCHAR* type,
                                        const WCHAR* report, bool afterEmbedded) {
  if (m_pstm == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_UNEXPECTED, u"CZyMalMessageExtractor::Initialize not called yet.");
    return E_UNEXPECTED;
  }
  if (header == nullptr || position == nullptr) {
    ZYMAL_ERROR(kFlagMailbox, E_INVALIDARG, u"CZyMalMessageExtractor::AddPart missing header or position");
    return E_INVALIDARG;
  }
  HRESULT hr;
  if (boundary != nullptr) {
    hr = AddBoundary(type, boundary, position, afterEmbedded);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagMailbox, hr, u"AddBoundary(%s,%s,%s) failed", type != nullptr ? type : u"<NULL>", boundary, position);
      return hr;
    }
  }
  // Set only after AddBoundary, which reads it to recognise the first part; set earlier, the first
  // part would get a delimiter.
  m_written = true;
  hr = AddHeaders(header, u"Message has a bodypart without a header.");
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagMailbox, hr, u"AddHeaders(%s) failed", header);
    return hr;
  }
  // Only the first 23 characters are compared, so parameters after the type do not matter; the
  // length test keeps the copy inside the string. A report part returns here and its URI is not
  // fetched.
  if (report != nullptr && type != nullptr && zy::WideLength(type) >= 23 &&
      zy::EqualNoCase(std::u16string(type, 23).c_str(), u"message/delivery-status")) {
    hr = AddHeaders(report, u"Message has a bodypart without a report header.");
    if (FAILED(hr)) ZYMAL_ERROR(kFlagMailbox, hr, u"AddReportData(%s) failed", report);
    return hr;
  }
  if (uri != nullptr) {
    hr = AddData(uri, encoding, credentials);
    if (FAILED(hr))
      ZYMAL_ERROR(kFlagMailbox, hr, u"AddData(%s,%d,%s) failed", uri, static_cast<int>(encoding),
                  MaskCredentials(credentials).c_str());
  }
  return hr;
}

// Closes from the innermost level outwards: with A and B open, "--B--" precedes "--A--". Each
// level is popped once written, so a second call after success writes nothing.
HRESULT CZyMalMessageExtractor::Finalize() {
  while (!m_boundaries.empty()) {
    HRESULT hr = WriteText("--" + zy::ToU8(m_boundaries.back().boundary) + "--\r\n\r\n");
    if (FAILED(hr)) return hr;
    m_boundaries.pop_back();
  }
  return S_OK;
}
