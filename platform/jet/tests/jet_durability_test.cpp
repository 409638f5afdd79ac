// A writer killed with SIGKILL leaves a file that readers open, holding every row it flushed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/jet/tests/jet_test_util.h"
#include "testsupport/env.h"
#include "testsupport/spawn.h"

namespace zy::jet {
namespace {

TEST(JetDurability, RowsFlushedBeforeSigkillAreReadable) {
  testing::TempDir dir;
  std::string file = dir.File("killed.mdb");
  const std::string helper = (zy::testsupport::BuildDir() / "tests" / "jet_kill_writer").string();
  int out = -1;
  zy::testsupport::SpawnOptions options;
  options.outputPipe = &out;
  const pid_t pid = zy::testsupport::Spawn({helper, file}, options);
  ASSERT_GT(pid, 0);
  std::string seen;
  long stored = 0;
  char buf[4096];
  // Enough rows that over a thousand data pages have come and gone from the writer's cache and
  // its mapping of the file.
  while (stored < 25000) {
    ssize_t n = ::read(out, buf, sizeof buf);
    ASSERT_GT(n, 0) << "writer ended early";
    seen.append(buf, size_t(n));
    auto end = seen.rfind('\n');
    if (end == std::string::npos) continue;
    auto start = seen.rfind('\n', end - 1);
    stored = std::atol(seen.c_str() + (start == std::string::npos ? 0 : start + 1));
  }
  ::kill(pid, SIGKILL);
  const int ended = zy::testsupport::Wait(pid);
  ::close(out);
  ASSERT_EQ(ended, 128 + SIGKILL);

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

// The pages that describe tables change in place between flushes (a row count, a usage bit) or
// in several places at once (two tables' usage maps on one page, an inline map turned into
// bitmap pages). Whichever way a flush takes, what an outside reader finds in the file after it
// matches what was appended: every row listed, and after a full flush the stored counts.
TEST(JetDurability, EveryFlushLeavesCountsAndUsageMapsInTheFile) {
  testing::TempDir dir;
  const std::string file = dir.File("maps.mdb");
  // Wide rows: a few per page, so the inline usage map (512 pages) overflows within 4,000 rows.
  auto db = Database::Create(file, {TableSpec{u"A", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 255}}},
                                    TableSpec{u"B", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 255}}}});
  Table* a = db->GetTable(u"A");
  Table* b = db->GetTable(u"B");
  int64_t rowsA = 0, rowsB = 0;
  auto append = [](Table* t, int64_t& n, int count) {
    for (int i = 0; i < count; ++i, ++n) t->Append({n, ToU16(std::string(255, char('a' + n % 26)))});
  };
  auto expect = [&](const char* table, int64_t rows, bool counted) {
    auto csv = testing::ExportTable(file, table);
    ASSERT_EQ(csv.size(), size_t(rows) + 1) << table;
    EXPECT_EQ(csv.back()[0], std::to_string(rows - 1)) << table;
    if (!counted) return;
    auto count = testing::RunProgram({"mdb-count", file, table});
    EXPECT_EQ(std::atol(count.out.c_str()), rows) << table << ": " << count.out << count.err;
  };
  struct Phase {
    const char* what;
    uint32_t flushEvery;  // 0: the phase's rows of both tables go out in one flush
    int toA, toB;
  };
  const Phase phases[] = {
      {"one row each, flushed per row", 1, 1, 1},
      {"a few pages of A, flushed per row", 1, 40, 0},
      {"new pages of A and B in one flush", 0, 30, 30},
      {"A past its inline usage map, flushed per row", 1, 4000, 0},
      {"A on bitmap pages, B new pages, in one flush", 0, 300, 30},
      {"A on bitmap pages, flushed per row", 1, 100, 0},
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.what);
    db->SetFlushEveryRows(p.flushEvery);
    append(a, rowsA, p.toA);
    append(b, rowsB, p.toB);
    if (p.flushEvery == 0) db->FlushRows();
    expect("A", rowsA, false);
    expect("B", rowsB, false);
    db->Flush();
    expect("A", rowsA, true);
    expect("B", rowsB, true);
  }
}

}  // namespace
}  // namespace zy::jet
