// A writer killed with SIGKILL leaves a file that readers open, holding every row it flushed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/jet/database.h"
#include "platform/jet/tests/jet_test_util.h"

extern char** environ;

namespace zy::jet {
namespace {

TEST(JetDurability, RowsFlushedBeforeSigkillAreReadable) {
  testing::TempDir dir;
  std::string file = dir.File("killed.mdb");
  const char* build = std::getenv("ZY_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string helper = std::string(build) + "/tests/jet_kill_writer";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv = {helper.data(), file.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string seen;
  long stored = 0;
  char buf[4096];
  // Enough rows that over a thousand data pages have come and gone from the writer's cache and
  // its mapping of the file.
  while (stored < 25000) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "writer ended early";
    seen.append(buf, size_t(n));
    auto end = seen.rfind('\n');
    if (end == std::string::npos) continue;
    auto start = seen.rfind('\n', end - 1);
    stored = std::atol(seen.c_str() + (start == std::string::npos ? 0 : start + 1));
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(st));

  auto csv = testing::ExportTable(file, "Rows");
  ASSERT_GE(csv.size(), size_t(stored) + 1);
  for (size_t i = 1; i < csv.size(); ++i) {
    ASSERT_EQ(csv[i][0], std::to_string(i - 1));
    ASSERT_EQ(csv[i][1], "row " + std::to_string(i - 1));
    ASSERT_EQ(csv[i][3], std::string(100, 'p'));
    if ((i - 1) % 50 == 0) {
      ASSERT_EQ(csv[i][2].size(), 2 * (9000 + i - 1));
    }
  }
  auto db = Database::Open(file);
  EXPECT_EQ(db->GetTable(u"Rows")->Rows().size(), csv.size() - 1);
}

}  // namespace
}  // namespace zy::jet
