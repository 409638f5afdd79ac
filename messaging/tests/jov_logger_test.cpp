// The library's lines and events through the process's real logger and event log: a program of its
// own, as the component's handle and the event source's registration are process-wide.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/qeeventlog.h"
#include "common/qemessagefile.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovnames.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"

namespace {

void SetJovFlags(DWORD flags) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\Jov", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
}

TEST(JovLogger, LinesWaitForTheComponentAndEventsReadWithTheirCatalogue) {
  zy::TempMachineRoot root;
  CQeLoggerDLL logger;
  ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);  // no "Jov" in it
  logger.SetOutputPath(zy::ToU16(root.path() + "/logs/").c_str());
  logger.SetAppName(u"JovLogger");
  ASSERT_EQ(logger.OpenDiagnosticFile(nullptr, TRUE), S_OK);

  // Unknown to the logger: nothing is enabled, nothing fails.
  EXPECT_FALSE(CZyJovLogEntry::Init());
  EXPECT_FALSE(CZyJovLogEntry::IsEnabled(JOV_MESSAGE_ERROR));
  {
    CZyJovEntryExit scope(JOV_TRACE, nullptr, u"CZyJovTest::Before");
    CZyJovLogEntry e(JOV_MESSAGE_ERROR, E_JOV_NOT_FOUND);
    e << u"dropped line";
    e.Write(u"CZyJovTest::Before", u".\\ZyJovTest", 1);
  }
  EXPECT_EQ(CZyJovLogEntry::_lDiagHandle, -1);

  SetJovFlags((1u << JOV_MESSAGE_ERROR) | (1u << JOV_TRACE));
  ASSERT_EQ(logger.FetchDiagnosticGrid(nullptr, nullptr), S_OK);
  EXPECT_TRUE(CZyJovLogEntry::IsEnabled(JOV_MESSAGE_ERROR));
  EXPECT_FALSE(CZyJovLogEntry::IsEnabled(JOV_MESSAGE_INFO));
  EXPECT_GE(CZyJovLogEntry::_lDiagHandle, 0);
  {
    CZyJovEntryExit scope(JOV_TRACE, reinterpret_cast<void*>(0xABCDEF01), u"CZyJovTest::After");
    CZyJovLogEntry e(JOV_MESSAGE_ERROR, E_JOV_NOT_FOUND);
    e << u"100% %s %d done";
    e.Write(u"CZyJovTest::After", u".\\ZyJovTest", 42);
  }
  logger.CloseDiagnosticFile();
  std::ifstream in(zy::ToU8(logger.CurrentDiagnosticFile()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  EXPECT_EQ(all.find("dropped line"), std::string::npos);
  EXPECT_NE(all.find("CZyJovTest::After entered.  Object address is abcdef01."), std::string::npos) << all;
  // The file's fields are comma-separated: the line's own commas and colons stay as the logger writes them.
  EXPECT_NE(all.find("The requested item was not found. 100% %s %d done.  Logged from CZyJovTest::After in "
                     ".\\ZyJovTest at line 42."),
            std::string::npos)
      << all;

  // An event of the library's source: the source is registered with the catalogue beside the library.
  ASSERT_EQ(zy::jov::LogApplicationEvent(EVENTLOG_WARNING_TYPE, 6, zy::jov::kEventSendFailed,
                                         {u"sender@x", u"\"T\" <t@x>"}),
            S_OK);
  CQeEventLog log(zy::jov::kEventSource);
  CQeEventRecord record;
  ASSERT_EQ(log.GetLast(record), 0);
  EXPECT_EQ(record.GetEventId(), 1000u);
  EXPECT_EQ(record.GetCategory(), 6);
  EXPECT_EQ(record.GetEventType(), EVENTLOG_WARNING_TYPE);
  const CQeString message = record.GetMessageText();
  EXPECT_EQ(std::u16string(message.GetSafeText()),
            u"Unable to send a message from sender@x to \"T\" <t@x>. The message was not sent and is not queued for another "
            u"try.");
}

// Every event of the library's table has its text in the catalogue, naming as many insertion strings
// as the event is written with.
TEST(JovEvents, TheCatalogueHoldsEveryEventWithItsInserts) {
  DWORD error = 0;
  const auto catalogue = CQeMessageCatalogue::Load(ZY_JOV_CATALOGUE, error);
  ASSERT_NE(catalogue, nullptr) << error;
  EXPECT_EQ(catalogue->MessageCount(), std::size(zy::jov::kEvents));
  for (const zy::jov::EventKind& event : zy::jov::kEvents) {
    const std::u16string* text = catalogue->Find(static_cast<DWORD>(event.id), 1033);
    ASSERT_NE(text, nullptr) << event.id;
    DWORD highest = 0;
    QeFormatMessageText(*text, nullptr, 0, true, 0, &highest);
    EXPECT_EQ(highest, static_cast<DWORD>(event.inserts)) << event.id;
  }
}

}  // namespace
