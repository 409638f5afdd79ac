// The driver's connection to its IMAP server, made and kept on the driver's thread.
//
// The toolkit's time-out parameters are process-wide state: they are set under one process-wide lock,
// and the connection is then made outside it, so that a server that keeps one open waiting (a connect,
// a handshake, a greeting, each bounded by the access time limit) holds no other mailbox's open.
#include <mutex>

#include "messaging/zyjovconfig.h"
#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapmailboxname.h"
#include "messaging/imap/zyjovimapnet.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovnames.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u"ZyJovImapDriver";
constexpr const char16_t* kName = u"CZyJovImapDriver::GetMailStream";

std::mutex g_toolkitParameters;

// The toolkit counts its read and write time-outs in seconds; the setting is in milliseconds.
long TimeoutSeconds(LONG milliseconds) {
  if (milliseconds <= 0) return 1;
  return (static_cast<long>(milliseconds) + 999) / 1000;
}

}  // namespace

MAILSTREAM* CZyJovImapDriver::GetMailStream(const std::string& mailboxName) {
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> MAILSTREAM* {
    Log(JOV_IMAP_INFO, S_OK, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Accessing IMAP stream to " << mailboxName.c_str(); });
    if (m_pStream != nullptr && zyimap_is_locked(m_pStream)) {
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_CONNECT_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"The IMAP stream " << mailboxName.c_str() << u" is in a locked state and cannot be accessed.";
      });
      return nullptr;
    }
    // The toolkit's own name for the stream gains flags ("/notls"): compare with the mailbox name it was
    // opened with.
    if (m_pStream != nullptr && zyimap_ping(m_pStream) && m_strStreamMailbox == mailboxName) return m_pStream;

    Log(JOV_IMAP_INFO, S_OK, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Opening IMAP stream to " << mailboxName.c_str(); });
    const long seconds = TimeoutSeconds(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT));
    {
      std::lock_guard<std::mutex> parameters(g_toolkitParameters);
      zyimap_set_timeouts(seconds);
    }
    // Outside the lock: a server that keeps this open waiting holds no other mailbox's open.
    m_strStreamMailbox.clear();
    zyimap_take_refusal();  // what a ping of the old connection met
    zyimap_take_starttls_refused();
    m_pStream = zyimap_open(m_pStream, mailboxName.c_str(), zy::jov::kImapOpenOptions);
    // A server on this machine that refused STARTTLS still gets its login; one whose TLS failed (its
    // certificate, its name, the handshake), or that refused the login or did not answer in time, does
    // not: the password would go in clear where TLS was offered.
    if (std::string plain; m_pStream == nullptr && zyimap_take_starttls_refused() &&
                           zy::jov::imap::LoopbackPlainFallback(mailboxName, plain))
      m_pStream = zyimap_open(nullptr, plain.c_str(), zy::jov::kImapOpenOptions);
    // An answer the network driver refused cut the connection: no stream comes of it.
    if (zyimap_take_refusal() && m_pStream != nullptr) CloseStream();
    if (m_pStream != nullptr) {
      m_strStreamMailbox = mailboxName;
      return m_pStream;
    }
    Log(JOV_IMAP_ERROR, E_JOV_IMAP_CONNECT_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Connection attempt to IMAP server at " << mailboxName.c_str() << u" failed";
    });
    return nullptr;
  }, [&] { return m_pStream; });
}

void CZyJovImapDriver::CloseStream() {
  if (m_pStream == nullptr) return;
  zy::jov::Export(zy::jov::Silent(), [&] { zyimap_close(m_pStream); });
  m_pStream = nullptr;
  m_strStreamMailbox.clear();
}
