// The layer's lines through the process's real logger: a program of its own, as the component's
// handle is process-wide state. It links the layer's objects, to open an operation of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/logger/qeloggerdll.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"

namespace {

// A component added to the logger's grid is picked up from the next line on, also inside an operation
// that began while the grid lacked it.
TEST(VrelLogger, AComponentAddedToTheGridIsPickedUpByTheNextLine) {
  zy::TempMachineRoot root;
  CQeLoggerDLL logger;
  ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);  // no "Vrel" in it
  logger.SetOutputPath(zy::ToU16(root.path() + "/logs/").c_str());
  logger.SetAppName(u"VrelLogger");
  ASSERT_EQ(logger.OpenDiagnosticFile(nullptr, TRUE), S_OK);

  CZyVrelSubscriber subscriber;
  {
    const zy::vrel::Trace operation(zy::vrel::kFlagTrace, &subscriber, u"VrelLoggerTest operation");
    subscriber.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_ALIAS, u"value-one");
    subscriber.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_ALIAS, u"value-two");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\Vrel", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD flags = 1u << 16;  // attribute changes only
    RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
    RegCloseKey(key);
    ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);

    subscriber.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_ALIAS, u"value-three");
  }
  subscriber.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_ALIAS, u"value-four");
  logger.CloseDiagnosticFile();

  std::ifstream in(zy::ToU8(logger.CurrentDiagnosticFile()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  EXPECT_EQ(all.find("New Value: value-two"), std::string::npos);
  // The file's fields are comma-separated: the line's own commas come out as blanks.
  for (const char* line : {"Old Value: value-two  New Value: value-three", "Old Value: value-three  New Value: value-four"})
    EXPECT_NE(all.find(std::string("Vrel,16,CZyVrelCommon::SetStringAttribute: AttrId: 501  ") + line), std::string::npos)
        << line << "\n" << all;
}

}  // namespace
