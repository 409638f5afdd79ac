// Several threads logging at once, while files cycle and the grid reloads: no line lost, none torn.
#include <map>
#include <sstream>
#include <thread>

#include "diagnostics/logger/tests/logger_fixture.h"

namespace qelog::test {
namespace {

class LoggerConcurrencyTest : public LoggerTest {};

TEST_F(LoggerConcurrencyTest, ThreadsLoseNoLineAndNeverInterleaveWithinOne) {
  Env env;  // real clock and thread ids
  SetEnv(env);
  SetGridComponent(u"Jov", 0x1, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  e.SetMaxStatementsPerDiagFile(1500);
  constexpr int kThreads = 6, kLines = 2000;
  std::atomic<bool> done{false};
  std::thread reloader([&] {
    while (!done.load()) {
      e.FetchDiagnosticGrid(nullptr, nullptr);
      e.AssociateThreadWithPortAndGuid(0, u"reloader", nullptr);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&e, t] {
      const std::u16string padding(40 + t * 7, u'p');
      for (int n = 0; n < kLines; ++n) {
        const std::u16string text = U(("t" + std::to_string(t) + " n" + std::to_string(n) + " ").c_str()) + padding;
        ASSERT_EQ(e.WriteDiagnostic(0, 0, text.c_str(), -1, nullptr), S_OK);
      }
    });
  }
  for (auto& w : writers) w.join();
  done.store(true);
  reloader.join();
  e.CloseAll();

  std::map<int, int> next;  // per writer, the next line number expected
  int lines = 0;
  for (const auto& name : Files()) {
    for (const auto& line : Lines(name)) {
      std::vector<std::string> fields;
      std::stringstream s(line);
      for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 9u) << line;
      if (fields[6] == "-1") continue;  // status line
      EXPECT_EQ(fields[6], "Jov");
      int t = -1, n = -1;
      ASSERT_EQ(std::sscanf(fields[8].c_str(), "t%d n%d", &t, &n), 2) << line;
      EXPECT_EQ(fields[8].size(), (" n" + std::to_string(n)).size() + 3 + 40 + t * 7) << line;
      EXPECT_EQ(n, next[t]) << "writer " << t;
      next[t] = n + 1;
      ++lines;
    }
  }
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_GE(Files().size(), 8u);
}

}  // namespace
}  // namespace qelog::test
