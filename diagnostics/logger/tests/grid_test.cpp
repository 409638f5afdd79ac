// Component handles and the flag grid loaded from the registry.
#include "diagnostics/logger/tests/logger_fixture.h"
#include "diagnostics/result_codes_named.h"

namespace qelog::test {
namespace {

class LoggerGridTest : public LoggerTest {};

TEST_F(LoggerGridTest, HandlesAreEnumerationIndexesAndFlagsComeFromFlagsOrDefaultFlags) {
  // Bit 15 alone is set for Vrel. Jov has no Flags value, so its DefaultFlags apply: 0x3, bits 0
  // and 1.
  SetGridComponent(u"Vrel", 0x8000, std::nullopt);
  SetGridComponent(u"Jov", std::nullopt, 0x3);
  CQeLogMgr& e = MakeEngine();
  // Neither start value is a possible index here, so a handle that was not filled in shows up.
  LONG jov = -5, vrel = -5;
  EXPECT_EQ(e.GetDiagnosticHandle(u"Jov", &jov, FALSE), S_OK);
  EXPECT_EQ(e.GetDiagnosticHandle(u"VREL", &vrel, FALSE), S_OK);  // letter case does not count
  // Jov was created second but comes first: the index follows the order in which the registry
  // lists the keys, not the order of their creation.
  EXPECT_EQ(jov, 0);
  EXPECT_EQ(vrel, 1);

  struct Case {
    LONG handle, flag;
    int enabled;
    HRESULT result;
  };
  // A listed component takes flags 0 to 31, and 32 or -3 is an error. Handle 2 is one past the
  // last. Flag -1 is on even for the unknown handle 99, but handle -2 is off even then. Handle -1
  // is on for a flag such as 31 with no mask behind it.
  const Case cases[] = {
      {vrel, 15, 1, S_OK},   {vrel, 14, 0, S_OK},   {jov, 0, 1, S_OK},
      {jov, 1, 1, S_OK},     {jov, 2, 0, S_OK},     {vrel, 32, 0, E_LOGMGR_INVALIDHANDLE},
      {vrel, -3, 0, E_LOGMGR_INVALIDHANDLE},        {2, 0, 0, E_LOGMGR_INVALIDHANDLE},
      {-7, 0, 0, E_LOGMGR_INVALIDHANDLE},           {-2, -1, 0, S_OK},
      {99, -1, 1, S_OK},     {-1, 31, 1, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handle << " flag " << c.flag);
    // Starts at -1 to show that a refused call writes 0 too, rather than leaving the caller's
    // variable alone.
    int enabled = -1;
    EXPECT_EQ(e.GetDiagnosticFlagEnabled(c.handle, c.flag, &enabled), c.result);
    EXPECT_EQ(enabled, c.enabled);
    // This form has no way to return an error, so an invalid handle or flag reads as off.
    EXPECT_EQ(e.IsDiagnosticFlagEnabled(c.handle, c.flag), c.enabled && c.result == S_OK);
  }
  EXPECT_EQ(e.GetDiagnosticFlagEnabled(vrel, 0, nullptr), E_INVALIDARG);
}

TEST_F(LoggerGridTest, AComponentWithoutAMaskIsNamedAndItsReadErrorReturned) {
  SetGridComponent(u"Bare", std::nullopt, std::nullopt);
  SetGridComponent(u"Good", 1, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  // Filled beforehand, so the check below proves that the text was replaced. The caller owns the
  // string it gets back and frees it.
  BSTR failed = SysAllocString(u"old");
  EXPECT_EQ(e.FetchDiagnosticGrid(nullptr, &failed), static_cast<HRESULT>(0x80070002));  // file not found
  EXPECT_EQ(std::u16string(failed), u"Bare");
  SysFreeString(failed);
  // Bare keeps index 0 with no flag on, and the load goes on past it: Good still gets index 1 and
  // its mask.
  EXPECT_FALSE(e.IsDiagnosticFlagEnabled(0, 0));
  EXPECT_TRUE(e.IsDiagnosticFlagEnabled(1, 0));
  EXPECT_EQ(e.FetchDiagnosticGrid(u"", nullptr), E_INVALIDARG);
}

TEST_F(LoggerGridTest, AValueOfTheWrongTypeIsReadAsFourBytesOrNotAtAll) {
  RegKey key;
  ASSERT_EQ(key.Create(std::u16string(kGridKey) + u"\\Text"), ERROR_SUCCESS);
  const std::u16string long_text = u"not a number";
  // The size is in bytes and includes the ending null: 13 characters make 26 bytes, far more than
  // a four-byte mask can take.
  RegSetValueExW(key.Get(), u"Flags", 0, REG_SZ, reinterpret_cast<const BYTE*>(long_text.c_str()),
                 static_cast<DWORD>((long_text.size() + 1) * 2));
  key.WriteDword(u"DefaultFlags", 0x4);
  ASSERT_EQ(key.Create(std::u16string(kGridKey) + u"\\Short"), ERROR_SUCCESS);
  // 0x81 sets bits 0 and 7. The three bytes that the value lacks count as zero, so flag 8 is off.
  const BYTE one = 0x81;
  RegSetValueExW(key.Get(), u"Flags", 0, REG_BINARY, &one, 1);
  CQeLogMgr& e = MakeEngine();
  LONG text = -1, shortValue = -1;
  ASSERT_EQ(e.GetDiagnosticHandle(u"Text", &text, FALSE), S_OK);
  ASSERT_EQ(e.GetDiagnosticHandle(u"Short", &shortValue, FALSE), S_OK);
  EXPECT_TRUE(e.IsDiagnosticFlagEnabled(text, 2));  // too long for four bytes: the default mask
  EXPECT_FALSE(e.IsDiagnosticFlagEnabled(text, 0));
  EXPECT_TRUE(e.IsDiagnosticFlagEnabled(shortValue, 0));
  EXPECT_TRUE(e.IsDiagnosticFlagEnabled(shortValue, 7));
  EXPECT_FALSE(e.IsDiagnosticFlagEnabled(shortValue, 8));
}

TEST_F(LoggerGridTest, AMissingGridKeyIsCreatedAndLeavesTheGridEmpty) {
  CQeLogMgr& e = MakeEngine();
  RegKey key;
  // SetUp creates only the settings key, so this one can open only because making the engine
  // created it.
  EXPECT_EQ(key.Open(kGridKey), ERROR_SUCCESS);
  int enabled = -1;
  // With an empty grid an unknown handle is merely off, with S_OK; once components are listed, an
  // index past the end is E_LOGMGR_INVALIDHANDLE.
  EXPECT_EQ(e.GetDiagnosticFlagEnabled(5, 3, &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(e.GetDiagnosticFlagEnabled(-1, 3, &enabled), S_OK);
  EXPECT_EQ(enabled, 1);
}

TEST_F(LoggerGridTest, AnUnlistedNameIsMinusTwoOrIsAppendedOnRequest) {
  SetGridComponent(u"Vrel", 0, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  LONG handle = 0;
  EXPECT_EQ(e.GetDiagnosticHandle(u"Settara", &handle, FALSE), E_LOGMGR_NAMENOTFOUND);
  // The handle is written even though the call fails, and -2 is the one whose lines stay off even
  // under flag -1.
  EXPECT_EQ(handle, -2);
  EXPECT_EQ(e.GetDiagnosticHandle(u"Settara", &handle, TRUE), S_OK);
  // Appended after Vrel, which holds index 0, and with no flag on.
  EXPECT_EQ(handle, 1);
  EXPECT_FALSE(e.IsDiagnosticFlagEnabled(handle, 0));
  EXPECT_EQ(e.GetDiagnosticHandle(u"x", nullptr, FALSE), E_INVALIDARG);
}

// A reloaded grid answers afresh: a name it now lists is found, one that moved has its new index.
TEST_F(LoggerGridTest, HandlesFollowAReloadedGrid) {
  SetGridComponent(u"Vrel", 0, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  LONG handle = -5;
  ASSERT_EQ(e.GetDiagnosticHandle(u"Vrel", &handle, FALSE), S_OK);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(e.GetDiagnosticHandle(u"Settara", &handle, FALSE), E_LOGMGR_NAMENOTFOUND);
  // Abc is listed ahead of Vrel and Settara between them, so Vrel moves from 0 to 2. A handle kept
  // from before the reload would now mean Abc, so callers must ask again.
  SetGridComponent(u"Abc", 0, std::nullopt);
  SetGridComponent(u"Settara", 0, std::nullopt);
  ASSERT_EQ(e.FetchDiagnosticGrid(nullptr, nullptr), S_OK);
  EXPECT_EQ(e.GetDiagnosticHandle(u"Settara", &handle, FALSE), S_OK);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(e.GetDiagnosticHandle(u"Vrel", &handle, FALSE), S_OK);
  EXPECT_EQ(handle, 2);
}

TEST_F(LoggerGridTest, LinesFollowTheirFlagAndNameTheirComponent) {
  SetGridComponent(u"Vrel", 0x2, std::nullopt);
  CQeLogMgr& e = MakeEngine();
  e.SetWriteDiagStatusLine(FALSE);
  // A line held back by its flag is no error: the result is S_OK, as for a written one.
  EXPECT_EQ(e.WriteDiagnostic(0, 0, u"off", -1, nullptr), S_OK);
  EXPECT_TRUE(Files().empty());  // a line whose flag is off opens nothing
  EXPECT_EQ(e.WriteDiagnostic(0, 1, u"on", -1, nullptr), S_OK);
  EXPECT_EQ(e.WriteDiagnostic(-2, -1, u"unlisted component: never", -1, nullptr), S_OK);
  // The unknown handle 5 is not printed: the component field reads -1. The comma in the text
  // becomes a blank, which leaves two in a row.
  EXPECT_EQ(e.WriteDiagnostic(5, -1, u"no such handle, flag always", -1, nullptr), S_OK);
  EXPECT_EQ(Lines(OnlyFile()), (std::vector<std::string>{"01:15:16:250,**,-1,4242,,,Vrel,1,on",
                                                         "01:15:16:251,**,-1,4242,,,-1,-1,no such handle  flag always"}));
}

}  // namespace
}  // namespace qelog::test
