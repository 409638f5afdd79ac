/*
 * Fetches one text part of a mail through the mailbox's driver and turns its bytes into UTF-16.
 * GetText checks the size known beforehand, sends a fetch request for the part's section, checks
 * the length that really came and hands the bytes to PartText. That undoes Base64 and leaves the
 * other decoding to DecodeFetchedText. The message is reached through a plain pointer on each
 * call, so it must outlive the part.
 */
#include "messaging/imap/zyjovimaptextpart.h"

#include <algorithm>
#include <memory>

#include "messaging/zyjovconfig.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovImapTextPart";
}  // namespace

CZyJovImapTextPart::CZyJovImapTextPart(CZyJovImapServerMessage* message, const std::u16string& subtype,
                                       short encoding, const std::string& charset)
    : m_pMessage(message), m_strSubtype(subtype), m_nEncoding(encoding), m_strCharset(charset) {}

CZyJovImapTextPart::~CZyJovImapTextPart() = default;

// Joins the part's position numbers with dots: 2 and 1 give "2.1", and no numbers give an empty
// string.
std::string CZyJovImapTextPart::GetSection() {
  std::string section;
  for (int32_t n : m_vPosition) {
    if (!section.empty()) section += '.';
    section += std::to_string(n);
  }
  return section;
}

// For 8000 bytes announced this gives 8000 + 2000 + 4096 = 14096, or 10000 if that is the maximum.
// A size of zero or less counts as 0, and a maximum of zero or less leaves 1. The sum is made in
// 64 bits, since a large size plus its margin would overflow int32_t.
uint32_t zy::jov::imap::UsableBodyBytes(int32_t announced, int32_t maximum) {
  const uint64_t size = announced > 0 ? static_cast<uint64_t>(announced) : 0;
  const uint64_t usable = std::min<uint64_t>(size + size / 4 + kBodySlack, maximum > 0 ? static_cast<uint64_t>(maximum) : 0);
  return static_cast<uint32_t>(std::max<uint64_t>(usable, 1));
}

HRESULT CZyJovImapTextPart::GetText(std::u16string& text) {
  constexpr const char16_t* kName = u"CZyJovImapTextPart::GetText";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    const LONG maximum = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::MAX_EMAIL_TEXT_LENGTH);
    // Tested before anything is sent, so a part known to be too long costs no request.
    if (m_lSize > maximum) {
      text.clear();
      return S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED;
    }
    CZyJovImapFolder& folder = m_pMessage->GetImapFolder();
    CZyJovImapDriver* driver = folder.GetDriver();
    if (driver == nullptr) {
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to access the mailbox IMAP driver on behalf of " << self;
      });
      return E_JOV_IMAP_SRCH_FAILED;
    }
    std::unique_ptr<CZyJovImapRequest> request = std::make_unique<CZyJovImapFetchBodyRequest>(
        folder.GetMailboxName(), m_pMessage->GetUid(), GetSection(), zy::jov::imap::UsableBodyBytes(m_lSize, maximum),
        m_lSize > 0);
    HRESULT hr = driver->ExecuteRequest(request);
    auto* done = static_cast<CZyJovImapFetchBodyRequest*>(request.get());
    if (FAILED(hr) || done == nullptr) {
      // A call that succeeds but leaves no request behind has no text to give, so it is reported
      // as a timeout.
      if (SUCCEEDED(hr)) hr = E_JOV_IMAP_TIMEOUT_EXCEEDED;
      Log(JOV_IMAP_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to fetch text contents for text part " << self;
      });
      return hr;
    }
    // A body longer than the part can use was left out by the fetch: a text over the maximum too.
    if (done->m_bOverLimit || maximum < 0 || done->m_ulLength > static_cast<uint32_t>(maximum)) {
      text.clear();
      return S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED;
    }
    // The toolkit's buffer is its cache's: read only (the decoding copies what it changes).
    text = zy::jov::imap::PartText(*this, std::string_view(done->m_pText, done->m_ulLength));
    // The view passed to PartText points into memory reached through the request, which stays
    // alive until this lambda returns.
    return hr;
  });
}

std::u16string zy::jov::imap::PartText(const CZyJovImapTextPart& part, std::string_view fetched) {
  // Owns the decoded bytes until the function returns, since fetched may point into them while
  // DecodeFetchedText runs.
  std::unique_ptr<unsigned char, void (*)(void*)> plain(nullptr, zyimap_free);
  if (part.m_nEncoding == ZYIMAP_ENC_BASE64) {
    unsigned long decoded = 0;
    plain.reset(zyimap_base64(fetched.data(), fetched.size(), &decoded));
    // If the decoding gives null, fetched still holds the bytes as they came, and those are
    // widened instead.
    if (plain) fetched = std::string_view(reinterpret_cast<const char*>(plain.get()), decoded);
  }
  return DecodeFetchedText(fetched, part.m_nEncoding == ZYIMAP_ENC_QUOTED_PRINTABLE,
                           part.m_strSubtype == u"html" || part.m_strSubtype == u"xml", part.m_strCharset);
}
