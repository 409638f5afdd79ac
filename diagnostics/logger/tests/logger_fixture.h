// A machine root, an output folder, a clock and a thread id of the test's own, and an engine made
// inside them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/logger_registry.h"
#include "diagnostics/logger/qelogmgr.h"
#include "platform/os/eventlog.h"
#include "platform/os/temp_machine_root.h"

namespace qelog::test {

constexpr DWORD kThread = 4242;

// The test clock: local 2006-11-01 01:15:16.250, universal one hour earlier, unless a test moves it.
// With step set, each reading moves it on by that many milliseconds.
struct TestClock {
  static void Set(int year, int month, int day, int hour, int minute, int second, int ms);
  static void Step(int ms);
  static void Advance(int ms);
  static Clock Read();
};

// Answers of the free-space test.
struct TestDisk {
  static void SetFull(bool full);
  static void SetUnreadable(bool unreadable);
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A registry value under the settings key (written before the engine is made).
  void SetSetting(const char16_t* name, DWORD value);
  void SetGridComponent(const std::u16string& name, std::optional<DWORD> flags, std::optional<DWORD> defaults);
  CQeLogMgr& MakeEngine();
  CQeLogMgr& engine() { return *engine_; }

  // The files of the output folder, by name, sorted.
  std::vector<std::string> Files() const;
  std::string Read(const std::string& name) const;
  // The lines of a file, CR LF removed (a line without CR LF keeps what it has).
  std::vector<std::string> Lines(const std::string& name) const;
  // The records of the Application event log, oldest first.
  std::vector<zy::EventRecord> Events() const;
  // A one-dimension array of system strings.
  static VARIANT Strings(const std::vector<std::u16string>& texts);
  // The one diagnostic file of the output folder.
  std::string OnlyFile(const char* prefix = "diag_") const;

  zy::TempMachineRoot root_;
  std::string out_;    // output folder, ending in '/'
  std::unique_ptr<CQeLogMgr> engine_;
};

// "u16" shorthand.
inline std::u16string U(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

}  // namespace qelog::test
