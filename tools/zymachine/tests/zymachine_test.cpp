/*
 * Runs the zymachine tool on temporary machine roots and checks its exit code, its two output
 * streams and what it leaves behind. The fixture's tests write input files into their root, run
 * one command after another on it, and look at the result through the tool itself or through the
 * Win32 and library calls of the test process, which see the same root. The steps of a test build
 * on each other, so their order matters. The test of missing and wrong roots stands outside the
 * fixture, because it has to set the environment variable itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "platform/os/registry.h"
#include "platform/os/registry_text.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zymachine_run.h"

namespace {

using Result = zytest::ToolResult;

std::string Slurp(const std::string& path) { return zytest::SlurpFile(path); }

// The stream is a temporary, so the file is written and closed by the end of the statement, before
// a tool run can read it. An existing file is replaced.
void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// GoogleTest makes a new fixture object for each test, so no test sees the keys, events or logins
// of another.
class ZymachineTest : public ::testing::Test {
 protected:
  // Runs the tool on this test's machine root, its output captured in files.
  Result Run(std::vector<std::string> args, const std::string& input = "/dev/null") {
    // With /dev/null as the default input, a command that reads a password meets the end of the
    // input instead of waiting for one.
    return zytest::RunZymachine(root_.path(), std::move(args), input);
  }

  // Also the folder for the tests' own files, such as the .reg files and the password.
  zy::TempMachineRoot root_;
};

// In the exported form: sections in alphabetical order, values in the order written, hex wrapped.
const char kFacts[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel Systems\Quorvel Orvane]
"MajorVersion"=dword:00000001
"MinorVersion"=dword:00000002
"InstalledFolderPath"="C:\\Program Files\\Quorvel \"Orvane\""
@="default text"
"Blob"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\
  2f,30,31,32
"Path"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"List"=hex(7):61,00,00,00,62,00,00,00,00,00
"Big"=hex(b):88,77,66,55,44,33,22,11
"Nothing"=hex(0):
"Grüße"="Ünïcödé"
"NoTerminator"=hex(1):41,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel Systems\Quorvel Orvane\alpha]

[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel Systems\Quorvel Orvane\Beta]
"x"=dword:ffffffff

[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel Systems\Quorvel Orvane\Beta\Deep]
"y"=""

)";

// The facts are chosen for what an exporter can get wrong: the subkey alpha comes before Beta,
// though B sorts first by character code; Blob is long enough to wrap; NoTerminator is a REG_SZ of
// two bytes that must stay hexadecimal, since a quoted string would come back with a terminator.
TEST_F(ZymachineTest, ImportThenExportGivesTheSameText) {
  Spit(root_.path() + "/facts.reg", kFacts);
  Result r = Run({"reg", "import", root_.path() + "/facts.reg"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"reg", "export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Systems\\Quorvel Orvane"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kFacts);

  // The values arrive with their Win32 types and bytes.
  HKEY key = nullptr;
  // Opened in lower case on purpose: key names match in any case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\quorvel systems\\quorvel orvane", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t text[64];
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"InstalledFolderPath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(text), u"C:\\Program Files\\Quorvel \"Orvane\"");
  // The size is in bytes and counts the terminator: 33 characters and one NUL, two bytes each,
  // make 68.
  EXPECT_EQ(size, (33u + 1u) * 2u);
  ULONGLONG q = 0;
  // The call before left its own size, 68, in the variable, which would overstate the room in q.
  size = 8;
  ASSERT_EQ(RegQueryValueExW(key, u"Big", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  // The file lists the bytes from the lowest up, 88 first and 11 last, so the number reads the
  // other way round.
  EXPECT_EQ(q, 0x1122334455667788ULL);
  RegCloseKey(key);

  // Into another root and out again: still the same.
  zy::TempMachineRoot other;
  std::string saved = root_.path() + "/saved.reg";
  Spit(saved, r.out);
  // Shows that the new root is now the one in use and is empty; otherwise the comparison below
  // could pass on the keys of the first root.
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE", &key), ERROR_FILE_NOT_FOUND);
  std::string error;
  ASSERT_EQ(zy::ImportRegText(Slurp(saved), &error), ERROR_SUCCESS) << error;
  std::string again;
  // The path is given with HKLM and Software, yet the text must equal kFacts, so the export writes
  // the long root name and the spelling stored with the key.
  ASSERT_EQ(zy::ExportRegText(u"HKLM\\Software\\Quorvel Systems\\Quorvel Orvane", again), ERROR_SUCCESS);
  EXPECT_EQ(again, kFacts);
}

TEST_F(ZymachineTest, ImportDeletesKeysAndValuesAndReportsBadLines) {
  Spit(root_.path() + "/facts.reg", kFacts);
  ASSERT_EQ(Run({"reg", "import", root_.path() + "/facts.reg"}).code, 0);
  // One file with the forms the first test lacks: a byte order mark, CR LF line ends, a comment, a
  // key deleted by the minus in its brackets, a value deleted by =- and a dword of fewer than
  // eight digits.
  Spit(root_.path() + "/change.reg",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\Beta]\r\n\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Systems\\Quorvel Orvane]\r\n"
       "\"Blob\"=-\r\n; a comment\r\n\"MinorVersion\"=dword:3\r\n");
  Result r = Run({"reg", "import", root_.path() + "/change.reg"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"reg", "query", "HKLM\\SOFTWARE\\Quorvel Systems\\Quorvel Orvane"});
  ASSERT_EQ(r.code, 0);
  EXPECT_THAT(r.out, ::testing::HasSubstr("    MinorVersion    REG_DWORD    0x3\n"));
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Blob")));
  // The neighbour of the deleted key must still be there.
  EXPECT_THAT(r.out, ::testing::HasSubstr("\\Quorvel Orvane\\alpha\n"));
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Beta")));

  Spit(root_.path() + "/bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:xyz\n");
  r = Run({"reg", "import", root_.path() + "/bad.reg"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr("line 4"));
  // No header line this time; the last case has the header but an unknown root key.
  Spit(root_.path() + "/bad.reg", "[HKEY_LOCAL_MACHINE\\X]\n");
  EXPECT_EQ(Run({"reg", "import", root_.path() + "/bad.reg"}).code, 1);
  Spit(root_.path() + "/bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_NOWHERE\\X]\n");
  EXPECT_EQ(Run({"reg", "import", root_.path() + "/bad.reg"}).code, 1);
}

TEST_F(ZymachineTest, AddQueryDelete) {
  const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
  ASSERT_EQ(Run({"reg", "add", key, "/v", "ComputerName", "/d", "voicebox1", "/f"}).code, 0);
  ASSERT_EQ(Run({"reg", "add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "42"}).code, 0);
  // The C++ literal stands for the four characters a\0b, which the default separator splits into
  // two strings.
  ASSERT_EQ(Run({"reg", "add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}).code, 0);
  ASSERT_EQ(Run({"reg", "add", key, "/v", "Raw", "/t", "REG_BINARY", "/d", "0aff"}).code, 0);
  // The data is checked while the arguments are read, so this is a usage error, 2, and not a
  // failure of the work, 1.
  EXPECT_EQ(Run({"reg", "add", key, "/v", "Bad", "/t", "REG_DWORD", "/d", "many"}).code, 2);
  // The value named as the Windows tool names it (/v), or bare.
  for (auto args : {std::vector<std::string>{"reg", "query", key, "count"}, {"reg", "query", key, "/v", "count"}}) {
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // Asked for as count but printed as Count, the spelling it was made with; 42 is 0x2a. The
    // whole output is compared, so no other value may show.
    EXPECT_EQ(r.out, key + "\n    Count    REG_DWORD    0x2a\n");
  }
  ASSERT_EQ(Run({"reg", "add", key, "/ve", "/d", "unnamed"}).code, 0);
  EXPECT_THAT(Run({"reg", "query", key, "/ve"}).out, ::testing::EndsWith("    (Default)    REG_SZ    unnamed\n"));
  // Both are usage errors: /v without its name, and an option that query does not know.
  EXPECT_EQ(Run({"reg", "query", key, "/v"}).code, 2);
  EXPECT_EQ(Run({"reg", "query", key, "/x", "Count"}).code, 2);
  Result r = Run({"reg", "query", key});
  EXPECT_THAT(r.out, ::testing::HasSubstr("    ComputerName    REG_SZ    voicebox1\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("    List    REG_MULTI_SZ    a\\0b\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("    Raw    REG_BINARY    0AFF\n"));
  ASSERT_EQ(Run({"reg", "delete", key, "/v", "Count", "/f"}).code, 0);
  // A missing value is an error alone: nothing on standard output, not even the key's name.
  for (auto args : {std::vector<std::string>{"reg", "query", key, "Count"}, {"reg", "query", key, "/v", "Count"}}) {
    r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr("unable to find"));
    EXPECT_EQ(r.out, "");
  }
  // Deleting a key far above takes the whole tree, so the query below no longer finds the key.
  ASSERT_EQ(Run({"reg", "delete", "HKLM\\SYSTEM", "/f"}).code, 0);
  EXPECT_EQ(Run({"reg", "query", key}).code, 1);
  EXPECT_EQ(Run({"reg", "frobnicate"}).code, 2);
}

// Six records go into the Application log in a known order, and the listing must give them back in
// reverse. Between them they cover a source with no message file, a message that is found, one
// that is not, and data that is or is not a run.
TEST_F(ZymachineTest, EventsNewestFirst) {
  HANDLE a = RegisterEventSourceW(nullptr, u"PELVASTBackup");
  HANDLE b = RegisterEventSourceW(nullptr, u"QuorvelOrvane_ZyCommon");
  LPCWSTR texts[] = {u"first\tline", u"two"};
  // The program's event carries the id of its run as its data; binary data shows no run.
  const std::string run = "0f3c/4242/977/1";
  // The size leaves out the string's terminator; a NUL byte in the data is not printable and would
  // leave the run column empty.
  ASSERT_TRUE(ReportEventW(a, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, static_cast<DWORD>(run.size()), nullptr,
                           const_cast<char*>(run.data())));
  const BYTE binary[] = {0x01, 0x00, 0xFF};
  ASSERT_TRUE(ReportEventW(b, EVENTLOG_ERROR_TYPE, 0, 104, nullptr, 2, sizeof binary, texts, const_cast<BYTE*>(binary)));
  // Category 3 and event id 2; texts + 1 with a count of one passes only the second string.
  ASSERT_TRUE(ReportEventW(a, EVENTLOG_WARNING_TYPE, 3, 2, nullptr, 1, 0, texts + 1, nullptr));
  DeregisterEventSource(a);
  DeregisterEventSource(b);
  // A source with its message file: the message, its inserts filled in.
  Spit(root_.path() + "/events.msg", "ZY-MESSAGES 1\nLANGUAGE 1033\n7 Backed up %1 users\nEND\n");
  zy::EventSourceInfo info;
  info.eventMessageFile = zy::ToU16(root_.path() + "/events.msg");
  ASSERT_EQ(zy::InstallEventSource(u"Application", u"Catalogued", info), ERROR_SUCCESS);
  HANDLE c = RegisterEventSourceW(nullptr, u"Catalogued");
  LPCWSTR count[] = {u"12"};
  ASSERT_TRUE(ReportEventW(c, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, count, nullptr));
  ASSERT_TRUE(ReportEventW(c, EVENTLOG_INFORMATION_TYPE, 0, 8, nullptr, 1, 0, count, nullptr));
  DeregisterEventSource(c);
  // Data of text and control bytes is no run either: a tab or a line end would break the table.
  HANDLE d = RegisterEventSourceW(nullptr, u"PELVASTBackup");
  const std::string controlled = "0f3c\t4242\n977/1";
  ASSERT_TRUE(ReportEventW(d, EVENTLOG_INFORMATION_TYPE, 0, 5, nullptr, 0, static_cast<DWORD>(controlled.size()), nullptr,
                           const_cast<char*>(controlled.data())));
  DeregisterEventSource(d);
  Result r = Run({"events"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  const std::string header = "Number\tWritten (UTC)\tType\tSource\tEvent ID\tCategory\tText\tRun";
  // The header and six records.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], header);
  // Without strings the note stands alone, with no space before it.
  EXPECT_THAT(lines[1], ::testing::EndsWith("\tInformation\tPELVASTBackup\t5\t0\t(no message file)\t"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("\tCatalogued\t8\t0\t12 (no such message in the message file)\t"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("\tCatalogued\t7\t0\tBacked up 12 users\t"));
  lines.erase(lines.begin() + 1, lines.begin() + 4);
  // Sources without a message file: their insertion strings, and a note instead of an empty text.
  EXPECT_THAT(lines[1],
              ::testing::MatchesRegex("3\t[0-9-]+ [0-9:]+\tWarning\tPELVASTBackup\t2\t3\ttwo \\(no message file\\)\t"));
  EXPECT_THAT(lines[2],
              ::testing::EndsWith("\tError\tQuorvelOrvane_ZyCommon\t104\t0\tfirst line | two (no message file)\t"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("\tInformation\tPELVASTBackup\t1\t0\t(no message file)\t" + run));
  // The records above went to the Application log. An empty log is no failure: the header is
  // printed and the exit code is 0.
  r = Run({"events", "--log", "System"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, header + "\n");
}

// Without a root, or with one that is no folder, a right command fails with one line that says so,
// before it does anything (no password read, no store opened, no error of the command's own); a
// command that is none, or is given wrong, is a usage error all the same.
TEST(ZymachineRootTest, NoRootIsOneLineBeforeTheCommandAndAUsageErrorStaysOne) {
  zy::testsupport::TempDir dir;
  const std::string missing = dir.File("no-such-root"), file = dir.File("a-file"), password = dir.File("pw");
  Spit(file, "not a folder");
  Spit(password, "S3cret!\n");
  const struct {
    std::optional<std::string> root;
    std::string why;
  } roots[] = {
      {std::nullopt, "ZY_MACHINE_ROOT is not set: no machine root to work in"},
      {missing, "the machine root " + missing + " (ZY_MACHINE_ROOT) is not a folder"},
      {file, "the machine root " + file + " (ZY_MACHINE_ROOT) is not a folder"},
  };
  for (const auto& r : roots) {
    SCOPED_TRACE(r.why);
    // Sets the variable for this pass, or leaves it unset for nullopt; the tool started below
    // inherits it.
    const zy::testsupport::ScopedEnv root("ZY_MACHINE_ROOT", r.root);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"login", "set", "dbuser"}, {"dblogin", "add", "dbuser"}, {"events"},
          {"reg", "query", "HKLM\\Software"}, {"datakey", "generate"}}) {
      zy::testsupport::SpawnOptions options;
      // A password is there to be read, so login set and dblogin add would not fail for want of
      // one.
      options.input = password;
      std::vector<std::string> argv = {ZYMACHINE};
      argv.insert(argv.end(), command.begin(), command.end());
      const auto done = zy::testsupport::SpawnAndCapture(argv, options);
      EXPECT_EQ(done.status, 1) << command[0];
      // The whole of stderr is compared, so a second line from the command itself would fail the
      // test.
      EXPECT_EQ(done.err, "zymachine: " + r.why + " (give --root DIR)\n") << command[0];
      EXPECT_EQ(done.out, "") << command[0];
    }
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--bogus"}, {"regs", "query"}, {"reg", "add", "HKLM\\Software", "/t", "BAD"}}) {
      std::vector<std::string> argv = {ZYMACHINE};
      argv.insert(argv.end(), wrong.begin(), wrong.end());
      const auto done = zy::testsupport::SpawnAndCapture(argv, zy::testsupport::SpawnOptions{});
      // The root is just as wrong here, but the command line is judged first, so the code is 2 and
      // not 1.
      EXPECT_EQ(done.status, 2) << wrong[0];
      // Searched for and not compared whole, because the bad type prints a line of its own before
      // the usage.
      EXPECT_NE(done.err.find("usage: zymachine [--root DIR] COMMAND\n"), std::string::npos) << done.err;
    }
  }
  // The runs must neither create the missing root nor change the file given as one.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(Slurp(file), "not a folder");
}

// The credential store's login and data key, as an administrator sets them up.
TEST_F(ZymachineTest, CredentialStoreLoginAndDataKey) {
  const std::u16string store = u"Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt";
  // Looks only for the value's presence, not its content, and opens the key anew on each call, so
  // it sees what the last run of the tool left.
  auto has = [&](const char16_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, store.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool found = RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
  };
  std::string password = root_.path() + "/pw";
  Spit(password, "S3cret!\n");
  Result set = Run({"login", "set", "dbuser"}, password);
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_TRUE(has(u"WyEncryptName"));
  EXPECT_TRUE(has(u"WyEncryptPassword"));
  // The store refuses the space in the name. The arguments themselves are well formed, so this is
  // a failure, 1, and not a usage error.
  Result bad = Run({"login", "set", "db user"}, password);
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.err, ::testing::HasSubstr("E_WYENCRYPT_INVALID_USER"));
  EXPECT_EQ(Run({"login", "clear"}).code, 0);
  EXPECT_FALSE(has(u"WyEncryptName"));

  EXPECT_EQ(Run({"datakey", "generate"}).code, 0);
  // A key that exists is kept unless --overwrite is given.
  Result again = Run({"datakey", "generate"});
  EXPECT_EQ(again.code, 1);
  EXPECT_THAT(again.err, ::testing::HasSubstr("E_WYENCRYPT_KEY_EXISTS"));
  std::string file = root_.path() + "/key.bin";
  EXPECT_EQ(Run({"datakey", "export", file}).code, 0);
  std::string key = Slurp(file);
  ASSERT_EQ(key.size(), 36u);
  // The key is replaced before the import; without this step the last comparison would hold even
  // if the import did nothing.
  EXPECT_EQ(Run({"datakey", "generate", "--overwrite"}).code, 0);
  EXPECT_EQ(Run({"datakey", "import", file}).code, 0);
  EXPECT_EQ(Run({"datakey", "export", file + "2"}).code, 0);
  EXPECT_EQ(Slurp(file + "2"), key);
  EXPECT_EQ(Run({"datakey", "import", root_.path() + "/missing"}).code, 1);
  EXPECT_EQ(Run({"login"}).code, 2);
}

// A login of the machine's database instance, as the testbed's libraries then connect with it.
TEST_F(ZymachineTest, AddsALoginToTheInstance) {
  const std::string instance = root_.path() + "/sql/QUORVELORVANE";
  // The instance's folder has to be there before a login is added; OTHER below has none, and the
  // command fails.
  std::filesystem::create_directories(instance);
  std::string password = root_.path() + "/pw";
  Spit(password, "S3cret!\n");
  // No instance is named, so the default one, QUORVELORVANE, gets the login.
  Result add = Run({"dblogin", "add", "svc"}, password);
  EXPECT_EQ(add.code, 0) << add.err;
  // The password file ends in a line feed, which must not become part of the password; the shorter
  // password below must be refused.
  EXPECT_TRUE(zy::ado::CheckSqlLogin(instance, u"svc", u"S3cret!"));
  EXPECT_FALSE(zy::ado::CheckSqlLogin(instance, u"svc", u"S3cret"));
  Result missing = Run({"dblogin", "add", "svc", "OTHER"}, password);
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, ::testing::HasSubstr("adding the login failed"));
  EXPECT_EQ(Run({"dblogin", "set", "svc"}).code, 2);
}

}  // namespace
