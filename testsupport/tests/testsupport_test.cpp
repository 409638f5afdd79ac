#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/exception_names.h"
#include "testsupport/scoped.h"
#include "testsupport/spawn.h"
#include "testsupport/temp_dir.h"
#include "testsupport/files.h"

namespace zy::testsupport {
namespace {

std::string Slurp(const std::string& path) { return ReadWholeFile(path); }

TEST(Spawn, ExitCodesSignalsAndAProgramThatIsNotThere) {
  EXPECT_EQ(zy::testsupport::Run({"sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(zy::testsupport::Run({"sh", "-c", "kill -KILL $$"}), 128 + SIGKILL);
  EXPECT_EQ(zy::testsupport::Run({"/no/such/program"}), -1);
  const Captured c = SpawnAndCapture({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.out, "out\n");
  EXPECT_EQ(c.err, "err\n");
}

TEST(Spawn, EnvironmentFilesAndPipes) {
  TempDir dir;
  ScopedEnv gone("ZY_SPAWN_TEST_GONE", "here");
  std::ofstream(dir.File("in")) << "from a file\n";
  SpawnOptions options;
  options.unset = {"ZY_SPAWN_TEST_GONE"};
  options.set = {"ZY_SPAWN_TEST_SET=value"};
  options.input = dir.File("in");
  options.output = options.error = dir.File("out");
  EXPECT_EQ(zy::testsupport::Run({"sh", "-c", "echo \"[$ZY_SPAWN_TEST_GONE][$ZY_SPAWN_TEST_SET]\"; cat; echo err >&2"}, options), 0);
  EXPECT_EQ(Slurp(dir.File("out")), "[][value]\nfrom a file\nerr\n");

  int in = -1, out = -1;
  SpawnOptions piped;
  piped.inputPipe = &in;
  piped.outputPipe = &out;
  const pid_t pid = Spawn({"cat"}, piped);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::write(in, "ping", 4), 4);
  ::close(in);
  char buf[8] = {};
  EXPECT_EQ(::read(out, buf, sizeof buf), 4);
  ::close(out);
  EXPECT_EQ(Wait(pid), 0);
}

// A wait ends at its limit with the child killed; a child tree ends with what the child left
// running, a process it started in the background that outlives it.
TEST(Spawn, AWaitHasALimitAndATreeEndsWithAllItStarted) {
  const pid_t sleeper = Spawn({"sleep", "60"});
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(WaitAtMost(sleeper, std::chrono::milliseconds(100)), kWaitTimedOut);
  EXPECT_TRUE(Gone(sleeper));

  TempDir dir;
  pid_t left = 0;
  {
    ChildTree child({"sh", "-c", "sleep 60 & echo $! > \"$1\"; exit 3", "sh", dir.File("pid")}, {});
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 3);
    std::ifstream(dir.File("pid")) >> left;
    ASSERT_GT(left, 0);
    EXPECT_FALSE(Gone(left));
  }
  EXPECT_TRUE(Eventually([&] { return Gone(left); }, std::chrono::seconds(30)));
}

// A process of the tree whose environment cannot be read as the tree ends (one inside an exec; here
// one that runs without an environment for 3 s, as long as a loaded machine may keep one from its
// exec, and the tree's first process ends once it does) is looked for until it takes the mark back
// in its next exec, and ended. The shell exports PWD to what it starts, so the mark comes with the
// shell's own exec: through another program (env) the tree would have a moment with a process that
// can be read and holds no mark.
TEST(Spawn, ATreeEndsAProcessWhoseEnvironmentItCouldNotReadYet) {
  TempDir dir;
  pid_t late = 0;
  {
    ChildTree child({"sh", "-c",
                     "mark=$(env | grep '^ZY_TEST_CHILD_TREE_'); "
                     "env -i /bin/sh -c ': > \"$1\"; sleep 3; export \"$0\"; exec sleep 60' \"$mark\" \"$2\" & "
                     "echo $! > \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.01; done",
                     "sh", dir.File("pid"), dir.File("unmarked")},
                    {});
    ASSERT_EQ(child.Wait(std::chrono::seconds(30)), 0);
    std::ifstream(dir.File("pid")) >> late;
    ASSERT_GT(late, 0);
  }
  EXPECT_TRUE(Eventually([&] { return Gone(late); }, std::chrono::seconds(10)));
}

// A child that has ended is gone before anyone reaps it (a zombie: no process runs under its id), and
// a wait or a capture that names a limit kills the child that outlives it.
TEST(Spawn, AnEndedChildIsGoneAndEveryWaitHasALimit) {
  const pid_t ended = Spawn({"true"});
  ASSERT_GT(ended, 0);
  siginfo_t info{};
  ASSERT_TRUE(Eventually([&] {
    return ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == ended;
  }));
  EXPECT_TRUE(Gone(ended));  // ended, not reaped
  EXPECT_EQ(Wait(ended), 0);

  SpawnOptions brief;
  brief.limit = std::chrono::milliseconds(200);
  EXPECT_EQ(zy::testsupport::Run({"sleep", "60"}, brief), kWaitTimedOut);
  const Captured held = SpawnAndCapture({"sh", "-c", "echo started; exec sleep 60"}, brief);
  EXPECT_EQ(held.status, -1);
  EXPECT_EQ(held.out, "started\n");
  EXPECT_NE(held.err.find("(not done within its limit of 200 ms)"), std::string::npos) << held.err;
}

// Every byte as it is (NUL, CR LF, a byte above 127); nothing for a file that is not there.
TEST(BuildDir, TheTreeOrAFailureThatNamesItsVariable) {
  {
    ScopedEnv set("ZY_BUILD_DIR", "/some/tree");
    EXPECT_EQ(BuildDir(), "/some/tree");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv unset("ZY_BUILD_DIR", value);
    try {
      BuildDir();
      ADD_FAILURE() << "no failure without the variable";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("ZY_BUILD_DIR is not set"), std::string::npos) << e.what();
    }
  }
}

TEST(ReadWholeFile, BytesAsTheyAreAndNothingForNoFile) {
  TempDir dir;
  const std::string bytes("a\0b\r\n\xff\n", 7);
  std::ofstream(dir.File("bytes"), std::ios::binary) << bytes;
  EXPECT_EQ(ReadWholeFile(dir.File("bytes")), bytes);
  std::ofstream(dir.File("empty"), std::ios::binary).flush();
  EXPECT_EQ(ReadWholeFile(dir.File("empty")), "");
  EXPECT_EQ(ReadWholeFile(dir.File("missing")), "");
}

TEST(Eventually, ReturnsOnceTheConditionHoldsOrFalseAtTheLimit) {
  std::atomic<bool> done{false};
  std::thread later([&] { done = true; });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  later.join();
  EXPECT_FALSE(Eventually([] { return false; }, std::chrono::milliseconds(20)));
}

int g_value = 0;
void SetValue(int v) { g_value = v; }

void FailsHalfway() {
  ScopedSetter<int> set(SetValue, 5);
  Scoped env([] { setenv("ZY_SCOPED_TEST", "1", 1); }, [] { unsetenv("ZY_SCOPED_TEST"); });
  ASSERT_EQ(g_value, 6) << "fails on purpose";  // returns early
}

TEST(Scoped, SetBackOnAnEarlyReturn) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter quiet(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    FailsHalfway();
  }
  EXPECT_EQ(failures.size(), 1);
  EXPECT_EQ(g_value, 0);
  EXPECT_EQ(std::getenv("ZY_SCOPED_TEST"), nullptr);
}

// Exceptions that end a test body, of the three kinds the listener tells apart: one of a type with a
// describer, one GoogleTest cannot name, one derived from std::exception.
struct CodedFault {
  int code;
};
struct NamelessFault {};
struct StdFault : std::runtime_error {
  StdFault() : std::runtime_error("the fault's own text") {}
};
[[maybe_unused]] const bool kCodedFaultNamed =
    DescribeExceptionsOf<CodedFault>([](const CodedFault& f) { return "CodedFault " + std::to_string(f.code); });

// The cases that fail on purpose exist only in the child that TheExceptionThatEndsATestIsNamed starts.
constexpr const char* kFailingChild = "ZY_EXCEPTION_NAMES_CHILD";

class FailsOnPurpose : public ::testing::Test {
 public:
  explicit FailsOnPurpose(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

[[maybe_unused]] const bool kFailingCases = [] {
  if (std::getenv(kFailingChild) == nullptr) return false;
  const std::pair<const char*, void (*)()> cases[] = {
      {"Coded", [] { throw CodedFault{3163}; }},
      {"Nameless", [] { throw NamelessFault{}; }},
      {"Std", [] { throw StdFault(); }},
      {"CaughtInTheBody", [] {
         try {
           throw CodedFault{7};
         } catch (const CodedFault&) {
           ADD_FAILURE() << "an assertion that fails while an exception is handled";
         }
       }},
  };
  for (const auto& [name, body] : cases)
    ::testing::RegisterTest("FailsOnPurpose", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = body]() -> FailsOnPurpose* { return new FailsOnPurpose(body); });
  return true;
}();

// Each one's failure is followed by the line that names it; a failed assertion is not an exception's.
TEST(ExceptionNames, TheExceptionThatEndsATestIsNamed) {
  SpawnOptions child;
  child.set = {std::string(kFailingChild) + "=1"};
  const Captured run = SpawnAndCapture({SelfProgram(), "--gtest_filter=FailsOnPurpose.*"}, child);
  EXPECT_EQ(run.status, 1);
  const std::string ns = "zy::testsupport::(anonymous namespace)::";
  for (const std::string& line :
       {std::string("Unknown C++ exception thrown in the test body.\nThe exception was CodedFault 3163\n"),
        "Unknown C++ exception thrown in the test body.\nThe exception was " + ns + "NamelessFault\n",
        "C++ exception with description \"the fault's own text\" thrown in the test body.\nThe exception was " + ns +
            "StdFault: the fault's own text\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_NE(run.out.find("an assertion that fails while an exception is handled"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("The exception was CodedFault 7"), std::string::npos) << run.out;
}

// A case that skips itself where it runs, registered only in the child that the next test starts.
constexpr const char* kSkippingChild = "ZY_SKIPPING_CHILD";
[[maybe_unused]] const bool kSkippingCase = [] {
  if (std::getenv(kSkippingChild) == nullptr) return false;
  ::testing::RegisterTest("SkipsOnPurpose", "NeedsADevice", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> FailsOnPurpose* {
                            return new FailsOnPurpose([] { GTEST_SKIP() << "no such device\nhere"; });
                          });
  return true;
}();

// The parent of a case run in a child learns that it skipped, and why; a case that ran is no skip.
TEST(SkippedInChild, GivesTheChildsReason) {
  SpawnOptions child;
  child.set = {std::string(kSkippingChild) + "=1"};
  const Captured skipped = SpawnAndCapture({SelfProgram(), "--gtest_filter=SkipsOnPurpose.NeedsADevice"}, child);
  ASSERT_EQ(skipped.status, 0) << skipped.out;
  EXPECT_EQ(SkippedInChild(skipped.out), "no such device\nhere") << skipped.out;
  const Captured ran = SpawnAndCapture({SelfProgram(), "--gtest_filter=Spawn.ExitCodesSignalsAndAProgramThatIsNotThere"});
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(SkippedInChild(ran.out), std::nullopt) << ran.out;
}

#if defined(__SANITIZE_ADDRESS__)
#define ZY_TEST_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define ZY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_TEST_ASAN 1
#elif __has_feature(thread_sanitizer)
#define ZY_TEST_TSAN 1
#endif
#endif

// A test that runs away in memory fails rather than filling the machine, and so does every process it
// starts: under AddressSanitizer by its resident-size check, which the children read from the
// environment; otherwise by the data limit, which they inherit.
TEST(MemoryBound, HoldsTheTestProgramAndWhatItStarts) {
#if defined(ZY_TEST_ASAN)
  const Captured child = SpawnAndCapture({"sh", "-c", "printf %s \"$ASAN_OPTIONS\""});
  EXPECT_NE(child.out.find("hard_rss_limit_mb=4096"), std::string::npos) << child.out;
#elif defined(ZY_TEST_TSAN)
  GTEST_SKIP() << "ThreadSanitizer's processes run without a memory bound";
#else
  // Beyond the limit: refused at once, nothing is touched.
  void* volatile runaway = std::malloc(size_t{5} << 30);
  EXPECT_EQ(runaway, nullptr);
  std::free(runaway);
  const Captured child = SpawnAndCapture({"sh", "-c", "ulimit -d"});  // in KiB
  ASSERT_EQ(child.status, 0) << child.err;
  EXPECT_LE(std::stoull(child.out), 4096ull << 10) << child.out;
#endif
}

}  // namespace
}  // namespace zy::testsupport
