// zymachine [--root DIR] reg ... | events ... | login ... | dblogin ... | datakey ...
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "tools/zymachine/commands.h"

namespace zymachine {

void PrintUsage(FILE* to) {
  std::fputs(
      "usage: zymachine [--root DIR] COMMAND\n"
      "  reg import FILE\n"
      "  reg export KEY [FILE]\n"
      "  reg query KEY [/v NAME | /ve | NAME]\n"
      "  reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEPARATOR] [/f]\n"
      "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
      "  events [--log NAME]      (newest first)\n"
      "  login set NAME           (the password is read from standard input)\n"
      "  login clear\n"
      "  dblogin add NAME [INSTANCE]  a login of the machine's database instance (default QUORVELORVANE;\n"
      "                           the password is read from standard input)\n"
      "  datakey generate [--overwrite] | datakey export FILE | datakey import FILE\n"
      "  --help                   this text\n"
      "Without --root, the machine root is ZY_MACHINE_ROOT.\n"
      "Exit codes: 0 done, 1 failed, 2 a usage error.\n",
      to);
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

}  // namespace zymachine

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--root") {
    setenv("ZY_MACHINE_ROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return zymachine::Usage();
  if (args[0] == "--help" || args[0] == "-h") {
    zymachine::PrintUsage(stdout);
    return 0;
  }
  const std::map<std::string, zymachine::Work (*)(const std::vector<std::string>&)> commands = {
      {"reg", zymachine::RegCommand},         {"events", zymachine::EventsCommand},
      {"login", zymachine::LoginCommand},     {"dblogin", zymachine::DbLoginCommand},
      {"datakey", zymachine::DataKeyCommand},
  };
  // The command line is answered first: a usage error is one with or without a root, and nothing of
  // the machine is touched for it (nor a password read). Then the root, before the command's first
  // look at it: without one, or with one that is no folder, the command would only fail for that.
  const auto command = commands.find(args[0]);
  if (command == commands.end()) return zymachine::Usage();
  args.erase(args.begin());
  const zymachine::Work work = command->second(args);
  if (!work) return zymachine::Usage();
  std::string root, why;
  if (!zy::TryMachineRootFolder(root, &why)) {
    std::fprintf(stderr, "zymachine: %s (give --root DIR)\n", why.c_str());
    return 1;
  }
  return work();
}
