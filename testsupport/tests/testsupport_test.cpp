#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/env.h"
#include "testsupport/eventually.h"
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

// Every byte as it is (NUL, CR LF, a byte above 127); nothing for a file that is not there.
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

}  // namespace
}  // namespace zy::testsupport
