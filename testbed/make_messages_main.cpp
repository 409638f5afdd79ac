// make-messages --root DIR [--per-user N] [--audio-bytes N] [--seed S]: writes the message files of
// every user of the server in DIR (made by make-server) for the stand-in export script.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "testbed/messages.h"

int main(int argc, char** argv) {
  std::string root;
  zy::testbed::MessageOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--root" && hasValue) root = argv[++i];
    else if (a == "--per-user" && hasValue) options.maxPerUser = std::atoi(argv[++i]);
    else if (a == "--audio-bytes" && hasValue) options.audioBytes = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seed" && hasValue) options.seed = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::cerr << "usage: make-messages --root DIR [--per-user N] [--audio-bytes N] [--seed S]\n";
      return 2;
    }
  }
  if (root.empty() || options.maxPerUser < 0) {
    std::cerr << "usage: make-messages --root DIR [--per-user N] [--audio-bytes N] [--seed S]\n";
    return 2;
  }
  try {
    const auto messages = zy::testbed::MakeMessages(root, options);
    std::cout << messages.size() << " message files under " << root << "/messages\n";
  } catch (const std::exception& e) {
    std::cerr << "make-messages: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
