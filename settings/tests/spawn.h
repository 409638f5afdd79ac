// Starts a program of a test with an argument array (never through a shell).
#pragma once

#include <spawn.h>
#include <unistd.h>  // environ

#include <string>
#include <vector>



namespace chw::test {

// The child's id, or -1 when it could not start. `actions` may be NULL.
inline pid_t Spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

}  // namespace chw::test
