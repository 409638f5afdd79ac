// zymachine events: the records of one log, newest first, after a header line, one tab-separated
// line each: number, time written (UTC), type, source, event id, category, text, run. The text is
// the message from the source's message file; without one (or without that message in it) the
// insertion strings joined by " | " and a note saying so, so that no record shows an empty text. The
// run is the record's data when that is text (the backup program's events carry the id of the run
// that wrote them, which ties each event to its run), else empty.
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "common/qemessagemodule.h"

#include "platform/base/text.h"
#include "platform/os/eventlog.h"
#include "tools/zymachine/commands.h"

namespace zymachine {
namespace {

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return "Success";
  }
}

std::string OneLine(std::u16string_view s) {
  std::string out = zy::ToU8(s);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The record's data as the run column shows it: printable text alone, never binary data.
std::string RunOf(const zy::EventRecord& r) {
  if (r.data.empty()) return "";
  for (const BYTE b : r.data)
    if (b < 0x21 || b > 0x7E) return "";
  return std::string(r.data.begin(), r.data.end());
}

class MessageTexts {
 public:
  std::string Of(const zy::EventRecord& r) {
    auto& module = modules_[r.source];
    if (!module) module = std::make_unique<CQeMessageModule>(CQeString(r.source.c_str()));
    std::vector<const WCHAR*> strings;
    for (const auto& s : r.strings) strings.push_back(s.c_str());
    CQeString text;
    DWORD e = module->FormatMessageChecked(r.eventId, strings.data(), static_cast<DWORD>(strings.size()), FALSE, text);
    // A message whose inserts and strings do not match is still the message.
    if (e == ERROR_SUCCESS || e == ERROR_INVALID_PARAMETER) return OneLine(text.GetSafeText());
    std::string joined;
    for (const auto& s : r.strings) joined += OneLine(s) + " | ";
    if (!joined.empty()) joined.replace(joined.size() - 3, 3, " ");
    return joined + (module->HasEventFile() ? "(no such message in the message file)" : "(no message file)");
  }

 private:
  std::map<std::u16string, std::unique_ptr<CQeMessageModule>> modules_;
};

int ListEvents(const std::string& log) {
  std::u16string name = zy::ToU16(log);
  HANDLE h = OpenEventLogW(nullptr, name.c_str());
  if (!h) {
    std::fprintf(stderr, "ERROR: cannot open the event log %s (error %u)\n", log.c_str(), GetLastError());
    return 1;
  }
  std::vector<BYTE> buf(64 * 1024);
  MessageTexts texts;
  std::printf("Number\tWritten (UTC)\tType\tSource\tEvent ID\tCategory\tText\tRun\n");
  int rc = 0;
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      DWORD e = GetLastError();
      if (e == ERROR_INSUFFICIENT_BUFFER) {
        buf.resize(needed);
        continue;
      }
      if (e != ERROR_HANDLE_EOF) {
        std::fprintf(stderr, "ERROR: reading the event log %s failed (error %u)\n", log.c_str(), e);
        rc = 1;
      }
      break;
    }
    for (DWORD at = 0; at < read;) {
      zy::EventRecord r;
      if (!zy::DecodeEventRecord(buf.data() + at, read - at, r)) {
        std::fprintf(stderr, "ERROR: a malformed record in %s\n", log.c_str());
        CloseEventLog(h);
        return 1;
      }
      at += reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + at)->Length;
      std::time_t t = r.timeWritten;
      std::tm tm{};
      gmtime_r(&t, &tm);
      char when[32];
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
      std::printf("%u\t%s\t%s\t%s\t%u\t%u\t%s\t%s\n", r.recordNumber, when, TypeName(r.eventType),
                  OneLine(r.source).c_str(), r.eventId, r.category, texts.Of(r).c_str(), RunOf(r).c_str());
    }
  }
  CloseEventLog(h);
  return rc;
}

}  // namespace

Work EventsCommand(const std::vector<std::string>& args) {
  std::string log = "Application";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--log" && i + 1 < args.size()) log = args[++i];
    else return {};
  }
  return [log] { return ListEvents(log); };
}

}  // namespace zymachine
