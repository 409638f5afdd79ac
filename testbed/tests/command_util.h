// Runs the built make-server command from a test.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zy::testbed::test {

// The exit code, or -1 when the command could not run or did not exit.
inline int RunCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string MakeServerCommand() {
  const char* build = std::getenv("ZY_BUILD_DIR");
  return std::string(build ? build : ".") + "/stage/bin/make-server";
}

}  // namespace zy::testbed::test
