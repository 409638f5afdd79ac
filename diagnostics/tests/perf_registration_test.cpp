/*
 * Runs the registration half of the performance-counter library in a temporary machine root and
 * compares the registry values, symbol file and ini file with literal text. A fixture test starts
 * from the English catalogue and the install path, changes an input such as the language, the port
 * names or a removed catalogue, calls the entry point, then reads the outcome back from files,
 * registry or event log. The resource tests drive CQeResourceDll directly. The catalogue test at
 * the end needs no machine root, as it parses strings in memory.
 */
#include <filesystem>

#include "diagnostics/perf_resources.h"
#include "diagnostics/tests/perf_test_fixture.h"
#include "platform/os/debug_output.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/security.h"
#include "testsupport/env.h"

namespace qeperf::test {
namespace {

class PerfRegistrationTest : public PerfTest {
 protected:
  // Registration gives a service its own folder here, so a missing folder shows that a reset or a
  // refused registration left no files behind.
  std::string Folder(const char* service) const { return root_.path() + "/perflib/" + service; }
};

TEST_F(PerfRegistrationTest, RegisterWritesValuesAndFilesResetRemovesThem) {
  ASSERT_EQ(QePerf_RegisterPerformanceCounters(6), 0);
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\WyKELPPerf\\Performance";
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"Library", u"QeLogMgrPerf.dll"},
      {u"Open", u"OpenKELPPerformanceData"},
      {u"Collect", u"CollectKELPPerformanceData"},
      {u"Close", u"CloseKELPPerformanceData"},
  };
  for (auto [name, expected] : values) {
    std::u16string v;
    EXPECT_TRUE(RegReadString(key, name, v));
    EXPECT_EQ(v, expected);
  }
  const std::string folder = Folder("WyKELPPerf");
  // Numbers rise in steps of two from the object's 0, so counter n stands at 2 * (n + 1): counter
  // 5 gives 12.
  EXPECT_EQ(ReadFile(folder + "/QeLogMgrPerfCtrs.h"),
            "#define WyKELPPerf \t0\r\n#define WyKELPPerf0 \t2\r\n#define WyKELPPerf1 \t4\r\n#define WyKELPPerf2 \t6\r\n"
            "#define WyKELPPerf3 \t8\r\n#define WyKELPPerf4 \t10\r\n#define WyKELPPerf5 \t12\r\n");
  const std::string ini = ReadFile(folder + "/QeLogMgrPerf.ini");
  // Cut before the second counter's first line, so the header and one whole counter are compared
  // exactly. If that line were absent, find would give npos, the whole file would be compared and
  // the check would fail.
  EXPECT_EQ(ini.substr(0, ini.find("WyKELPPerf1_009")),
            "[info]\r\ndrivername=WyKELPPerf\r\nsymbolfile=" + folder + "/QeLogMgrPerfCtrs.h\r\n\r\n"
            "[languages]\r\n009=English\r\n\r\n"
            "[objects]\r\nPERF_OBJECT_WyKELPPerf_009_NAME=QuorvelOrvane Message Store Access\r\n\r\n"
            "[text]\r\nWyKELPPerf_009_NAME=QuorvelOrvane Message Store Access\r\n"
            "WyKELPPerf_009_HELP=Performance counters of the QuorvelOrvane message store access service.\r\n"
            "WyKELPPerf0_009_NAME=Messages in ZyMal retry queue\r\nWyKELPPerf0_009_HELP=Messages in ZyMal retry queue.\r\n");
  // No system language is set in this test, so English is the only language listed.
  EXPECT_EQ(ini.find("OS Language"), std::string::npos);

  ASSERT_EQ(QePerf_ResetPerformanceCounters(), 0);
  // The whole service key has to go, not just its Performance subkey.
  EXPECT_FALSE(RegKeyExists(u"SYSTEM\\CurrentControlSet\\Services\\WyKELPPerf"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(PerfRegistrationTest, OtherLanguageAndInstanceTemplates) {
  // 0407 is the hexadecimal id of German; its low part, 07, returns as the 007 suffix in the ini
  // file.
  RegWriteString(u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", u"Default", u"0407");
  // A German catalogue with templates for the port counters.
  WriteFile(resources_ + "DEU/QeLogMgrSvrRes.res", "150\tIntegration DE\n151\tHilfe\n277\tLeerlauf %s\n278\tH %s\n");
  // A semicolon ends each name, the last one too. Four names mean that a counter kept per port
  // takes four consecutive numbers.
  RegWriteString(kVariablesKey, u"Ports", u"a;b;c;d;");
  ASSERT_EQ(QePerf_RegisterPerformanceCounters(1), 0);
  const std::string folder = Folder("WyIntegrationPerf");
  const std::string symbols = ReadFile(folder + "/QeLogMgrPerfCtrs.h");
  // The same rule as for a single-instance object: 2 * (21 + 1) = 44. Number 21 is the last of 22
  // because instances count from 0.
  EXPECT_NE(symbols.find("#define WyIntegrationPerf21 \t44\r\n"), std::string::npos);
  EXPECT_EQ(symbols.find("WyIntegrationPerf22"), std::string::npos);
  const std::string ini = ReadFile(folder + "/QeLogMgrPerf.ini");
  EXPECT_NE(ini.find("[languages]\r\n009=English\r\n007=OS Language\r\n"), std::string::npos);
  EXPECT_NE(ini.find("WyIntegrationPerf_007_NAME=Integration DE\r\n"), std::string::npos);
  // Counter 0 takes number 0 and counter 1 takes 1 to 4 for ports a to d, so port c is number 3.
  // Its name replaces the %s of the German template.
  EXPECT_NE(ini.find("WyIntegrationPerf3_007_NAME=Leerlauf c\r\n"), std::string::npos);  // counter 1, port c
  size_t pairs = 0;
  // The increment moves past the match just counted; without it find would return the same place
  // for ever.
  for (size_t at = 0; (at = ini.find("_009_NAME=", at)) != std::string::npos; ++at) ++pairs;
  EXPECT_EQ(pairs, 2u + 22u);  // the object's lines (objects and text) and 22 counter instances

  // Only the English catalogue: event 1021, and the language's lines in English.
  std::filesystem::remove_all(resources_ + "DEU");
  // Registered again with no reset between, so the ini file of the first call has to be replaced
  // for the English text to appear under 007.
  ASSERT_EQ(QePerf_RegisterPerformanceCounters(1), 0);
  EXPECT_EQ(Events().back(), 1021u);
  EXPECT_NE(ReadFile(folder + "/QeLogMgrPerf.ini").find("WyIntegrationPerf0_007_NAME=Incoming Calls Missing Info\r\n"),
            std::string::npos);
}

TEST_F(PerfRegistrationTest, MissingEnglishCatalogueWritesNothing) {
  std::filesystem::remove_all(resources_ + "ENU");
  // The failure has to come before the first write, since neither the service key nor the folder
  // may exist afterwards.
  EXPECT_EQ(QePerf_RegisterPerformanceCounters(6), E_FAIL);
  EXPECT_EQ(Events().back(), 1017u);
  EXPECT_FALSE(RegKeyExists(u"SYSTEM\\CurrentControlSet\\Services\\WyKELPPerf"));
  EXPECT_FALSE(std::filesystem::exists(Folder("WyKELPPerf")));
  // Objects run from 0 to 8. The English texts are still gone here, so E_INVALIDARG also shows
  // that the number is checked ahead of the catalogue.
  EXPECT_EQ(QePerf_RegisterPerformanceCounters(9), E_INVALIDARG);
}

// The access masks a key's list gives each SID, read back as a reader of the list sees them.
std::vector<std::pair<std::vector<BYTE>, DWORD>> Entries(const std::u16string& path) {
  // Stays empty when the key cannot be opened or has no list, so callers check the size before
  // they index it.
  std::vector<std::pair<std::vector<BYTE>, DWORD>> out;
  zy::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return out;
  DWORD size = 0;
  // The first call passes no buffer and is expected to fail; it is made to learn the size of the
  // descriptor.
  EXPECT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> sd(size);
  EXPECT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd.data(), &size), ERROR_SUCCESS);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A null list means unrestricted access and has no header to read, so it must not reach the
  // loop.
  if (!GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) || dacl == nullptr) return out;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    auto* sid = reinterpret_cast<BYTE*>(&allowed->SidStart);
    // A SID varies in length and SidStart is only its first word, so GetLengthSid says how much to
    // take. The bytes are copied because sd ends with this function.
    out.emplace_back(std::vector<BYTE>(sid, sid + GetLengthSid(sid)), allowed->Mask);
  }
  return out;
}

// Network Service gets read and write (0x2001F) on the nine service keys and the counter tables' key,
// on their existing subkeys too; a missing key is made.
TEST_F(PerfRegistrationTest, RegistryRightsGrantTheNetworkServiceReadAndWrite) {
  // Written before the call so that a subkey already present is covered along with the service
  // keys the call has to make.
  const std::u16string existing = ServiceKey(6) + u"\\Performance";
  RegWriteString(existing, u"Library", u"QeLogMgrPerf.dll");
  ASSERT_EQ(QePerf_InitPerformanceCounterRegistry(), 0);
  BYTE networkService[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof networkService;
  ASSERT_TRUE(CreateWellKnownSid(WinNetworkServiceSid, nullptr, networkService, &sidSize));
  // CreateWellKnownSid changes sidSize from the buffer's capacity to the SID's real length;
  // cutting there lets the vectors compare equal.
  const std::vector<BYTE> wanted(networkService, networkService + sidSize);
  std::vector<std::u16string> keys;
  for (uint32_t o = 0; o < kObjectCount; ++o) keys.push_back(ServiceKey(o));
  keys.push_back(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib");
  keys.push_back(existing);
  // Nine service keys, the counter tables' key and the existing subkey: 9 + 1 + 1.
  ASSERT_EQ(keys.size(), 11u);
  for (const auto& key : keys) {
    const auto entries = Entries(key);
    // An assertion, because the next lines index the first entry. One entry also means that no
    // other account is on the list.
    ASSERT_EQ(entries.size(), 1u) << zy::ToU8(key);
    EXPECT_EQ(entries[0].first, wanted) << zy::ToU8(key);
    EXPECT_EQ(entries[0].second, 0x2001Fu) << zy::ToU8(key);
  }
  // Once more changes nothing: the account's entry keeps its place and mask.
  ASSERT_EQ(QePerf_InitPerformanceCounterRegistry(), 0);
  EXPECT_EQ(Entries(existing).size(), 1u);
}

TEST_F(PerfRegistrationTest, ResourceFolderAndLanguageAbbreviations) {
  RegWriteString(kProductKey, u"InstalledFolderPath", u"/opt/wy");
  EXPECT_EQ(CQeResourceDll(u"X", 9, nullptr).folder(), u"/opt/wy/GuiResources/Resources/");
  // A folder passed in is used unchanged, and the install path then plays no part.
  EXPECT_EQ(CQeResourceDll(u"X", 9, u"/given/").folder(), u"/given/");
  EXPECT_EQ(GetLanguageAbbreviation(9), u"ENU");
  EXPECT_EQ(GetLanguageAbbreviation(7), u"DEU");
  // The low byte alone does not decide: 0x8409 ends in 09 like 9 yet has its own abbreviation,
  // while 0x8407 and 0x0209 have none.
  EXPECT_EQ(GetLanguageAbbreviation(0x8409), u"ENX");
  EXPECT_FALSE(GetLanguageAbbreviation(0x8407));
  EXPECT_FALSE(GetLanguageAbbreviation(0x0209));
}

// The folder chosen, the path looked at and a failed load go to the debugger output: with a
// debugger attached (the variable) they are on standard error, without one nowhere.
TEST_F(PerfRegistrationTest, ResourceLookupLinesGoToTheDebuggerOutput) {
  const std::string folder = resources_;
  {
    zy::testsupport::ScopedEnv detached(kZyDebuggerOutputVariable, std::nullopt);
    ::testing::internal::CaptureStderr();
    CQeResourceDll english(u"QeLogMgrSvrRes", 9, nullptr);
    EXPECT_TRUE(english.LoadDLL());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  zy::testsupport::ScopedEnv attached(kZyDebuggerOutputVariable, "1");
  ::testing::internal::CaptureStderr();
  CQeResourceDll english(u"QeLogMgrSvrRes", 9, nullptr);
  EXPECT_TRUE(english.LoadDLL());
  // 0x8407 has no abbreviation, so the load goes on with ENU and then fails because the file is
  // not there. The log shows the id in decimal, 33799.
  CQeResourceDll missing(u"Missing", 0x8407, u"/given/");
  EXPECT_FALSE(missing.LoadDLL());
  // This file exists but its line has no number and tab, which gives error 0xc1 in place of the
  // 0x7e of a missing file.
  WriteFile(resources_ + "ENU/Broken.res", "not a catalogue\n");
  CQeResourceDll broken(u"Broken", 9, nullptr);
  EXPECT_FALSE(broken.LoadDLL());
  // Compared as one string, so the order and number of lines count too: a load that succeeds adds
  // its path line and nothing more.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "CQeResourceDll::CQeResourceDll - m_strResourceDllPath = '" + folder + "'\n"
            "CQeResourceDll::LoadDLL - m_strResourceDllPath = '" + folder + "'\n"
            "CQeResourceDll::CQeResourceDll - m_strResourceDllPath = '/given/'\n"
            "CQeResourceDll::LoadDLL - GetLanguageAbbreviation(33799) failed, setting language to 'ENU'\n"
            "CQeResourceDll::LoadDLL - m_strResourceDllPath = '/given/'\n"
            "CQeResourceDll::LoadDLL - LoadLibraryEx(/given/ENU/Missing.res) failed: error = 0x7e\n"
            "CQeResourceDll::CQeResourceDll - m_strResourceDllPath = '" + folder + "'\n"
            "CQeResourceDll::LoadDLL - m_strResourceDllPath = '" + folder + "'\n"
            "CQeResourceDll::LoadDLL - LoadLibraryEx(" + folder + "ENU/Broken.res) failed: error = 0xc1\n");
}

TEST(PerfCatalogueTest, ParsesLinesAndRefusesOthers) {
  auto ok = ParseCatalogue("# texts\r\n\r\n7\tseven\r\n65535\t" + std::string(600, 'x') + "\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at(7), u"seven");
  // 65535 is the highest number accepted, and its text of 600 characters is cut to 511.
  EXPECT_EQ(ok->at(65535).size(), 511u);
  // In turn: a number above 65535, a space for the tab, no number, a letter before the number, a
  // byte that is not UTF-8, and seven digits.
  for (const char* bad : {"65536\tx\n", "7 seven\n", "\tx\n", "x7\ty\n", "7\t\xff\n", "1234567\tx\n"}) {
    EXPECT_FALSE(ParseCatalogue(bad)) << bad;
  }
  // Random flips and cuts of a real catalogue never crash the parser.
  std::string sample = ReadFile(ZY_PERF_CATALOGUE);
  // A fixed seed makes each run try the same inputs; the unsigned multiplication wraps by
  // definition.
  uint32_t seed = 23;
  for (int round = 0; round < 2000; ++round) {
    std::string s = sample;
    seed = seed * 1103515245 + 12345;
    // The + 1 lets the length run from 0 to the full sample. An empty string skips the flips,
    // where % s.size() would divide by zero.
    s.resize(seed % (s.size() + 1));
    for (int f = 0; f < 4 && !s.empty(); ++f) {
      seed = seed * 1103515245 + 12345;
      // % binds tighter than <<, so the top four bits choose one of eight bits: 13 % 8 = 5 flips
      // bit 5.
      s[seed % s.size()] ^= static_cast<char>(1 << (seed >> 28) % 8);
    }
    (void)ParseCatalogue(s);
  }
}

}  // namespace
}  // namespace qeperf::test
