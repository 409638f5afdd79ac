// SMTP delivery of one message file: CAsynchSocket, a TCP client socket, and CZyMalSendMail, the
// dialogue over it. No authentication, no TLS. Used by the draft composer's submit, the six-argument
// submit of the delivery helper and the delivery retry thread.
//
// The dialogue, one message per connection, driven by the server's reply lines:
//
//   Connect --> 0 greeted? --220--> 1 HELO --250--> 2 MAIL --250--> RCPT TO each address
//               --> 3 last RCPT --250--> 4 DATA --354--> data, "\r\n.\r\n" --> 5 --250--> QUIT --> 6
//
// and what ends it early (every end is state 6; the caller disconnects):
//   - a reply other than the one the state expects: E_ZYMAL_SMTP_PROTOCOL_ERROR, or
//     E_ZYMAL_SMTP_QUOTA_EXCEEDED for "452 4.2.2 Mailbox Full" to the last RCPT TO;
//     LastReply() keeps the line, so a caller tells a 4xx (try again) from a 5xx (refused);
//   - a reply that cannot be read (the peer closed, a line of 512 bytes or more, a time limit
//     passed): E_ZYMAL_SMTP_INTERNAL_ERROR;
//   - a command or the data that cannot be sent: E_ZYMAL_SMTP_SEND_FAILED;
//   - Send on a dialogue that ended: E_ZYMAL_SMTP_CONNECT_FAILED.
// A reply of several lines ("250-..." lines before the "250 ..." one) is acted on at its last line;
// one of more than 100 lines is a protocol error.
//
// Promises:
//   - Every receive and send has a time limit (SmtpTimeLimits: RFC 5321's own by default), and a
//     cancel descriptor, when given, ends any wait at once: no server holds the calling thread.
//   - A reply line is capped at 512 bytes before it is followed; the data is sent in blocks of up to
//     512 bytes of the file, with SMTP transparency ("." doubled at a line start, blocks included).
//   - A sender or recipient holding CR or LF is refused before anything is sent (E_INVALIDARG):
//     no text of a caller becomes a command of its own. Empty pieces of a recipients text (";;",
//     a ";" at the end) name no recipient; a text with no recipient at all gives
//     E_ZYMAL_SMTP_NO_RECIPIENTS before any command.
//   - The client greets with HELO, so it never has SMTPUTF8: an address's domain beyond ASCII goes
//     out in its ASCII (A-label) form, and a sender or recipient whose local part is beyond ASCII is
//     refused before any command (E_INVALIDARG, a failure that a later try would meet again).
//   - Header lines named by OmitHeaders are left out of the data (the envelope-only lines of a
//     retry-queue file), the rest goes byte for byte: a file that ends with CR LF is followed by
//     ".\r\n" alone, so the server keeps exactly the file; any other by "\r\n.\r\n".
#pragma once

#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_seam.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"
#include "platform/os/os_owners.h"

namespace zy::mal {
// Waits in milliseconds; RFC 5321, 4.5.3.2, gives the defaults.
struct SmtpTimeLimits {
  DWORD connect = 300000;    // a connection to one address
  DWORD greeting = 300000;   // the 220 greeting
  DWORD command = 300000;    // the replies to HELO, MAIL FROM and RCPT TO
  DWORD dataStart = 120000;  // the 354 to DATA
  DWORD dataBlock = 180000;  // each send: a command or a block of the data
  DWORD dataEnd = 600000;    // the verdict after the data's end
};
// The limits in force: the defaults unless a test set others (NULL: the defaults again).
SmtpTimeLimits CurrentSmtpTimeLimits();

constexpr DWORD kSmtpWaitTimeout = 258;  // WAIT_TIMEOUT: a time limit passed
constexpr DWORD kSmtpWaitCancelled = 1223;  // ERROR_CANCELLED: the cancel descriptor fired
}  // namespace zy::mal
// For tests: other limits (NULL: the defaults) until the restorer goes.
zy::mal::SeamRestorer SetSmtpTimeLimitsForTest(const zy::mal::SmtpTimeLimits* limits);

class CAsynchSocket {
 public:
  CAsynchSocket() = default;
  CAsynchSocket(const CAsynchSocket&) = delete;
  CAsynchSocket& operator=(const CAsynchSocket&) = delete;
  ~CAsynchSocket() { Disconnect(); }

  // A descriptor that ends every wait when it becomes readable (-1: none).
  void SetCancel(int fd) { m_cancel = fd; }
  void SetConnectLimit(DWORD milliseconds) { m_connectLimit = milliseconds; }

  // Resolves the host and tries each of its addresses in turn; only an IPv4 peer is kept.
  bool Connect(const WCHAR* host, int port);
  void Disconnect();
  // 0, or a socket error number, kSmtpWaitTimeout or kSmtpWaitCancelled. `sent` is `size` on 0.
  int BlockingSend(const char* buffer, int size, DWORD timeout, int* sent);
  // Reads until `size` bytes are in or the peer closed (then `received` < size); 0 or an error.
  int BlockingReceive(void* buffer, unsigned size, DWORD timeout, unsigned* received);
  // Waits for what the peer sends next and takes what is there, up to `size`; 0 bytes: it closed.
  int ReceiveSome(void* buffer, unsigned size, DWORD timeout, unsigned* received);
  bool GetLocalAddress(WCHAR* text, int size);

  bool connected() const { return static_cast<bool>(m_fd); }
  int port() const { return m_port; }

 private:
  // 0 when the socket is ready for `events`, else kSmtpWaitTimeout, kSmtpWaitCancelled or an error.
  int Wait(short events, long long deadlineMs);

  zy::UniqueFd m_fd;
  std::string m_host;
  std::u16string m_peer;  // the peer's address as text
  int m_port = 0;
  int m_cancel = -1;
  DWORD m_connectLimit = 300000;
};

class CZyMalSendMail;
namespace zy::mal {
// A failure that a later try would meet again: the server refused with a 5xx reply, or there is no
// recipient or no usable address to name. Such a message goes to no queue.
bool IsPermanentSmtpFailure(const CZyMalSendMail& mail, HRESULT hr);
}  // namespace zy::mal

namespace zy::mal {
// Where the dialogue stands: the reply it waits for (see the dialogue above).
enum class SmtpState {
  kGreeting = 0,        // connected: the 220 greeting
  kHelo = 1,            // HELO sent
  kMailFrom = 2,        // MAIL FROM sent
  kLastRecipient = 3,   // the last RCPT TO sent
  kData = 4,            // DATA sent
  kDataEnd = 5,         // the data and its end mark sent
  kEnded = 6,           // no dialogue: not connected, or it ended
};
}  // namespace zy::mal

class CZyMalSendMail {
 public:
  using SmtpState = zy::mal::SmtpState;
  CZyMalSendMail();
  CZyMalSendMail(const CZyMalSendMail&) = delete;
  CZyMalSendMail& operator=(const CZyMalSendMail&) = delete;
  ~CZyMalSendMail();

  // `server`: a host, optionally ":" and a decimal port (0 or none: 25).
  HRESULT Connect(const WCHAR* server);
  HRESULT Send(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile);
  HRESULT Disconnect();
  HRESULT SendOneViaSMTP(const WCHAR* server, const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile);

  // See the promises above. Both hold until changed; set them before Connect or Send.
  void SetCancel(int fd) { m_cancel = fd; }
  void OmitHeaders(std::vector<std::string> names) { m_omitted = std::move(names); }

  // The server's last reply line (without its line feed), empty when none was read.
  const std::string& LastReply() const { return m_lastReply; }
  // True when the dialogue ended on a reply beginning with "5": the server refused for good.
  bool Refused() const { return !m_lastReply.empty() && m_lastReply[0] == '5' && m_result != S_OK; }
  SmtpState state() const { return m_state; }

 private:
  HRESULT ReadSMTPLine(std::string& line);
  HRESULT SendCommand(const std::u16string& command);
  HRESULT ProcessReceive(const std::string& line);
  HRESULT SendRecipients();
  HRESULT SendData();
  DWORD ReplyLimit() const;

  CAsynchSocket m_socket;
  SmtpState m_state = SmtpState::kEnded;
  HRESULT m_result = S_OK;
  std::u16string m_sender, m_recipients, m_host;
  int m_port = 25;
  zy::UniqueFd m_file;
  int m_cancel = -1;
  std::vector<std::string> m_omitted;
  std::vector<std::string> m_addresses;  // the recipients' non-empty pieces, in ANSI
  std::string m_lastReply;
  std::string m_readAhead;  // bytes received after the last line read
  int m_continued = 0;      // "NNN-" lines of the reply being read
  zy::mal::SmtpTimeLimits m_limits;
};
