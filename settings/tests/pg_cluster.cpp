/*
 * Builds a throwaway PostgreSQL server by running the server's own command-line programs. The
 * constructor finds them, makes a folder, runs initdb and starts the server; each step needs the
 * one before, and the first failure sets error_ and leaves ok_ false instead of throwing. The
 * destructor undoes only what was reached. Run carries out the commands and collects their output
 * in the folder, so bin_ and dir_ must be set before it is called.
 */
#include "settings/tests/pg_cluster.h"

#include "testsupport/spawn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace chw::test {
namespace {

// Binds to port 0 so that the system picks a free port, then closes the socket to leave it to the
// server. Returns 0 when that fails.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

std::string FindBin() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop and so an empty result, not an
  // exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && fs::exists(bin / "psql")) return bin.string();
  }
  return {};
}

}  // namespace

int PgCluster::Run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  argv.push_back(bin_ + "/" + program);
  argv.insert(argv.end(), args.begin(), args.end());
  zy::testsupport::SpawnOptions options;
  options.output = options.error = dir_ + "/commands.log";
  options.append = true;
  const int code = zy::testsupport::Run(argv, options);
  // By convention codes from 128 up mean that a signal ended the program; they become -1.
  return code >= 128 ? -1 : code;
}

PgCluster::PgCluster() {
  bin_ = FindBin();
  if (bin_.empty()) {
    error_ = "no PostgreSQL server binaries under /usr/lib/postgresql";
    return;
  }
  char templ[] = "/tmp/chwpg.XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = templ;
  if (geteuid() == 0 && chown(dir_.c_str(), 65534, 65534) != 0) {
    error_ = "cannot give the folder to nobody";
    return;
  }
  {
    std::ofstream pw(dir_ + "/pw");
    pw << "super-pw\n";
  }
  if (geteuid() == 0) chown((dir_ + "/pw").c_str(), 65534, 65534);
  // Local connections are trusted, so Sql needs no password, while TCP logins must prove theirs;
  // otherwise the trial logins would accept any password.
  if (Run("initdb", {"-D", dir_ + "/data", "-U", "postgres", "--pwfile=" + dir_ + "/pw", "--auth-local=trust",
                     "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync"}) != 0) {
    error_ = "initdb failed (see " + dir_ + "/commands.log)";
    return;
  }
  // The port was free a moment ago: another process may take it before the server binds it.
  for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
    port_ = FreePort();
    // With -w pg_ctl returns only when the server is up or 60 seconds have passed, so Sql can
    // follow at once.
    started_ = Run("pg_ctl", {"-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "60", "-o",
                              "-p " + std::to_string(port_) + " -k " + dir_ + " -c listen_addresses=127.0.0.1 -c fsync=off",
                              "start"}) == 0;
  }
  if (!started_) {
    error_ = "the server did not start (see " + dir_ + "/server.log)";
    return;
  }
  ok_ = true;
}

PgCluster::~PgCluster() {
  if (started_) Run("pg_ctl", {"-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool PgCluster::Sql(const std::string& statement, const std::string& database) {
  // A host that begins with a slash is the folder of the server's Unix socket, which the -k option
  // placed in dir_.
  return Run("psql", {"-h", dir_, "-p", std::to_string(port_), "-U", "postgres", "-d", database, "-v",
                      "ON_ERROR_STOP=1", "-c", statement}) == 0;
}

}  // namespace chw::test
