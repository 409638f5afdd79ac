// One testbed server per test process, with the message store, a database login for the store, and
// a record of the procedures' parameters; raw SQL over its databases for the tests' own answers; and
// the one content server (nginx) that serves the store's parts to the cases of the process.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/qevariant.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_log.h"
#include "testbed/content_server.h"
#include "testbed/temp_server.h"

namespace zymaltest {

constexpr const char16_t* kAccount = u"mailuser";
constexpr const char16_t* kPassword = u"Pa55-w0rd!";
constexpr const char16_t* kCredentials = u"acct:mailuser;pw:Pa55-w0rd!";

const zy::testbed::TempServer& Server();
// The content server over Server()'s root, serving under kAccount and kPassword: started on first
// use, stopped after the process's last case (before the server's folder goes).
zy::testbed::ContentServer& Content();
// The rows of a query on one database of the instance ("OrvaneMbxDb1", "OrvaneDirDb"), as texts
// ("<NULL>" for NULL).
std::vector<std::vector<std::string>> Rows(const std::string& database, const std::string& sql);
std::string One(const std::string& database, const std::string& sql);
void Exec(const std::string& database, const std::string& sql);
// The parameter names each call of a procedure received, oldest first; cleared by ClearCalls.
std::vector<std::string> Calls(const std::string& database, const std::string& procedure);
void ClearCalls(const std::string& database);

// For its scope the content prefix setting ("System.SystemSetup.TUIStreamServerVirtualRoot") cannot
// be read: its node is renamed and dropped from the settings cache (no change-event service runs
// here); both are put back at the end.
class UnreadableContentPrefix {
 public:
  UnreadableContentPrefix();
  ~UnreadableContentPrefix();
  UnreadableContentPrefix(const UnreadableContentPrefix&) = delete;
  UnreadableContentPrefix& operator=(const UnreadableContentPrefix&) = delete;
};

// The directory's store mailboxes of a store, as braced ids, in the directory's order.
std::vector<std::string> Mailboxes(const std::string& store);
CQeVariant Text(const std::string& utf8);
CQeVariant Bytes(const std::string& bracedGuid);
CQeVariant Array(std::vector<CQeVariant> items);
// All a stream holds, read from its start.
std::string Whole(CZyMalStreamHelper& stream);

// Keeps the layer's lines of one test, all flags on (set it with zy::mal::SetDiagnosticSink).
struct RecordedLines : zy::mal::DiagnosticSink {
  std::vector<std::u16string> lines;
  bool IsEnabled(int32_t) override { return true; }
  void Write(int32_t, const std::u16string& line) override { lines.push_back(line); }
  void Event(LONG, LONG, LONG, const std::vector<std::u16string>&) override {}
  // How many lines hold `part`.
  size_t Count(const std::u16string& part) const {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != l.npos; });
  }
};

}  // namespace zymaltest
