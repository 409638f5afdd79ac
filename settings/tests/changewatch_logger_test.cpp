// The change-event client's trace reaches the process's logger under the component "DbEvent", and
// the database login never does. A program of its own: the component's handle is fetched once per
// process, by the first subscriber.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "settings/changewatch.h"
#include "settings/tests/publisher.h"

namespace {

TEST(ChangewatchLogger, TraceGoesToTheDiagnosticFileWithoutThePassword) {
  zy::TempMachineRoot root;
  // The component's key must exist before FetchDiagnosticGrid below, and both before the
  // subscriber, because its handle is not fetched a second time.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\DbEvent", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD flags = 0xFFFFFFFF;
  RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
  CQeLoggerDLL logger;
  ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);
  logger.SetOutputPath(zy::ToU16(root.path() + "/logs/").c_str());
  logger.SetAppName(u"Changewatch");
  ASSERT_EQ(logger.OpenDiagnosticFile(nullptr, TRUE), S_OK);

  chw::test::Publisher pub({"--login", "alice:Pa55-word"});
  {
    // The inner scope ends the subscriber before the diagnostic file is closed and read back, so
    // the lines it traces while closing come before the close.
    CChangewatch w;
    std::string user = "alice", password = "Pa55-word";
    ASSERT_EQ(w.Connect(nullptr, static_cast<unsigned short>(pub.Port()), user.data(), password.data()), S_OK);
  }
  logger.CloseDiagnosticFile();
  std::ifstream in(zy::ToU8(logger.CurrentDiagnosticFile()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();

  // These two finds show that the trace reached the file and that the login took place. Without
  // them, the missing password below would prove nothing, since an empty file has no password
  // either. The login name and password are the ones the publisher was started with, so the
  // password really was in use.
  EXPECT_NE(all.find("Entering DbEvent!CChangewatch::Connect()"), std::string::npos);
  EXPECT_NE(all.find("Authentication succeeded [connection state = 3]"), std::string::npos);
  EXPECT_EQ(all.find("Pa55-word"), std::string::npos);
}

}  // namespace
