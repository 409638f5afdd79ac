// The configuration steps end to end: the shared silent run on a testbed server of 1,000 users, then every
// table these steps fill, read back with mdbtools, against the rows computed from the directory
// views with the test's own SQL; audio columns against the WAV files' bytes; and the log's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/tests/config_expected_rows.h"
#include "main/run/steps/tests/config_run.h"
#include "main/run/steps/tests/mdb_table.h"
#include "main/run/steps/tests/shared_backup.h"

namespace zy::mainrun::steps::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What mdbtools can show of a value: it prints a zero-length text like NULL, and each half of a
// character beyond the BMP as "?".
Cell AsMdbtoolsShows(const Cell& c) {
  if (!c || c->empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < c->size();) {
    const unsigned char b = static_cast<unsigned char>((*c)[i]);
    if (b >= 0xF0 && b < 0xF8) {
      out += "??";
      i += 4;
    } else {
      out += (*c)[i++];
    }
  }
  return out;
}

bool Contains(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

size_t CountLines(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A name that reaches outside the stream-files folder: absolute, with a drive, or with a ".." part.
bool LeavesFolder(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::string part;
  for (char c : name + "/") {
    if (c == '/' || c == '\\') {
      if (part == "..") return true;
      part.clear();
    } else {
      part += c;
    }
  }
  return false;
}

// "FILE:<name>" becomes the file's bytes as hex when the step must have stored them: a name inside
// the stream-files folder of a file of at least 100 bytes. Otherwise NULL.
Cell ExpectedAudio(const ConfigServer& s, const std::string& name) {
  if (name.empty() || LeavesFolder(name)) return std::nullopt;
  const std::string path = s.streamFolder() + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) < 100) return std::nullopt;
  return FileHex(path);
}

class ConfigStepsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = &TheBackup().server;
    result_ = &TheBackup().result;
  }

  // Greeting administrators of each handler, by handler id.
  static std::map<std::string, std::set<std::string>> Administrators() {
    std::map<std::string, std::set<std::string>> out;
    const Table t = QuerySqlite(server_->directoryDb(),
                                "SELECT p.TargetHandlerObjectId, p.UserObjectId FROM vw_Policy p JOIN vw_Role r ON "
                                "r.ObjectId = p.RoleObjectId WHERE r.RoleName = 'Greeting Administrator'");
    for (const Row& r : t.rows)
      if (r[0] && r[1]) out[*r[0]].insert(*r[1]);
    return out;
  }

  static void ExpectTable(const ExpectedTable& e) {
    SCOPED_TRACE(e.table);
    Table expected = QuerySqlite(server_->directoryDb(), e.sql);
    Table actual = ExportTable(result_->mdb, e.table);
    ASSERT_EQ(actual.columns.size(), expected.columns.size());
    std::set<size_t> audio;
    for (Row& row : expected.rows) {
      for (size_t c = 0; c < row.size(); ++c) {
        if (row[c] && row[c]->rfind("FILE:", 0) == 0) {
          audio.insert(c);
          row[c] = ExpectedAudio(*server_, row[c]->substr(5));
        }
      }
    }
    for (const char* name : {"Stream", "VoiceName", "Greeting"}) {
      auto it = std::find(actual.columns.begin(), actual.columns.end(), name);
      if (it != actual.columns.end()) audio.insert(static_cast<size_t>(it - actual.columns.begin()));
    }
    if (e.table == "CallHandlers") {
      // Any administrator of the handler stands for the first row of the step's unordered query.
      const auto admins = Administrators();
      const auto col = [&](const char* n) {
        return static_cast<size_t>(std::find(actual.columns.begin(), actual.columns.end(), n) - actual.columns.begin());
      };
      const size_t admin = col("AdministratorObjectID"), id = col("ObjectID");
      for (Row& row : actual.rows) {
        if (!row[admin] || !row[id]) continue;
        auto it = admins.find(*row[id]);
        if (it != admins.end() && it->second.count(*row[admin])) row[admin] = "ADMINOF:" + *row[id];
      }
    }
    for (Row& row : actual.rows) {
      for (size_t c : audio)
        if (c < row.size() && row[c]) row[c] = Lower(*row[c]);
      for (Cell& c : row) c = AsMdbtoolsShows(c);
    }
    for (Row& row : expected.rows)
      for (Cell& c : row) c = AsMdbtoolsShows(c);

    const std::vector<Row> want = Sorted(expected.rows), got = Sorted(actual.rows);
    EXPECT_EQ(got.size(), want.size());
    std::vector<Row> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    for (size_t i = 0; i < std::min<size_t>(missing.size(), 5); ++i) ADD_FAILURE() << "missing " << Show(missing[i]);
    for (size_t i = 0; i < std::min<size_t>(extra.size(), 5); ++i) ADD_FAILURE() << "unexpected " << Show(extra[i]);
  }

  static const ConfigServer* server_;
  static const SilentRunResult* result_;
};

const ConfigServer* ConfigStepsEndToEnd::server_ = nullptr;
const SilentRunResult* ConfigStepsEndToEnd::result_ = nullptr;

TEST_F(ConfigStepsEndToEnd, TablesHoldTheSelectedRowsAndTheLogTellsTheStory) {
  ASSERT_FALSE(result_->mdb.empty());
  // The awkward rows give counted error lines, so the run ends with errors, not cut short.
  EXPECT_EQ(result_->exitCode, kExitCompletedWithErrors) << result_->log.substr(result_->log.size() - 2000);

  for (const ExpectedTable& e : ExpectedConfigurationTables()) ExpectTable(e);

  // One row per greeting, also for a greeting recorded in several languages.
  ASSERT_FALSE(QuerySqlite(server_->directoryDb(),
                           "SELECT CallHandlerObjectId, GreetingType FROM vw_GreetingStreamFile GROUP BY "
                           "CallHandlerObjectId, GreetingType HAVING COUNT(*) > 1")
                   .rows.empty());
  {
    const Table rules = ExportTable(result_->mdb, "MessagingRules");
    const auto col = [&](const char* n) {
      return static_cast<size_t>(std::find(rules.columns.begin(), rules.columns.end(), n) - rules.columns.begin());
    };
    std::set<std::pair<Cell, Cell>> greetings;
    for (const Row& r : rules.rows)
      EXPECT_TRUE(greetings.insert({r.at(col("ParentObjectID")), r.at(col("Alias"))}).second) << Show(r);
  }

  const std::string& log = result_->log;
  const std::string folder = server_->streamFolder();
  // Count lines, whole: six blanks, the count with a blank for its sign, the fixed text; each count
  // that of the rows the step copies.
  const auto count = [&](const std::string& sql) { return QuerySqlite(server_->directoryDb(), sql).rows.size(); };
  const auto expected = [&](const char* table) { return count(ExpectedConfigurationTable(table).sql); };
  for (const auto& [table, text] : std::vector<std::pair<const char*, const char*>>{
           {"MenuEntries", " configured menu entries found in the local database - exporting"},
           {"MessagingRules", " active messaging rule entries found in the local database - exporting"},
           {"ContactRules", " active transfer rule entries found in the local database - exporting"},
           {"ZEM_GreetingStreams", " greeting streams to be exported"}}) {
    const std::string line = "      " + Str(static_cast<int64_t>(expected(table))) + text;
    EXPECT_EQ(CountLines(log, ": " + line + "\r\n"), 1u) << line;
  }
  // Audio that is not there, too short, or named by blanks only.
  EXPECT_TRUE(Contains(
      log, "(error) voice name for interview handler question not found at path=" + folder + "intq_missing.wav"));
  EXPECT_TRUE(Contains(log, "    StreamPath property set to:intq_missing.wav"));
  EXPECT_TRUE(Contains(log, "(error) stream file not found at path=" + folder + "greet_missing.wav"));
  EXPECT_TRUE(Contains(log, "(error) stream file not found at path=" + folder + "\r\n"));
  EXPECT_TRUE(Contains(log, "(error) WAV file referenced in PackWAV file is less than 100 bytes long"));
  EXPECT_TRUE(Contains(log, "(warning) call handler has NULL recipient- display name=Handler Without Recipient"));
  // A name that leads to a file outside the stream-files folder is refused with a warning (one that
  // leads nowhere is not found).
  EXPECT_GE(CountLines(log, " refused, its path leaves the stream files folder - path="), 1u);
  // Each handler: its name, its base data, its voice name or the reason there is none, the end.
  EXPECT_EQ(CountLines(log, "      Exporting Base Handler Data"), CountLines(log, "     Record complete."));
  EXPECT_TRUE(Contains(log, "Recordsets open for call handler export"));
  EXPECT_TRUE(Contains(log, "    Exporting name lookup handler with display name=System Directory Handler"));

  // Our own engine tells a zero-length text from NULL, which mdbtools cannot: a text-or-empty column
  // stores "" for a NULL source, a copied NULL stays NULL.
  {
    auto db = BackupDatabase::Open(result_->mdb);
    auto rules = db->OpenRecordset("RoutingRules");
    int seen = 0;
    for (rules->MoveFirst(); !rules->IsEOF(); rules->MoveNext()) {
      const Var name = rules->Value("DisplayName");
      if (name.IsNull() || name.ToText() != "Attempt Sign In") continue;
      ++seen;
      EXPECT_EQ(rules->Value("ActionObjectID").type(), VT_BSTR);
      EXPECT_EQ(rules->Value("ActionObjectID").ToText(), "");
      EXPECT_TRUE(rules->Value("ActionObjectType").IsNull());
    }
    EXPECT_EQ(seen, 1);
    auto lookups = db->OpenRecordset("NameLookupHandlers");
    seen = 0;
    for (lookups->MoveFirst(); !lookups->IsEOF(); lookups->MoveNext()) {
      const Var name = lookups->Value("DisplayName");
      if (name.IsNull() || name.ToText() != "System Directory Handler") continue;
      ++seen;
      EXPECT_EQ(lookups->Value("SearchScopeObjectID").type(), VT_BSTR);
      EXPECT_TRUE(lookups->Value("NoSelectionObjectID").IsNull());
    }
    EXPECT_EQ(seen, 1);
  }

  // Every failure line of these steps, and the awkward rows that give them: a language id beyond 16
  // bits, and a Null where a handler's or a greeting's line joins a text.
  const std::set<std::string> procedures = {
      "ExportRoutingRules_ZEM",   "ExportSwitchInfo",       "ExportCOS",
      "ExportLocations",          "ExportSchedules",        "ExportInterviewers",
      "ExportNameLookupHandlers", "ExportCallHandlers_ZEM", "ExportMenuEntries",
      "ExportMessagingRules",     "ExportContactRules",     "ExportRestrictionTables",
      "ExportGreetingStreams"};
  std::map<std::string, size_t> failures;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" in procedure ");
    if (at == std::string::npos) continue;
    const size_t name = at + std::string(" in procedure ").size();
    if (!procedures.count(line.substr(name, line.find(' ', name) - name))) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++failures[line.substr(line.find(": ") + 2)];
  }
  const std::string null = "(error) 94 (Invalid use of Null) in procedure ";
  const std::map<std::string, size_t> want = {
      {"(error) 6 (Overflow) in procedure ExportRoutingRules_ZEM of Form frmMain",
       count("SELECT * FROM vw_RoutingRule WHERE LanguageCode NOT BETWEEN -32768 AND 32767")},
      {null + "ExportCallHandlers_ZEM of Form frmMain",
       count(
           "SELECT c.ObjectId FROM vw_CallHandlerPrimary c JOIN vw_Subscriber s ON c.ObjectId = s.CallHandlerObjectId "
           "WHERE c.DisplayName IS NULL UNION ALL SELECT ObjectId FROM vw_CallHandlerNonPrimary WHERE DisplayName IS "
           "NULL")},
      {null + "ExportMessagingRules of Form frmMain",
       count("SELECT * FROM vw_Greeting g JOIN vw_CallHandler h ON g.CallHandlerObjectId = h.ObjectId WHERE "
             "(g.GreetingType IS NULL OR h.DisplayName IS NULL) AND (g.TimeExpires IS NULL OR g.TimeExpires >= "
             "strftime('%Y-%m-%d %H:%M:%f','now','localtime') OR EXISTS (SELECT * FROM vw_GreetingStreamFile s "
             "WHERE s.CallHandlerObjectId = h.ObjectId AND s.GreetingType = g.GreetingType AND s.StreamFile IS NOT "
             "NULL))")},
      {null + "ExportGreetingStreams of Form frmMain",
       count("SELECT * FROM vw_GreetingStreamFile s JOIN vw_CallHandler h ON s.CallHandlerObjectId = h.ObjectId "
             "WHERE s.GreetingType IS NULL OR h.DisplayName IS NULL")},
  };
  for (const auto& [line, n] : want) EXPECT_GT(n, 0u) << "the sample gives no " << line;
  EXPECT_EQ(failures, want);
}

}  // namespace
}  // namespace zy::mainrun::steps::testing
