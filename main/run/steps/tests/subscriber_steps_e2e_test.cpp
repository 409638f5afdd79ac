// The shared silent run against a testbed server of 1,000 users: the tables of the user, list and
// notification steps hold exactly the rows the test selects from the views with its own SQL, read
// back through mdbtools; voice names are the WAV files' bytes; the log's step lines and counts match.
#include <gtest/gtest.h>

#include <regex>

#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/subscriber_steps.h"
#include "main/run/steps/tests/shared_backup.h"
#include "main/run/steps/tests/step_fixture.h"

namespace zy::mainrun {
namespace {

using namespace testing;
using steps::Str;

class SilentRunOfTheSteps : public ::testing::Test {
 protected:
  static inline zy::testbed::ServerSummary server;
  static inline std::string mdb;
  static inline std::vector<std::string> log;  // lines without time stamps
  static inline int exitCode = -1;

  static void SetUpTestSuite() {
    const steps::testing::SharedBackup& b = steps::testing::TheBackup();
    server.layout = b.server.layout();
    mdb = b.result.mdb;
    exitCode = b.result.exitCode;
    log.clear();
    std::istringstream in(b.result.log);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const size_t p = l.find(": ");
      log.push_back(p == std::string::npos ? l : l.substr(p + 2));
    }
  }

  static int64_t Scalar(const std::string& sql) {
    const Table t = QuerySqlite(server.layout.directoryDb.string(), sql);
    return t.rows.empty() || !t.rows[0][0] ? 0 : std::stoll(*t.rows[0][0]);
  }
  static long Count(const std::string& part) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  static long CountExact(const std::string& line) { return std::count(log.begin(), log.end(), line); }
};

TEST_F(SilentRunOfTheSteps, TheRunEnds) {
  EXPECT_TRUE(exitCode == kExitOk || exitCode == kExitCompletedWithErrors) << exitCode;
  ASSERT_FALSE(mdb.empty());
  // Each of these steps ran: its label is logged once and not followed by the run's line for a step
  // missing from the build.
  for (int n : {6, 9, 12, 13, 17, 19, 21}) {
    const std::string label = "[" + std::to_string(n) + " of 22] Export ";
    EXPECT_EQ(Count(label), 1) << n;
    auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(label, 0) == 0; });
    ASSERT_NE(at, log.end()) << n;
    ASSERT_NE(at + 1, log.end()) << n;
    EXPECT_EQ(at[1].find(kStepMissingLine), std::string::npos) << n;
  }
}

TEST_F(SilentRunOfTheSteps, EveryTableHoldsTheRowsOfItsViews) {
  ASSERT_FALSE(mdb.empty());
  for (const Expectation& e : AllExpected(true, true)) {
    const auto expected = AsMdbtoolsShows(QuerySqlite(server.layout.directoryDb.string(), e.sql).rows);
    const auto got = Project(ReadMdbTable(mdb, e.table), e.columns);
    EXPECT_EQ(got.size(), expected.size()) << e.table;
    const std::string diff = Difference(expected, got);
    EXPECT_TRUE(diff.empty()) << e.table << diff;
  }
  EXPECT_GE(Scalar("SELECT count(*) FROM vw_Subscriber"), 1000);
}

TEST_F(SilentRunOfTheSteps, VoiceNamesAreTheFilesBytes) {
  ASSERT_FALSE(mdb.empty());
  std::string folder = server.layout.streamFolder.string();
  if (folder.back() != '/') folder += '/';
  struct Source {
    const char* table;
    const char* sql;
  };
  for (const Source& s : {Source{"Subscribers", "SELECT ObjectId, VoiceName FROM vw_Subscriber"},
                          Source{"PublicDistributionLists", "SELECT ObjectId, VoiceName FROM vw_DistributionList"},
                          Source{"PrivateLists",
                                 "SELECT g.ObjectId, g.VoiceName FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId "
                                 "= g.UserObjectId WHERE g.IsVoiceMailList = 1"}}) {
    std::map<std::string, Cell> stored;
    for (const Row& r : Project(ReadMdbTable(mdb, s.table), {"ObjectID", "VoiceName"})) stored[*r[0]] = r[1];
    long withBytes = 0;
    for (const Row& r : QuerySqlite(server.layout.directoryDb.string(), s.sql).rows) {
      Cell want;
      if (r[1]) {
        std::string name = *r[1];
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        std::error_code ec;
        const fs::path p = fs::path(folder) / name;
        if (!name.empty() && fs::is_regular_file(p, ec) && fs::file_size(p, ec) >= 100) {
          std::ifstream f(p, std::ios::binary);
          const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
          want = Hex(bytes.data(), bytes.size());
        }
      }
      ASSERT_TRUE(stored.count(*r[0])) << s.table << " " << *r[0];
      EXPECT_EQ(stored[*r[0]], want) << s.table << " " << *r[0];
      withBytes += want.has_value();
    }
    EXPECT_GT(withBytes, 0) << s.table;
  }
}

TEST_F(SilentRunOfTheSteps, TheLogsStepLinesAndCounts) {
  const int64_t users = Scalar("SELECT count(*) FROM vw_Subscriber");
  // Step 12's name lines, between its label and the next step's (the call handler steps log lines
  // of the same form).
  auto from = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("[12 of 22] ", 0) == 0; });
  auto to = std::find_if(from, log.end(), [](const std::string& l) { return l.rfind("[13 of 22] ", 0) == 0; });
  EXPECT_EQ(std::count_if(from, to, [](const std::string& l) { return l.find("   Text Name=") != std::string::npos; }),
            users - Scalar("SELECT count(*) FROM vw_Subscriber WHERE Alias IS NULL"));
  EXPECT_EQ(CountExact("      User Complete."), users);  // its own line ends in CR LF: an empty line follows
  const int64_t devices = Scalar(
      "SELECT count(*) FROM vw_NotificationDevice WHERE Active = 1 OR PhoneNumber IS NOT NULL OR SmtpAddress IS NOT NULL");
  EXPECT_EQ(CountExact("      " + Str(devices) + " active notification devices found - exporting"), 1);
  EXPECT_EQ(CountExact("      " + Str(Scalar("SELECT count(*) FROM vw_NotificationMWI")) +
                       " MWI device records found in local database.  Exporting."),
            1);
  EXPECT_EQ(CountExact("      " +
                       Str(Scalar("SELECT count(*) FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = "
                                  "g.UserObjectId WHERE g.IsVoiceMailList = 1")) +
                       " private lists found in local database.  Exporting"),
            1);
  EXPECT_EQ(Count("   Getting membership information for "),
            Scalar("SELECT count(*) FROM vw_DistributionList WHERE DisplayName IS NOT NULL"));
  // The credential problems of the awkward users.
  EXPECT_EQ(CountExact("(error) could not find VM credential row for this subscriber - continuing with export but "
                       "this is a problem that should be investigated."),
            Scalar("SELECT count(*) FROM vw_Subscriber s WHERE (SELECT count(*) FROM vw_Credential c WHERE "
                   "c.UserObjectId = s.ObjectId AND c.CredentialType = 4) <> 1"));
  // A guarded failure of these steps is a line naming its procedure; the only ones are the Nulls
  // of the testbed's all-Null rows where a text is joined or a number read.
  for (const char* p : {"ExportPublicDLs", "ExportAlternateExtensions", "ExportSubscribers_ZEM",
                        "ExportNotificationDevices", "ExportMWIDevices", "ExportPrivateDLs",
                        "FetchPrivateListMemberInfo", "ExportPublicDLMembership_ZEM"})
    for (const auto& l : log) {
      if (l.find(std::string(" in procedure ") + p + " of ") != std::string::npos) {
        EXPECT_NE(l.find(" (Invalid use of Null) "), std::string::npos) << l;
      }
    }
}

}  // namespace
}  // namespace zy::mainrun
