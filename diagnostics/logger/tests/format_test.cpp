// Diagnostic lines, status lines and data records, byte for byte, with the test clock (local
// 2006-11-01 01:15:16.250, universal an hour earlier) and thread 4242.
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/logger/tests/logger_fixture.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"

namespace qelog::test {
namespace {

// What the opening status line reads while the clock stands at SetUp's time: stamp, source, id,
// thread, two empty context fields, component, flag and text. It has no CR LF, so it compares with
// a Lines() entry as it is; a comparison with Read() must add one.
constexpr const char* kOpened = "01:15:16:250,**,-1,4242,,,-1,-1,diag file opened 2006-11-01 01:15:16";

class LoggerFormatTest : public LoggerTest {};

TEST_F(LoggerFormatTest, FirstLineOpensAMadeFileWithItsStatusLine) {
  CQeLogMgr& e = MakeEngine();
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"started", -1, nullptr), S_OK);
  EXPECT_EQ(Files(), std::vector<std::string>{"diag_JovExport_20061101_011516.txt"});
  // The clock stands still, yet the second line reads 251: a stamp equal to the one before it is
  // raised by a millisecond.
  EXPECT_EQ(Read("diag_JovExport_20061101_011516.txt"),
            std::string(kOpened) + "\r\n01:15:16:251,**,-1,4242,,,-1,-1,started\r\n");
  // One statement for two lines in the file: the opened line is not in this count.
  EXPECT_EQ(e.NumDiagStatements(), 1u);
  e.CloseAll();
  EXPECT_EQ(Lines("diag_JovExport_20061101_011516.txt").back(),
            "01:15:16:250,**,-1,4242,,,-1,-1,diag file closed 2006-11-01 01:15:16");
}

struct FieldCase {
  const char* name;
  std::u16string message;
  HRESULT result;
  std::string field;  // what follows the flag field; "" for no field at all
};

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }
// Counts characters, not bytes: 700 of U+20AC, three bytes each, give 2,100 bytes.
std::string Utf8(char16_t c, size_t n) {
  std::string one = zy::ToU8(std::u16string(1, c)), all;
  for (size_t i = 0; i < n; ++i) all += one;
  return all;
}

TEST_F(LoggerFormatTest, MessagesAreCleanedAndCutByTheirRules) {
  // The cut has two numbers: a message of up to 2,045 characters stays whole, and one of 2,046 or
  // more drops to 1,024. In the surrogate case 1,023 + 2 + 1,500 = 2,525 units are over the limit,
  // and position 1,024 falls between the two halves of the pair, so the whole pair goes and 1,023
  // characters are left.
  const FieldCase cases[] = {
      {"comma CR LF become blanks", u"a,b\rc\nd", S_OK, ",a b c d"},
      {"double quote becomes apostrophe", u"say \"hi\"", S_OK, ",say 'hi'"},
      {"CR LF pair", u"one\r\ntwo", S_OK, ",one  two"},
      {"empty message keeps its field", u"", S_OK, ","},
      {"1,500 ASCII characters stay whole", Repeat(u'x', 1500), S_OK, "," + std::string(1500, 'x')},
      {"3,000 ASCII characters are cut to 1,024", Repeat(u'x', 3000), S_OK, "," + std::string(1024, 'x')},
      {"100 KB is cut to 1,024", Repeat(u'y', 100 * 1024), S_OK, "," + std::string(1024, 'y')},
      {"1,023 two-byte characters fit", Repeat(u'\u00e9', 1023), S_OK, "," + [] {
         // The bytes are spelled out here, so this case does not lean on zy::ToU8, which Utf8()
         // uses for the other expected texts.
         std::string s;
         for (int i = 0; i < 1023; ++i) s += "\xc3\xa9";
         return s;
       }()},
      // Limits count characters: text outside ASCII keeps its message whatever bytes it takes.
      {"1,100 two-byte characters stay whole", Repeat(u'\u00e9', 1100), S_OK, "," + Utf8(u'\u00e9', 1100)},
      {"700 three-byte characters stay whole", Repeat(u'\u20ac', 700), S_OK, "," + Utf8(u'\u20ac', 700)},
      {"2,045 three-byte characters stay whole", Repeat(u'\u20ac', 2045), S_OK, "," + Utf8(u'\u20ac', 2045)},
      {"2,046 three-byte characters are cut to 1,024", Repeat(u'\u20ac', 2046), S_OK, "," + Utf8(u'\u20ac', 1024)},
      {"a cut never splits a surrogate pair", Repeat(u'x', 1023) + u"\U0001F600" + Repeat(u'y', 1500), S_OK,
       "," + std::string(1023, 'x')},
  };
  CQeLogMgr& e = MakeEngine();
  // An opened line would come first in the file and shift the text that is compared with the head
  // below.
  e.SetWriteDiagStatusLine(FALSE);
  int second = 20;
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    e.CloseAll();
    // Each case reuses the same name, and TRUE has to start the file anew: the comparison below
    // takes the whole file as one line.
    ASSERT_EQ(e.OpenDiagnosticFile(U((out_ + "f.txt").c_str()).c_str(), TRUE), S_OK);
    // A new second for each case keeps its stamp different from the last one; at the same instant
    // the logger would raise 250 to 251 and the head would not match.
    TestClock::Set(2006, 11, 1, 1, 15, second, 250);
    EXPECT_EQ(e.WriteDiagnostic(-1, -1, c.message.c_str(), -1, nullptr), c.result);
    const std::string line = Read("f.txt");
    const std::string head = "01:15:" + std::to_string(second++) + ":250,**,-1,4242,,,-1,-1";
    // Has to stop the test on a mismatch: with a line shorter than the head, the substr below
    // would throw.
    ASSERT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(head.size()), c.field + "\r\n");
  }
}

TEST_F(LoggerFormatTest, ContextsAreCleanedAndSourceAndComponentAreNot) {
  // Mask 0x1 switches on flag 0, the flag the line below is written under. The component must be
  // in the registry before MakeEngine, since later entries are seen only after a reload of the
  // grid.
  SetGridComponent(u"Vr,el", 0x1, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDiagStatusLine(FALSE);
  // Each string becomes a field of its own; the empty third one still gets its comma, which is why
  // the expected line ends in one.
  VARIANT strings = Strings({u"one,1", u"two\"2\"", u""});
  EXPECT_EQ(e.WriteDiagnosticMC(u"Src,x", 0, 0, 77, strings, 1234, u"ctx\r1"), S_OK);
  VariantClear(&strings);
  // Only the context and the strings lose their commas, quotes and CR. The commas in "Src,x" and
  // "Vr,el" go out unchanged, so a reader cannot find fields in such a line by counting commas.
  EXPECT_EQ(Read(OnlyFile()), "01:15:16:250,Src,x,77,1234,ctx 1,,Vr,el,0,one 1,two'2',\r\n");
}

TEST_F(LoggerFormatTest, StampsInOneMillisecondAreRaisedOnce) {
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDiagStatusLine(FALSE);
  // Each stamp is compared only with the one before it. The second line equals 250 and is raised
  // to 251; the third reads 250 again, differs from 251 and stays, so stamps can step back.
  for (int i = 0; i < 3; ++i) e.WriteDiagnostic(-1, -1, u"x", -1, nullptr);
  // At 999 the raise gives 1000: nothing is carried into the seconds.
  TestClock::Set(2006, 11, 1, 1, 15, 17, 999);
  for (int i = 0; i < 2; ++i) e.WriteDiagnostic(-1, -1, u"y", -1, nullptr);
  std::vector<std::string> stamps;
  for (const auto& line : Lines(OnlyFile())) stamps.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(stamps, (std::vector<std::string>{"01:15:16:250", "01:15:16:251", "01:15:16:250", "01:15:17:999",
                                              "01:15:17:1000"}));
}

TEST_F(LoggerFormatTest, InsertionStringsBeyond128EndTheLineAfterTheFlag) {
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDiagStatusLine(FALSE);
  // One string over the limit. The line is still written, but it ends after the flag field without
  // even the comma of an empty message, and the call returns the error.
  VARIANT many = Strings(std::vector<std::u16string>(129, u"s"));
  EXPECT_EQ(e.WriteDiagnosticMC(u"Src", -1, -1, 5, many, -1, nullptr), E_LOGMGR_MAXBSTRS);
  VariantClear(&many);
  VARIANT single;
  VariantInit(&single);
  // A lone string is not taken as insertion strings: the line is as short as the one above, but
  // the result is S_OK.
  single.vt = VT_BSTR;
  single.bstrVal = SysAllocString(u"not an array");
  EXPECT_EQ(e.WriteDiagnosticMC(u"Src", -1, -1, 6, single, -1, nullptr), S_OK);
  VariantClear(&single);
  EXPECT_EQ(Lines(OnlyFile()), (std::vector<std::string>{"01:15:16:250,Src,5,4242,,,-1,-1",
                                                         "01:15:16:251,Src,6,4242,,,-1,-1"}));
}

TEST_F(LoggerFormatTest, DataRecordsCarryUniversalTime) {
  CQeLogMgr& e = MakeEngine();
  VARIANT strings = Strings({u"a,b", u"c\"d"});
  EXPECT_EQ(e.WriteData(u"Src", 7, strings), S_OK);
  VariantClear(&strings);
  // An empty VARIANT adds no field, so this record ends right after its id.
  VARIANT none;
  VariantInit(&none);
  EXPECT_EQ(e.WriteData(u"Src", -8, none), S_OK);
  // Closing writes the last status record. The file's name carries the local hour, 01, while the
  // records inside carry the universal one, 00.
  e.CloseDataFile();
  EXPECT_EQ(Read("data_JovExport_20061101_011516.txt"),
            "2006-11-01 00:15:16,-1,-1,data Data file opened 2006-11-01 00:15:16\r\n"
            "2006-11-01 00:15:16,Src,7,a b,c'd\r\n"
            "2006-11-01 00:15:16,Src,-8\r\n"
            "2006-11-01 00:15:16,-1,-1,data Data file closed 2006-11-01 00:15:16\r\n");
}

TEST_F(LoggerFormatTest, ADataFieldTooLongIsKeptToItsBufferAndNoted) {
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDataStatusLine(FALSE);
  // Unlike a message, which falls back to 1,024 characters, a data field keeps as much as fits:
  // 2,046 of the 3,000.
  VARIANT strings = Strings({Repeat(u'z', 3000)});
  EXPECT_EQ(e.WriteData(u"Src", 9, strings), S_OK);
  VariantClear(&strings);
  EXPECT_EQ(Read(OnlyFile("data_")), "2006-11-01 00:15:16,Src,9," + std::string(2046, 'z') + "\r\n");
  // The record itself succeeds; the loss shows only here. The opened line took stamp 250, so the
  // note has 251.
  EXPECT_EQ(Lines(OnlyFile()).back(),
            "01:15:16:251,**,-1,4242,,,-1,-1,Insufficient buffer size in event log field -- msgid: 9");
}

TEST_F(LoggerFormatTest, ADataFieldOutsideAsciiIsKeptWhole) {
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDataStatusLine(FALSE);
  e.SetWriteDiagStatusLine(FALSE);
  // 700 characters are 2,100 bytes, more than 2,046, and still nothing is cut: the limit counts
  // characters.
  VARIANT strings = Strings({Repeat(u'\u20ac', 700)});
  EXPECT_EQ(e.WriteData(u"Src", 10, strings), S_OK);
  VariantClear(&strings);
  EXPECT_EQ(Read(OnlyFile("data_")), "2006-11-01 00:15:16,Src,10," + Utf8(u'\u20ac', 700) + "\r\n");
  // A note would have opened a diagnostic file beside the data file.
  EXPECT_TRUE(Files().size() == 1u) << "no note in a diagnostic file";
}

TEST_F(LoggerFormatTest, FullDiskWithSuppressionDropsLinesButKeepsRecords) {
  SetSetting(u"Suppress Logging On Disk Full", 1);
  SetSetting(u"Disk Free Threshold", 100000);
  CQeLogMgr& e = MakeEngine();
  // Opened while there is still room, so the opened line is in the file before lines begin to be
  // dropped.
  ASSERT_EQ(e.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  TestDisk::SetFull(true);
  ASSERT_EQ(e.StartBackgroundThread(), S_OK);
  // The background thread notices the full disk in its own time; the wait ends as soon as it does,
  // after at most 500 sleeps of 10 ms, about five seconds.
  for (int i = 0; i < 500 && !e.IsDiskFull(); ++i) usleep(10000);
  ASSERT_TRUE(e.IsDiskFull());
  EXPECT_TRUE(e.IsDiagLoggingSuspended());
  e.StopBackgroundThread();
  // The suspension outlasts the thread stopped above. The result is positive, so SUCCEEDED() would
  // take this dropped line for a written one; only a comparison with S_OK tells them apart.
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"dropped", -1, nullptr), 39);
  VARIANT none;
  VariantInit(&none);
  EXPECT_EQ(e.WriteData(u"Src", 1, none), S_OK);
  EXPECT_EQ(Lines(OnlyFile()), std::vector<std::string>{kOpened});
  EXPECT_EQ(Lines(OnlyFile("data_")).back(), "2006-11-01 00:15:16,Src,1");
}

TEST_F(LoggerFormatTest, WritingSwitchedOffWritesNothing) {
  CQeLogMgr& e = MakeEngine();
  e.SetEnabled(FALSE);
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"no", -1, nullptr), E_LOGMGR_NOTENABLED);
  VARIANT none;
  VariantInit(&none);
  EXPECT_EQ(e.WriteData(u"Src", 1, none), E_LOGMGR_NOTENABLED);
  e.CloseAll();
  // Passes with no files at all as well as with empty ones; what counts is that not even a status
  // line was written.
  for (const auto& name : Files()) EXPECT_EQ(Read(name), "") << name;
}

TEST_F(LoggerFormatTest, AFailedWriteIsReportedAndNotedInThePrivateFallbackFile) {
  CQeLogMgr& e = MakeEngine();
  // /dev/full can be opened, but each write to it fails for want of space, so the error comes from
  // the write and not from the open.
  ASSERT_EQ(e.OpenDiagnosticFile(u"/dev/full", FALSE), S_OK);
  EXPECT_EQ(e.WriteDiagnostic(-1, -1, u"lost", -1, nullptr), E_LOGMGR_FILEIO);
  const std::string fallback = FallbackFilePath();
  ASSERT_EQ(fallback, root_.path() + "/logmgr/BadLog.txt");
  struct stat st{};
  ASSERT_EQ(stat((root_.path() + "/logmgr").c_str(), &st), 0);
  // The mask leaves out the file type bits; only the owner may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::vector<std::string> lines = Lines(fallback);
  ASSERT_FALSE(lines.empty());
  // The note carries universal time on a twelve-hour clock, so hour 0 reads as 12 AM. Only the
  // last line is compared, as earlier notes may stand before it.
  EXPECT_EQ(lines.back(), "11/1/2006 12:15:16 AM - 5");
}

}  // namespace
}  // namespace qelog::test
