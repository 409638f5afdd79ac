// For tests: runs the machine-root admin tool (ZYMACHINE, its path) as another process on a root,
// its output captured.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zytest {

struct ToolResult {
  int code = -1;
  std::string out, err;
};

inline std::string SlurpFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Standard input comes from the file `input`.
inline ToolResult RunZymachine(const std::string& root, std::vector<std::string> args,
                               const std::string& input = "/dev/null") {
  args.insert(args.begin(), {ZYMACHINE, "--root", root});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = root + "/.tool-out", err = root + "/.tool-err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ToolResult r;
  if (posix_spawn(&pid, ZYMACHINE, &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = SlurpFile(out);
  r.err = SlurpFile(err);
  return r;
}

}  // namespace zytest
