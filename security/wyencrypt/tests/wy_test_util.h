// What the credential store's tests share: a machine root per test with this account allowed, a
// diagnostic sink that keeps the lines, the store's audit events, and the helper process.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/eventlog.h"
#include "platform/os/temp_machine_root.h"
#include "security/wyencrypt/wy_frame.h"

namespace wytest {

// A fresh machine root whose store allows the account the tests run as; the library starts afresh.
class StoreRoot {
 public:
  StoreRoot();
  ~StoreRoot();
  const std::string& path() const { return root_.path(); }

 private:
  zy::TempMachineRoot root_;
};

void SetAllowedAccounts(const std::vector<std::u16string>& accounts);

// A logger stand-in: every flag on, the lines kept.
class CapturingSink : public wy::DiagSink {
 public:
  explicit CapturingSink(bool start = true) : start_(start) {}
  bool Start() override { return start_; }
  bool Enabled(long) override { return true; }
  void Write(long, const std::u16string& line) override { lines.push_back(line); }
  std::u16string DiagnosticFile() override { return u"/var/log/zy/diag.log"; }
  bool Has(std::u16string_view text) const;
  std::vector<std::u16string> lines;

 private:
  bool start_;
};

// The same, but the first line holding `trigger` throws instead of being kept: an exception inside
// the library at that point.
class ThrowingSink : public CapturingSink {
 public:
  explicit ThrowingSink(std::u16string trigger) : trigger_(std::move(trigger)) {}
  void Write(long flag, const std::u16string& line) override {
    if (!thrown_ && line.find(trigger_) != std::u16string::npos) {
      thrown_ = true;
      throw std::runtime_error("thrown inside the store");
    }
    CapturingSink::Write(flag, line);
  }

 private:
  std::u16string trigger_;
  bool thrown_ = false;
};

// The store's audit events, oldest first; the events of another source.
std::vector<zy::EventRecord> AuditEvents();
std::vector<zy::EventRecord> Events(const char16_t* source);

std::u16string U16(const std::string& s);
std::string U8(const std::u16string& s);

// The helper process with its arguments; the caller waits for it or kills it.
pid_t StartHelper(const std::vector<std::string>& args, int* stdoutFd = nullptr);
// Any program by its path, with its arguments.
pid_t StartProgram(std::vector<std::string> argv, int* stdoutFd = nullptr);
int WaitHelper(pid_t pid);  // its exit code, or 128 + the signal

}  // namespace wytest
