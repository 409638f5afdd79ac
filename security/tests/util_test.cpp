// The library's memory manager, trace (trace.ini in the machine root, host callbacks) and 8-bit strings.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/debug_output.h"
#include "security/tests/sealtone_test_util.h"
#include "testsupport/env.h"

namespace zy::sealtone::test {
namespace {

// The trace object is one per process and outlives a test that leaves a reference to it (a level set
// through NULL makes one): each test starts without it, so that it reads this test's trace.ini, and
// leaves none behind.
void DropTraceObject() {
  // TraceInit adds a reference to a live object, so the loop below releases this one as well as
  // those left over. TraceTerm fails once the object is gone, which ends the loop; its body is
  // empty because the condition does the work.
  HTRACE t = TraceInit(0x100, Module());  // the live object, or a new one
  if (t == nullptr) return;
  while (TraceTerm(t) == 0) {
  }
}

// The object is dropped before a test writes its trace.ini, since the settings are read when the
// object is made, and again in TearDown, while the temporary root still exists.
class SealtoneUtilTest : public SealtoneTest {
 protected:
  void SetUp() override { DropTraceObject(); }
  void TearDown() override { DropTraceObject(); }
  void WriteIni(const std::string& text) { WriteFile(root_.path() + "/trace.ini", {text.begin(), text.end()}); }
  std::string Ini() {
    const std::vector<uint8_t> b = ReadFile(root_.path() + "/trace.ini");
    return std::string(b.begin(), b.end());
  }
};

// Lines the host's callbacks received, with their levels.
std::vector<std::pair<long, std::string>> g_lines;
// The context of the latest call to AllLevels, which lets a test check that the number it
// registered comes back.
DWORD g_context = 0;
BOOL AllLevels(DWORD context, LONG, DWORD, DWORD) {
  g_context = context;
  return TRUE;
}
// Lines are appended and never cleared here, so a test that looks at positions or counts has to
// empty g_lines first.
int Collect(DWORD, LONG level, const char* text, DWORD, DWORD) {
  g_lines.emplace_back(level, text);
  return 0;
}

TEST_F(SealtoneUtilTest, MemoryBlocks) {
  auto* p = static_cast<uint8_t*>(MemAllocEx(nullptr, 100, 0, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 100, [](uint8_t b) { return b == 0; }));
  // The block begins 16 bytes before the pointer handed out, with a header that the manager
  // checks. MemSize is given that start, not p.
  EXPECT_GE(MemSize(nullptr, p - 16), 100u);
  std::memset(p, 0xAB, 100);
  // p must not be used after this call. The old 100 bytes are carried over, so q[99] is still
  // 0xAB, while q[150] lies in the new part.
  auto* q = static_cast<uint8_t*>(MemReAllocEx(nullptr, p, 200, 0, __FILE__, __LINE__));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[150], 0) << "growth is zero-filled";
  EXPECT_EQ(MemFreeEx(nullptr, q, __FILE__, __LINE__), nullptr);

  // A block whose header was overwritten is refused, with a FAILURE line.
  ASSERT_EQ(TraceSetLevel(nullptr, 3), 0);
  g_lines.clear();
  // Context 7 is an arbitrary number, checked against g_context below. The callbacks have to be in
  // place before the refused release, or its FAILURE line would not reach g_lines.
  ASSERT_EQ(SealtoneoTraceSetCallback(0, 7, AllLevels, Collect, 0, 0), 0);
  auto* r = static_cast<uint8_t*>(MemAllocEx(nullptr, 32, 0, __FILE__, __LINE__));
  uint8_t saved[16];
  std::memcpy(saved, r - 16, 16);
  std::memset(r - 16, 0x5A, 16);
  // MemFreeEx returns null on success and the pointer itself when it refuses the block, so the
  // caller still holds it.
  EXPECT_EQ(MemFreeEx(nullptr, r, __FILE__, __LINE__), r);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_NE(g_lines.back().second.find("MemFreeEx("), std::string::npos);
  EXPECT_NE(g_lines.back().second.find(": FAILURE"), std::string::npos);
  EXPECT_EQ(g_context, 7u);
  // With its header put back the block is valid again and can be released, which also shows that
  // the refusal left it untouched.
  std::memcpy(r - 16, saved, 16);
  EXPECT_EQ(MemFreeEx(nullptr, r, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(MemTerm(MemInit(0, Module())), 0);
}

TEST_F(SealtoneUtilTest, TraceLevelFromIni) {
  // The higher level in [Other] comes first, so a reader that ignored sections would report 9
  // instead of 3.
  WriteIni("[Other]\nLevel=9\n[TRACE]\nLevel=3\n");
  HTRACE t = TraceInit(0x100, Module());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TraceGetLevel(t), 3);
  EXPECT_TRUE(TraceLevelIsEnabled(t, 2));
  EXPECT_TRUE(TraceLevelIsEnabled(t, 3));
  EXPECT_FALSE(TraceLevelIsEnabled(t, 9)) << "memory successes stay quiet";
  EXPECT_FALSE(TraceLevelIsEnabled(t, 0));

  // A host's callbacks get each line with its level; NULL callbacks bring the own output back.
  g_lines.clear();
  ASSERT_EQ(TraceSetCallback(t, 11, AllLevels, Collect, 0, 0), 0);
  EXPECT_EQ(TracePrintf(t, 2, "%s error (%08X)\n", "CryptGenKey", 0x80090008u), 0);
  // %S takes a UTF-16 string and writes it into the 8-bit line, here with its umlaut and sharp s
  // preserved.
  EXPECT_EQ(TracePrintf(t, 1, "wide %S\n", u"Grüße"), 0);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], std::make_pair(2L, std::string("CryptGenKey error (80090008)\n")));
  EXPECT_EQ(g_lines[1].second, "wide Grüße\n");
  EXPECT_EQ(TraceOutput(t, 1, nullptr), -1);
  // A null level callback is enough to switch the host's output off, even though Collect is
  // passed. The count of g_lines staying at 2 shows that the next line went elsewhere.
  ASSERT_EQ(TraceSetCallback(t, 0, nullptr, Collect, 0, 0), 0);
  EXPECT_FALSE(TraceLevelIsEnabled(t, 9));
  EXPECT_EQ(TracePrintf(t, 2, "back on stderr\n"), 0);
  EXPECT_EQ(g_lines.size(), 2u);

  // Long lines are cut to the line buffer.
  ASSERT_EQ(TraceSetCallback(t, 0, AllLevels, Collect, 0, 0), 0);
  EXPECT_EQ(TracePrintf(t, 1, "%s", std::string(5000, 'x').c_str()), 0);
  // 5000 characters are cut to 1023, and TracePrintf still returns 0: a cut is not an error.
  EXPECT_EQ(g_lines.back().second.size(), 1023u);
  EXPECT_EQ(TraceTerm(t), 0);
}

TEST_F(SealtoneUtilTest, TraceLevelZeroWritesNothing) {
  WriteIni("[TRACE]\nLevel=0\n");
  // The null handle stands for the process's own trace object, and no TraceInit is needed before
  // the question is asked.
  for (int level = 1; level <= 9; ++level) EXPECT_FALSE(TraceLevelIsEnabled(nullptr, level));
}

TEST_F(SealtoneUtilTest, TraceSetLevelWritesTheFile) {
  WriteIni("[TRACE]\nOutputTo=COM1\nLevel=2\n");
  HTRACE t = TraceInit(0x100, Module());
  ASSERT_NE(t, nullptr) << "COM with a digit is the debugger output";
  // The variable stands in for an attached debugger, whose output then shows up on stderr, where
  // the capture can read it.
  zy::testsupport::ScopedEnv attached(kZyDebuggerOutputVariable, "1");  // a debugger reads it
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TracePrintf(t, 1, "to the debugger %d\n", 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to the debugger 1\n");
  // 9 is the highest level. A refused value changes nothing, so the level is still the 2 from the
  // file.
  EXPECT_EQ(TraceSetLevel(t, 10), -1);
  EXPECT_EQ(TraceGetLevel(t), 2);
  EXPECT_EQ(TraceSetLevel(t, 5), 0);
  EXPECT_EQ(TraceGetLevel(t), 5);
  // The new level replaces the old one in place; the OutputTo line and the order of the entries
  // survive.
  EXPECT_EQ(Ini(), "[TRACE]\nOutputTo=COM1\nLevel=5\n");
  WriteIni("[TRACE]\nLevel=7\n");
  // -1 sets no level but reads the file again, so the 7 written behind the object's back takes
  // effect.
  EXPECT_EQ(TraceSetLevel(t, -1), 0);
  EXPECT_EQ(TraceGetLevel(t), 7);
  EXPECT_EQ(TraceInit(0x101, Module()), nullptr);
  EXPECT_EQ(TraceTerm(t), 0);
}

// A handle is followed only while it is the live trace object: releasing one that is not ours, or the
// last reference twice, fails instead of freeing memory.
TEST_F(SealtoneUtilTest, TraceTermFollowsOnlyTheLiveObject) {
  HTRACE t = TraceInit(0x100, Module());
  ASSERT_NE(t, nullptr);
  int notOurs = 0;
  EXPECT_EQ(TraceTerm(&notOurs), -1);
  EXPECT_EQ(TraceTerm(nullptr), -1);
  // The bound of 100 keeps a TraceTerm that never fails from hanging the test; the two checks
  // below then tell too few releases from too many.
  int releases = 0;
  while (releases < 100 && TraceTerm(t) == 0) ++releases;
  EXPECT_GE(releases, 1);
  EXPECT_LT(releases, 100);
  EXPECT_EQ(TraceTerm(t), -1) << "the last reference released twice";
  // The other calls must refuse the stale handle too, with -1, and not read the released object.
  EXPECT_EQ(TraceGetLevel(t), -1);
  EXPECT_EQ(TraceOutput(t, 1, "gone\n"), -1);
  HTRACE again = TraceInit(0x100, Module());
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(TraceTerm(again), 0);
}

TEST_F(SealtoneUtilTest, UnknownOutputRefused) {
  WriteIni("[TRACE]\nOutputTo=Printer\n");
  // An unknown target makes TraceInit fail instead of falling back to another output. Nothing
  // stays live after the refusal, so the next TraceInit reads the rewritten file.
  EXPECT_EQ(TraceInit(0x100, Module()), nullptr);
  WriteIni("[trace]\noutputto=CONSOLE\n");
  HTRACE t = TraceInit(0x100, Module());
  EXPECT_NE(t, nullptr);
  TraceTerm(t);
}

// Key, provider and failure lines reach a host's callback at their levels.
TEST_F(SealtoneUtilTest, DumpsAndFailureLines) {
  WriteIni("[TRACE]\nLevel=5\n");
  g_lines.clear();
  // This filter passes levels up to 5 and must be registered before CryptoInit, whose own dump is
  // part of what is checked below.
  ASSERT_EQ(SealtoneoTraceSetCallback(0, 1, [](DWORD, LONG level, DWORD, DWORD) -> BOOL { return level <= 5; },
                                      Collect, 0, 0),
            0);
  HCRYPTO h = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"dumped", nullptr, 0, 0, 0, 0, CRYPT_NEWKEYSET);
  ASSERT_NE(h, nullptr);
  const HCRYPTKEY key = CryptoGetExchangeKey(h);
  ASSERT_EQ(CryptoDumpProviders(1, u"Providers", 0), 0);
  // The lines are joined into one text because the expected pieces contain line breaks and could
  // span several callback calls.
  std::string all;
  for (const auto& [level, text] : g_lines) all += text;
  for (const char* expected : {"CryptoInit:\n---Cryptographic Service Provider---", "PP_CONTAINER:\tdumped\n",
                               "ExchangeKey:\n---------- Key ---------", "KP_ALGID:\n    0x0000A400 ( CALG_RSA_KEYX )",
                               "KP_KEYLEN:\n    2048",
                               "KP_PERMISSIONS:\n    0x0000003F ( ENCRYPT DECRYPT EXPORT READ WRITE MAC )\n",
                               "\n0000    06 02 00 00 00 A4 00 00 52 53 41 31 ",
                               "---Cryptographic Service Providers---", "* default provider"})
    EXPECT_NE(all.find(expected), std::string::npos) << expected;

  // A failed call: the platform call's error at level 2, its position at level 3.
  g_lines.clear();
  // Without CRYPT_NEWKEYSET a missing container is not created, so the call fails. g_lines was
  // emptied just before, which makes the error line the first entry.
  EXPECT_EQ(CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"absent", nullptr, 0, 0, 0, 0, 0), nullptr);
  ASSERT_GE(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], std::make_pair(2L, std::string("CryptAcquireContext error (80090016)\n")));
  EXPECT_EQ(g_lines[1].first, 3);
  EXPECT_NE(g_lines[1].second.find(" : *** TracePosition\n"), std::string::npos);
  // The key handle belongs to the caller and is released before the context it came from.
  CryptDestroyKey(key);
  CryptoTerm(h);
}

TEST(SealtoneStrTest, Routines) {
  int rows = 0, columns = 0;
  // The newline at the end does not open a third row, and the column count is that of the longest
  // row, "cde".
  EXPECT_EQ(StrGetRowColumnCount("ab\ncde\n", &rows, &columns), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(columns, 3);
  EXPECT_EQ(StrGetRowColumnCount(nullptr, &rows, &columns), -1);
  char row[8] = "unset";
  // Rows count from 0. An outSize of 3 leaves room for "cd" and the NUL; a row past the end
  // returns 0 as well but leaves the buffer as it was, so the result alone does not show whether a
  // row was found.
  EXPECT_EQ(StrGetRow("ab\ncde", 1, row, sizeof(row)), 0);
  EXPECT_STREQ(row, "cde");
  EXPECT_EQ(StrGetRow("ab\ncde", 1, row, 3), 0);
  EXPECT_STREQ(row, "cd") << "at most outSize - 1 characters";
  std::strcpy(row, "keep");
  EXPECT_EQ(StrGetRow("ab\ncde", 5, row, sizeof(row)), 0);
  EXPECT_STREQ(row, "keep");

  // Trim functions share one signature and so fit in a table. StrTrimWhite cuts the end alone,
  // hence the two leading spaces kept in "  both".
  struct Case {
    char* (*fn)(char*);
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {StrTrimQuotes, "\"\"quoted\"\"", "quoted"},
      {StrTrimWhite, "  both  \t\n", "  both"},
      {StrTrimWhiteLeading, " \t lead ", "lead "},
      {StrTrimWhite, "über ", "über"},
  };
  for (const Case& c : cases) {
    char buf[64];
    // The routines edit their argument in place, so the literal is first copied into a writable
    // buffer.
    std::strcpy(buf, c.in);
    EXPECT_STREQ(c.fn(buf), c.out) << c.in;
  }
  // From here on each step works on what the previous one left in buf, so the order matters:
  // "xxabcxx", "xxabc", "abc", "abcd", ">abcd", "12>abcd".
  char buf[64] = "xxabcxx";
  EXPECT_STREQ(StrTrimChr(buf, 'x'), "xxabc");
  EXPECT_STREQ(StrTrimChrLeading(buf, 'x'), "abc");
  EXPECT_STREQ(StrChrCat(buf, 'd'), "abcd");
  EXPECT_STREQ(StrChrCatLeft(buf, '>'), ">abcd");
  EXPECT_STREQ(StrInsert(buf, "12"), "12>abcd");
  EXPECT_EQ(StrGetLastChr(buf), 'd');
  EXPECT_STREQ(StrSetLastChr(buf, 'D'), "12>abcD");
  EXPECT_EQ(StrGetLastChr(""), 0);
  // The string is ended after the 3 new characters, though buf held 7 before.
  EXPECT_STREQ(StrSetN(buf, '-', 3), "---");
  EXPECT_STREQ(StrCpyXChr(buf, "a,b,c", ','), "abc");
  EXPECT_STREQ(StrClean(buf, "  raw text \n", 12), "raw text");
  char num[40];
  EXPECT_STREQ(StrItoA(-42, num, 10), "-42");
  EXPECT_STREQ(StrLtoA(255, num, 16), "ff");
  EXPECT_EQ(StrAtoI("1234"), 1234);
  EXPECT_EQ(StrAtoL("-77"), -77);
  // The copy belongs to the caller, who gives it back through StrDupFree; a null pointer is
  // reported with -1.
  char* copy = StrDup("copy me");
  EXPECT_STREQ(copy, "copy me");
  EXPECT_EQ(StrDupFree(copy), 0);
  EXPECT_EQ(StrDupFree(nullptr), -1);
}

}  // namespace
}  // namespace zy::sealtone::test
