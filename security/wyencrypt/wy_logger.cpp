// The credential store's diagnostic lines and audit events through the process's logger, under the
// component "WyEncrypt". Plugged in when the library loads; start-up starts the logger through it.
// Until then, and when the grid does not list the component, the handle is -2 and nothing is written.
#include <atomic>

#include "common/qevariantarray.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"
#include "security/wyencrypt/wy_frame.h"

namespace wy {
namespace {

class LoggerSink final : public DiagSink {
 public:
  bool Start() override {
    // All three are tried; a failure of one leaves the others in place.
    const HRESULT opened = logger_.OpenDiagnosticFile(nullptr, TRUE);
    const HRESULT started = logger_.StartBackgroundThread();
    LONG handle = QE_DIAG_HANDLE_UNKNOWN;
    const HRESULT found = logger_.GetDiagnosticHandle(u"WyEncrypt", &handle, FALSE);
    handle_.store(SUCCEEDED(found) ? handle : QE_DIAG_HANDLE_UNKNOWN);
    return SUCCEEDED(opened) && SUCCEEDED(started) && SUCCEEDED(found);
  }

  bool Enabled(long flag) override {
    return logger_.IsDiagnosticFlagEnabled(handle_.load(), static_cast<LONG>(flag)) != FALSE;
  }

  void Write(long flag, const std::u16string& line) override {
    logger_.WriteDiagnostic(handle_.load(), static_cast<LONG>(flag), line.c_str());
  }

  std::u16string DiagnosticFile() override {
    zy::UniqueBstr path;
    std::u16string out;
    if (SUCCEEDED(logger_.GetDiagnosticFile(path.put())) && path) out = path.get();
    return out;
  }

  void LogEvent(WORD type, WORD category, DWORD id, const std::vector<std::u16string>& strings) override {
    CQeBstrArray texts;
    for (const auto& s : strings) texts.Add(s.c_str());
    logger_.LogApplicationEvent(type, kEventSource, category, static_cast<LONG>(id), texts.GetVariant());
  }

 private:
  CQeLoggerDLL logger_;
  std::atomic<LONG> handle_{QE_DIAG_HANDLE_UNKNOWN};
};

// Never destroyed: other libraries may call the store from their own static destructors.
__attribute__((constructor)) void PlugInLogger() { SetDiagSink(new LoggerSink); }

}  // namespace
}  // namespace wy
