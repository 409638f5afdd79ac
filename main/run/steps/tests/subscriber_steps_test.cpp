// The user, list and notification steps against a small testbed server, called as the run calls
// them: every table holds the rows the test selects from the views itself, and the log lines,
// counts and awkward rows come out as the steps promise.
#include <gtest/gtest.h>

#include "main/run/settings.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/subscriber_steps.h"
#include "main/run/steps/tests/step_fixture.h"

namespace zy::mainrun {
namespace {

using namespace testing;
using steps::Str;

// Sets up a server and a backup before each test and leaves the steps to the test body. A test can
// therefore change source rows or the form's options first, call just the steps it is about, and
// then work out what to expect from the same changed source.
class SubscriberSteps : public StepsOnTestbed {
 protected:
  void SetUp() override {
    MakeServer(40);
    OpenBackup();
  }
  // Runs the steps one after another into the same backup. ExportPublicDLMembership_ZEM comes
  // after ExportPublicDLs, an order that the other tests calling both keep as well.
  void RunAll() {
    ExportPublicDLs(*form);
    ExportAlternateExtensions(*form);
    ExportSubscribers_ZEM(*form);
    ExportNotificationDevices(*form);
    ExportMWIDevices(*form);
    ExportPrivateDLs(*form);
    modPublicDLs::ExportPublicDLMembership_ZEM(*form);
  }
};

TEST_F(SubscriberSteps, EveryTableHoldsTheRowsOfItsViews) {
  // With this option off the step skips the public lists' voice names, and the comparison for
  // PublicDistributionLists below would meet Nulls where it wants the bytes of the files.
  form->options.chkIncludeDLVoiceName = kChecked;
  RunAll();
  for (const Expectation& e : AllExpected(true, true)) ExpectMatches(e);
  ExpectVoiceNames("Subscribers", "ObjectID", "SELECT ObjectId, VoiceName FROM vw_Subscriber");
  ExpectVoiceNames("PublicDistributionLists", "ObjectID", "SELECT ObjectId, VoiceName FROM vw_DistributionList");
  // The join and the flag narrow the source to the lists that ExportPrivateDLs takes: voice mail
  // lists whose owner is still a user. Other personal groups have no row in PrivateLists to
  // compare with.
  ExpectVoiceNames("PrivateLists", "ObjectID",
                   "SELECT g.ObjectId, g.VoiceName FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = "
                   "g.UserObjectId WHERE g.IsVoiceMailList = 1");
  // Null stays Null; a column read as text-or-empty holds a zero-length text (our own reader tells
  // the two apart, mdbtools does not).
  const std::string nullUser = *QuerySqlite(DirectoryDb().string(),
                                            "SELECT ObjectId FROM vw_Subscriber WHERE Alias IS NULL AND "
                                            "SmtpAddress IS NULL LIMIT 1").rows.at(0)[0];
  // One user shows the different ways a missing value is stored: SMTPAddress becomes a zero-length
  // text, FirstName and AddressAfterRecord stay Null, and DisplayName becomes the text {Empty}.
  EXPECT_EQ(BackupValue("Subscribers", "ObjectID", nullUser, "SMTPAddress"), jet::Value(std::u16string()));
  EXPECT_TRUE(jet::IsNull(BackupValue("Subscribers", "ObjectID", nullUser, "FirstName")));
  EXPECT_TRUE(jet::IsNull(BackupValue("Subscribers", "ObjectID", nullUser, "AddressAfterRecord")));
  EXPECT_EQ(BackupValue("Subscribers", "ObjectID", nullUser, "DisplayName"), jet::Value(std::u16string(u"{Empty}")));
  const std::string emptyExit = *QuerySqlite(DirectoryDb().string(),
                                             "SELECT ObjectId FROM vw_Subscriber WHERE Exit_TargetConversation = '' "
                                             "LIMIT 1").rows.at(0)[0];
  // The opposite case: a text that is empty in the source, not Null, must arrive as an empty text
  // and not turn into Null.
  EXPECT_EQ(BackupValue("Subscribers", "ObjectID", emptyExit, "ExitConversation"), jet::Value(std::u16string()));

  // The only failures are the Nulls the testbed's all-Null rows put where a text is joined or a
  // number read: every column the steps write exists and takes its value.
  for (const auto& t : Texts()) {
    // The words select the guarded failures, which name their procedure. Other error lines, such
    // as the one for a voice name file that is not found, do not carry them and are not judged
    // here.
    if (t.find(" in procedure ") != std::string::npos) {
      EXPECT_NE(t.find(" (Invalid use of Null) "), std::string::npos) << t;
    }
  }
}

TEST_F(SubscriberSteps, UsersLogTheirLinesAndTheirProblems) {
  ExportSubscribers_ZEM(*form);
  const int64_t users = Scalar("SELECT count(*) FROM vw_Subscriber");
  // A Null alias cannot be joined into the name line: its failure line stands in its place.
  const int64_t nullAlias = Scalar("SELECT count(*) FROM vw_Subscriber WHERE Alias IS NULL");
  EXPECT_EQ(Count("   Text Name="), users - nullAlias);
  EXPECT_EQ(CountExact("      Exporting Base User Data"), users);
  // The line carries its own CR LF, and an exact match has to include it. In the written log the
  // same line shows up as the text followed by an empty line.
  EXPECT_EQ(CountExact("      User Complete.\r\n"), users);
  // Both conditions are needed: a Null display name is shown as {Empty} and the line is still
  // written, while a Null alias costs the user the whole line.
  EXPECT_EQ(Count("Text Name={Empty}, Alias="),
            Scalar("SELECT count(*) FROM vw_Subscriber WHERE DisplayName IS NULL AND Alias IS NOT NULL"));

  // The comparison with 1 takes in users without a type 4 credential row as well as users with
  // several; the step reports both with the same error line.
  const int64_t noSingleRow = Scalar(
      "SELECT count(*) FROM vw_Subscriber s WHERE (SELECT count(*) FROM vw_Credential c WHERE c.UserObjectId = "
      "s.ObjectId AND c.CredentialType = 4) <> 1");
  // Makes sure the testbed has such users, as the equality that follows would also hold as 0 = 0.
  // The other checks for more than zero in this test do the same for their counts.
  EXPECT_GT(noSingleRow, 0);
  EXPECT_EQ(CountExact("(error) could not find VM credential row for this subscriber - continuing with export but "
                       "this is a problem that should be investigated."),
            noSingleRow);
  // The remaining users, those with exactly one type 4 row. The inner count is needed because the
  // join alone would return a user with two such rows twice, and that user belongs to noSingleRow.
  const std::string one = "FROM vw_Subscriber s JOIN vw_Credential c ON c.UserObjectId = s.ObjectId AND "
                          "c.CredentialType = 4 WHERE (SELECT count(*) FROM vw_Credential d WHERE d.UserObjectId = "
                          "s.ObjectId AND d.CredentialType = 4) = 1";
  const int64_t nullHash = Scalar("SELECT count(*) " + one + " AND c.Credentials IS NULL");
  // In SQL the length of a Null is Null and its comparison with 20 is not true, so a Null hash is
  // counted in nullHash and not here again. Twenty bytes written as two hex digits each give the
  // 40 characters named in the warning.
  const int64_t shortHash = Scalar("SELECT count(*) " + one + " AND length(c.Credentials) <> 20");
  EXPECT_GT(nullHash, 0);
  EXPECT_GT(shortHash, 0);
  EXPECT_EQ(CountExact("(warning) TUI PW credentials property is NULL for this subscriber"), nullHash);
  EXPECT_EQ(CountExact("(warning) DTMF password for this subscriber did not hash to 40 characters - skipping PW for "
                       "this user."),
            shortHash);

  // Voice names: none recorded, recorded and found, missing, too small.
  EXPECT_EQ(CountExact("      No voice name recorded for this subscriber"),
            Scalar("SELECT count(*) FROM vw_Subscriber WHERE VoiceName IS NULL"));
  EXPECT_GT(Count("(error) voice name for subscriber not found at path=" + StreamFolder()), 0);
  // A missing file gives two lines, the error with the joined path and then the property as it was
  // set, so the two counts have to agree.
  EXPECT_EQ(Count("(error) voice name for subscriber not found at path="), Count("    StreamPath property set to:"));
  const long tiny = Count("(error) WAV file referenced in PackWAV file is less than 100 bytes long");
  EXPECT_GT(tiny, 0);
  // A recorded voice name ends in one of four ways: stored, not found, too small or refused. The
  // stored ones are what is left after the others are taken off; 30 names with 2 not found, 1 too
  // small and none refused would leave 27.
  EXPECT_EQ(Count("      voice name exported to blob:" + StreamFolder()),
            Scalar("SELECT count(*) FROM vw_Subscriber WHERE VoiceName IS NOT NULL") -
                Count("(error) voice name for subscriber not found at path=") - tiny -
                Count("(warning) voice name for subscriber refused, its path leaves the stream files folder"));

  // Every error and warning line was counted.
  EXPECT_EQ(form->log.lErrorCount, Count("(error)"));
  // The totals are compared with the marks in the text, so a new step line that carries (warning)
  // or (error) without being counted, or is counted without its mark, makes this test fail.
  EXPECT_EQ(form->log.lWarningCount, Count("(warning)"));
  ExpectMatches(SubscribersExpected());
}

TEST_F(SubscriberSteps, WithVoiceNamesOffNoneIsStored) {
  // Grayed counts as off in the same way as unchecked.
  for (int state : {kUnchecked, kGrayed}) {
    // The lines of the first state have to go before the second pass, which would otherwise find
    // two skip lines for each user and fail the exact count.
    obs.lines.clear();
    form->options.chkIncludeSubscriberVoiceNames = state;
    OpenBackup();
    ExportSubscribers_ZEM(*form);
    EXPECT_EQ(CountExact("      Skipping voice name"), Scalar("SELECT count(*) FROM vw_Subscriber"));
    EXPECT_EQ(Count("voice name exported to blob:"), 0);
    for (const Row& r : Project(Backup("Subscribers"), {"VoiceName"})) EXPECT_FALSE(r[0]);
  }
}

// A failure of any user is logged and counted, not only one of the first user.
TEST_F(SubscriberSteps, AFailureOfALaterUserIsLoggedAndCounted) {
  // The new alias has 102 characters: 22 of fixed text and 80 hex digits from 40 random bytes.
  // OFFSET 5 picks the sixth row of the view, so that the failure does not fall on the first one.
  ExecDirectory(DirectoryDb(),
                "UPDATE tbl_User SET Alias = 'a-much-too-long-alias-' || hex(randomblob(40)) WHERE ObjectId = "
                "(SELECT ObjectId FROM vw_Subscriber LIMIT 1 OFFSET 5)");
  ExportSubscribers_ZEM(*form);
  // Counts the step's own failure lines but leaves out those about Nulls, which the testbed's
  // all-Null rows cause anyway. What remains is the failure of the one alias that was made too
  // long.
  long tooLong = 0;
  for (const auto& t : Texts())
    tooLong += t.rfind("(error) ", 0) == 0 && t.find(") in procedure ExportSubscribers_ZEM of Form frmMain") != std::string::npos &&
               t.find("(Invalid use of Null)") == std::string::npos;
  EXPECT_EQ(tooLong, 1);
  EXPECT_EQ(Count("(error) "), form->log.lErrorCount);
  // The row is still stored, without the alias.
  const auto rows = Project(Backup("Subscribers"), {"Alias"});
  EXPECT_EQ(static_cast<int64_t>(rows.size()), Scalar("SELECT count(*) FROM vw_Subscriber"));
  // One Null comes from the alias that could not be stored, the others were Null in the source
  // already. The update does not disturb the source count, because the overlong alias is still a
  // text there; with one Null alias in the source, two are expected.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), Row{std::nullopt}), 1 + Scalar("SELECT count(*) FROM vw_Subscriber WHERE Alias IS NULL"));
}

// A number that is not a whole 16-bit number is stored as Null with its counted failure line, never
// as 0 or as another number; the text 'NaN' in a bit column is a failure, not True.
TEST_F(SubscriberSteps, NumbersThatAreNotWholeSixteenBitNumbersAreStoredAsNull) {
  // The values are pasted into the UPDATE as SQL literals, so those with inner quotes become
  // texts. 32768 is one above the largest signed 16-bit number, 32767; 9223372036854775808.0 is 2
  // to the power of 63, one above the largest signed 64-bit number; 1.5 has a fraction; the empty
  // text and 12abc are not whole numbers as texts.
  const struct {
    const char* column;  // of tbl_User
    const char* value;
    const char* backupColumn;
  } cases[] = {
      {"FirstDigitTimeout", "32768", "FirstDigitTimeout"},
      {"FirstDigitTimeout", "9223372036854775808.0", "FirstDigitTimeout"},
      {"InterdigitDelay", "1.5", "InterDigitDelay"},
      {"RepeatMenu", "''", "RepeatMenu"},
      {"RepeatMenu", "'12abc'", "RepeatMenu"},
      {"GreetByName", "'NaN'", "GreetByName"},
  };
  std::vector<std::string> users;
  for (size_t k = 0; k < std::size(cases); ++k) {
    // Each case gets a user of its own, so that a Null found later belongs to one case only. The
    // fixed order makes OFFSET k step through different users although rows are updated between
    // the queries.
    users.push_back(*QuerySqlite(DirectoryDb().string(), "SELECT ObjectId FROM vw_Subscriber WHERE ObjectId IS NOT NULL "
                                                         "ORDER BY ObjectId LIMIT 1 OFFSET " + std::to_string(k))
                         .rows.at(0)[0]);
    ExecDirectory(DirectoryDb(), std::string("UPDATE tbl_User SET ") + cases[k].column + " = " + cases[k].value +
                                     " WHERE ObjectId = '" + users.back() + "'");
  }
  // Remembers the count so that only errors added by this step are measured.
  const int32_t before = form->log.lErrorCount;
  ExportSubscribers_ZEM(*form);
  // Five of the six cases are number columns and fail in iAvoidNull. The sixth, the bit column
  // GreetByName, does not add a line naming that procedure but is part of the six errors checked
  // next. That check is a lower bound because the testbed's users bring errors of their own.
  EXPECT_EQ(Count(") in procedure iAvoidNull of Module Module1"), 5);
  EXPECT_GE(form->log.lErrorCount - before, 6);
  for (size_t k = 0; k < std::size(cases); ++k)
    EXPECT_TRUE(jet::IsNull(BackupValue("Subscribers", "ObjectID", users[k], cases[k].backupColumn)))
        << cases[k].column << " " << cases[k].value;
}

// A voice name that climbs out of the stream-files folder is refused with a warning; the row stays.
TEST_F(SubscriberSteps, AVoiceNameOutsideTheStreamFolderIsRefused) {
  // The target is under the fixture's root, not in the stream folder. The run of parent steps
  // climbs towards the file system's root, where further ones change nothing, and substr(1) drops
  // the leading slash so that the rest of the path can follow: /tmp/x is appended as tmp/x.
  const std::string target = (fs::path(fx.root()) / "registry.db").string();
  ExecDirectory(DirectoryDb(), "UPDATE tbl_User SET VoiceName = '../../../../../../../../../" + target.substr(1) +
                                   "' WHERE ObjectId = (SELECT ObjectId FROM vw_Subscriber WHERE VoiceName IS NOT "
                                   "NULL LIMIT 1 OFFSET 2)");
  ExportSubscribers_ZEM(*form);
  EXPECT_EQ(Count("(warning) voice name for subscriber refused, its path leaves the stream files folder - path="), 1);
  ExpectMatches(SubscribersExpected());
  ExpectVoiceNames("Subscribers", "ObjectID", "SELECT ObjectId, VoiceName FROM vw_Subscriber");
}

TEST_F(SubscriberSteps, NoUserEndsTheProgram) {
  // Without the mailbox flag no user is left for the step to export, although the rows of tbl_User
  // are still there.
  ExecDirectory(DirectoryDb(), "UPDATE tbl_User SET HasMailbox = 0");
  form->bSilentMode = true;
  // The end of the program reaches the test as a ProgramEnd exception that carries the exit code.
  // If the step returned normally, FAIL would report it and leave the test at once.
  try {
    ExportSubscribers_ZEM(*form);
    FAIL() << "the program should have ended";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, kExitEndedByStep);
  }
  EXPECT_TRUE(obs.messages.empty());  // a silent run shows no message box
  EXPECT_EQ(Count(kNoSubscribers), 1);  // and leaves the reason in its log
}

// Ids that would break a pasted query (a quote in them): the member query and the alias lookup
// bind them, so the list's members are found and the unknown user is reported as unknown.
TEST_F(SubscriberSteps, ValuesAreBoundNotPastedIntoQueries) {
  // The order of the statements matters. The temporary table keeps the list's old id, which both
  // the members and the list are then found by, and it lasts only as long as its connection, so
  // everything goes in one call. The chosen list has at least two user members, so one can be made
  // unknown while another stays. A doubled quote in SQL stands for one, so the stored id is
  // {O'BRIEN}.
  ExecDirectory(DirectoryDb(),
                "CREATE TEMP TABLE pick AS SELECT g.ObjectId AS id FROM vw_PersonalGroup g JOIN vw_User u ON "
                "u.ObjectId = g.UserObjectId WHERE g.IsVoiceMailList = 1 AND (SELECT count(*) FROM "
                "vw_PersonalGroupMember m WHERE m.PersonalGroupObjectId = g.ObjectId AND m.MemberUserObjectId IS NOT "
                "NULL) >= 2 LIMIT 1;"
                "UPDATE tbl_PersonalGroupMember SET PersonalGroupObjectId = '{O''BRIEN}' WHERE PersonalGroupObjectId = "
                "(SELECT id FROM pick);"
                "UPDATE tbl_PersonalGroup SET ObjectId = '{O''BRIEN}' WHERE ObjectId = (SELECT id FROM pick);"
                "UPDATE tbl_PersonalGroupMember SET MemberUserObjectId = '{X''Y}' WHERE ObjectId = (SELECT ObjectId "
                "FROM tbl_PersonalGroupMember WHERE PersonalGroupObjectId = '{O''BRIEN}' AND MemberUserObjectId IS "
                "NOT NULL LIMIT 1)");
  // Confirms that the setup found a list and moved its members. If no list had qualified, the
  // updates would have changed nothing and the checks below would say nothing about quotes.
  ASSERT_GE(Scalar("SELECT count(*) FROM vw_PersonalGroupMember WHERE PersonalGroupObjectId = '{O''BRIEN}'"), 2);
  ExportPrivateDLs(*form);
  // A quote that ended a query's text early would make the query fail and leave a line naming the
  // procedure.
  EXPECT_EQ(Count(" in procedure "), 0);
  EXPECT_EQ(CountExact("(error) no system contact found for user member entry - MemberUserObjectID={X'Y}"), 1);
  ExpectMatches(PrivateListsExpected());
  ExpectMatches(PrivateListMembersExpected());
}

// The first added list gets three members that are lists themselves, with a Null user id; the
// number joined to their aliases gives sublist1 to sublist3. The second list gets none. Together
// they cover a membership made up of skipped entries and an empty one.
TEST_F(SubscriberSteps, PublicListsAndTheirMembers) {
  // A list whose members are all non-users, and one without members.
  ExecDirectory(DirectoryDb(),
                "INSERT INTO tbl_DistributionList (ObjectId, Alias, DisplayName, DtmfAccessId, IsPublic) VALUES "
                "('{00000000-0000-4000-8000-0000000000A1}', 'nonusers', 'Lists Only', '7001', 1), "
                "('{00000000-0000-4000-8000-0000000000A2}', 'empty.list', 'Nobody', '7002', 1);"
                "INSERT INTO tbl_DistributionListMember (ObjectId, DistributionListObjectId, "
                "MemberDistributionListObjectId, MemberUserObjectId, Alias) SELECT "
                "'{00000000-0000-4000-8000-0000000000B' || n || '}', '{00000000-0000-4000-8000-0000000000A1}', "
                "(SELECT ObjectId FROM tbl_DistributionList LIMIT 1), NULL, 'sublist' || n FROM "
                "(SELECT 1 AS n UNION SELECT 2 UNION SELECT 3)");
  form->options.chkIncludeDLVoiceName = kUnchecked;
  ExportPublicDLs(*form);
  const int64_t lists = Scalar("SELECT count(*) FROM vw_DistributionList");
  EXPECT_EQ(CountExact("          Skipping voice name"), lists);
  modPublicDLs::ExportPublicDLMembership_ZEM(*form);
  const auto texts = Texts();
  auto at = std::find(texts.begin(), texts.end(), "   Getting membership information for Lists Only");
  ASSERT_NE(at, texts.end());
  // The four entries after the heading are read by index below, so they have to exist.
  ASSERT_LT(at + 4, texts.end());
  // The number counts all members found, before the ones that are not users are skipped, so it is
  // 3 although each of the three gets a skip line.
  EXPECT_EQ(at[1], "     3 members found");
  EXPECT_EQ(at[2], "        Skipping dl member=sublist1");
  EXPECT_EQ(at[3], "        Skipping dl member=sublist2");
  EXPECT_EQ(at[4], "        Skipping dl member=sublist3");
  at = std::find(texts.begin(), texts.end(), "   Getting membership information for Nobody");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(at[1], "    No members found");
  // A list without a display name gets its failure line in place of this one.
  EXPECT_EQ(Count("   Getting membership information for "),
            Scalar("SELECT count(*) FROM vw_DistributionList WHERE DisplayName IS NOT NULL"));
  ExpectMatches(PublicListsExpected());
  ExpectMatches(PublicListMembersExpected());
  for (const Row& r : Project(Backup("PublicDistributionLists"), {"VoiceName"})) EXPECT_FALSE(r[0]);
}

// The lines of one list, whole and in order, for each way a voice name can go: a file that is
// stored, none recorded, one missing, one too short, one named with blanks around it.
TEST_F(SubscriberSteps, PerListLinesOfThePublicAndPrivateListSteps) {
  const std::string folder = StreamFolder();
  const std::string tooShort =
      "(error) WAV file referenced in PackWAV file is less than 100 bytes long which cannot be a valid message.  "
      "Skipping pack.";
  // Reads one value for an expected line. A query with no row or a Null gives a question mark,
  // which shows up in the failed comparison instead of breaking the test on a missing row.
  auto text = [&](const std::string& sql) {
    const Table t = QuerySqlite(DirectoryDb().string(), sql);
    return t.rows.empty() || !t.rows[0][0] ? std::string("?") : *t.rows[0][0];
  };
  struct Case {
    std::string name;                // the list's DisplayName, for the trace
    std::vector<std::string> lines;  // from the list's first line on
    bool last;                       // the list's last line: a list's first line or the end follows
  };
  // The lines that begin a list, so that nothing may stand between one list's last line and them.
  auto beginsAList = [](const std::string& l) {
    // A public list's line has four blanks and then its name, while the detail lines about voice
    // names are indented further; the fifth character tells them apart. The other forms are a
    // private list's heading, the warning that replaces it when the display name is Null, and the
    // failure line that replaces a public list's name.
    return (l.rfind("    ", 0) == 0 && l[4] != ' ') || l.rfind("        Privatelist name=", 0) == 0 ||
           l == "(warning) private list has NULL display name" ||
           l.find(" in procedure ExportPublicDLs ") != std::string::npos;
  };
  // Finds each case by its first line and compares the whole run of lines from there, so a
  // missing, extra or reordered line fails. An ASSERT inside a lambda leaves only the lambda: the
  // later cases are skipped, but the test body goes on.
  auto expectLines = [&](const std::vector<Case>& cases) {
    const std::vector<std::string> texts = Texts();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto at = std::find(texts.begin(), texts.end(), c.lines[0]);
      ASSERT_NE(at, texts.end());
      // Has to come before the slice is taken, since stepping past the end of the texts would be
      // undefined.
      ASSERT_LE(c.lines.size(), static_cast<size_t>(texts.end() - at));
      EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(c.lines.size())), c.lines);
      const auto next = at + static_cast<long>(c.lines.size());
      // The end of the texts is as good an end for a list as the start of another one.
      if (c.last && next != texts.end()) {
        EXPECT_TRUE(beginsAList(*next)) << *next;
      }
    }
  };

  // Step 6, with the lists' voice names on.
  form->options.chkIncludeDLVoiceName = kChecked;
  ExportPublicDLs(*form);
  const std::string recordedList = "All Voice Mail Users";
  // Any list with a name but no recording will do; the name is needed because the case is found by
  // it.
  const std::string silentList = text(
      "SELECT DisplayName FROM vw_DistributionList WHERE VoiceName IS NULL AND DisplayName "
      "IS NOT NULL LIMIT 1");
  expectLines({
      {recordedList,
       {"    " + recordedList,
        "         voice name exported to blob:" + folder +
            text("SELECT VoiceName FROM vw_DistributionList WHERE DisplayName = '" + recordedList + "'")},
       true},
      {silentList, {"    " + silentList, "         No voice name recorded for this distribution list"}, true},
      {"missing",
       {"    Missing Voice Name List",
        "(error) voice name for distribution list not found at path=" + folder + "dlname_missing.wav",
        "    StreamPath property set to:dlname_missing.wav"},
       true},
      {"tiny", {"    Tiny Voice Name List", tooShort}, true},
      {"padded",
       {"    Padded Voice Name List", "         voice name exported to blob:" + folder + "dlname_padded.wav"},
       true},
  });

  // Step 19.
  obs.lines.clear();
  // The public lists' lines were cleared before this, so the search for a first line sees only
  // what this step writes.
  ExportPrivateDLs(*form);
  const std::string owner =
      "SELECT u.Alias FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE g.DisplayName = ";
  auto header = [&](const std::string& list) {
    return "        Privatelist name=" + list + ", owner alias=" + text(owner + "'" + list + "'");
  };
  // A count returns a row even when nothing matches, so std::stoll below gets a number and not the
  // question mark.
  const std::string members =
      "SELECT count(*) FROM vw_PersonalGroupMember m JOIN vw_PersonalGroup g ON g.ObjectId = "
      "m.PersonalGroupObjectId WHERE g.DisplayName = ";
  const std::string noMembers = "          No members found in this private list";
  // This list has no display name to be looked up by, so it is found through its alias.
  const std::string unnamed = "(SELECT ObjectId FROM vw_PersonalGroup WHERE Alias = 'unnamed.list')";
  // The two Team cases are not marked as last, so lines about their members may follow. The
  // unnamed list is given to its end: its three members leave only two lines, as the user who
  // exists is stored without one. Its count is written out with ten blanks, which equals the nine
  // blanks plus the blank that Str puts before a positive number.
  expectLines({
      {"Team 0",
       {header("Team 0"),
        "          voice name exported to blob:" + folder +
            text("SELECT VoiceName FROM vw_PersonalGroup WHERE DisplayName = 'Team 0'"),
        "         " + Str(std::stoll(text(members + "'Team 0'"))) + " members found in this private list.  Exporting."},
       false},
      {"Team 2",
       {header("Team 2"), "          No voice name recorded for this private list",
        "         " + Str(std::stoll(text(members + "'Team 2'"))) + " members found in this private list.  Exporting."},
       false},
      // Its members: a user that no longer exists, a personal group, a user.
      {"unnamed",
       {"(warning) private list has NULL display name", "          No voice name recorded for this private list",
        "          3 members found in this private list.  Exporting.",
        "(error) no system contact found for user member entry - MemberUserObjectID=" +
            text("SELECT MemberUserObjectId FROM vw_PersonalGroupMember WHERE PersonalGroupObjectId = " + unnamed +
                 " AND MemberUserObjectId NOT IN (SELECT ObjectId FROM vw_User)"),
        "          Skipping private list member with MemberPersonalGroupObjectID=" +
            text("SELECT MemberPersonalGroupObjectId FROM vw_PersonalGroupMember WHERE PersonalGroupObjectId = " +
                 unnamed + " AND MemberPersonalGroupObjectId IS NOT NULL") +
            ": only users and public lists are backed up as members"},
       true},
      {"missing",
       {header("Missing Voice Name"),
        "(error) voice name for private list not found at path=" + folder + "plist_missing.wav", noMembers},
       true},
      {"tiny", {header("Tiny Voice Name"), tooShort, noMembers}, true},
      {"padded",
       {header("Padded Voice Name"), "          voice name exported to blob:" + folder + "plist_padded.wav", noMembers},
       true},
  });
  // The lists themselves are stored, the voice name only from a whole file.
  ExpectMatches(PrivateListsExpected());
  ExpectVoiceNames("PrivateLists", "ObjectID",
                   "SELECT g.ObjectId, g.VoiceName FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = "
                   "g.UserObjectId WHERE g.IsVoiceMailList = 1");
}

TEST_F(SubscriberSteps, NoPublicListsIsANoteAndNoMembership) {
  ExecDirectory(DirectoryDb(), "DELETE FROM tbl_DistributionList");
  form->bSilentMode = true;
  ExportPublicDLs(*form);
  modPublicDLs::ExportPublicDLMembership_ZEM(*form);
  // The one line comes from ExportPublicDLs; in a silent run the membership step adds neither a
  // line nor a message box.
  EXPECT_EQ(Texts(), std::vector<std::string>{"No public distribution lists found referenced by call handlers in the system"});
  EXPECT_TRUE(obs.messages.empty());
  // The same empty state is tried again with messages allowed, and now the membership step tells
  // the user. Neither way counts as an error.
  form->bSilentMode = false;
  modPublicDLs::ExportPublicDLMembership_ZEM(*form);
  EXPECT_EQ(obs.messages, std::vector<std::string>{kNoPublicDLsBackedUp});
  EXPECT_EQ(form->log.lErrorCount, 0);
}

TEST_F(SubscriberSteps, PrivateListMembersOfEveryKind) {
  ExportPrivateDLs(*form);
  const int64_t lists = Scalar("SELECT count(*) FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = "
                               "g.UserObjectId WHERE g.IsVoiceMailList = 1");
  ASSERT_GT(lists, 0);
  EXPECT_EQ(CountExact("      " + Str(lists) + " private lists found in local database.  Exporting"), 1);
  // Members that are neither users nor public lists are named, not dropped without a word.
  const int64_t skipped = Scalar(
      "SELECT count(*) FROM vw_PersonalGroupMember m JOIN vw_PersonalGroup g ON g.ObjectId = "
      "m.PersonalGroupObjectId JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE g.IsVoiceMailList = 1 AND "
      "m.MemberUserObjectId IS NULL AND m.MemberDistributionListObjectId IS NULL");
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(Count("          Skipping private list member "), skipped);
  // User members whose id matches no user. In SQL, NOT IN is true for no row once the inner list
  // contains a Null, so this count relies on vw_User having no Null ObjectId; the check for more
  // than zero would show it.
  const int64_t dangling = Scalar(
      "SELECT count(*) FROM vw_PersonalGroupMember m JOIN vw_PersonalGroup g ON g.ObjectId = "
      "m.PersonalGroupObjectId JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE g.IsVoiceMailList = 1 AND "
      "m.MemberUserObjectId IS NOT NULL AND m.MemberUserObjectId NOT IN (SELECT ObjectId FROM vw_User)");
  EXPECT_GT(dangling, 0);
  EXPECT_EQ(Count("(error) no system contact found for user member entry - MemberUserObjectID="), dangling);
  // At least one such list has to exist, or the equality below could hold with zero on both sides.
  EXPECT_GE(CountExact("(warning) private list has NULL display name"), 1);
  EXPECT_EQ(CountExact("(warning) private list has NULL display name"),
            Scalar("SELECT count(*) FROM vw_PersonalGroup g JOIN vw_User u ON u.ObjectId = g.UserObjectId WHERE "
                   "g.IsVoiceMailList = 1 AND g.DisplayName IS NULL"));
  ExpectMatches(PrivateListsExpected());
  ExpectMatches(PrivateListMembersExpected());
}

TEST_F(SubscriberSteps, EmptySourcesGiveTheirNotes) {
  ExecDirectory(DirectoryDb(),
                "DELETE FROM tbl_NotificationDevice; DELETE FROM tbl_NotificationMWI; DELETE FROM tbl_DtmfAccessId; "
                "DELETE FROM tbl_PhoneNumber; DELETE FROM tbl_PersonalGroup;");
  ExportAlternateExtensions(*form);
  ExportNotificationDevices(*form);
  ExportMWIDevices(*form);
  ExportPrivateDLs(*form);
  // Four steps give five lines because the alternate extensions step writes one note for the
  // administrators' extensions and another for the users' own.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "No admin added alternate extensions found in the local system",
                         "No user added alternate extensions found in the local system",
                         "      No active notification devices or devices with phone numbers or email addresses "
                         "configured for them found",
                         "(error) no MWI devices found in local database.",
                         "      No private lists found in the local database",
                     }));
  // Of the five lines only the one about MWI devices is an error; the other empty sources are
  // plain notes.
  EXPECT_EQ(form->log.lErrorCount, 1);
  for (const char* t : {"DTMFAccessID", "ZEM_PhoneNumber", "NotificationDevices", "ZEM_NotifierRules", "MWIDevices",
                        "PrivateLists"})
    EXPECT_TRUE(Backup(t).rows.empty()) << t;
}

TEST_F(SubscriberSteps, NotificationSectionsLogTheirCounts) {
  ExportNotificationDevices(*form);
  // The line speaks of active devices, but the condition also takes inactive ones that have a
  // phone number or a mail address, and they are part of the number shown.
  const int64_t devices = Scalar(
      "SELECT count(*) FROM vw_NotificationDevice WHERE Active = 1 OR PhoneNumber IS NOT NULL OR SmtpAddress IS NOT NULL");
  const auto texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "      " + Str(devices) + " active notification devices found - exporting");
  EXPECT_EQ(Count("        Device="), devices);  // a device without a name too, its name shown empty
  for (const char* section : {"NotificationDeviceConversation", "NotificationDevicePager", "NotificationDeviceSMS",
                              "NotificationDeviceSMTP", "NotificationRule"})
    EXPECT_EQ(CountExact(std::string("      Exporting data from ") + section), 1) << section;
  // The number is the row count of the same query that ExpectMatches uses below, so the logged
  // count and the stored rows are held to one condition.
  const int64_t rules = QuerySqlite(DirectoryDb().string(), NotifierRulesExpected().sql).rows.size();
  EXPECT_EQ(CountExact("      " + Str(rules) + " active entries found - exporting."), 1);
  EXPECT_EQ(form->log.lErrorCount, 0);
  ExpectMatches(DevicesExpected());
  for (const auto& e : TypeTablesExpected()) ExpectMatches(e);
  ExpectMatches(NotifierRulesExpected());
  // The testbed's rules of an inactive device and without an event are not exported.
  ASSERT_EQ(Scalar("SELECT count(*) FROM vw_NotificationRule WHERE DisplayName = 'Never exported'"), 2);
  for (const Row& r : Project(Backup("ZEM_NotifierRules"), {"DisplayName"})) EXPECT_NE(r[0], Cell("Never exported"));
}

TEST_F(SubscriberSteps, AlternateExtensionsOfUsersOnly) {
  ExportAlternateExtensions(*form);
  // When extensions of both kinds exist the step writes no line at all; the notes appear only for
  // a kind that is missing.
  EXPECT_TRUE(Texts().empty());
  ExpectMatches(AdminExtensionsExpected());
  ExpectMatches(UserExtensionsExpected());
  // The index as the runtime writes a number: a blank, then the digits.
  const auto aliases = Project(Backup("DTMFAccessID"), {"Alias"});
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), Row{Cell(" 1")}), aliases.end());
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), Row{Cell(" 2")}), aliases.end());
}

}  // namespace
}  // namespace zy::mainrun
