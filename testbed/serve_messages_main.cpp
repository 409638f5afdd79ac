// serve-messages --root DIR: makes the server in DIR (made by make-server) serve its messages to the
// message export: a database login in the credential store and the content server with that login.
// Prints "ready <content server URL>" once serving, then serves until SIGTERM, SIGINT or SIGHUP, and
// stops the content server.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "diagnostics/logger/diag_file_tidy.h"
#include "testbed/make_server.h"
#include "testbed/message_service.h"

namespace {

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: serve-messages --root DIR\n"
               "       serve-messages --help | -h\n"
               "\n"
               "Serves the messages of the server in DIR (made by make-server, its messages by make-messages)\n"
               "to the message export, JovExport, until it is stopped:\n"
               "  - the content server: nginx on a free port of 127.0.0.1, from a configuration in\n"
               "    DIR/content-server/, serving the message parts of DIR/content/; its address is written into\n"
               "    the server's settings (the TUI and GUI stream-server prefixes)\n"
               "  - its login: the database login of the machine's credential store (the one make-server\n"
               "    stored), or, when the store holds none, a new login \"msgexport\" with a random password,\n"
               "    made in the database instance and stored; the password is shown nowhere. It is read once,\n"
               "    as serve-messages starts: after `zymachine login set`, stop it and start it again\n"
               "\n"
               "Prints \"ready <content server URL>\" once it serves, then waits. SIGTERM, SIGINT (Ctrl-C) or\n"
               "SIGHUP stop nginx and end it with exit code 0. Run it in the background beside the backup:\n"
               "  serve-messages --root DIR &\n"
               "\n"
               "  --root DIR   the machine root; it becomes this process's ZY_MACHINE_ROOT\n"
               "\n"
               "Exit codes: 0 stopped by a signal (or --help); 1 DIR holds no server, the login could not be\n"
               "stored or the content server did not start (the reason on stderr); 2 a usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "serve-messages: unknown argument \"%s\"\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "serve-messages: --root DIR is missing\n");
    Usage(stderr);
    return 2;
  }
  // nginx reads its configuration from a prefix folder of its own: a relative root would be taken
  // from there.
  std::error_code ec;
  root = zy::testbed::LayoutFor(root).root.string();
  if (!std::filesystem::exists(zy::testbed::LayoutFor(root).directoryDb, ec)) {
    std::fprintf(stderr, "serve-messages: %s holds no server (make one with make-server)\n", root.c_str());
    return 1;
  }
  // The signals are taken by the wait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // The credential store opens a diagnostic file whether it traces or not: one that tells nothing
  // goes when the service stops.
  const qelog::EmptyDiagnosticFileRemover tidy;
  try {
    setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
    zy::testbed::MessageService service(root);
    std::printf("ready %s\n", service.content().prefix().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serve-messages: %s\n", e.what());
    return 1;
  }
}
