// make-server: makes a machine root holding the simulated voice-messaging server.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "testbed/db_login.h"
#include "testbed/make_server.h"
#include "testbed/registry_facts.h"

extern char** environ;

namespace {

// The caller picks the stream: standard output for --help, standard error for a bad or missing
// argument. The defaults in the text are written by hand, so they must follow ServerOptions and,
// for dbuser, the initial value in main.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: make-server --root DIR [--users N] [--seed S] [--clean | --awkward] [--schema-build N]\n"
               "                   [--computer-name NAME] [--db-login NAME [--db-password-stdin]] [--publisher PORT]\n"
               "  --root DIR   machine root to make (must not hold a server yet)\n"
               "  --users N    number of subscribers; the rest of the directory scales with it (default 20)\n"
               "  --seed S     seed of the sample data; the same seed gives the same server (default 1)\n"
               "  --clean      a server without broken records: its backup ends without an error\n"
               "  --awkward    (the default) a server that also holds the deliberately broken records the\n"
               "               tests need (NULL rows, missing and too short audio files, odd names); its\n"
               "               backup logs them as errors and warnings and ends with exit code 1\n"
               "  --schema-build N  the databases' schema 1.2.N (default 37); from 88 on the message store\n"
               "               keeps each message's sender display name\n"
               "  --computer-name NAME  the root's computer name, the server its backups are of: roots of\n"
               "               different names may share one backup path (1 to 15 letters, digits and hyphens;\n"
               "               default: the root folder's name and four hexadecimal digits of its path)\n"
               "  --db-login NAME  the directory database login the server's libraries connect with (default\n"
               "               dbuser): made in the instance and kept by the machine's credential store, whose\n"
               "               \"AllowedAccounts\" then names the user running make-server\n"
               "  --db-password-stdin  its password is the first line of standard input (at most 127\n"
               "               printable ASCII characters, none of: blank \" . / : ; \\ ~); without it a random\n"
               "               one is made, which is shown nowhere\n"
               "  --publisher PORT  also start the server's change-event publisher on 127.0.0.1:PORT (0: a\n"
               "               free port); it keeps running after make-server ends. Its port, process id,\n"
               "               log and the frames it receives are in DIR/change-publisher/; stop it with\n"
               "               kill $(cat DIR/change-publisher/pid)\n");
}

// Accepts a decimal number up to max. Null and empty text fail first, so callers can pass the
// value of an option that comes last without a test of their own. The end check refuses text such
// as 12x, and the minus check is needed because strtoull would wrap -1 round to the largest value.
// out may be changed even when the result is false.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno and returns the largest value, which would pass the
  // last test when max is ~0ULL, as for --seed.
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && text[0] != '-' && out <= max;
}

// The publisher beside this program, started in a session of its own so that it outlives us. Its
// first line gives the port it listens on.
bool StartPublisher(const std::string& root, unsigned long long port) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(root) / "change-publisher";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const std::string program = (self.parent_path() / "change-publisher").string();
  std::vector<std::string> args = {"/usr/bin/python3", program, "--port", std::to_string(port), "--record",
                                   (folder / "frames.jsonl").string(), "--no-stdin"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child's standard output is the pipe, so that its first line reaches us; its errors go to
  // the log.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, (folder / "publisher.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end must be closed before the read below: while it is open, a child that
  // dies without a word would leave fgets waiting instead of at the end of input.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  char line[64] = {};
  FILE* from = fdopen(out[0], "r");
  int listening = 0;
  // Blocks until the child has written a line or closed its output. "listening 40123" gives 40123;
  // a first line of another form counts as a failed start.
  bool ok = from != nullptr && std::fgets(line, sizeof line, from) != nullptr &&
            std::sscanf(line, "listening %d", &listening) == 1;
  if (from != nullptr) std::fclose(from);
  if (!ok) return false;
  // The port is the one the child reported, since the one asked for may have been 0.
  std::ofstream(folder / "port") << listening << "\n";
  std::ofstream(folder / "pid") << pid << "\n";
  std::printf("  publisher 127.0.0.1:%d (process %d)\n", listening, static_cast<int>(pid));
  return true;
}

// The first line of standard input, without its line end; false when there is none, or when it holds
// a NUL character, which would end the password early in one of the two places that keep it.
bool ReadPassword(zy::SecretBuffer<char16_t>& out) {
  zy::SecretBuffer<char> line(128);
  size_t n = 0;
  int c = 0;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    // An empty line still counts as a line and gives an empty password; input that ends at once
    // gives false.
    any = true;
    if (c == '\n') break;
    if (c == '\0') return false;
    // Doubles the buffer before a character would pass its end: the 129th one makes it 256.
    if (n == line.size()) line.resize(n * 2);
    line.data()[n++] = static_cast<char>(c);
  }
  if (!any) return false;
  if (n > 0 && line.data()[n - 1] == '\r') --n;
  std::u16string wide = zy::ToU16(std::string_view(line.data(), n));
  out = zy::SecretBuffer<char16_t>(std::u16string_view(wide));
  // wide is a plain string, so its copy of the password is overwritten once out has been built
  // from it.
  zy::SecureWipe(wide.data(), wide.size() * sizeof(char16_t));
  return true;
}

}  // namespace

// Parses the options, then takes the steps that can refuse the input before the costly one:
// password, check for an existing server, computer name, stored login, server, instance login,
// publisher. Exit code 2 means a usage error or a missing password line, 1 a failure after that.
int main(int argc, char** argv) {
  std::string root;
  zy::testbed::ServerOptions options;
  // -1 means no publisher was asked for; 0 can't serve for that, as it asks for a free port.
  long long publisherPort = -1;
  std::string dbLogin = "dbuser";
  bool passwordFromStdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // A number that ParseNumber refuses fails its branch's condition, so the option falls through
    // to the bad-argument branch at the end.
    unsigned long long n = 0;
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--root" && value) {
      root = value;
      ++i;
    } else if (a == "--users" && ParseNumber(value, 1000000, n) && n > 0) {
      options.users = static_cast<int>(n);
      ++i;
    } else if (a == "--clean" || a == "--awkward") {
      options.awkward = a == "--awkward";
    } else if (a == "--computer-name" && value && zy::testbed::IsComputerName(value)) {
      options.computerName = value;
      ++i;
    } else if (a == "--db-login" && value && *value) {
      dbLogin = value;
      ++i;
    } else if (a == "--db-password-stdin") {
      passwordFromStdin = true;
    } else if (a == "--publisher" && ParseNumber(value, 65535, n)) {
      publisherPort = static_cast<long long>(n);
      ++i;
    } else if (a == "--schema-build" && ParseNumber(value, 100000, n)) {
      options.schemaBuild = static_cast<int>(n);
      ++i;
    } else if (a == "--seed" && ParseNumber(value, ~0ULL, n)) {
      options.seed = n;
      ++i;
    } else {
      std::fprintf(stderr, "make-server: bad argument: %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (root.empty()) {
    Usage(stderr);
    return 2;
  }
  if (options.computerName.empty()) options.computerName = zy::testbed::ComputerNameFor(root);
  // Upper case here, so that the name stored before the login, the one MakeServer stores and the
  // one printed at the end agree: lab-1 becomes LAB-1.
  for (auto& c : options.computerName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Read before anything is made, so that a missing password leaves no half-made server.
  zy::SecretBuffer<char16_t> password;
  if (passwordFromStdin && !ReadPassword(password)) {
    std::fprintf(stderr, "make-server: --db-password-stdin: no password line on standard input\n");
    return 2;
  }
  try {
    // The login is stored first, as the store checks it, so that a refused one leaves no server.
    if (std::filesystem::exists(zy::testbed::LayoutFor(root).directoryDb)) {
      // Stops before the login or the registry facts of the existing server are touched.
      std::fprintf(stderr, "make-server: %s already holds a server\n", root.c_str());
      return 1;
    }
    if (!passwordFromStdin) password = zy::testbed::GeneratePassword();
    // The computer name first: the credential store's events name the machine.
    std::filesystem::create_directories(root);
    zy::testbed::WriteRegistryFacts(
        root, {{zy::testbed::kComputerNameKey, "ComputerName", zy::testbed::RegFact::Type::Sz, options.computerName, 0}});
    // An empty string means success, otherwise it holds the reason; AddInstanceLogin below reports
    // in the same way.
    if (std::string why = zy::testbed::StoreDbLogin(root, zy::ToU16(dbLogin), password); !why.empty()) {
      std::fprintf(stderr, "make-server: the database login \"%s\": %s\n", dbLogin.c_str(), why.c_str());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    auto s = zy::testbed::MakeServer(root, options);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s server made in %.1f s: %lld rows, %lld stream files\n  database  %s\n  streams   %s\n",
                options.awkward ? "awkward" : "clean", secs, static_cast<long long>(s.rows),
                static_cast<long long>(s.streamFiles), s.layout.directoryDb.c_str(), s.layout.streamFolder.c_str());
    // Takes the same name and password as the credential store got, so that the two agree. A
    // failure here leaves the finished database in place, and another run on this root then stops
    // at the check for an existing server.
    if (std::string why = zy::testbed::AddInstanceLogin(root, zy::ToU16(dbLogin), password); !why.empty()) {
      std::fprintf(stderr, "make-server: the database login \"%s\": %s\n", dbLogin.c_str(), why.c_str());
      return 1;
    }
    std::printf("  login     %s (in the credential store)\n  computer  %s\n", dbLogin.c_str(), options.computerName.c_str());
    // Comes last because the publisher outlives this program; when it doesn't start, the exit code
    // is 1 although the server is made.
    if (publisherPort >= 0 && !StartPublisher(root, static_cast<unsigned long long>(publisherPort))) {
      std::fprintf(stderr,
                   "make-server: the change-event publisher did not start (see %s/change-publisher/publisher.log)\n",
                   root.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-server: %s\n", e.what());
    return 1;
  }
}
