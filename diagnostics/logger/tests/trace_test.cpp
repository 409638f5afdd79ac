// Hidden trace, thread association and suppressed threads.
#include "diagnostics/logger/tests/logger_fixture.h"
#include "diagnostics/result_codes_named.h"

namespace qelog::test {
namespace {

// Checks which lines reach the diagnostic file, and with which fields, when hidden trace, thread
// associations, suppressed threads or the grid take part. SetUp switches on flag 0 of one
// component and turns status lines off, so the file holds just what a test causes. Write sends a
// line under that flag and Body reads the file back without time stamps. A test that changes the
// grid later has to fetch it again before the engine goes by it.
class LoggerTraceTest : public LoggerTest {
 protected:
  // The grid value is written before the engine is made, so the flag is on without a fetch. 0x1 is
  // bit 0, which shows as flag 0 in the lines.
  void SetUp() override {
    LoggerTest::SetUp();
    SetGridComponent(u"Jov", 0x1, std::nullopt);
    MakeEngine().SetWriteDiagStatusLine(FALSE);
  }
  // Each line without its time stamp.
  std::vector<std::string> Body() const {
    // No file yet counts as no lines, because OnlyFile expects one to be there. Each line is cut
    // after its first comma; a line without a comma stays whole, since npos + 1 is 0.
    std::vector<std::string> out;
    if (Files().empty()) return out;
    for (const auto& line : Lines(OnlyFile())) out.push_back(line.substr(line.find(',') + 1));
    return out;
  }
  void Write(const char* text) { engine().WriteDiagnostic(0, 0, U(text).c_str(), -1, nullptr); }
};

TEST_F(LoggerTraceTest, HiddenTraceKeepsTheMostRecentLinesUntilCommitted) {
  CQeLogMgr& e = engine();
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  // With a limit of 3, the five lines below push out 1 and 2, and the commit writes 3, 4 and 5 in
  // order.
  ASSERT_EQ(e.StartHiddenTrace(3), S_OK);
  for (const char* t : {"1", "2", "3", "4", "5"}) Write(t);
  // Held lines are not counted as statements, and the open file stays empty.
  EXPECT_EQ(e.NumDiagStatements(), 0u);
  EXPECT_TRUE(Body().empty());
  // Switched off or suppressed after capture: still written by the commit.
  SetGridComponent(u"Jov", 0x0, std::nullopt);
  e.FetchDiagnosticGrid(nullptr, nullptr);
  e.SetThreadDiags(-1, FALSE);
  ASSERT_EQ(e.CommitHiddenTrace(), S_OK);
  EXPECT_EQ(Body(), (std::vector<std::string>{"**,-1,4242,,,Jov,0,3", "**,-1,4242,,,Jov,0,4", "**,-1,4242,,,Jov,0,5"}));
  e.SetThreadDiags(-1, TRUE);
  // The component is off by now, so this line names none and needs no flag. It is held and not
  // written, which shows that the commit left the trace on.
  e.WriteDiagnostic(-1, -1, u"captured again", -1, nullptr);  // still on, limit 3
  EXPECT_EQ(Body().size(), 3u);
}

TEST_F(LoggerTraceTest, ClearStartZeroAndCommitWhileOff) {
  CQeLogMgr& e = engine();
  ASSERT_EQ(e.CommitHiddenTrace(), S_OK);  // off: writes nothing, stays off
  e.StartHiddenTrace(5);
  Write("a");
  // Clearing drops the held line but does not send later ones to the file: b and c are neither
  // written at once nor brought out by the commit.
  e.ClearHiddenTrace();
  Write("b");
  Write("c");
  e.CommitHiddenTrace();
  EXPECT_TRUE(Body().empty());
  // A limit of 0 still captures, so d is swallowed and the commit has nothing to write.
  e.StartHiddenTrace(0);
  Write("d");
  e.CommitHiddenTrace();
  EXPECT_TRUE(Body().empty());
  // After the stop, lines go straight to the file again, and nothing captured earlier comes with
  // them.
  e.StopHiddenTrace();
  Write("e");
  EXPECT_EQ(Body(), std::vector<std::string>{"**,-1,4242,,,Jov,0,e"});
}

TEST_F(LoggerTraceTest, AssociatedContextsFillTheLinesOfTheirThread) {
  CQeLogMgr& e = engine();
  // Both 0 here and -1 below stand for the calling thread, 4242.
  ASSERT_EQ(e.AssociateThreadWithPortAndGuid(0, u"port 7", u"{GUID}"), S_OK);
  Write("both");
  // A context passed with the line wins over the associated one; the null one is filled from the
  // association.
  e.WriteDiagnosticWithContext(0, 0, u"own", -1, u"mine", nullptr);
  // A new association replaces the old one as a whole, so the null port empties port 7 and does
  // not keep it.
  ASSERT_EQ(e.AssociateThreadWithPortAndGuid(-1, nullptr, u"second"), S_OK);
  Write("first emptied");
  e.DisassociateThread(0);
  Write("none");
  e.AssociateThreadWithPortAndGuid(4321, u"other", u"thread");
  // Thread 4242 writes this line, but the contexts come from the thread the line names, 4321.
  e.WriteDiagnosticWithContext(0, 0, u"named thread", 4321, nullptr, nullptr);
  EXPECT_EQ(Body(), (std::vector<std::string>{"**,-1,4242,port 7,{GUID},Jov,0,both",
                                              "**,-1,4242,mine,{GUID},Jov,0,own",
                                              "**,-1,4242,,second,Jov,0,first emptied",
                                              "**,-1,4242,,,Jov,0,none",
                                              "**,-1,4321,other,thread,Jov,0,named thread"}));
}

// A status line carries no contexts, even from a thread whose lines take its association's.
TEST_F(LoggerTraceTest, StatusLinesOfAnAssociatedThreadKeepEmptyContexts) {
  CQeLogMgr& e = engine();
  // SetUp turned status lines off, so they are switched on before the open that writes the first
  // one.
  e.SetWriteDiagStatusLine(TRUE);
  ASSERT_EQ(e.AssociateThreadWithPortAndGuid(0, u"port 7", u"{GUID}"), S_OK);
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  Write("line");
  e.CloseDiagnosticFile();
  EXPECT_EQ(Body(), (std::vector<std::string>{"**,-1,4242,,,-1,-1,diag file opened 2006-11-01 01:15:16",
                                              "**,-1,4242,port 7,{GUID},Jov,0,line",
                                              "**,-1,4242,,,-1,-1,diag file closed 2006-11-01 01:15:16"}));
}

TEST_F(LoggerTraceTest, ASuppressedIdDropsOnlyTheLinesThatNameIt) {
  CQeLogMgr& e = engine();
  e.SetThreadDiags(1234, FALSE);
  // A dropped line still returns S_OK, so the caller cannot tell it from a written one.
  EXPECT_EQ(e.WriteDiagnosticWithContext(0, 0, u"dropped", 1234, nullptr, nullptr), S_OK);
  Write("kept");  // passes -1
  e.SetThreadDiags(1234, TRUE);
  e.WriteDiagnosticWithContext(0, 0, u"back", 1234, nullptr, nullptr);
  EXPECT_EQ(Body(), (std::vector<std::string>{"**,-1,4242,,,Jov,0,kept", "**,-1,1234,,,Jov,0,back"}));
}

TEST_F(LoggerTraceTest, ApplicationEventsAreReportedAndCopied) {
  CQeLogMgr& e = engine();
  VARIANT strings = Strings({u"a", u"b,c"});
  // The event log shows the low 16 bits of the number, 3 for 0x10003, while the copy in the file
  // carries it whole as 65539. The comma inside the second string becomes a space in the copy,
  // where commas part the fields.
  EXPECT_EQ(e.LogApplicationEvent(1, u"QuorvelOrvane_Test", 3, 0x10003, strings), S_OK);
  VariantClear(&strings);
  VARIANT many = Strings(std::vector<std::u16string>(129, u"s"));
  // 129 strings are over the limit: no event is reported, yet the file still gets a line with the
  // source and number but no strings.
  EXPECT_EQ(e.LogApplicationEvent(4, u"QuorvelOrvane_Test", 3, 1002, many), E_LOGMGR_MAXBSTRS);
  VariantClear(&many);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 3u);
  EXPECT_EQ(events[0].eventType, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 3);
  EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"a", u"b,c"}));
  EXPECT_EQ(Body(), (std::vector<std::string>{"QuorvelOrvane_Test,65539,4242,,,-1,-1,a,b c",
                                              "QuorvelOrvane_Test,1002,4242,,,-1,-1"}));
}

TEST_F(LoggerTraceTest, EngineLinesNeedTheirOwnComponentAndFlag) {
  CQeLogMgr& e = engine();
  e.WriteEngineLine(u"not listed");
  EXPECT_TRUE(Body().empty());
  // Bit 11 is the flag engine lines are written under, hence the 11 in the expected line.
  SetGridComponent(u"QeLogMgr", 1u << 11, std::nullopt);
  e.FetchDiagnosticGrid(nullptr, nullptr);
  e.WriteEngineLine(u"listed");
  EXPECT_EQ(Body(), std::vector<std::string>{"**,-1,4242,,,QeLogMgr,11,listed"});
}

}  // namespace
}  // namespace qelog::test
