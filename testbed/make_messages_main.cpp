// make-messages --root DIR [--per-user N] [--audio-bytes N] [--seed S]: writes the message files of
// every user of the server in DIR (made by make-server) for the stand-in export script.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "testbed/messages.h"

namespace {

// The defaults in this text are written by hand and must match those of MessageOptions, since main
// sets just the fields whose options are given. Help goes to standard output, usage errors to
// standard error.
void PrintUsage(std::ostream& to) {
  to << "usage: make-messages --root DIR [--per-user N] [--audio-bytes N] [--seed S]\n"
        "Writes the message files of every user of the server in DIR, for the message export.\n"
        "  --root DIR         machine root made by make-server\n"
        "  --per-user N       at most N messages a user: user n gets n % (N + 1), so some get none (default 5)\n"
        "  --audio-bytes N    size of each message's audio before encoding, in bytes (default 2000)\n"
        "  --seed S           seed of the messages; the same seed gives the same files (default 1)\n"
        "  --help             this text\n"
        "Exit codes: 0 done, 1 failed, 2 a usage error.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  zy::testbed::MessageOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last has no value, so it matches none of the branches that take one and
    // ends as a bad argument with exit code 2.
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      PrintUsage(std::cout);
      return 0;
    } else if (a == "--root" && hasValue) root = argv[++i];
    else if (a == "--per-user" && hasValue) options.maxPerUser = std::atoi(argv[++i]);
    else if (a == "--audio-bytes" && hasValue) options.audioBytes = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seed" && hasValue) options.seed = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::cerr << "make-messages: bad argument: " << a << "\n";
      PrintUsage(std::cerr);
      return 2;
    }
  }
  // The root has no default. A limit of 0 passes: by the rule n % (N + 1) it asks for n % 1 = 0
  // messages a user.
  if (root.empty() || options.maxPerUser < 0) {
    PrintUsage(std::cerr);
    return 2;
  }
  try {
    // A failure arrives as an exception, which the handler below turns into exit code 1; the size
    // of the result is the count printed.
    const auto messages = zy::testbed::MakeMessages(root, options);
    std::cout << messages.size() << " message files under " << root << "/messages\n";
  } catch (const std::exception& e) {
    std::cerr << "make-messages: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
