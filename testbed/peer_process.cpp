/*
 * Runs helper programs as child processes and finds out where they listen. A caller either picks a
 * port with FreePort and polls Accepts, or starts the peer with SpawnPeer and waits in
 * AwaitPortFile for the port it reports. StopPeer and PeerExited both reap the child, so a pid is
 * finished once either has seen it end.
 */
#include "testbed/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "testbed/make_server.h"

// Handed to posix_spawnp, so that a peer inherits this process's environment.
extern char** environ;

namespace zy::testbed {

// Binding with port 0 lets the system choose, and getsockname tells which port it chose. The
// socket is closed before the return, so another process may take the port before the peer does.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) ::close(s);
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

// Makes a real connection and closes it without sending, which the peer sees as a client that
// left.
bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

pid_t SpawnPeer(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which must not be empty, as argv[0] names the program.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1, so that errors go to the same file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

void StopPeer(pid_t pid) {
  // kill with 0 or a negative pid would signal whole groups of processes; AwaitPortFile sets -1
  // for a peer that is gone.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows 200 waits of 10 ms, about 2 s, for an orderly end before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool PeerExited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

int AwaitPortFile(pid_t& pid, const std::filesystem::path& file) {
  for (int i = 0; i < 2000; ++i) {
    int port = 0;
    std::ifstream p(file);
    // A missing or still empty file fails to parse and is tried again. A file left by an earlier
    // peer would be accepted at once.
    if (p >> port && port > 0) return port;
    if (PeerExited(pid)) {
      pid = -1;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On a timeout `pid` is kept, so the caller still has to stop the peer.
  return 0;
}

void SetConfigurationValue(const std::filesystem::path& root, const std::string& fullName, const std::string& value) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(LayoutFor(root).directoryDb.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open the directory database");
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  // Exactly one row must change: an unknown name updates none and is reported as a failure, not
  // ignored.
  bool ok = sqlite3_prepare_v2(db, "UPDATE tbl_Configuration SET Value = ?1 WHERE FullName = ?2", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_text(st, 2, fullName.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE &&
            sqlite3_changes(db) == 1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("cannot set " + fullName);
}

}  // namespace zy::testbed
