// JovExport: writes every message of one user's inbox, or of every user's inbox, to ".eml" files in
// one folder, one file per message, named <alias>_<message id>.eml.
//
//   JovExport [-v] [-u subalias] <directory>
//
// Everything it reports goes to standard output. Exit codes: 0 every user was exported; 1 usage, or
// a failure that reached the catch-all; 2 some users or messages failed; 3 the user query failed.
// A file appears under its name only when it is complete (the store message writes a temporary
// file beside it and renames it); the launcher removes what a killed run leaves.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/qevariant.h"
#include "common/zydbhelper.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "diagnostics/result_codes.h"
#include "directory/vrel_records.h"
#include "directory/zyvrelid.h"
#include "mailstore/zymal_codes.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovfolder.h"
#include "messaging/zyjovkelpservermessage.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovsession.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

// Exit codes besides 0 and the usage's 1.
constexpr int kExitSomeFailed = 2;
constexpr int kExitQueryFailed = 3;

struct ProgramState {
  std::u16string directory;
  std::u16string filter;
  bool verbose = false;
};
ProgramState g_state;

void Print(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zy::ToU8(zy::VFormatW(format, args));
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The code's name and text, as the console shows it.
const char16_t* Literal(HRESULT hr) {
  const char16_t* text = GetResultCodeLiteral(hr);
  return text != nullptr ? text : u"(null)";
}

void ReportFailure(HRESULT hr, int line) {
  Print(u"Export failed: %s ", Literal(hr));
  Print(u"(in file %s at line %d)\n", u".\\JovExport", line);
  if (hr == E_ZYMAL_NOT_FOUND) Print(u"Destination directory specified may not be accessible.\n");
}
#define EXPORT_FAILED(hr) ReportFailure((hr), __LINE__)

void PrintUsage(const std::string& program) {
  std::printf("usage: %s [-v] [-u subalias] <directory>\n", program.c_str());
}

// Thrown for "-u" without its value: ends the run through the catch-all.
struct MissingFilter {};

void ParseArguments(const std::vector<std::u16string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"-v") {
      g_state.verbose = true;
    } else if (args[i] == u"-u") {
      if (i + 1 >= args.size()) throw MissingFilter{};
      g_state.filter = args[++i];
    } else {
      g_state.directory = args[i];
    }
  }
}

HRESULT QueryUserIds(std::vector<CZyVrelID>& ids, const std::u16string& filter) {
  CZyDbHelper db;
  HRESULT hr = db.Connect(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  ZyRecordsetPtr rows;
  LONG count = 0;
  if (filter.empty()) {
    hr = db.ExecuteQuery(u"SELECT ObjectId FROM vw_Subscriber", rows, &count);
  } else {
    // The filter is a value, never part of the query's text.
    db.ClearParameters();
    hr = db.AddStringParameter(filter.c_str(), nullptr);
    if (SUCCEEDED(hr)) hr = db.ExecuteQuery(u"SELECT ObjectId FROM vw_Subscriber WHERE alias = ?", rows, &count);
  }
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    rows.reset();
    return hr;
  }
  for (LONG n = 0; n < count && rows && !rows->IsEOF(); ++n) {
    CQeVariant value = GetFieldValue(rows, u"ObjectId");
    ids.emplace_back(value);
    rows->MoveNext();
  }
  rows.reset();
  db.Disconnect();
  return S_OK;
}

// A file name made of the alias must stay a name inside the export folder.
bool UsableInFileName(const std::u16string& alias) {
  return alias.find(u'/') == std::u16string::npos && alias.find(u'\0') == std::u16string::npos;
}

HRESULT ExportUserInbox(const CZyVrelID& userId, const std::u16string& directory) {
  std::vector<CZyVrelSubscriber> records;
  HRESULT hr = CZyVrelDataAccess::FindSubscriberByObjectId(userId, records);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (records.size() != 1) return E_JOV_UNEXPECTED_VALUE;
  CZyVrelSubscriber& subscriber = records.front();
  const std::u16string alias = subscriber.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS);
  if (g_state.verbose) Print(u"Exporting messages for subscriber %s...\n", alias.c_str());
  if (!UsableInFileName(alias)) {
    EXPORT_FAILED(E_INVALIDARG);
    return E_INVALIDARG;
  }

  CZyJovSessionFactory* factory = nullptr;
  hr = CZyJovSessionFactory::GetInstance(&factory);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (factory == nullptr) return E_JOV_UNEXPECTED_VALUE;
  CZyJovSession* session = nullptr;
  hr = factory->CreateSession(subscriber, &session);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (session == nullptr) return E_JOV_UNEXPECTED_VALUE;
  CZyJovMailbox* mailbox = nullptr;
  hr = session->GetPrimaryMailbox(&mailbox);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (mailbox == nullptr) return E_JOV_UNEXPECTED_VALUE;
  CZyJovFolder* folder = nullptr;
  hr = mailbox->GetFolder(CZyJovMailbox::INBOX, &folder);
  if (FAILED(hr)) {
    EXPORT_FAILED(hr);
    return hr;
  }
  if (folder == nullptr) return E_JOV_UNEXPECTED_VALUE;

  CZyJovMessageSet set;
  HRESULT result = folder->GetMessages(set);
  if (FAILED(result)) {
    EXPORT_FAILED(result);
    return result;
  }
  while (CZyJovServerMessage* message = set.Next()) {
    const CZyVrelID id = message->GetID();
    std::u16string idText;
    id.AsWstring(idText);
    // An empty directory has no last character: out_of_range, which ends the run.
    std::u16string path = directory;
    if (directory.at(directory.size() - 1) != u'/') path += u'/';
    path += alias + u"_" + idText.substr(1, idText.size() - 2) + u".eml";
    if (g_state.verbose) Print(u"\t%s\n", path.c_str());

    auto* stored = dynamic_cast<CZyJovKelpServerMessage*>(message);
    if (stored == nullptr) return E_JOV_UNEXPECTED_VALUE;
    hr = stored->SaveToFile(path);
    if (FAILED(hr)) {
      Print(u"Warning: unable to export message %s for user %s: %s.\nContinuing with other messages...\n", idText.c_str(),
            alias.c_str(), Literal(hr));
      result = hr;
    }
  }
  return result;
}

// The messages are saved through the system's cache (a sync per file cost more than the rest of
// the export); one sync of the folder's file system makes them all durable before success is
// reported. A folder that cannot be opened holds no saved message.
bool SyncFolder(const std::u16string& directory) {
  const int fd = ::open(zy::ToU8(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool synced = ::syncfs(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced)
    Print(u"Warning: unable to flush the exported messages in %s to disk: %s.\n", directory.c_str(),
          zy::ToU16(std::strerror(error)).c_str());
  return synced;
}

int Run(const std::vector<std::u16string>& args, const std::string& program) {
  try {
    g_QeLogger.StartBackgroundThread();
    if (args.size() < 2) {
      PrintUsage(program);
      return 1;
    }
    ParseArguments(args);
    Print(u"\nZEM Message Export Utility\n==========================\n");
    std::vector<CZyVrelID> ids;
    HRESULT hr = QueryUserIds(ids, g_state.filter);
    if (FAILED(hr)) {
      EXPORT_FAILED(hr);
      return kExitQueryFailed;
    }
    Print(u"Found %d subscribers on local system, ", static_cast<int>(ids.size()));
    Print(u"exporting all messages to: %s...\n", g_state.directory.c_str());
    int failed = 0;
    for (const CZyVrelID& id : ids)
      if (FAILED(ExportUserInbox(id, g_state.directory))) ++failed;
    if (!SyncFolder(g_state.directory)) ++failed;
    if (failed == 0) {
      Print(u"Export completed successfully.\n\n");
      return 0;
    }
    Print(u"Export completed - some errors detected, see logs.\n\n");
    return kExitSomeFailed;
  } catch (...) {
    Print(u"Exception caught - exiting.\n");
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each message grows and shrinks the heap by a few hundred KB. Handing that back to the system
  // every time (trimming the heap, unmapping large blocks) flushes the TLB of every thread of the
  // process, which measured at well over half of the program's processor time. Freed memory stays
  // for the next message instead.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(zy::ToU16(argv[i]));
  const int code = Run(args, argc > 0 ? argv[0] : "JovExport");
  std::fflush(stdout);
  // The logger's thread ends before the libraries' state goes.
  g_QeLogger.StopBackgroundThread();
  return code;
}
