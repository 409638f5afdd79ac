/*
 * Runs two local HTTP peers for tests and reads back the requests they received. One is nginx, set
 * up with a generated configuration and password file to serve files below the root's content
 * folder; the other is a Python script started with redirect and content options. Each constructor
 * returns only once its peer has a known port, and throws otherwise; each destructor stops the
 * process. Both logs are parsed into the same request records, though nginx's carry a status and
 * the script's a body.
 */
#include "testbed/content_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testbed/make_server.h"
#include "testbed/peer_process.h"
#include <fcntl.h>

extern char** environ;

namespace zy::testbed {
namespace {

namespace fs = std::filesystem;

// Runs a program found on the PATH and returns its standard output without trailing line ends; a
// failed start or a nonzero exit throws. The parent closes its write end before reading, or the
// read would never see the end of the output. It reads everything before waiting, so a child with
// much output cannot block on a full pipe.
std::string Capture(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicate on descriptor 1 loses the close-on-exec flag, so the child keeps its output
  // while both original pipe ends close on exec.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + args[0]);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Empty fields are kept, so positions stay fixed: "a\t\tb" split at tabs gives "a", "" and "b". An
// empty line gives one empty field.
std::vector<std::string> Split(const std::string& line, const std::string& sep) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t end = line.find(sep, at);
    f.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + sep.size();
  }
  return f;
}

// nginx's access log: one line per request, the fields separated by "|||".
std::vector<LoggedRequest> ReadLog(const fs::path& file) {
  std::vector<LoggedRequest> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, "|||");
    // A line short of fields, such as a part of one read while the server is writing, is passed
    // over.
    if (f.size() < 6) continue;
    LoggedRequest r;
    r.method = f[0];
    r.target = f[1];
    r.login = f[2] == "-" ? "" : f[2];
    r.host = f[3];
    r.userAgent = f[4] == "-" ? "" : f[4];
    r.status = std::atoi(f[5].c_str());
    out.push_back(r);
  }
  return out;
}

// Whether `file` names `pid` as its first word.
bool PidFileHolds(const fs::path& file, pid_t pid) {
  std::ifstream in(file);
  long long written = 0;
  // A missing or empty file fails the read, and a partly written number compares unequal; both
  // give false, so the caller can simply poll again.
  return in >> written && written == pid;
}

// Goes by the effective user, and falls back to root if that user has no passwd entry.
std::string ThisUser() {
  struct passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

}  // namespace

void ContentServer::SetPrefixes(const fs::path& root, const std::string& url) {
  SetConfigurationValue(root, "System.SystemSetup.TUIStreamServerVirtualRoot", url);
  SetConfigurationValue(root, "System.SystemSetup.GUIStreamServerVirtualRoot", url);
}

// Writes the password file, then tries up to five ports, each with a new configuration and
// process. The prefixes are stored only after a server is known to answer, since the port is not
// settled before that.
ContentServer::ContentServer(const fs::path& root, const std::string& account, const std::string& password)
    : root_(root), dir_(root / "content-server") {
  if (account.find(':') != std::string::npos || password.find(':') != std::string::npos)
    throw std::invalid_argument("a ':' cannot stand in an htpasswd line");
  fs::create_directories(dir_ / "tmp");
  fs::create_directories(root / "content");
  // apr1: a hash that costs every request as little as the server allows (SHA-512 costs far more).
  std::string hash = Capture({"openssl", "passwd", "-apr1", password});
  {
    // The enclosing block closes the stream, so the line is fully written before nginx reads the
    // file.
    std::ofstream h(dir_ / "htpasswd", std::ios::trunc);
    h << account << ":" << hash << "\n";
  }
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    const std::string d = dir_.string();
    std::ostringstream c;
    // With "daemon off" the spawned process stays the nginx master, so the pid in its file can
    // match the spawned one and stopping that pid stops the server.
    c << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n";
    // Started by root its workers would run as nobody and could not read a 0700 root.
    c << "user " << ThisUser() << ";\n";
    // The query string is the file name: /TUIStreams/store1?A.bin serves content/store1/A.bin. An
    // empty query, a leading dot or a slash gives 400, and nginx decides this before it checks the
    // login.
    c << "events { worker_connections 512; }\n"
      << "http {\n"
      // The login as the fault peer logs it: the header's presence and the Basic user, no password.
      << "  map $http_authorization $zy_login { \"\" \"-\"; \"~*^Basic \" \"Basic $remote_user\"; default \"other\"; }\n"
      << "  log_format zy '$request_method|||$request_uri|||$zy_login|||$http_host|||"
         "$http_user_agent|||$status';\n"
      << "  access_log " << d << "/access.log zy;\n"
      << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << d << "/tmp/scgi;\n"
      << "  default_type application/octet-stream;\n  keepalive_timeout 5;\n"
      << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
      << "    location ~ ^/(TUIStreams|GUIStreams)/(?<store>[A-Za-z0-9_]+)$ {\n"
      // The raw query would let try_files follow "../": only a plain file name passes.
      << "      if ($args !~ \"^[A-Za-z0-9_-][A-Za-z0-9_.-]*$\") { return 400; }\n"
      << "      auth_basic \"content\";\n      auth_basic_user_file " << d << "/htpasswd;\n"
      << "      root " << (root / "content").string() << ";\n"
      // A content file that is a link could serve anything the server's account reads.
      << "      disable_symlinks on from=$document_root;\n"
      << "      try_files /$store/$args =404;\n    }\n"
      << "    location / { return 404; }\n  }\n}\n";
    std::ofstream(dir_ / "nginx.conf", std::ios::trunc) << c.str();
    // A pid file left from an earlier run or attempt must not be taken for this server's.
    fs::remove(dir_ / "nginx.pid");
    pid_t pid = SpawnPeer({"/usr/sbin/nginx", "-c", d + "/nginx.conf", "-e", d + "/error.log", "-p", d}, dir_ / "nginx.out");
    // Waits about five seconds at most, in steps of 10 ms.
    for (int i = 0; i < 500; ++i) {
      // Another process may have taken the port meanwhile and answer on it while this server retries
      // its bind: the server writes its pid only once it listens.
      if (PidFileHolds(dir_ / "nginx.pid", pid) && Accepts(port_)) {
        pid_ = pid;
        break;
      }
      if (PeerExited(pid)) break;  // the port was taken meanwhile: try another
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends a server that never became ready, so that no process of a failed attempt remains when
    // the next one starts or the constructor throws.
    if (pid_ < 0) StopPeer(pid);
  }
  if (pid_ < 0) throw std::runtime_error("nginx did not start (see " + (dir_ / "error.log").string() + ")");
  SetPrefixes(root_, prefix());
}

ContentServer::~ContentServer() { StopPeer(pid_); }

std::string ContentServer::prefix() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TUIStreams/"; }

// Creates the folder on demand. The server's location pattern accepts only letters, digits and
// underscores in a store name, so files under another name are not served.
fs::path ContentServer::contentFolder(const std::string& store) const {
  fs::path p = root_ / "content" / store;
  fs::create_directories(p);
  return p;
}

std::vector<LoggedRequest> ContentServer::log() const { return ReadLog(dir_ / "access.log"); }

// nginx writes the log line after it has handled the request, so a client can have its answer
// before the line exists. This polls for about two seconds; the target must match the whole
// request URI, query included.
bool ContentServer::Logged(const std::string& target) const {
  for (int i = 0; i < 200; ++i) {
    for (const auto& r : log()) {
      if (r.target == target) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

FaultPeer::FaultPeer(const fs::path& folder, const std::string& redirect, const fs::path& content, int dripEvery)
    : dir_(folder) {
  fs::create_directories(dir_);
  // Without this, the port of an earlier run in the same folder could be read as the new one.
  fs::remove(dir_ / "port");
  std::vector<std::string> args = {"python3", ZY_TESTBED_SOURCE_DIR "/content_fault_peer.py", "--port-file",
                                   (dir_ / "port").string(), "--log", (dir_ / "requests.log").string(),
                                   "--redirect", redirect};
  // Without a content folder dripEvery has no effect, as neither option is passed.
  if (!content.empty()) {
    args.insert(args.end(), {"--content", content.string(), "--drip-every", std::to_string(dripEvery)});
  }
  pid_ = SpawnPeer(args, dir_ / "peer.out");
  port_ = AwaitPortFile(pid_, dir_ / "port");
  // Port 0 means that none was reported. The destructor does not run when a constructor throws, so
  // the process is stopped here.
  if (port_ == 0) {
    StopPeer(pid_);
    throw std::runtime_error("the fault peer did not start");
  }
}

FaultPeer::~FaultPeer() { StopPeer(pid_); }

std::string FaultPeer::prefix() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TUIStreams/"; }

std::vector<LoggedRequest> FaultPeer::log() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  // Each field is logged as hex, so a tab or line end inside a value cannot break the line apart:
  // "474554" gives "GET". An odd last digit is dropped.
  auto unhex = [](const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
  };
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, "\t");
    // An empty body still counts as a field, because the split keeps empty ones.
    if (f.size() < 6) continue;
    LoggedRequest r;
    r.method = unhex(f[0]);
    r.target = unhex(f[1]);
    r.login = unhex(f[2]);
    r.host = unhex(f[3]);
    r.userAgent = unhex(f[4]);
    r.body = unhex(f[5]);
    out.push_back(r);
  }
  return out;
}

}  // namespace zy::testbed
