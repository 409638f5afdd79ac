// serve-messages --root DIR: makes the server in DIR (made by make-server) serve its messages to the
// message export: a database login in the credential store and the content server with that login.
// Prints "ready <content server URL>" once serving, then serves until SIGTERM, SIGINT or SIGHUP, and
// stops the content server.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "testbed/message_service.h"

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: serve-messages --root DIR\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "usage: serve-messages --root DIR\n");
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: serve-messages --root DIR\n");
    return 2;
  }
  // The signals are taken by the wait below, never by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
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
