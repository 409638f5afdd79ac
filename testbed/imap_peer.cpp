/*
 * Runs two kinds of IMAP server as child processes. For the real one, the constructor writes
 * users, maildirs and a configuration into a temporary folder, starts Dovecot and polls until its
 * ports answer; the process queries and the stop then work from the child's pid and that folder.
 * The scripted one is driven through files in a folder the caller names: the peer reports its
 * ports there, and the current fault and the client's lines pass through it too. Because of this,
 * another process can change the fault knowing only the folder.
 */
#include "testbed/imap_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testbed/peer_process.h"
#include "testbed/registry_facts.h"
#include "testbed/temp_server.h"
#include "testbed/test_authority.h"


namespace zy::testbed {
namespace {

namespace fs = std::filesystem;

// These names go to setpriv and the configuration, while the numeric ids come from the account's
// entry, so the group has to be that account's primary group.
constexpr const char* kRunAs = "nobody";
constexpr const char* kRunAsGroup = "nogroup";

// Packs three bytes into 24 bits and writes them as four 6-bit digits, padding a short tail with
// "=": "ab" gives "YWI=". The casts to unsigned char matter: a negative char would be
// sign-extended and index outside the table.
std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// The size of a message with every line ending a CR LF (what the server reports as its size).
size_t VirtualSize(const std::string& text) {
  // "a\nb\r\n" has 5 bytes and counts as 6, because only its first line end lacks the CR.
  size_t size = text.size();
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++size;
  return size;
}

// A login as a file name: every byte but letters and digits as %XX.
std::string HomeName(const std::string& login) {
  // "a/b" becomes "a%2Fb", so a login can neither add a folder level nor climb out with "..". "%"
  // is escaped as well, which keeps two different logins from sharing a home.
  std::string out;
  char hex[4];
  for (unsigned char c : login) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The iterator does not yield the top folder itself, hence the separate call for it. lchown
// changes a symbolic link and not its target.
void ChownTree(const fs::path& p, uid_t uid, gid_t gid) {
  ::lchown(p.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), uid, gid);
}

}  // namespace

ImapPeer::ImapPeer(const std::vector<ImapSeedUser>& users, const ImapPeerOptions& options) {
  // The ids chosen here go into the passwd file, the configuration's valid ranges and the
  // ownership of the tree; they must agree, or Dovecot refuses the users or cannot open their
  // mail.
  const bool root = ::geteuid() == 0;
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  std::string runAs;
  if (root) {
    struct passwd* pw = ::getpwnam(kRunAs);
    if (pw == nullptr) throw std::runtime_error("no account nobody to run Dovecot as");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    runAs = kRunAs;
  } else {
    struct passwd* pw = ::getpwuid(uid);
    if (pw == nullptr) throw std::runtime_error("the invoking account has no name");
    runAs = pw->pw_name;
  }

  // Dovecot's account must reach the folder.
  dir_ = MakeTempFolderOthersCanReach("zy-imap-");
  ::chmod(dir_.c_str(), 0755);
  // The destructor does not run when a constructor throws, so the handler at the end has to remove
  // the folder.
  try {
    const std::string d = dir_.string();
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "state");
    fs::create_directories(dir_ / "home");
    TestCertificate certificate;
    if (options.tls) {
      // Clients get the authority's certificate to trust, not the server's own, which goes only
      // into the configuration.
      certFile_ = TestAuthorityFile();
      const std::string& cn = options.certificateName;
      std::vector<std::string> altNames = {"DNS:" + cn};
      // A client that names the server by its loopback address ("[127.0.0.1]") checks that address.
      if (cn == "localhost") altNames.push_back("IP:127.0.0.1");
      certificate = IssueTestCertificate(dir_, "server", cn, altNames);
    }

    std::ofstream passwd(dir_ / "passwd", std::ios::trunc);
    for (const ImapSeedUser& u : users) {
      // A colon separates the fields of a passwd-file line and a line break ends the entry. The
      // password needs no such check because it is written in base64.
      if (u.login.find_first_of(":\r\n") != std::string::npos) throw std::invalid_argument("login holds ':'");
      logins_.push_back(u.login);
      const fs::path home = dir_ / "home" / HomeName(u.login);
      for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(home / "Maildir" / sub);
      // The fields are login, password, uid, gid, an unused one and the home. Login "bob" with
      // password "ab" starts "bob:{PLAIN.b64}YWI=:".
      passwd << u.login << ":{PLAIN.b64}" << Base64(u.password) << ":" << uid << ":" << gid << "::" << home.string()
             << "\n";
      // The server logs a session only when this folder exists (rawlog_dir below).
      if (u.rawlog) fs::create_directories(home / "rawlog");
      int n = 0;
      const std::time_t now = std::time(nullptr);
      for (const ImapSeedMessage& m : u.messages) {
        // The first message of a user, if its text is "a\nb\r\n", is named
        // "1700000001.M1P1.zy,S=5,W=6". The count restarts for each user, as each has a separate
        // maildir.
        ++n;
        // Maildir names sort by their leading time: one second apart keeps the seeding order as UIDs.
        // The sizes in the name, as the server's own delivery writes them: without them the server
        // records each size it learns in its UID list, and rewrites that list at every later sync.
        const std::string base = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.zy,S=" +
                                 std::to_string(m.text.size()) + ",W=" + std::to_string(VirtualSize(m.text));
        // Flags stand after ":2," in names under cur/ only, so the flags of a message seeded as
        // recent are not used.
        const fs::path file = m.recent ? home / "Maildir" / "new" / base
                                       : home / "Maildir" / "cur" / (base + ":2," + m.flags);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << m.text;
        // Dovecot takes a maildir message's internal date from the file's modification time. It is
        // set after the stream has closed, since a later write would replace it.
        const std::time_t when = m.internalDate != 0 ? m.internalDate : now;
        struct timeval tv[2] = {{when, 0}, {when, 0}};
        ::utimes(file.c_str(), tv);
      }
    }
    // Flushes the entries to disk before Dovecot reads them.
    passwd.close();

    // A free port can be taken by another process before Dovecot binds it, so each attempt picks
    // new ports and writes the configuration again.
    for (int attempt = 0; attempt < 5 && child_ < 0; ++attempt) {
      tlsPort_ = options.tls ? FreePort() : 0;
      plainPort_ = FreePort();
      std::ostringstream c;
      // "<" before a path makes Dovecot read the value from that file. "%u" keeps the login's
      // case, and a login with characters outside auth_username_chars is refused. Port 0 turns the
      // imaps listener off when there is no TLS. The uid and gid bounds admit just the ids written
      // into the passwd file.
      c << "base_dir = " << d << "/run\nstate_dir = " << d << "/state\nlog_path = " << d << "/dovecot.log\n"
        << "protocols = imap\nlisten = 127.0.0.1\n";
      if (options.tls) {
        c << "ssl = yes\nssl_cert = <" << certificate.certFile.string() << "\nssl_key = <" << certificate.keyFile.string() << "\n"
          << "ssl_min_protocol = TLSv1.2\n";
      } else {
        c << "ssl = no\n";
      }
      // The plain port must take a login on loopback.
      c << "disable_plaintext_auth = no\nauth_mechanisms = plain login\nauth_failure_delay = 0\n"
        << "auth_username_chars = abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890.-_@/\n"
        << "auth_username_format = %u\n"
        << "default_internal_user = " << runAs << "\ndefault_login_user = " << runAs << "\n"
        << "default_internal_group = " << (root ? kRunAsGroup : "") << "\n"
        << "first_valid_uid = " << uid << "\nlast_valid_uid = " << uid << "\n"
        << "first_valid_gid = " << gid << "\nlast_valid_gid = " << gid << "\n"
        << "mail_location = maildir:~/Maildir\nverbose_proctitle = yes\nrawlog_dir = %h/rawlog\n"
        << "passdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
        << "userdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
        << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = " << plainPort_ << "\n  }\n"
        << "  inet_listener imaps {\n    port = " << tlsPort_ << "\n    ssl = yes\n  }\n}\n"
        // No growing delay after the tests' failed logins: the penalty counts per client address.
        << "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
      std::ofstream(dir_ / "dovecot.conf", std::ios::trunc) << c.str();
      if (!options.tls) {
        // No default group for a plain run as the invoking user: drop the empty line.
        std::string text = c.str();
        const std::string empty = "default_internal_group = \n";
        if (auto at = text.find(empty); at != std::string::npos) text.erase(at, empty.size());
        std::ofstream(dir_ / "dovecot.conf", std::ios::trunc) << text;
      }
      // Comes after the files are written, because root created them and Dovecot will run as
      // another account.
      if (root) ChownTree(dir_, uid, gid);

      std::vector<std::string> args;
      if (root)
        args = {"setpriv", "--reuid=" + std::string(kRunAs), "--regid=" + std::string(kRunAsGroup), "--clear-groups"};
      // "-F" keeps the master in the foreground. setpriv replaces itself with the command it is
      // given, so either way the spawned pid is the master's, and waitpid can watch it.
      for (const char* a : {"dovecot", "-F", "-c"}) args.emplace_back(a);
      args.push_back(d + "/dovecot.conf");
      pid_t pid = SpawnPeer(args, dir_ / "dovecot.out");
      bool up = false;
      // 3000 rounds with a pause of 10 ms give Dovecot about 30 s to come up.
      for (int i = 0; i < 3000 && !up; ++i) {
        // Up once both ports take connections and the master has written its pid.
        up = Accepts(plainPort_) && (tlsPort_ == 0 || Accepts(tlsPort_)) && fs::exists(dir_ / "run" / "master.pid");
        int status = 0;
        if (!up && ::waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;  // a port was taken meanwhile: try others
          break;
        }
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // A child that has already ended was reaped above and its pid set to -1. The check for a
      // positive pid matters, since kill with -1 would signal every process this user may signal.
      if (up) {
        child_ = pid;
      } else if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    // The message is built before the handler removes the folder that log() reads.
    if (child_ < 0) throw std::runtime_error("dovecot did not start:\n" + log());
  } catch (...) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

// The server must be gone before its folder is removed, or it could still write there. The error
// code keeps a failed removal from throwing out of the destructor.
ImapPeer::~ImapPeer() {
  Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void ImapPeer::Stop() {
  // Makes a second call harmless, and keeps 0 and -1, which address whole groups of processes,
  // away from kill.
  if (child_ <= 0) return;
  pid_t master = child_;
  std::ifstream in(dir_ / "run" / "master.pid");
  // The file's pid counts only when it equals child_, so a missing or unreadable file still leaves
  // the signal going to the child.
  if (pid_t p = 0; (in >> p) && p == child_) master = p;
  ::kill(master, SIGTERM);
  // The master sleeps up to a second before it ends; a stopped imap child must not keep it.
  for (pid_t p : imapProcesses("")) ::kill(p, SIGCONT);
  // Waits about 10 s for an orderly end before the kill. child_ is reset only once the child is
  // reaped, as imapProcesses compares parents with it.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
}

// Only builds the path; a login that was not seeded gives a folder that does not exist.
fs::path ImapPeer::maildir(const std::string& login) const { return dir_ / "home" / HomeName(login) / "Maildir"; }

fs::path ImapPeer::rawlogFolder(const std::string& login) const { return dir_ / "home" / HomeName(login) / "rawlog"; }

std::vector<pid_t> ImapPeer::imapProcesses(const std::string& login) const {
  // The master's children whose title (verbose_proctitle) is "dovecot/imap [<login> <address> ...]".
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (struct dirent* e = ::readdir(proc)) {
    // Names that are not numbers, such as "self", become 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    std::ifstream stat(base + "/stat");
    std::string statLine;
    std::getline(stat, statLine);
    // The command name stands in parentheses and may itself hold spaces or ")", so the fields are
    // read after the last one: "812 (imap) S 700" gives state S and parent 700. A process that
    // ended since the listing leaves an empty line and is skipped.
    const size_t close = statLine.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(statLine.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || parent != child_) continue;
    std::ifstream cmd(base + "/cmdline", std::ios::binary);
    std::string title;
    std::getline(cmd, title, '\0');
    if (title.rfind("dovecot/imap ", 0) != 0 && title != "dovecot/imap") continue;
    if (login.empty() || title.find("[" + login + " ") != std::string::npos) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

std::string ImapPeer::log() const {
  std::ostringstream s;
  s << std::ifstream(dir_ / "dovecot.log").rdbuf() << std::ifstream(dir_ / "dovecot.out").rdbuf();
  return s.str();
}

ImapFaultPeer::ImapFaultPeer(const fs::path& folder, const ImapFaultPeerOptions& options) : folder_(folder) {
  fs::create_directories(folder_);
  // Port files left by an earlier run in this folder would otherwise be taken for the new peer's
  // answer.
  fs::remove(folder_ / "port");
  fs::remove(folder_ / "tlsport");
  fs::remove(folder_ / "ipv6port");
  // Done before the start, so that the peer finds a rule file from its first connection on.
  SetFault("");
  std::vector<std::string> args = {"/usr/bin/python3", ZY_TESTBED_SOURCE_DIR "/imap_fault_peer.py", "--folder",
                                   folder_.string()};
  if (!options.certificateName.empty()) {
    const std::string& name = options.certificateName;
    const TestCertificate certificate =
        IssueTestCertificate(folder_, "server", name, {"DNS:" + name}, options.selfSigned);
    args.insert(args.end(), {"--cert", certificate.certFile.string(), "--key", certificate.keyFile.string()});
    // The version limit is passed only together with a certificate; without a certificate name it
    // has no effect.
    if (!options.tlsMax.empty()) args.insert(args.end(), {"--tls-max", options.tlsMax});
  }
  pid_ = SpawnPeer(args, folder_ / "peer.out");
  port_ = AwaitPortFile(pid_, folder_ / "port");
  // The TLS port is written before the plain one.
  if (port_ != 0 && !options.certificateName.empty()) tlsPort_ = AwaitPortFile(pid_, folder_ / "tlsport");
  // The child is stopped here because the destructor will not run after the throw.
  if (port_ == 0 || (!options.certificateName.empty() && tlsPort_ == 0)) {
    StopPeer(pid_);
    throw std::runtime_error("the scripted IMAP peer did not start");
  }
  // Written before the plain one, when there is an IPv6 loopback.
  std::ifstream(folder_ / "ipv6port") >> ipv6Port_;
}

ImapFaultPeer::~ImapFaultPeer() { StopPeer(pid_); }

void ImapFaultPeer::SetFault(const std::string& fault) { SetImapFault(folder_, fault); }

void SetImapFault(const fs::path& folder, const std::string& fault) {
  // The old log goes before the new rule is in place, so lines logged under the new rule are not
  // deleted with it.
  fs::remove(folder / "log");
  // The rule is written beside its final place and renamed over it, so a reader sees the old rule
  // or the whole new one, not a half-written file. Both names are in one folder because a rename
  // cannot cross file systems.
  const fs::path tmp = folder / "fault.tmp";
  std::ofstream(tmp, std::ios::trunc) << fault << "\n";
  fs::rename(tmp, folder / "fault");
}

// A log that does not exist, as right after SetFault, gives an empty list.
std::vector<std::string> ImapFaultPeer::Log() const {
  std::vector<std::string> out;
  std::ifstream in(folder_ / "log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void SetImapPort(const fs::path& root, int port) {
  WriteRegistryFacts(root, {{kServerKey, kImapPortValue, RegFact::Type::Dword, "", static_cast<uint32_t>(port)}});
}

}  // namespace zy::testbed
