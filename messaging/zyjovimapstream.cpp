// The driver's connection to its IMAP server, made and kept on the driver's thread.
#include "messaging/zyjovimapdriver.h"
#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovImapDriver";
}  // namespace

// This build links no IMAP toolkit: there is no connection to make, and every request that needs one
// ends with E_JOV_IMAP_CONNECT_FAILED.
MAILSTREAM* CZyJovImapDriver::GetMailStream(const std::string& spec) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapDriver::GetMailStream");
  constexpr const char16_t* kName = u"CZyJovImapDriver::GetMailStream";
  Log(JOV_IMAP_INFO, S_OK, kName, kSource, __LINE__,
      [&](CZyJovLogEntry& e) { e << u"Accessing IMAP stream to " << spec.c_str(); });
  if (m_pStream == nullptr) {
    Log(JOV_IMAP_ERROR, E_JOV_IMAP_CONNECT_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Connection attempt to IMAP server at " << spec.c_str() << u" failed";
    });
  }
  return m_pStream;
}

void CZyJovImapDriver::CloseStream() { m_pStream = nullptr; }
