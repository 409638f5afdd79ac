// The IMAP server for tests and the demo: a real Dovecot, everything it uses in one temporary folder
// (configuration, base and state folders, log, passwd-file users, maildir homes, a TLS key and a
// certificate for the server name, signed by the test authority: test_authority.h). It listens on 127.0.0.1 only, on free ports:
// with TLS, imaps (TLS from the start) and imap with STARTTLS offered; without TLS, plain imap only.
// It runs as the invoking user, or, started by root, as the existing account "nobody" (login and
// internal services too, no chroot); nothing is written outside its folder and no account is added.
// The master stays this process's child and is stopped by a kill of the pid in
// <base_dir>/master.pid when the object goes (about a second: start one per test program).
//
// Users log in with their name as given ("/" allowed, case kept); passwords are stored as
// {PLAIN.b64}, so any byte but NUL may stand in one. A client trusts the certificate through
// SSL_CERT_FILE=certFile(), the test authority's certificate (which every test peer's chains to).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

struct ImapSeedMessage {
  std::string text;     // the whole RFC 822 message, CRLF line ends
  std::string flags;    // maildir flag letters: S seen, T deleted, R answered, F flagged
  std::time_t internalDate = 0;  // 0: now
  bool recent = false;  // delivered to new/ (the server then reports \Recent)
};

struct ImapSeedUser {
  std::string login;
  std::string password;
  std::vector<ImapSeedMessage> messages;  // in UID order
  bool rawlog = false;  // the server writes each session's input and output under rawlogFolder(login)
};

struct ImapPeerOptions {
  bool tls = true;
  std::string certificateName = "localhost";  // the name the certificate is made for (localhost: 127.0.0.1 too)
};

class ImapPeer {
 public:
  // Throws std::exception when Dovecot cannot start.
  explicit ImapPeer(const std::vector<ImapSeedUser>& users, const ImapPeerOptions& options = {});
  ImapPeer(const ImapPeer&) = delete;
  ImapPeer& operator=(const ImapPeer&) = delete;
  ~ImapPeer();

  // imaps with TLS; 0 without.
  int tlsPort() const { return tlsPort_; }
  // imap (STARTTLS offered when the peer has TLS).
  int plainPort() const { return plainPort_; }
  const std::filesystem::path& certFile() const { return certFile_; }
  const std::filesystem::path& folder() const { return dir_; }
  // The maildir of a user (its cur/ and new/ hold the messages).
  std::filesystem::path maildir(const std::string& login) const;
  // Where a user with `rawlog` set has each session's commands (<stamp>.in) and replies (<stamp>.out).
  std::filesystem::path rawlogFolder(const std::string& login) const;
  // The ids of the running `imap` processes that serve `login`.
  std::vector<pid_t> imapProcesses(const std::string& login) const;
  std::string log() const;

 private:
  void Stop();

  std::filesystem::path dir_, certFile_;
  std::vector<std::string> logins_;
  pid_t child_ = -1;
  int tlsPort_ = 0;
  int plainPort_ = 0;
};

struct ImapFaultPeerOptions {
  // With a name: TLS with a certificate for it (STARTTLS taken, and TLS at once on tlsPort()), signed
  // by the test authority (test_authority.h), or by itself when `selfSigned`.
  std::string certificateName;
  bool selfSigned = false;
  // The newest TLS version the peer speaks, as Python's ssl.TLSVersion names it ("TLSv1_1"); empty:
  // any.
  std::string tlsMax;
};

// The scripted IMAP peer (imap_fault_peer.py) for the answers Dovecot cannot be made to give: IMAP on
// 127.0.0.1 and ::1 (STARTTLS refused unless it has a certificate), any login, one INBOX of one text
// message, UID 1, and the commands answered as the fault set last says (or as a recorded session
// answered them). A child process, stopped by its pid when the object goes.
class ImapFaultPeer {
 public:
  explicit ImapFaultPeer(const std::filesystem::path& folder, const ImapFaultPeerOptions& options = {});
  ImapFaultPeer(const ImapFaultPeer&) = delete;
  ImapFaultPeer& operator=(const ImapFaultPeer&) = delete;
  ~ImapFaultPeer();

  int port() const { return port_; }
  // TLS at once; 0 without a certificate.
  int tlsPort() const { return tlsPort_; }
  // The same as port() on ::1; 0 when the machine has no IPv6 loopback.
  int ipv6Port() const { return ipv6Port_; }
  // How later connections are answered: one rule a line, "" for all well ("literal", "deep <N>",
  // "on <word> close <text>", "search <N>", "replay <file>" and the rest: imap_fault_peer.py says
  // what each sends). Clears the log.
  void SetFault(const std::string& fault);
  // The client's lines so far.
  std::vector<std::string> Log() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
  int ipv6Port_ = 0;
};

// What ImapFaultPeer::SetFault does, for a peer whose folder is known (another process's).
void SetImapFault(const std::filesystem::path& folder, const std::string& fault);

// The DWORD value under the server's key (kServerKey) that replaces the IMAP mailbox name's port.
inline constexpr const char* kImapPortValue = "ImapPortForTests";

// Points the messaging library's IMAP back end of the machine root `root` at `port` in place of the
// mailbox name's 993 or 143 (the registry value kImapPortValue under the server's key; tests only).
void SetImapPort(const std::filesystem::path& root, int port);

}  // namespace zy::testbed
