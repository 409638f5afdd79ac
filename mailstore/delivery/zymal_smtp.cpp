/*
 * Speaks the client side of SMTP over a non-blocking socket, one message file per connection.
 * Connect parses the server text and opens the socket; Send checks the addresses, opens the file
 * and reads reply lines, handing each to ProcessReceive, which picks the next command until the
 * state is kEnded. The state names the reply awaited, and the result starts as a failure that
 * turns into S_OK only when the server has accepted the data. Socket waits have a deadline and end
 * early when the cancel descriptor fires. The message passes a filter that doubles leading dots
 * and drops chosen headers.
 */
#include "mailstore/delivery/zymal_smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/zymal_log.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/net/net_owners.h"
#include "platform/net/socket.h"
#include "platform/os/machine_info.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalSmtp";
// The longest reply line taken, its line feed included: a feed at index 511 is the last that fits.
constexpr size_t kLineLimit = 512;
// File bytes per read. Each block is sent before the next is read, under a time limit of its own.
constexpr size_t kBlock = 512;
constexpr int kReplyLines = 100;  // lines of one reply

using zy::mal::kFlagDelivery;
using zy::mal::kFlagInner;
using zy::mal::kFlagSmtp;
using zy::mal::kFlagSocket;

// The test override of the time limits; `limits` counts only while `set` is true.
struct Limits {
  std::mutex lock;
  bool set = false;
  zy::mal::SmtpTimeLimits limits;
};
Limits& TestLimits() {
  // Not destroyed at exit, so a thread that is still sending then can take the lock.
  static Limits* const limits = new Limits;
  return *limits;
}

// A steady clock, so a change of the system time neither cuts a deadline short nor stretches it.
// Wait turns these milliseconds back into a time point of the same clock.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using zy::StartsNoCase;

// A line "NNN-..." is followed by more lines of the same reply.
bool Continues(const std::string& line) { return line.size() >= 4 && line[3] == '-'; }

std::u16string Wide(const std::string& s) { return zy::ToU16(s); }

// A CR or LF inside an address would end its MAIL or RCPT command early and make the rest a
// command of its own.
bool HoldsLineBreak(const WCHAR* s) {
  for (; *s != 0; ++s)
    if (*s == u'\r' || *s == u'\n') return true;
  return false;
}

// The bytes of the message data: "." doubled at a line start, and the header lines named to be
// omitted left out (with their folded continuation lines), decided on the first bytes of each line.
class DataFilter {
 public:
  // Keeps a reference to the list, which must outlive the filter. With an empty list the filter
  // starts as if past the headers, and bytes go straight to Emit.
  explicit DataFilter(const std::vector<std::string>& omitted) : omitted_(omitted), headers_(!omitted.empty()) {}

  // The message may be cut anywhere between calls: the state of the line lives in the members, so
  // a header name split over two blocks is still recognised.
  void Put(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) Byte(data[i], out);
  }
  // Must follow the last Put: a final line with neither colon nor line feed may still be pending,
  // and its bytes would be lost.
  void Finish(std::string& out) {
    if (!pending_.empty()) Decide(out);
  }

  // Nothing was sent, or the last bytes sent were CR LF.
  bool EndsWithLineBreak() const { return emitted_ == 0 || (emitted_ >= 2 && last_[0] == '\r' && last_[1] == '\n'); }

 private:
  // Looks at the output, not the input, so the first line kept after a dropped one still counts as
  // a line start. ".a" there goes out as "..a"; the added dot is not counted in last_ or emitted_.
  void Emit(char c, std::string& out) {
    if (emitLineStart_ && c == '.') out += '.';
    out += c;
    emitLineStart_ = c == '\n';
    last_[0] = last_[1];
    last_[1] = c;
    ++emitted_;
  }

  void Byte(char c, std::string& out) {
    // Past the headers nothing is compared, so a body line that looks like an omitted header is
    // sent.
    if (!headers_) return Emit(c, out);
    if (lineStart_) {
      lineStart_ = false;
      if (c == '\r' || c == '\n') {  // the empty line that ends the headers
        headers_ = false;
        return Emit(c, out);
      }
      // A line that opens with a blank continues the one before, so it goes if that one went.
      // Other lines are held in pending_ until their name is known.
      dropping_ = droppedLast_ && (c == ' ' || c == '\t');
      deciding_ = !dropping_;
    }
    if (c == '\n') {
      lineStart_ = true;
      // The line feed came before a colon, as a colon would have ended the decision already. The
      // line names no header, and Decide emits it.
      if (deciding_) {
        pending_ += c;
        Decide(out);
        droppedLast_ = false;
        return;
      }
      // Carried to the next line before dropping_ is cleared, for the case that it is a
      // continuation.
      droppedLast_ = dropping_;
      if (!dropping_) Emit(c, out);
      dropping_ = false;
      return;
    }
    if (dropping_) return;
    if (!deciding_) return Emit(c, out);
    pending_ += c;
    // A colon ends the name. The size limit bounds what is held back: a line with no colon in its
    // first 128 bytes is sent, so names of up to 127 bytes can be matched.
    if (c == ':' || pending_.size() >= 128) Decide(out);
  }

  // The pending start of a line names an omitted header when it is that name, blanks, then ":".
  void Decide(std::string& out) {
    deciding_ = false;
    const size_t colon = pending_.find(':');
    bool drop = false;
    if (colon != std::string::npos) {
      // With "Bcc :" pending, the colon is at 4 and `end` is cut back to 3. The lengths must be
      // equal as well, so a name that merely begins like an omitted one is kept.
      size_t end = colon;
      while (end > 0 && (pending_[end - 1] == ' ' || pending_[end - 1] == '\t')) --end;
      for (const auto& name : omitted_)
        if (end == name.size() && strncasecmp(pending_.c_str(), name.c_str(), end) == 0) drop = true;
    }
    if (drop) {
      dropping_ = !lineStart_;  // the rest of the line, unless its line feed is in already
      droppedLast_ = true;
    } else {
      for (char p : pending_) Emit(p, out);
    }
    pending_.clear();
  }

  const std::vector<std::string>& omitted_;
  // True until the empty line after the headers; it does not become true again.
  bool headers_;
  // lineStart_ follows the input and emitLineStart_ the output: inside a pending or dropped line
  // the first is false while the second is still true.
  bool lineStart_ = true, emitLineStart_ = true;
  // Not both of deciding_ and dropping_ are true: the first holds bytes back, the second discards
  // them, and with neither they are emitted. droppedLast_ is about the line before.
  bool deciding_ = false, dropping_ = false, droppedLast_ = false;
  std::string pending_;
  char last_[2] = {0, 0};  // the last two bytes emitted
  // Tells an output that is still empty from one whose last two bytes are not CR LF.
  size_t emitted_ = 0;
};

}  // namespace

// The failures a repeat would meet again: a refusal, or addresses that cannot be named to a
// server. A broken connection is not among them, so such a file stays queued.
bool zy::mal::IsPermanentSmtpFailure(const CZyMalSendMail& mail, HRESULT hr) {
  return FAILED(hr) && (mail.Refused() || hr == E_ZYMAL_SMTP_NO_RECIPIENTS || hr == E_INVALIDARG);
}

zy::mal::SmtpTimeLimits zy::mal::CurrentSmtpTimeLimits() {
  Limits& l = TestLimits();
  std::lock_guard<std::mutex> hold(l.lock);
  // A copy made under the lock, so a sender keeps one consistent set even when a test changes the
  // limits meanwhile.
  return l.set ? l.limits : zy::mal::SmtpTimeLimits{};
}

zy::mal::SeamRestorer SetSmtpTimeLimitsForTest(const zy::mal::SmtpTimeLimits* limits) {
  Limits& l = TestLimits();
  std::lock_guard<std::mutex> hold(l.lock);
  // A null `limits` turns the override off. Flag and values are both saved, and the restorer takes
  // the lock anew, as it runs after this function has let go of it.
  const bool wasSet = std::exchange(l.set, limits != nullptr);
  const zy::mal::SmtpTimeLimits before = l.limits;
  if (limits != nullptr) l.limits = *limits;
  return zy::mal::SeamRestorer([wasSet, before] {
    Limits& again = TestLimits();
    std::lock_guard<std::mutex> hold(again.lock);
    again.set = wasSet;
    again.limits = before;
  });
}

// ---- CAsynchSocket ----

int CAsynchSocket::Wait(short events, long long deadlineMs) {
  // The deadline is a point in time on NowMs's clock, not a duration, so callers that wait several
  // times for one transfer do not extend it. The result is 0 when the socket is ready, else a
  // timeout, cancel or socket error code.
  const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadlineMs)};
  for (;;) {
    pollfd fds[2] = {{m_fd.get(), events, 0}, {m_cancel, POLLIN, 0}};
    const int n = zy::net::PollUntil(fds, m_cancel >= 0 ? 2 : 1, deadline);
    if (n < 0) return zy::net::WsaError(errno);
    if (n == 0) return static_cast<int>(zy::mal::kSmtpWaitTimeout);
    // Looked at before the socket, so a stop wins when both are ready.
    if (m_cancel >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return static_cast<int>(zy::mal::kSmtpWaitCancelled);
    // Any event counts, errors and hang-ups included; the caller's next send, recv or SO_ERROR
    // read then gets the actual error.
    if (fds[0].revents != 0) return 0;
  }
}

// Tries the resolved addresses in turn until one connects. m_connectLimit is granted to each
// address anew, so with three silent ones the waits add up to three times the limit.
bool CAsynchSocket::Connect(const WCHAR* host, int port) {
  CZyMalEntryExit scope(kFlagInner, this, u"CAsynchSocket::Connect");
  if (host == nullptr) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"Null address specified to CAsyncSocket::Connect");
    return false;
  }
  Disconnect();
  m_host = zy::ToU8(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  zy::UniqueAddrInfo found;
  const std::string service = std::to_string(port);
  if (getaddrinfo(m_host.c_str(), service.c_str(), &hints, found.put()) != 0 || !found) {
    ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"Cannot resolve address %s and port %d", host, port);
    return false;
  }
  bool done = false;
  for (addrinfo* a = found.get(); a != nullptr && !done; a = a->ai_next) {
    zy::mal::WriteLine(kFlagSocket, u"SOCK: Attempting to connect to %s:%d", host, port);
    zy::UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!socket) {
      ZYMAL_ERROR(kFlagDelivery, zy::net::SocketResult(zy::net::WsaError(errno)),
                  u"Cannot create a socket to address %s and port %d.  Continuing...", host, port);
      continue;
    }
    // The member takes the descriptor before the connect because Wait polls m_fd; each failure
    // below therefore has to Disconnect before the next address.
    m_fd = std::move(socket);
    const int s = m_fd.get();
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    // A non-blocking connect goes on by itself. POLLOUT says only that it ended, and SO_ERROR says
    // how: without that read a refused connection would pass for a good one.
    if (rc == EINPROGRESS) {
      rc = Wait(POLLOUT, NowMs() + m_connectLimit);
      if (rc == 0) {
        int error = 0;
        socklen_t len = sizeof error;
        rc = getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? error : errno;
      }
    }
    if (rc != 0) {
      ZYMAL_ERROR(kFlagDelivery, zy::net::SocketResult(zy::net::WsaError(rc)),
                  u"Cannot connect to address %s and port %d.  Continuing...", host, port);
      Disconnect();
      continue;
    }
    // The peer's address as text; only the IPv4 form is known here.
    char text[64] = {};
    // A connection of another family is closed and the next address tried. GetLocalAddress, which
    // the greeting depends on, takes only IPv4 too.
    if (a->ai_family != AF_INET ||
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text) == nullptr) {
      ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"WSAAddressToString() failed");
      Disconnect();
      continue;
    }
    m_peer = zy::ToU16(text);
    m_port = port;
    // A dialogue of small commands and replies: Nagle's wait for an ACK the peer delays costs each
    // command and the data's end some 40 ms.
    const int on = 1;
    ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    zy::mal::WriteLine(kFlagSocket, u"SOCK: Connected to %s:%d", m_peer.c_str(), port);
    done = true;
  }
  return done;
}

void CAsynchSocket::Disconnect() {
  // Makes repeated calls harmless, which the failure paths and the destructor count on.
  if (!m_fd) return;
  ::shutdown(m_fd.get(), SHUT_RDWR);
  m_fd.reset();
}

// All or nothing for the caller: `sent` ends as 0 or `size`, even if part of the buffer went out
// before a failure. `timeout` covers the whole buffer. The result is 0, -1 without a socket, or an
// error code.
int CAsynchSocket::BlockingSend(const char* buffer, int size, DWORD timeout, int* sent) {
  if (sent != nullptr) *sent = 0;
  if (!m_fd) {
    ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"Blocking Send failed because socket is invalid");
    return -1;
  }
  const long long deadline = NowMs() + timeout;
  int done = 0;
  while (done < size) {
    // Without MSG_NOSIGNAL a connection closed by the peer would raise SIGPIPE, which by default
    // ends the process; with it the send returns an error.
    const ssize_t n = ::send(m_fd.get(), buffer + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer is no failure: EAGAIN falls through to the wait below, and the loop goes
    // on from `done`.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = zy::net::WsaError(errno);
      ZYMAL_ERROR(kFlagDelivery, zy::net::SocketResult(error), u"WriteFile(%08x,%08x,%d) failed", static_cast<unsigned>(m_fd.get()), 0u, size);
      return error;
    }
    const int rc = Wait(POLLOUT, deadline);
    if (rc == static_cast<int>(zy::mal::kSmtpWaitTimeout)) {
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(zy::mal::kSmtpWaitTimeout), u"WaitForSingObject(Event:%08x) timed out", static_cast<unsigned>(m_fd.get()));
      return rc;
    }
    if (rc != 0) {
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"WaitForSingObject(Event:%08x) failed", static_cast<unsigned>(m_fd.get()));
      return rc;
    }
  }
  zy::mal::WriteLine(kFlagSocket, u"BlockingSend Read %d Sent %d Remaining %d bytes", size, done, 0);
  if (sent != nullptr) *sent = size;
  return 0;
}

// Takes what has arrived, up to `size`. A result of 0 with nothing received means that the peer
// closed. recv comes before the wait, so bytes already there are delivered even with a timeout of
// 0.
int CAsynchSocket::ReceiveSome(void* buffer, unsigned size, DWORD timeout, unsigned* received) {
  *received = 0;
  if (!m_fd) return -1;
  const long long deadline = NowMs() + timeout;
  for (;;) {
    const ssize_t n = ::recv(m_fd.get(), buffer, size, 0);
    if (n >= 0) {
      *received = static_cast<unsigned>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = zy::net::WsaError(errno);
      ZYMAL_ERROR(kFlagDelivery, zy::net::SocketResult(error), u"ReadFile(%08x,%d) failed", static_cast<unsigned>(m_fd.get()), static_cast<int>(size));
      return error;
    }
    const int rc = Wait(POLLIN, deadline);
    if (rc != 0) {
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)),
                  rc == static_cast<int>(zy::mal::kSmtpWaitTimeout) ? u"WaitForMultipleObjects(Event:%08x) timed out"
                                                           : u"WaitForMultipleObjects(Event:%08x) failed",
                  static_cast<unsigned>(m_fd.get()));
      return rc;
    }
  }
}

// Fills the buffer through ReceiveSome under one deadline, so many small pieces do not extend it.
// An early close still returns 0, and the caller has to compare `received` with `size`.
int CAsynchSocket::BlockingReceive(void* buffer, unsigned size, DWORD timeout, unsigned* received) {
  if (received == nullptr) return -1;
  *received = 0;
  const long long deadline = NowMs() + timeout;
  while (*received < size) {
    const long long left = deadline - NowMs();
    unsigned n = 0;
    const int rc = ReceiveSome(static_cast<char*>(buffer) + *received, size - *received,
                               static_cast<DWORD>(left > 0 ? left : 0), &n);
    if (rc != 0) return rc;
    if (n == 0) break;  // the peer closed
    *received += n;
  }
  return 0;
}

bool CAsynchSocket::GetLocalAddress(WCHAR* text, int size) {
  if (!m_fd || text == nullptr || size <= 0) return false;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET) return false;
  char buffer[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, buffer, sizeof buffer) == nullptr) return false;
  const std::u16string wide = zy::ToU16(buffer);
  if (wide.size() + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return true;
}

// ---- CZyMalSendMail ----

CZyMalSendMail::CZyMalSendMail() : m_limits(zy::mal::CurrentSmtpTimeLimits()) {}

CZyMalSendMail::~CZyMalSendMail() { Disconnect(); }

HRESULT CZyMalSendMail::Connect(const WCHAR* server) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalSendMail::Connect");
  if (server == nullptr || *server == 0) return E_INVALIDARG;
  // Set to a failure beforehand, so a dialogue that stops early without a result of its own does
  // not look like a delivery.
  m_result = E_ZYMAL_SMTP_INTERNAL_ERROR;
  m_limits = zy::mal::CurrentSmtpTimeLimits();
  const std::u16string text(server);
  const size_t colon = text.find(u':');
  int port = 25;
  if (colon != std::u16string::npos) {
    m_host = text.substr(0, colon);
    const std::u16string portText = text.substr(colon + 1);
    // At most five digits keeps std::stol from overflowing; the range is tested after it.
    // "mx:2525" gives 2525 and "mx:0" gives 25, while "mx:" and "mx:25:25" are refused.
    bool digits = !portText.empty() && portText.size() <= 5;
    for (char16_t c : portText) digits = digits && c >= u'0' && c <= u'9';
    long value = digits ? std::stol(zy::ToU8(portText)) : -1;
    if (!digits || value > 65535) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalSendMail::Connect(%s) passed invalid host", server);
      return E_INVALIDARG;
    }
    port = value == 0 ? 25 : static_cast<int>(value);
  } else {
    m_host = text;
  }
  m_port = port;
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(computer, &size)) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"GetComputerName failed.  Connect will fail.");
    return E_UNEXPECTED;
  }
  // The machine's own name is replaced by the loopback address, so a local server is reached
  // without resolving that name.
  if (zy::EqualNoCase(m_host, computer)) m_host = u"127.0.0.1";
  Disconnect();
  // Both go to the socket before its Connect, whose waits use them.
  m_socket.SetCancel(m_cancel);
  m_socket.SetConnectLimit(m_limits.connect);
  if (!m_socket.Connect(m_host.c_str(), m_port)) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_CONNECT_FAILED, u"Connect(%s,%d) failed", m_host.c_str(), m_port);
    m_socket.Disconnect();
    return E_ZYMAL_SMTP_CONNECT_FAILED;
  }
  // The read-ahead is emptied with the state: bytes left from an earlier connection would be read
  // as this server's greeting.
  m_state = SmtpState::kGreeting;
  m_readAhead.clear();
  m_lastReply.clear();
  m_continued = 0;
  zy::mal::WriteLine(kFlagSmtp, u"SMTP[C]: Connected to %s:%d", m_host.c_str(), m_port);
  return S_OK;
}

HRESULT CZyMalSendMail::Disconnect() {
  m_socket.Disconnect();
  // Makes a later Send fail until Connect has opened a new dialogue.
  m_state = SmtpState::kEnded;
  return S_OK;
}

HRESULT CZyMalSendMail::SendOneViaSMTP(const WCHAR* server, const WCHAR* sender, const WCHAR* recipients,
                                       const WCHAR* messageFile) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalSendMail::SendOneViaSMTP");
  if (server == nullptr || sender == nullptr || recipients == nullptr || messageFile == nullptr) return E_INVALIDARG;
  HRESULT hr = Connect(server);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"Connect(%s) failed", server);
    return hr;
  }
  hr = Send(sender, recipients, messageFile);
  if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"Send(%s,%s,%s)", sender, recipients, messageFile);
  // The result of Send is what counts; closing does not change it.
  Disconnect();
  return hr;
}

// Needs a connection fresh from Connect, as the first line it reads is the greeting. The addresses
// and the file are checked before that, so a fault in them costs the server no command.
HRESULT CZyMalSendMail::Send(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalSendMail::Send");
  if (sender == nullptr || recipients == nullptr || messageFile == nullptr) return E_INVALIDARG;
  if (m_state == SmtpState::kEnded || !m_socket.connected()) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_CONNECT_FAILED, u"Send attempted when disconnected");
    return E_ZYMAL_SMTP_CONNECT_FAILED;
  }
  // Whatever goes wrong from here, this connection carries no other message.
  if (HoldsLineBreak(sender) || HoldsLineBreak(recipients)) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"Send(%s,%s): a line break in an address", sender, recipients);
    m_state = SmtpState::kEnded;
    return m_result = E_INVALIDARG;
  }
  m_sender = sender;
  m_recipients = recipients;
  m_addresses.clear();
  size_t start = 0;
  // Cuts at ";", trims blanks and leaves out empty pieces: "a@x; ;b@y" gives two addresses. After
  // the last piece `start` is one past the size, which ends the loop.
  while (start <= m_recipients.size()) {
    size_t end = m_recipients.find(u';', start);
    if (end == std::u16string::npos) end = m_recipients.size();
    std::u16string piece = m_recipients.substr(start, end - start);
    while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\t')) piece.pop_back();
    size_t lead = 0;
    while (lead < piece.size() && (piece[lead] == u' ' || piece[lead] == u'\t')) ++lead;
    if (lead < piece.size()) m_addresses.push_back(zy::ToU8(piece.substr(lead)));
    start = end + 1;
  }
  if (m_addresses.empty()) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_NO_RECIPIENTS, u"Send(%s,%s): no recipient", sender, recipients);
    m_state = SmtpState::kEnded;
    return m_result = E_ZYMAL_SMTP_NO_RECIPIENTS;
  }
  // An address beyond ASCII (a ready-made file's, a queue file written before the delivery helper
  // converted them) goes out with its domain in its ASCII form; a local part beyond ASCII needs
  // SMTPUTF8, which a client that greets with HELO never has, and ends the dialogue before it begins.
  auto ascii = [&](std::u16string& address) {
    if (std::all_of(address.begin(), address.end(), [](char16_t c) { return c < 0x80; })) return true;
    std::u16string envelope;
    if (zy::mal::ToEnvelopeAddress(address, envelope) != zy::mal::EnvelopeCheck::kTaken) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"Send(%s,%s): %s cannot be named to a server without SMTPUTF8", sender,
                  recipients, address.c_str());
      return false;
    }
    address = envelope;
    return true;
  };
  // After the first address that cannot be converted, the && keeps the others from being tried.
  bool named = ascii(m_sender);
  for (std::string& a : m_addresses) {
    std::u16string address = zy::ToU16(a);
    named = named && ascii(address);
    a = zy::ToU8(address);
  }
  if (!named) {
    m_state = SmtpState::kEnded;
    return m_result = E_INVALIDARG;
  }
  // Opened before the dialogue, so a missing file is found while no MAIL command has been sent.
  m_file.reset(::open(zy::ToU8(messageFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (!m_file) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_FILE_OPEN_ERROR, u"CreateFile(%s) failed", messageFile);
    m_state = SmtpState::kEnded;
    return m_result = E_ZYMAL_SMTP_FILE_OPEN_ERROR;
  }
  while (m_state != SmtpState::kEnded) {
    std::string line;
    if (FAILED(ReadSMTPLine(line))) {
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_INTERNAL_ERROR, u"ReadSMTPLine failed");
      m_result = E_ZYMAL_SMTP_INTERNAL_ERROR;
      m_state = SmtpState::kEnded;
      break;
    }
    // A return of S_OK says only that the line was dealt with; whether the message was delivered
    // is in m_result.
    if (ProcessReceive(line) != S_OK) break;
  }
  m_file.reset();
  return m_result;
}

// The limit goes by the reply awaited. The replies to HELO, MAIL and RCPT share the command limit,
// including those SendRecipients reads, since the state is still kMailFrom there.
DWORD CZyMalSendMail::ReplyLimit() const {
  switch (m_state) {
    case SmtpState::kGreeting: return m_limits.greeting;
    case SmtpState::kData: return m_limits.dataStart;
    case SmtpState::kDataEnd: return m_limits.dataEnd;
    default: return m_limits.command;
  }
}

// Cuts one line out of m_readAhead and refills it from the socket when needed. Bytes after the
// line feed stay for the next call, as one receive can bring several lines. The line keeps its CR
// but not its line feed.
HRESULT CZyMalSendMail::ReadSMTPLine(std::string& line) {
  line.clear();
  if (!m_socket.connected()) return E_UNEXPECTED;
  // One deadline for the whole line, so a server that sends it byte by byte gets no more time.
  const long long deadline = NowMs() + ReplyLimit();
  for (;;) {
    const size_t feed = m_readAhead.find('\n');
    if (feed != std::string::npos && feed < kLineLimit) {
      line.assign(m_readAhead, 0, feed);
      m_readAhead.erase(0, feed + 1);
      break;
    }
    if (m_readAhead.size() >= kLineLimit) {  // a line of 512 bytes without its line feed
      line.assign(m_readAhead, 0, kLineLimit);
      m_readAhead.erase(0, kLineLimit);
      ZYMAL_ERROR(kFlagDelivery, E_FAIL,
                  u"mbstowcs(%s):%d size is greater than allocated buffer size of %d.  This is not expected from SMTP protocol",
                  Wide(line.substr(0, 64)).c_str(), static_cast<int>(line.size()), static_cast<int>(kLineLimit));
      return E_FAIL;
    }
    char buffer[kLineLimit];
    unsigned n = 0;
    const long long left = deadline - NowMs();
    const int rc = m_socket.ReceiveSome(buffer, sizeof buffer, static_cast<DWORD>(left > 0 ? left : 0), &n);
    if (rc != 0) {
      ZYMAL_ERROR(kFlagDelivery, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"BlockingReceive failed");
      return E_FAIL;
    }
    if (n == 0) {
      ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"BlockingReceive failed");  // the server closed the connection
      return E_FAIL;
    }
    m_readAhead.append(buffer, n);
  }
  if (line.empty()) {
    ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"mbstowcs(%s) failed", u"");
    return E_FAIL;
  }
  // Set for every line read, those inside SendRecipients included, so that after a failure
  // LastReply names the server's last words.
  m_lastReply = line;
  if (!m_lastReply.empty() && m_lastReply.back() == '\r') m_lastReply.pop_back();
  return S_OK;
}

// `command` must bring its own CR LF; only the copy for the log is trimmed.
HRESULT CZyMalSendMail::SendCommand(const std::u16string& command) {
  const std::string bytes = zy::ToU8(command);
  std::u16string shown = command;
  while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r')) shown.pop_back();
  zy::mal::WriteLine(kFlagSmtp, u"SMTP[C]: %s", shown.c_str());
  int sent = 0;
  const int rc = m_socket.connected() ? m_socket.BlockingSend(bytes.data(), static_cast<int>(bytes.size()), m_limits.dataBlock, &sent) : -1;
  if (rc != 0) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"BlockingSend(%s) failed", shown.c_str());
    // -1 means there was no socket and is no Win32 error, so it is given one here.
    return HRESULT_FROM_WIN32(static_cast<DWORD>(rc < 0 ? ERROR_INVALID_HANDLE : rc));
  }
  return S_OK;
}

// Answers one reply line: the state says which reply is due, the expected code sends the next
// command, and another code ends the dialogue. A refusal mostly returns S_OK too, as kEnded is
// what stops the loop in Send.
HRESULT CZyMalSendMail::ProcessReceive(const std::string& raw) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  zy::mal::WriteLine(kFlagSmtp, u"SMTP[S]: %s", Wide(line).c_str());
  auto unexpected = [&](HRESULT result) {
    zy::mal::WriteLine(kFlagDelivery, u"SMTP[S]: Unexpected Response: %s.  Disconnecting", Wide(line).c_str());
    m_result = result;
    m_state = SmtpState::kEnded;
    return S_OK;
  };
  // The state moves on only once the command is out, so it names a reply that can really come.
  auto send = [&](const std::u16string& command, SmtpState next) {
    const HRESULT hr = SendCommand(command);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"Send(%s) failed", command.c_str());
      m_result = E_ZYMAL_SMTP_SEND_FAILED;
      m_state = SmtpState::kEnded;
      return hr;
    }
    m_state = next;
    return S_OK;
  };
  // Only the last line of a reply of several lines is acted on; a reply that never ends is refused.
  if (Continues(line) && m_state != SmtpState::kEnded) {
    // For "250-a" then "250 b" the first line is only counted. A hundred such lines are taken; the
    // next one ends the dialogue.
    if (++m_continued > kReplyLines) return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
    return S_OK;
  }
  m_continued = 0;
  switch (m_state) {
    case SmtpState::kGreeting: {
      if (!StartsNoCase(line, "220")) return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
      WCHAR local[64] = {};
      if (!m_socket.GetLocalAddress(local, 64)) {
        ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"GetLocalAddress(%s) failed", m_host.c_str());
        m_result = E_ZYMAL_SMTP_INTERNAL_ERROR;
        m_state = SmtpState::kEnded;
        return E_UNEXPECTED;
      }
      return send(u"HELO " + std::u16string(local) + u"\r\n", SmtpState::kHelo);
    }
    case SmtpState::kHelo:
      // An empty sender gives "MAIL FROM:<>", the null sender.
      if (StartsNoCase(line, "250")) return send(u"MAIL FROM:<" + m_sender + u">\r\n", SmtpState::kMailFrom);
      if (StartsNoCase(line, "220")) {
        zy::mal::WriteLine(kFlagDelivery, u"SMTP[S]: Unexpected Response: %s.  Disconnecting", Wide(line).c_str());
        m_result = E_ZYMAL_SMTP_PROTOCOL_ERROR;
        return S_OK;
      }
      return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
    case SmtpState::kMailFrom:
      if (!StartsNoCase(line, "250")) return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
      return SendRecipients();
    case SmtpState::kLastRecipient:
      // Only the last recipient's reply arrives here; SendRecipients has read the earlier ones.
      if (StartsNoCase(line, "250")) return send(u"DATA\r\n", SmtpState::kData);
      // A full mailbox gets a result of its own, by which the retry thread keeps the file and
      // warns.
      unexpected(StartsNoCase(line, "452 4.2.2 Mailbox Full") ? E_ZYMAL_SMTP_QUOTA_EXCEEDED : E_ZYMAL_SMTP_PROTOCOL_ERROR);
      return m_result;
    case SmtpState::kData:
      if (!StartsNoCase(line, "354")) return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
      return SendData();
    case SmtpState::kDataEnd:
      if (!StartsNoCase(line, "250")) return unexpected(E_ZYMAL_SMTP_PROTOCOL_ERROR);
      // The 250 above already means that the server has the message. A failed QUIT would set a
      // send failure, so the result is set to S_OK after it: otherwise a delivered message would
      // be queued again.
      send(u"QUIT\r\n", SmtpState::kEnded);
      m_state = SmtpState::kEnded;
      m_result = S_OK;
      return S_OK;
    default:
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_UNKNOWN_STATE, u"SMTP[C]: Unknown state %d.  Disconnecting", static_cast<int>(m_state));
      m_result = E_ZYMAL_SMTP_UNKNOWN_STATE;
      m_state = SmtpState::kEnded;
      return S_OK;
  }
}

// Names each recipient in turn and reads all replies but the last, which is left to
// ProcessReceive: with three addresses, two replies are read here. One refusal ends the dialogue
// before DATA, so none of the recipients gets the message.
HRESULT CZyMalSendMail::SendRecipients() {
  for (size_t i = 0; i < m_addresses.size(); ++i) {
    const std::u16string command = u"RCPT TO:<" + zy::ToU16(m_addresses[i]) + u">\r\n";
    HRESULT hr = SendCommand(command);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"Send(%s) failed", command.c_str());
      m_result = E_ZYMAL_SMTP_SEND_FAILED;
      m_state = SmtpState::kEnded;
      return hr;
    }
    if (i + 1 == m_addresses.size()) break;
    std::string line;
    do {
      if (FAILED(ReadSMTPLine(line))) {
        ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_INTERNAL_ERROR, u"ReadSMTPLine failed");
        m_result = E_ZYMAL_SMTP_INTERNAL_ERROR;
        m_state = SmtpState::kEnded;
        return S_OK;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      zy::mal::WriteLine(kFlagSmtp, u"SMTP[S]: %s", Wide(line).c_str());
    } while (Continues(line) && ++m_continued <= kReplyLines);
    // Each recipient's reply gets the full allowance of lines.
    m_continued = 0;
    // The loop leaves with a line that still continues only when the reply was too long, and that
    // is treated as a refusal.
    if (Continues(line) || !StartsNoCase(line, "250")) {
      zy::mal::WriteLine(kFlagDelivery, u"SMTP[S]: Unexpected Response: %s.  Disconnecting", Wide(line).c_str());
      m_result = E_ZYMAL_SMTP_PROTOCOL_ERROR;
      m_state = SmtpState::kEnded;
      return S_OK;
    }
  }
  m_state = SmtpState::kLastRecipient;
  return S_OK;
}

HRESULT CZyMalSendMail::SendData() {
  // Ends the dialogue with the end mark unsent, so the server is not told that a partial message
  // is complete. The S_OK is for the loop in Send, which stops on the state.
  auto fail = [&](HRESULT result) {
    m_result = result;
    m_state = SmtpState::kEnded;
    return S_OK;
  };
  struct stat st {};
  if (::lseek(m_file.get(), 0, SEEK_SET) != 0) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_INTERNAL_ERROR, u"Seek failed");
    return fail(E_ZYMAL_SMTP_INTERNAL_ERROR);
  }
  if (::fstat(m_file.get(), &st) != 0) {
    ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_INTERNAL_ERROR, u"_filelength failed");
    return fail(E_ZYMAL_SMTP_INTERNAL_ERROR);
  }
  DataFilter filter(m_omitted);
  // The size is taken once: bytes appended later are not sent, and a file that got shorter
  // meanwhile fails at the empty read below.
  long long remaining = st.st_size;
  char block[kBlock];
  std::string out;
  out.reserve(2 * kBlock + 8);
  auto flush = [&]() {
    // Nothing to send is normal here: a block may lie wholly within a dropped header.
    if (out.empty()) return true;
    int sent = 0;
    if (m_socket.BlockingSend(out.data(), static_cast<int>(out.size()), m_limits.dataBlock, &sent) != 0) {
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"BlockingSend(%d) failed", static_cast<int>(out.size()));
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"SMTP[C]: Data send failed.  Disconnecting");
      return false;
    }
    out.clear();
    return true;
  };
  while (remaining > 0) {
    const size_t want = remaining < static_cast<long long>(kBlock) ? static_cast<size_t>(remaining) : kBlock;
    const ssize_t n = ::read(m_file.get(), block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"ReadFile(%d) failed", static_cast<int>(want));
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"SMTP[C]: Data send failed.  Disconnecting");
      return fail(E_ZYMAL_SMTP_SEND_FAILED);
    }
    if (n == 0) {
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_SEND_FAILED, u"ReadFile(%d requested, %d remaining) failed", static_cast<int>(want),
                  static_cast<int>(remaining));
      return fail(E_ZYMAL_SMTP_SEND_FAILED);
    }
    remaining -= n;
    filter.Put(block, static_cast<size_t>(n), out);
    // Finish belongs to the last block and must run before its flush. An empty file skips the loop
    // and sends the end mark alone.
    if (remaining == 0) filter.Finish(out);
    if (!flush()) return fail(E_ZYMAL_SMTP_SEND_FAILED);
  }
  // The data's last line break is the first half of the end mark: none is added to a message that
  // ends with one.
  out = filter.EndsWithLineBreak() ? ".\r\n" : "\r\n.\r\n";
  // After "abc\r\n" the mark is ".\r\n"; after "abc" or "abc\n" it is "\r\n.\r\n".
  if (!flush()) return fail(E_ZYMAL_SMTP_SEND_FAILED);
  // From here to the reply the server may have accepted the message already. A reply that gets
  // lost counts as a failure, so the message can be sent again.
  m_state = SmtpState::kDataEnd;
  // The count is the file's size; the bytes sent differ by doubled dots and omitted headers.
  zy::mal::WriteLine(kFlagSmtp, u"SMTP[C]: Sent %d bytes", static_cast<int>(st.st_size));
  return S_OK;
}
