// Several threads logging at once, while files cycle and the grid reloads: no line lost, none torn.
#include <atomic>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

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

// Threads that add the same component at once all get one handle, and the grid one entry.
TEST_F(LoggerConcurrencyTest, AComponentAddedByManyThreadsAtOnceIsOneEntry) {
  SetGridComponent(u"Vrel", 0, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  for (int round = 0; round < 20; ++round) {
    const std::u16string name = u"Added" + U(std::to_string(round).c_str());
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<LONG> handles(kThreads, -5);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        EXPECT_EQ(e.GetDiagnosticHandle(name.c_str(), &handles[static_cast<size_t>(t)], TRUE), S_OK);
      });
    }
    for (auto& t : threads) t.join();
    for (LONG h : handles) EXPECT_EQ(h, round + 1) << "round " << round;
  }
  LONG next = -5;
  ASSERT_EQ(e.GetDiagnosticHandle(u"Last", &next, TRUE), S_OK);
  EXPECT_EQ(next, 21);  // Vrel and one entry per round before it
}

}  // namespace
}  // namespace qelog::test
