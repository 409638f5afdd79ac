// A program that exits with an IMAP driver running: it takes a session of the user with the object id
// given, through the library's exports only, never releases it and ends the process. Its diagnostic
// lines (trace, sessions and the IMAP back end's) go to a file in the folder given; the path is printed.
//   jov_imap_exit_child <user object id> <log folder>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/logger/qeloggerdll.h"
#include "directory/vrel_records.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string user = argv[1], logs = argv[2];
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\Jov",
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 3;
  const DWORD flags = 1u | (1u << 10) | (1u << 18) | (1u << 19);  // trace, sessions, IMAP
  RegSetValueExW(key, u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
  if (g_QeLogger.FetchDiagnosticGrid(nullptr, nullptr) != S_OK) return 3;
  g_QeLogger.SetOutputPath(zy::ToU16(logs + "/").c_str());
  g_QeLogger.SetAppName(u"JovImapExit");
  if (g_QeLogger.OpenDiagnosticFile(nullptr, TRUE) != S_OK) return 3;
  g_QeLogger.StartBackgroundThread();

  std::vector<CZyVrelSubscriber> users;
  if (CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(user)), users) != S_OK || users.size() != 1)
    return 4;
  CZyJovSession* session = nullptr;
  if (CZyJovSessionFactory::GetInstance().CreateSession(users.front(), &session) != S_OK) return 5;
  CZyJovMailbox* primary = nullptr;
  if (session->GetPrimaryMailbox(&primary) != S_OK || primary->GetMailboxType() != CZyJovMailbox::MBX_TYPE_IMAP)
    return 6;
  std::printf("log file: %s\n", zy::ToU8(g_QeLogger.CurrentDiagnosticFile()).c_str());
  std::fflush(stdout);
  std::exit(0);
}
