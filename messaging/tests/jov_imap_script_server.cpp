/*
 * Plays a byte script to IMAP clients from one thread, one connection after another. Start sets
 * the fields and launches Run, which hands each accepted socket to Serve; Serve gathers the script
 * into lines and sends them through Write. Over TLS, OpenSSL never touches the socket: Handshake
 * and ReadSome feed received bytes into one memory BIO, and Flush carries OpenSSL's output to
 * SendRaw, which cuts and paces it. ReadSome leaves the client's last command in lastTag_,
 * lastWord_ and fresh_, where Serve finds it for TAG lines. Script position and wait budget carry
 * over between connections until the next Start.
 */
#include "messaging/tests/jov_imap_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "messaging/tests/jov_imap_oracle.h"
#include "messaging/tests/jov_imap_walk.h"

namespace zy::jovtest {
namespace {

// An idle Run looks at stop_ again after at most this long, so it bounds how long Stop waits when
// no connection is being served.
constexpr int kAcceptPollMs = 20;
// How long one wait for the client (its next command, a handshake's next flight, room to write) may
// take at most; the budget bounds them all together.
constexpr int kClientWaitMs = 1200;

// Only `text` is folded to upper case, so `start` must be given in upper case: "fetch (" matches
// "FETCH (", but nothing with a letter matches a lower-case `start`.
bool StartsNoCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    const char a = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (a != start[i]) return false;
  }
  return true;
}

// A line of the script with what a hostile server adds to FETCH data: `line` itself when it is none.
std::string Hostile(const std::string& line, int unasked) {
  size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  // Only untagged lines are candidates, and leading blanks are skipped for the test but kept in
  // the result.
  if (unasked == 0 || line.compare(at, 2, "* ") != 0) return line;
  at += 2;
  const size_t digits = at;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  // At most nine digits, so that std::stoul below cannot overflow; a longer number leaves the line
  // as it is.
  if (at == digits || at - digits > 9 || !StartsNoCase(std::string_view(line).substr(at), " FETCH (")) return line;
  const unsigned long number = std::stoul(line.substr(digits, at - digits));
  // Steps over the eight characters of " FETCH (", so that the added items land first inside the
  // parenthesis and each must end in a blank.
  at += 8;
  std::string items;
  if (unasked & ScriptedImapServer::kUnaskedLiteral) items += "BODY[9] {5}\r\nzzzzz ";
  if (unasked & ScriptedImapServer::kUnaskedStrings) items += "BODY[9] \"zz\" BODY[8] {0}\r\n BODY[7] \"\" ";
  std::string out;
  // The neighbour's number is never 0 for a message number of 1 or more: message 5 gets a line for
  // 4 before it, message 1 gets one for 2.
  if (unasked & ScriptedImapServer::kOtherMessage)
    out = "* " + std::to_string(number > 1 ? number - 1 : number + 1) + " FETCH (BODY[1] \"evil\")\r\n";
  return out + line.substr(0, at) + items + line.substr(at);
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct ScriptedImapServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

// The descriptor is not closed here: Run, which accepted it, closes it after Serve returns.
// Freeing ssl frees both BIOs with it.
struct ScriptedImapServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // the client's TLS bytes, for ssl to read (owned by ssl)
  BIO* out = nullptr;  // ssl's TLS bytes, for the client (owned by ssl)
  std::string fromClient;  // what the client sent, not yet a whole line
  bool closed = false;
  ~Connection() { SSL_free(ssl); }
};

ScriptedImapServer::ScriptedImapServer() : tls_(std::make_unique<Tls>()) {
  // A key and a self-signed certificate for the address, made here: no program to run, none to find.
  char folder[] = "/tmp/zy-imap-script-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no folder for the script server's certificate");
  folder_ = folder;
  certFile_ = folder_ / "cert.pem";
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means version 3, which the extensions below need. The
  // chain stops at the first step that fails, and `made` carries the result through to the single
  // throw after the cleanup.
  bool made = key != nullptr && cert != nullptr && X509_set_version(cert, 2) &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) &&
              X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600) && X509_set_pubkey(cert, key);
  if (made) {
    X509_NAME* name = X509_get_subject_name(cert);
    made = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                      -1, -1, 0) &&
           X509_set_issuer_name(cert, name);
  }
  // The alternative name lets a client match the address it connected to; CA:TRUE lets the
  // self-signed certificate stand as its own issuer in a trust file.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    if (!made) break;
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    made = ext != nullptr && X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signed last, since the signature covers the names, dates, key and extensions set before it.
  made = made && X509_sign(cert, key, EVP_sha256());
  if (made) {
    FILE* out = std::fopen(certFile_.c_str(), "w");
    made = out != nullptr && PEM_write_X509(out, cert);
    // Buffered output may fail only when it is flushed, so the result of fclose counts too, and
    // the file is closed even if the PEM write failed.
    if (out != nullptr) made = std::fclose(out) == 0 && made;
  }
  tls_->context = made ? SSL_CTX_new(TLS_server_method()) : nullptr;
  made = tls_->context != nullptr && SSL_CTX_use_certificate(tls_->context, cert) &&
         SSL_CTX_use_PrivateKey(tls_->context, key);
  // The context holds its own references to the certificate and key, so both are released here
  // whether or not the steps succeeded.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!made) throw std::runtime_error("the script server's certificate could not be made");

  // The address leaves the port 0, so the kernel picks a free one, and getsockname reads it back
  // for port().
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the script server cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

ScriptedImapServer::~ScriptedImapServer() {
  // The thread must have ended before the listener it polls is closed.
  Stop();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void ScriptedImapServer::Start(const uint8_t* script, size_t size, bool tlsAtOnce, size_t chunk, int chunkDelayMs,
                               int unasked, ImapOracle* oracle) {
  // Joining the previous thread first is what lets the plain fields below be written without a
  // lock; the new thread is created only after they are all set.
  Stop();
  unasked_ = unasked;
  oracle_ = oracle;
  script_ = script;
  size_ = size;
  at_ = 0;
  tlsAtOnce_ = tlsAtOnce;
  // A chunk of 0 would keep Write's loop over TLS from ever advancing.
  chunk_ = std::max<size_t>(chunk, 1);
  chunkDelayMs_ = std::max(chunkDelayMs, 0);
  budgetMs_ = kWaitBudgetMs;
  // Goes out in place of TAG if the budget ends before a first command came.
  lastTag_ = "*";
  lastWord_.clear();
  fresh_ = false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void ScriptedImapServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// A second client waits in the listen queue while Serve has the first. Once the script is used up,
// connections are still accepted, get no more script bytes and are closed.
void ScriptedImapServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void ScriptedImapServer::Pause(int ms) {
  // A pause is cut to what is left of the budget: with all 2500 ms left, a pause of 2040 ms is
  // slept whole, and a second one right after it only 460 ms.
  ms = std::min(ms, budgetMs_);
  if (ms <= 0) return;
  budgetMs_ -= ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool ScriptedImapServer::SendRaw(Connection& c, const char* data, size_t size) {
  while (size > 0 && !c.closed) {
    const size_t n = std::min(size, chunk_);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t sent = ::send(c.fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client reads no more: wait for room, within the budget.
      pollfd p{c.fd, POLLOUT, 0};
      const long long start = NowMs();
      const int ready = ::poll(&p, 1, std::min(kClientWaitMs, budgetMs_));
      budgetMs_ -= static_cast<int>(NowMs() - start);
      if (ready <= 0 || budgetMs_ <= 0) c.closed = true;
      continue;
    }
    if (sent <= 0) {
      c.closed = true;
      break;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
    if (size > 0 && chunkDelayMs_ > 0) Pause(chunkDelayMs_);
  }
  return !c.closed;
}

// Has to follow the OpenSSL calls that may produce output, since their bytes otherwise stay in the
// memory BIO and the client waits for them.
bool ScriptedImapServer::Flush(Connection& c) {
  char buffer[16384];
  int n;
  while ((n = BIO_read(c.out, buffer, sizeof buffer)) > 0) {
    if (!SendRaw(c, buffer, static_cast<size_t>(n))) return false;
  }
  return !c.closed;
}

bool ScriptedImapServer::Write(Connection& c, const std::string& plain) {
  if (plain.empty()) return !c.closed;
  // The oracle hears the plain text before any byte leaves, so it has it by the time the client
  // can act on it.
  if (oracle_ != nullptr) oracle_->Received(plain);
  if (c.ssl == nullptr) return SendRaw(c, plain.data(), plain.size());
  // Each piece a record of its own: a piece of one byte is a record of one byte.
  for (size_t at = 0; at < plain.size() && !c.closed; at += chunk_) {
    const int n = static_cast<int>(std::min(chunk_, plain.size() - at));
    if (SSL_write(c.ssl, plain.data() + at, n) != n) c.closed = true;
    else Flush(c);
  }
  return !c.closed;
}

// Waits up to `ms` for input, 0 meaning only what is already there, then takes a single recv and
// updates the last command from the whole lines gathered.
void ScriptedImapServer::ReadSome(Connection& c, int ms) {
  pollfd p{c.fd, POLLIN, 0};
  if (c.closed || ::poll(&p, 1, ms) <= 0) return;
  char buffer[16384];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.closed = true;
    return;
  }
  if (c.ssl == nullptr) {
    c.fromClient.append(buffer, static_cast<size_t>(n));
    if (oracle_ != nullptr) oracle_->Sent(std::string_view(buffer, static_cast<size_t>(n)));
  } else {
    BIO_write(c.in, buffer, static_cast<int>(n));
    int got;
    // One recv may bring several TLS records or a part of one, so this reads until OpenSSL asks
    // for more; any other end, such as the client's closing alert, closes the connection.
    while ((got = SSL_read(c.ssl, buffer, sizeof buffer)) > 0) {
      c.fromClient.append(buffer, static_cast<size_t>(got));
      if (oracle_ != nullptr) oracle_->Sent(std::string_view(buffer, static_cast<size_t>(got)));
    }
    const int error = SSL_get_error(c.ssl, got);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) c.closed = true;
    Flush(c);
  }
  // Each whole line: a command starts with its tag and a blank (a SASL answer has no blank).
  for (size_t end; (end = c.fromClient.find('\n')) != std::string::npos; c.fromClient.erase(0, end + 1)) {
    const std::string_view line(c.fromClient.data(), end);
    const std::string_view tag = CommandTag(line);
    if (tag.empty()) continue;
    // Copied, because `line` and `tag` point into fromClient, which the loop erases from next. Of
    // several commands read together, the last one counts.
    lastTag_.assign(tag);
    const size_t word = line.find_first_not_of(' ', tag.size());
    // Holds the rest of the line, not just one word, so that Serve can test for "UID FETCH ".
    lastWord_.assign(word == std::string_view::npos ? std::string_view() : line.substr(word));
    fresh_ = true;
  }
}

// False only when the connection is closed. A spent budget or a stop returns true without a new
// command, so the script goes on rather than hanging on a silent client.
bool ScriptedImapServer::AwaitCommand(Connection& c) {
  while (!fresh_ && !c.closed && budgetMs_ > 0 && !stop_) {
    const long long start = NowMs();
    // Slices of at most 100 ms, so that stop_ is noticed soon.
    ReadSome(c, std::min(std::min(kClientWaitMs, budgetMs_), 100));
    budgetMs_ -= static_cast<int>(NowMs() - start);
  }
  return !c.closed;
}

bool ScriptedImapServer::Handshake(Connection& c) {
  c.ssl = SSL_new(tls_->context);
  c.in = BIO_new(BIO_s_mem());
  c.out = BIO_new(BIO_s_mem());
  if (c.ssl == nullptr || c.in == nullptr || c.out == nullptr) {
    // Until SSL_set_bio hands them over, the BIOs are not ssl's and must be freed here.
    BIO_free(c.in);
    BIO_free(c.out);
    return false;
  }
  SSL_set_bio(c.ssl, c.in, c.out);
  SSL_set_accept_state(c.ssl);
  const long long end = NowMs() + kClientWaitMs;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, where an older error would be taken
    // for this call's.
    ERR_clear_error();
    const int result = SSL_do_handshake(c.ssl);
    // Sent before the result is judged, so that the last flight, or the alert of a failed
    // handshake, still reaches the client.
    if (!Flush(c)) return false;
    if (result == 1) return true;
    if (SSL_get_error(c.ssl, result) != SSL_ERROR_WANT_READ || NowMs() > end || stop_) return false;
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (n > 0) BIO_write(c.in, buffer, static_cast<int>(n));
  }
}

void ScriptedImapServer::Serve(int fd) {
  Connection c;
  c.fd = fd;
  // A command left over from the last connection must not satisfy this one's first TAG line.
  fresh_ = false;
  if (tlsAtOnce_ && !Handshake(c)) return;
  std::string out;  // the line being written
  bool lineStart = true, tagged = false, afterTagged = false, starttls = false;
  while (at_ < size_ && !c.closed && !stop_) {
    if (lineStart) {
      // The client's next command (or its close) before the answer after a tagged line.
      if (afterTagged && !AwaitCommand(c)) break;
      afterTagged = false;
      if (size_ - at_ >= 4 && std::string_view(reinterpret_cast<const char*>(script_ + at_), 4) == "TAG ") {
        // When the wait above has already seen the command, fresh_ is still set and this returns
        // at once; clearing it below makes the next TAG line wait for another command.
        if (!AwaitCommand(c)) break;
        out = lastTag_ + " ";
        starttls = StartsNoCase(lastWord_, "STARTTLS");
        fresh_ = false;
        tagged = true;
        at_ += 4;
        lineStart = false;
        continue;
      }
    }
    const uint8_t byte = script_[at_++];
    // A pause byte that ends the script has no length after it and is sent as an ordinary byte.
    if (byte == kPause && at_ < size_) {
      Write(c, out);
      out.clear();
      Pause(8 * script_[at_++]);
      continue;
    }
    out.push_back(static_cast<char>(byte));
    lineStart = byte == '\n';
    if (!lineStart) continue;
    // Decided before `out` is cleared and acted on after it is written, since the client starts
    // TLS only once it has read the OK. Any other answer leaves the connection in plain text.
    const bool beginTls = tagged && starttls && c.ssl == nullptr &&
                          StartsNoCase(std::string_view(out).substr(out.find(' ') + 1), "OK");
    // The answer to a FETCH: elsewhere the guard refuses message text.
    const bool fetch = StartsNoCase(lastWord_, "FETCH ") || StartsNoCase(lastWord_, "UID FETCH ");
    Write(c, tagged || !fetch ? out : Hostile(out, unasked_));
    out.clear();
    afterTagged = tagged;
    tagged = false;
    if (beginTls && !Handshake(c)) break;
    // Picks up commands or a close that have already arrived, without waiting, between lines.
    ReadSome(c, 0);
  }
  // A script that ends without a newline still has its last partial line sent.
  Write(c, out);
  if (c.ssl != nullptr && !c.closed) {
    // Queues the closing alert in the memory BIO; Flush sends it before Run closes the socket.
    SSL_shutdown(c.ssl);
    Flush(c);
  }
}

}  // namespace zy::jovtest
