#include "platform/os/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/temp_machine_root.h"
#include "platform/os/tests/os_test_util.h"
#include "testsupport/scoped.h"
#include "testsupport/temp_dir.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ProcessTest, ExitCodeWaitAndTimeOut) {
  EXPECT_EQ(zy::test::RunHelper({"exit", "42"}), 42u);

  // The child lives until the test lets it end, however slowly the machine runs.
  zy::testsupport::TempDir dir;
  const std::string release = dir.File("release");
  const zy::test::Helper h({"waitfile", release});
  ASSERT_TRUE(h);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(h.get(), 10), WAIT_TIMEOUT);
  std::ofstream(release).put('x');
  EXPECT_EQ(WaitForSingleObject(h.get(), zy::test::kProcessLimitMs), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(h.get(), &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(TerminateProcess(h.get(), 1));  // already ended
}

TEST(ProcessTest, OpenProcessByIdWaitsLikeTheCaller) {
  DWORD pid = 0;
  HANDLE h = zy::SpawnProcess({zy::test::HelperPath(), "sleep", "200"}, {}, &pid);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcessId(h), pid);
  CloseHandle(h);  // only the id is kept, as the message backup does
  HANDLE again = OpenProcess(SYNCHRONIZE, TRUE, pid);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, zy::test::kProcessLimitMs), WAIT_OBJECT_0);
  CloseHandle(again);

  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(getppid()));  // not our child
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(WaitForSingleObject(parent, 10), WAIT_TIMEOUT);
  CloseHandle(parent);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
}

TEST(ProcessTest, WorkingFolderCommandLineAndFailures) {
  zy::TempMachineRoot dir;
  std::string out = dir.path() + "/with space/cwd.txt";
  std::filesystem::create_directory(dir.path() + "/with space");
  std::u16string cmd = u"\"" + zy::ToU16(zy::test::HelperPath()) + u"\" cwd \"" + zy::ToU16(out) + u"\"";
  std::u16string cwd = zy::ToU16(dir.path());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, cwd.c_str(), &si,
                             &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(Slurp(out), std::filesystem::canonical(dir.path()).string());

  EXPECT_EQ(zy::SpawnProcess({dir.path() + "/no-such-program"}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  zy::SpawnOptions missing;
  missing.workingDirectory = dir.path() + "/no-such-folder";
  missing.hidden = true;
  EXPECT_EQ(zy::SpawnProcess({zy::test::HelperPath(), "exit", "0"}, missing), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// A descriptor opened close-on-exec reaches the program only when the caller passes it, under the
// number asked for, also where two passed ones trade numbers.
TEST(ProcessTest, PassedDescriptorsAndNoOthersReachTheProgram) {
  zy::testsupport::TempDir dir;
  const zy::UniqueFd a(::open(dir.File("a").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  const zy::UniqueFd b(::open(dir.File("b").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(a && b);
  // Prints where each of the numbers leads in the program ("-" for none).
  const auto seen = [&](const std::vector<zy::SpawnOptions::Passed>& pass) {
    zy::SpawnOptions options;
    options.pass = pass;
    const std::string out = dir.File("seen");
    const std::string numbers = std::to_string(a.get()) + " " + std::to_string(b.get()) + " " +
                                std::to_string(a.get() + 20) + " " + std::to_string(b.get() + 20);
    const zy::UniqueHandle h(zy::SpawnProcess(
        {"/bin/sh", "-c", "for n in " + numbers + "; do readlink /proc/self/fd/$n || echo -; done > " + out}, options));
    EXPECT_TRUE(h);
    EXPECT_EQ(WaitForSingleObject(h.get(), 30000), WAIT_OBJECT_0);
    return Slurp(out);
  };
  const std::string pa = dir.File("a"), pb = dir.File("b");
  EXPECT_EQ(seen({}), "-\n-\n-\n-\n");
  EXPECT_EQ(seen({{a.get(), a.get()}}), pa + "\n-\n-\n-\n");
  EXPECT_EQ(seen({{a.get(), a.get() + 20}, {b.get(), b.get() + 20}}), "-\n-\n" + pa + "\n" + pb + "\n");
  EXPECT_EQ(seen({{a.get(), b.get()}, {b.get(), a.get()}}), pb + "\n" + pa + "\n-\n-\n");
  // The caller's own descriptors keep their flag.
  EXPECT_NE(::fcntl(a.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// What the helper printed to its standard output, run to its end with `options`.
std::string HelperOutput(const std::vector<std::string>& args, zy::SpawnOptions options = {}) {
  zy::testsupport::TempDir dir;
  const std::string out = dir.File("out");
  const zy::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  options.pass.push_back({file.get(), 1});
  std::vector<std::string> argv = {zy::test::HelperPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const zy::UniqueHandle h(zy::SpawnProcess(argv, options));
  EXPECT_TRUE(h);
  if (!h) return {};
  EXPECT_EQ(WaitForSingleObject(h.get(), 30000), WAIT_OBJECT_0);
  return Slurp(out);
}

// A variable set for the program replaces the caller's of that name (and only that name), once in
// the program's environment array (a shell in between would merge two entries); the rest of the
// caller's environment goes with it.
TEST(ProcessTest, SetVariablesReplaceTheCallersOfTheirName) {
  ::setenv("ZY_SPAWN_A", "caller", 1);
  ::setenv("ZY_SPAWN_AB", "kept", 1);
  const zy::testsupport::Scoped unset([] {}, [] {
    ::unsetenv("ZY_SPAWN_A");
    ::unsetenv("ZY_SPAWN_AB");
  });
  zy::SpawnOptions options;
  options.set = {"ZY_SPAWN_A=given", "ZY_SPAWN_NEW=x=y"};
  std::vector<std::string> entries;
  std::istringstream lines(HelperOutput({"environ", "ZY_SPAWN_"}, options));
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  std::sort(entries.begin(), entries.end());
  EXPECT_THAT(entries, ::testing::ElementsAre("ZY_SPAWN_A=given", "ZY_SPAWN_AB=kept", "ZY_SPAWN_NEW=x=y"));
}

// The settings that name folders reach the program absolute, against the caller's folder, whether
// the caller's environment or the options hold them, wherever the program starts.
TEST(ProcessTest, RelativeFolderSettingsReachTheProgramAbsolute) {
  zy::testsupport::TempDir dir;
  ::setenv("WY_HOME", "home/./x/", 1);
  const zy::testsupport::Scoped unset([] {}, [] { ::unsetenv("WY_HOME"); });
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  zy::SpawnOptions options;
  options.workingDirectory = dir.path();
  options.set = {"ZY_MACHINE_ROOT=../r", "TMPDIR=/already/absolute", "ZY_OTHER=relative"};
  // ".." is left to the kernel: after a link it is not the folder the link is in.
  EXPECT_EQ(HelperOutput({"environ", "ZY_MACHINE_ROOT="}, options), "ZY_MACHINE_ROOT=" + std::string(cwd) + "/../r\n");
  EXPECT_EQ(HelperOutput({"environ", "WY_HOME="}, options), "WY_HOME=" + std::string(cwd) + "/home/x\n");
  EXPECT_EQ(HelperOutput({"environ", "TMPDIR="}, options), "TMPDIR=/already/absolute\n");
  EXPECT_EQ(HelperOutput({"environ", "ZY_OTHER="}, options), "ZY_OTHER=relative\n");
}

// A program starts with every signal at its default and none blocked, whatever the caller ignored,
// caught or blocked: an inherited ignored SIGTERM would let it outlive the end it is told of.
TEST(ProcessTest, AProgramStartsWithDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore {}, oldTerm {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &oldTerm), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGHUP);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
  const zy::testsupport::Scoped restore([] {}, [&] {
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  });
  std::string expected;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPIPE, SIGCHLD}) expected += std::string(strsignal(signal)) + " default\n";
  EXPECT_EQ(HelperOutput({"signals"}), expected);
}

TEST(ProcessTest, SplitsCommandLinesByWindowsRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"a b  c", {u"a", u"b", u"c"}},
      {u"\"C:\\Prog Files\\x.bat\" alias \"C:\\work dir\"", {u"C:\\Prog Files\\x.bat", u"alias", u"C:\\work dir"}},
      {u"a\\\\\"b c\" d", {u"a\\b c", u"d"}},
      {u"a\\\"b", {u"a\"b"}},
      {u"x\\y\\ \"\"", {u"x\\y\\", u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(zy::SplitCommandLine(c.line), c.args) << zy::ToU8(c.line);
}

TEST(ProcessTest, PriorityClassesMapToNiceValues) {
  zy::test::Helper helper({"sleep", "2000"});
  ASSERT_TRUE(helper);
  const HANDLE h = helper.get();
  ASSERT_TRUE(SetPriorityClass(h, BELOW_NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(h), BELOW_NORMAL_PRIORITY_CLASS);
  ASSERT_TRUE(SetPriorityClass(h, IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(h), IDLE_PRIORITY_CLASS);
  EXPECT_FALSE(SetPriorityClass(h, 0x12345));
  ASSERT_TRUE(TerminateProcess(h, 3));
  EXPECT_EQ(WaitForSingleObject(h, zy::test::kProcessLimitMs), WAIT_OBJECT_0);
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
  ULONGLONG t0 = GetTickCount64();
  Sleep(20);
  EXPECT_GE(GetTickCount64() - t0, 20u);
}

}  // namespace
