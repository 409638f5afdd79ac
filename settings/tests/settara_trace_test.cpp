// The settings tree's trace through the process's logger: entry and exit lines with the result's
// name, and the setting's name. The logger reads its grid when it is loaded, so this program makes
// a server, turns the component on, and runs itself again inside that machine root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "settings/settara.h"
#include "settings/tests/publisher.h"
#include "settings/tests/registry_setting.h"
#include "testbed/temp_server.h"

namespace {

// The lines of every diagnostic file in the folder: loading the credential store (the database
// login) cycles the process's diagnostic file, so the first lines are in the file before it.
std::vector<std::string> Lines(const std::string& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
  }
  return lines;
}

bool HasLineEndingIn(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
  });
}

// While the change-event service refuses the cache's thread, the thread tries again and again; the
// outage is written once, not at every try. It runs first: the first lookup starts the thread.
TEST(SettingsTrace, AnOutageIsWrittenOnce) {
  const std::string out = std::string(std::getenv("ZY_MACHINE_ROOT")) + "/outage/";
  g_QeLogger.SetOutputPath(zy::ToU16(out).c_str());
  g_QeLogger.SetAppName(u"SettaraOutage");
  ASSERT_EQ(g_QeLogger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  chw::test::Publisher publisher({"--login", "refuse"});
  const char16_t* settara = u"Software\\Quorvel Systems\\Quorvel Orvane\\Settara";
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventPort", static_cast<DWORD>(publisher.Port())));
  ASSERT_TRUE(chw::test::SetDword(settara, u"ChangeEventRetryMs", 100));
  LONG value = 0;
  EXPECT_EQ(CSettara().GetValue(u"Testbed.Values.Long", &value), S_OK);
  // Three refused logins: three tries of one outage.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto starts = [&] {
    const auto frames = publisher.Frames();
    return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.control == 4; });
  };
  while (starts() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(starts(), 3);
  const auto lines = Lines(out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("changewatch.ConnectNode Failed") != std::string::npos; }),
            1);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("changewatch.ConnectNode Failed: [0x80070005") != std::string::npos;
  })) << "the refusal";
  // Accepted at last: the subscription is made.
  EXPECT_EQ(publisher.Command(R"({"set": {"login": "accept"}})"), "ok");
  EXPECT_EQ(publisher.Command(R"({"wait_registered": 1000, "timeout": 20})"), "ok");
}

TEST(SettingsTrace, EntryExitAndSettingLines) {
  const std::string out = std::string(std::getenv("ZY_MACHINE_ROOT")) + "/out/";
  g_QeLogger.SetOutputPath(zy::ToU16(out).c_str());
  g_QeLogger.SetAppName(u"SettaraTrace");
  ASSERT_EQ(g_QeLogger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  {
    CSettara settings;
    LONG value = 0;
    EXPECT_EQ(settings.GetValue(u"Testbed.NoSuchNode", &value), E_NODE_NOT_FOUND);
    EXPECT_EQ(settings.GetValue(u"Testbed.Values.Long", &value), S_OK);
  }
  const auto lines = Lines(out);
  EXPECT_TRUE(HasLineEndingIn(lines, "Entering Settara!CSettara::GetValue()"));
  EXPECT_TRUE(HasLineEndingIn(lines, "Setting = [System.Testbed.NoSuchNode]"));
  // The file's fields are separated by commas: the logger writes a comma in a message as a blank.
  EXPECT_TRUE(HasLineEndingIn(lines, "Setting = [System.Testbed.Values.Long]  type = [3]"));
  EXPECT_TRUE(HasLineEndingIn(lines, "Leaving Settara!CSettara::GetValue() : [0x80046600; E_NODE_NOT_FOUND: The Node does not exist.]"));
  EXPECT_TRUE(HasLineEndingIn(lines, "Leaving Settara!CSettara::GetValue() : [0x00000000; S_OK]"));
  EXPECT_TRUE(HasLineEndingIn(lines, "Leaving Settara!CSettara::Init()"));
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("ZY_SETTARA_TRACE_CHILD") == nullptr) {
    zy::testbed::TempServer server(zy::testbed::ServerOptions{2, 1, false});
    server.SetAsMachineRoot();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\Settara",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return 1;
    const DWORD all = 0xFFFFFFFF;
    RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&all), sizeof all);
    RegCloseKey(key);
    setenv("ZY_SETTARA_TRACE_CHILD", "1", 1);
    const pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
