// Test fixtures for the run: a temporary machine root and a program folder of its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/run/form_main.h"
#include "main/run/observer.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/vbrt.h"
#include "platform/os/temp_machine_root.h"
#include "testsupport/exception_names.h"
#include "testsupport/platform_exception_names.h"

namespace zy::mainrun::testing {

// The run's own exceptions, named with their codes when one ends a test body.
inline const bool kRunFailureNamed = zy::testsupport::DescribeExceptionsOf<RunFailure>([](const RunFailure& f) {
  return "zy::mainrun::RunFailure " + std::to_string(f.error().number) + " (" + f.error().description + "), source " +
         f.error().source;
});
inline const bool kProgramEndNamed = zy::testsupport::DescribeExceptionsOf<ProgramEnd>(
    [](const ProgramEnd& e) { return "zy::mainrun::ProgramEnd, exit code " + std::to_string(e.exitCode); });

// Collects what a window would show.
struct RecordingObserver : RunObserver {
  struct Line {
    std::string text;
    LineKind kind;
  };
  std::vector<Line> lines;
  std::vector<std::string> messages;
  std::vector<std::string> stages;
  void LogLine(const std::string& text, LineKind kind) override { lines.push_back({text, kind}); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void StageChanged(const std::string& label) override { stages.push_back(label); }
};

// A machine root and, inside it, a folder that plays the program's folder.
class RunFixture {
 public:
  RunFixture() {
    programFolder_ = root_.path() + "/program";
    std::filesystem::create_directories(programFolder_);
  }
  ProgramInfo App() const {
    ProgramInfo p;
    p.folder = programFolder_;
    p.baseName = "PelvastExportZem12";
    return p;
  }
  const std::string& root() const { return root_.path(); }
  const std::string& programFolder() const { return programFolder_; }

 private:
  TempMachineRoot root_;
  std::string programFolder_;
};

// The program's own setting that keeps a run at the priority it was started with, stored in the
// current machine root: a test whose subject is not the priority runs the program as an administrator
// would beside other work, at the test's own priority. Lowered (nice 10) under a loaded machine's
// nice-0 work, a whole run got a tenth of its share and took up to twenty times as long.
inline void KeepStartPriority() {
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, Module1::kLowerPriority, 0);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zy::mainrun::testing

#include "platform/base/text.h"
#include "platform/os/eventlog.h"

namespace zy::mainrun::testing {

struct LoggedEvent {
  DWORD id;
  WORD type;
  std::string source;
  std::string text;  // the first insertion string
  std::string data;  // the event's data as text (the run id the program's events carry)
};

// The Application log of the current machine root, oldest first.
inline std::vector<LoggedEvent> ReadEvents() {
  std::vector<LoggedEvent> out;
  HANDLE h = OpenEventLogW(nullptr, u"Application");
  if (h == nullptr) return out;
  std::vector<BYTE> buf(64 * 1024);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buf.resize(needed);
        continue;
      }
      break;
    }
    DWORD pos = 0;
    while (pos < read) {
      EventRecord r;
      if (!DecodeEventRecord(buf.data() + pos, read - pos, r)) break;
      out.push_back({r.eventId, r.eventType, ToU8(r.source), r.strings.empty() ? std::string() : ToU8(r.strings[0]),
                     std::string(r.data.begin(), r.data.end())});
      pos += reinterpret_cast<const EVENTLOGRECORD*>(buf.data() + pos)->Length;
    }
  }
  CloseEventLog(h);
  return out;
}

}  // namespace zy::mainrun::testing
