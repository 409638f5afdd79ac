// For tests: the one way to start another process, this test program again included. A program runs
// with an argument array (searched on PATH when it has no '/'), never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zy::testsupport {

// How long a wait that names no limit of its own lets a child run: one that runs longer is killed and
// reaped, so that a test stuck on a child fails on its own line, well inside CTest's time limit, rather
// than being ended there with the child left running.
constexpr std::chrono::milliseconds kChildLimit = std::chrono::minutes(4);

struct SpawnOptions {
  std::vector<std::string> unset;  // variables the child does not get (a display, for one)
  std::vector<std::string> set;    // "NAME=value" the child gets, in place of any of that name
  std::string input;               // a file as standard input; empty: this process's
  std::string output;              // a file (made, mode 0600, or emptied) as standard output; empty: this process's
  std::string error;               // the same for standard error; the same path as `output`: one file
  bool append = false;             // `output` is appended to rather than emptied
  int* outputPipe = nullptr;       // when given: standard output is a pipe, its read end stored here
  int* inputPipe = nullptr;        // when given: standard input is a pipe, its write end stored here
  std::chrono::milliseconds limit = kChildLimit;  // how long Run and SpawnAndCapture let the child run
};

// The child's id, or -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// What Wait gives when the limit passed first.
constexpr int kWaitTimedOut = -2;
// Waits at most `limit` for the child: its exit code, 128 + the signal that ended it, -1 when there is
// no such child, or kWaitTimedOut, the child then killed (SIGKILL) and reaped.
int Wait(pid_t pid, std::chrono::milliseconds limit = kChildLimit);
int WaitAtMost(pid_t pid, std::chrono::milliseconds limit);  // the same, its limit named
// Kills (SIGKILL) and reaps the child while it is still this process's child, running or ended and not
// reaped; a child already reaped is left alone, its id perhaps another process's by now. For a test's
// way out (a TearDown, a scope guard) when an assertion may have returned before its wait.
void EndChild(pid_t pid);
// Spawn, then Wait for at most `options.limit`: -1 when it could not start.
int Run(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct Captured {
  int status = -1;  // exit code, or -1 when the process did not exit normally or was killed at its limit
  std::string out;
  std::string err;
};

// Runs the program to its end with standard output and error collected (`options.output`, `error`
// and the pipes are not used). A program that cannot be started gives status -1 and the reason
// in `err`; one not done within `options.limit` (still running, or its output still held open by a
// process it left) ends with a line in `err` that says so, the child killed if it still runs.
Captured SpawnAndCapture(const std::vector<std::string>& argv, const SpawnOptions& options);
Captured SpawnAndCapture(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {});

// A child and every process started under it, marked by a variable of their environment that names
// this object (ZY_TEST_CHILD_TREE_<process>_<number>), so that they are found again when reparented,
// stopped or in a session of their own. All of them are ended (SIGKILL) when the object goes: on every
// way out of a test, a failed assertion included. Its waits have a limit; a child it kills is reaped.
class ChildTree {
 public:
  ChildTree(const std::vector<std::string>& argv, SpawnOptions options);
  ~ChildTree() { End(); }
  ChildTree(const ChildTree&) = delete;
  ChildTree& operator=(const ChildTree&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not start
  // WaitAtMost for the child itself; the rest of the tree is left to End.
  int Wait(std::chrono::milliseconds limit);
  // Kills every process of the tree and reaps the child, if that was not done.
  void End();

 private:
  std::string mark_;  // NAME=value
  pid_t pid_;
  unsigned long long since_ = 0;  // the child's start, clock ticks after boot
  bool reaped_ = false;
};

// Whether a process is gone (a zombie no one has reaped yet counts as gone).
bool Gone(pid_t pid);

// This test program, to start again ("/proc/self/exe").
std::string SelfProgram();

// The GoogleTest output of this program run again on one case (`--gtest_filter=Suite.Case`): when the
// case skipped itself there, its reason, for the parent to skip with, so that the skip shows as one
// where CTest counts the parent:
//   if (const auto why = SkippedInChild(output)) GTEST_SKIP() << *why;
std::optional<std::string> SkippedInChild(const std::string& output);

// For a test program whose tests must run in a process of their own (a fresh machine root, a logger
// with no state yet). In main:
//   if (!InChild(kMarker)) {
//     TempMachineRoot root;                  // what the child starts in
//     return RunAgainInChild(argv, kMarker);
//   }
// RunAgainInChild runs this program again with the same arguments and `marker` set, and returns the
// child's exit code (1 when it did not exit).
bool InChild(const char* marker);
int RunAgainInChild(char** argv, const char* marker);

}  // namespace zy::testsupport
