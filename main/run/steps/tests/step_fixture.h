// A testbed server in a temporary machine root, the main window's state pointed at it as the run
// would point it, and a backup database made from the steps' own schema.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/orvane_version.h"
#include "main/run/registry_api.h"
#include "main/run/steps/tests/backup_check.h"
#include "main/run/steps/tests/expected_rows.h"
#include "main/run/tests/run_test_util.h"
#include "platform/jet/database.h"
#include "platform/base/text.h"
#include "platform/os/machine_info.h"
#include "testbed/make_server.h"
#include "testsupport/env.h"

namespace zy::mainrun::testing {

namespace fs = std::filesystem;

inline std::string BuildDir() { return zy::testsupport::BuildDir().string(); }

// Runs SQL on the testbed's directory database (to make an awkward case the sample lacks).
inline void ExecDirectory(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << sql;
}

class StepsOnTestbed : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  std::unique_ptr<frmMain> form;
  zy::testbed::ServerSummary server;
  std::string mdb;

  // The server with `users` regular users (the testbed adds its awkward ones) and the window's
  // state as the start-up leaves it: connection text, server version, options at their defaults.
  void MakeServer(int users) {
    server = zy::testbed::MakeServer(fx.root(), {users, 1});
    form = std::make_unique<frmMain>(fx.App(), &obs);
    char name[64];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    form->strDirectoryConnectionString =
        "Driver={SQL Server};server=" + std::string(name, size) + "\\QUORVELORVANE;database=OrvaneDirDb";
    OrvaneVersion::getVersion(*form);
    ASSERT_TRUE(form->version.bZEM);
    form->lRowPauseMs = 0;
  }

  // A fresh backup database: a copy of the template the build generates, as the run makes one.
  void OpenBackup() {
    mdb = fx.root() + "/backup.mdb";
    form->dbBackup.reset();
    fs::remove(mdb);
    fs::copy_file(fs::path(BuildDir()) / "stage" / "bin" / "emptydb.mdb", mdb);
    fs::permissions(mdb, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    form->dbBackup = BackupDatabase::Open(mdb);
  }

  // The backup table as mdbtools reads it (the backup is closed first, so every row is on disk).
  Table Backup(const std::string& table) {
    form->dbBackup.reset();
    return ReadMdbTable(mdb, table);
  }

  // One value of a backup row found by a key column, read with our own engine (which, unlike
  // mdbtools, tells a zero-length text from a Null).
  jet::Value BackupValue(const std::string& table, const std::string& keyColumn, const std::string& key,
                         const std::string& column) {
    form->dbBackup.reset();
    auto db = jet::Database::Open(mdb);
    jet::Table* t = db->GetTable(ToU16(table));
    EXPECT_NE(t, nullptr) << table;
    if (t == nullptr) return {};
    const int k = t->ColumnIndex(ToU16(keyColumn)), c = t->ColumnIndex(ToU16(column));
    for (auto id : t->Rows()) {
      const auto row = t->Read(id);
      if (std::holds_alternative<std::u16string>(row[k]) && std::get<std::u16string>(row[k]) == ToU16(key)) return row[c];
    }
    ADD_FAILURE() << "no row " << key << " in " << table;
    return {};
  }

  fs::path DirectoryDb() const { return server.layout.directoryDb; }
  std::string StreamFolder() const {
    std::string f = server.layout.streamFolder.string();
    if (f.back() != '/') f += '/';
    return f;
  }


  // Logged texts without their time stamps.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : obs.lines) {
      const size_t p = l.text.find(": ");
      out.push_back(p == std::string::npos ? l.text : l.text.substr(p + 2));
    }
    return out;
  }
  long Count(const std::string& part) const {
    long n = 0;
    for (const auto& t : Texts()) n += t.find(part) != std::string::npos;
    return n;
  }
  long CountExact(const std::string& line) const {
    long n = 0;
    for (const auto& t : Texts()) n += t == line;
    return n;
  }
  int64_t Scalar(const std::string& sql) const {
    const Table t = QuerySqlite(DirectoryDb().string(), sql);
    return t.rows.empty() || !t.rows[0][0] ? 0 : std::stoll(*t.rows[0][0]);
  }

  // The backup table holds exactly the rows the test's own SQL selects from the views.
  void ExpectMatches(const Expectation& e) {
    const auto expected = AsMdbtoolsShows(QuerySqlite(DirectoryDb().string(), e.sql).rows);
    const Table actual = Backup(e.table);
    const auto got = Project(actual, e.columns);
    ASSERT_FALSE(got.empty() && !actual.rows.empty()) << e.table << ": a compared column is missing";
    EXPECT_EQ(got.size(), expected.size()) << e.table;
    const std::string diff = Difference(expected, got);
    EXPECT_TRUE(diff.empty()) << e.table << diff;
  }

  // The voice names a table holds, by the row's key column: the named file's bytes as hex when
  // the file is inside the stream folder, has 100 bytes or more and is a RIFF WAVE file; Null
  // otherwise.
  void ExpectVoiceNames(const std::string& table, const std::string& keyColumn, const std::string& keysAndNamesSql) {
    std::map<std::string, Cell> expected;
    for (const Row& r : QuerySqlite(DirectoryDb().string(), keysAndNamesSql).rows) {
      Cell v;
      if (r[1]) {
        std::string name = *r[1];
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        const fs::path p = fs::path(StreamFolder()) / name;
        std::error_code ec;
        const bool inside = !name.empty() && name[0] != '/' && name.find("..") == std::string::npos;
        if (inside && fs::is_regular_file(p, ec) && fs::file_size(p, ec) >= 100) {
          std::ifstream f(p, std::ios::binary);
          const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
          if (bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0) v = Hex(bytes.data(), bytes.size());
        }
      }
      expected[*r[0]] = v;
    }
    const auto got = Project(Backup(table), {keyColumn, "VoiceName"});
    ASSERT_EQ(got.size(), expected.size()) << table;
    long withBytes = 0;
    for (const Row& r : got) {
      ASSERT_TRUE(r[0]);
      ASSERT_TRUE(expected.count(*r[0])) << *r[0];
      EXPECT_EQ(r[1], expected[*r[0]]) << table << " " << *r[0];
      withBytes += r[1].has_value();
    }
    EXPECT_GT(withBytes, 0) << table << ": no voice name was stored at all";
  }
};

}  // namespace zy::mainrun::testing
