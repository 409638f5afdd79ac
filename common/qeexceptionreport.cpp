/*
 * Turns a caught exception into one report and sends it to the event log and the log manager.
 * LogCaughtException drives the path: a CQeModuleHolder looks for the thread's kept exception
 * record; when there is one, ReportThreadException formats it and the record is then cleared,
 * otherwise the current call stack supplies the text. FormatExceptionReport builds the long text
 * from whichever parts it is given, using GetModuleOfAddress to turn code addresses into module
 * and offset. The two global hooks are the shared state and are plain atomic pointers, so a
 * registered object has to outlive its use here.
 */
#include "common/qeexceptionreport.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/qeeventlog.h"
#include "common/qemodule.h"
#include "common/qestackwalk.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

std::atomic<IQeExceptionRecords*> g_records{nullptr};
std::atomic<IQeLogManager*> g_logManager{nullptr};

using GetInfoFn = const ThreadExceptionInfo* (*)();
using ClearInfoFn = void (*)();

CQeString Text(const std::u16string& s) { return CQeString(s.c_str(), static_cast<UINT>(s.size())); }

void WriteEvent(const WCHAR* sourceFile, const CQeString& lineText, const CQeString& codeText,
                const CQeString& report) {
  // The array holds bare pointers into the caller's strings, so these have to live until
  // ReportEvent returns. A null source file becomes an empty string, which keeps the event at four
  // strings in fixed positions. The result is dropped because a catch block has no use for a
  // logging failure.
  CQeEventLog log(kQeCommonEventSource, nullptr);
  const WCHAR* strings[4] = {sourceFile ? sourceFile : u"", lineText.GetSafeText(), codeText.GetSafeText(),
                             report.GetSafeText()};
  log.ReportEvent(EVENTLOG_ERROR_TYPE, 0, kQeCaughtExceptionEvent, nullptr, 4, 0, strings, nullptr);
}

}  // namespace

void QeSetExceptionRecords(IQeExceptionRecords* hook) { g_records.store(hook); }
void QeSetLogManager(IQeLogManager* hook) { g_logManager.store(hook); }
IQeLogManager* QeGetLogManager() { return g_logManager.load(); }

// The hook is read once, so one holder asks and clears the same provider even if another hook is
// registered meanwhile. The library is loaded just when there is no hook.
CQeModuleHolder::CQeModuleHolder() : hook_(g_records.load()) {
  if (hook_ == nullptr) module_ = QeLoadModuleByName("QeException");
}

CQeModuleHolder::~CQeModuleHolder() {
  // Whatever GetLastThreadExceptionInfo returned from the library must not be used after this
  // point, since the library may be unmapped here.
  if (module_ != nullptr && !doNotFree_) dlclose(module_);
  module_ = nullptr;
}

bool CQeModuleHolder::IsLoaded() const { return hook_ != nullptr || module_ != nullptr; }

const ThreadExceptionInfo* CQeModuleHolder::GetLastThreadExceptionInfo() {
  if (hook_ != nullptr) return hook_->GetLastThreadExceptionInfo();
  if (module_ == nullptr) return nullptr;
  // A library without this export gives a null result, the same as a thread with no record, so
  // LogCaughtException falls back to the call stack.
  auto fn = reinterpret_cast<GetInfoFn>(dlsym(module_, "GetLastThreadExceptionInfo"));
  return fn ? fn() : nullptr;
}

void CQeModuleHolder::ClearThreadExceptionInfo() {
  if (hook_ != nullptr) {
    hook_->ClearThreadExceptionInfo();
    return;
  }
  if (module_ == nullptr) return;
  if (auto fn = reinterpret_cast<ClearInfoFn>(dlsym(module_, "ClearThreadExceptionInfo"))) fn();
}

// Asks the dynamic loader which loaded object covers the address. On every false return `module`
// and `offset` are still unchanged, because both are written after the last check; `offset` may be
// null.
bool GetModuleOfAddress(const void* address, CQeString& module, uint64_t* offset) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr || info.dli_fname == nullptr) {
    return false;
  }
  std::string name = info.dli_fname;
  if (name.empty()) {  // the main program
    char self[4096];
    // readlink writes no terminating zero, so the name is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    name.assign(self, static_cast<size_t>(n));
  }
  size_t slash = name.rfind('/');
  module = Text(zy::ToU16(slash == std::string::npos ? name : name.substr(slash + 1)));
  // The offset is relative to the load base, so it stays comparable between runs that map the
  // module elsewhere: address 0x7f0000001234 in a module based at 0x7f0000000000 gives 0x1234.
  if (offset) *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

void FormatExceptionReport(const QeExceptionRecord* record, const QeContext* context, const QeStackFrame* frames,
                           DWORD frameCount, BYTE dumpCreated, CQeString& text) {
  // The text is collected here and assigned to `text` at the end. Each part is optional: with null
  // record, context and frames the report still has the thread ID and, if it can be read, the
  // process name.
  std::u16string out;
  if (record != nullptr) {
    bool cpp = record->ExceptionCode == kQeCppExceptionCode;
    if (cpp) out += u"C++ User Exception thrown (see params for info)\r\n";
    else out += zy::FormatW(u"Exception Caught      :  0x%08lx\r\n", record->ExceptionCode);
    out += zy::FormatW(u"Exception Flags       :  0x%08lx\r\n", record->ExceptionFlags);
    out += zy::FormatW(u"Prev. Exception Record:  %p\r\n", static_cast<void*>(record->ExceptionRecord));
    out += zy::FormatW(u"Exception Address     :  %p\r\n", record->ExceptionAddress);
    out += zy::FormatW(u"NumberParameters = %ld.\r\n", record->NumberParameters);
    // NumberParameters is printed as it stands above, but the loop stops at 15 entries whatever
    // count the record claims.
    for (DWORD i = 0; i < record->NumberParameters && i < 15; ++i) {
      uint64_t value = record->ExceptionInformation[i];
      // For a C++ exception the second parameter is the address of the thrown object. Its first
      // four bytes are shown, which is the code itself when an HRESULT was thrown; the object must
      // therefore still exist when the report is made.
      if (cpp && i == 1 && value != 0) {
        DWORD thrown = 0;
        std::memcpy(&thrown, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)), sizeof thrown);
        out += zy::FormatW(u"    Param[%ld] = 0x%016I64x -> 0x%08lx\r\n", i, value, thrown);
      } else {
        out += zy::FormatW(u"    Param[%ld] = 0x%016I64x\r\n", i, value);
      }
    }
  }
  // This is the calling thread's ID, so the report has to be made on the thread that caught the
  // exception.
  out += zy::FormatW(u"Thread ID: %ld\r\n", static_cast<LONG>(syscall(SYS_gettid)));
  if (context != nullptr) {
    const QeContext& c = *context;
    out += u"Processor Context:\r\n";
    out += zy::FormatW(u"RAX:%016I64X RBX:%016I64X RCX:%016I64X RDX:%016I64X\r\n", c.Rax, c.Rbx, c.Rcx, c.Rdx);
    out += zy::FormatW(u"RSI:%016I64X RDI:%016I64X\r\n", c.Rsi, c.Rdi);
    out += zy::FormatW(u"CS:RIP:%04X:%016I64X  SS:RSP:%04X:%016I64X  RBP:%016I64X\r\n", c.SegCs, c.Rip, c.SegSs,
                       c.Rsp, c.Rbp);
    out += zy::FormatW(u"DS:%04X  ES:%04X  FS:%04X  GS:%04X  Flags:%08X\r\n", c.SegDs, c.SegEs, c.SegFs, c.SegGs,
                       c.EFlags);
    CQeString module;
    uint64_t offset = 0;
    if (GetModuleOfAddress(reinterpret_cast<const void*>(static_cast<uintptr_t>(c.Rip)), module, &offset)) {
      out += u"RIP: (Module:Offset) " + std::u16string(module.GetSafeText()) + zy::FormatW(u":0x%I64x\r\n", offset);
    }
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    out += u"Process Name: " + zy::ToU16(path.substr(path.rfind('/') + 1)) + u"\r\n";
  }
  if (dumpCreated != 0) out += u"A dump file was created. \r\n";
  if (frames != nullptr && frameCount > 0) {
    out += u"ChildRBP         RetAddr           Args\r\n";
    for (DWORD i = 0; i < frameCount; ++i) {
      const QeStackFrame& f = frames[i];
      out += zy::FormatW(u"%016I64X %016I64X  %016I64X %016I64X %016I64x ", f.AddrFrame, f.AddrReturn, f.Params[0],
                         f.Params[1], f.Params[2]);
      CQeString module;
      uint64_t offset = 0;
      // The module comes from the frame's own program counter, not from the return address printed
      // before it.
      if (GetModuleOfAddress(reinterpret_cast<const void*>(static_cast<uintptr_t>(f.AddrPC)), module, &offset)) {
        out += std::u16string(module.GetSafeText()) + zy::FormatW(u":%016I64X ", offset);
      }
      out += u"\r\n";  // also after a frame whose module is unknown, so frames never share a line
    }
  }
  text = Text(out);
}

HRESULT WriteSimpleDiagnostic(const WCHAR* text, const WCHAR* file, const WCHAR* line, const WCHAR* code) {
  // A null text counts as empty, but the blank before each following part stays.
  std::u16string message = text ? text : u"";
  for (const WCHAR* part : {file, line, code}) {
    if (part != nullptr) message += u" " + std::u16string(part);
  }
  IQeLogManager* manager = QeGetLogManager();
  if (manager == nullptr) return kQeLogManagerAbsent;
  return manager->WriteSimpleDiagnostic(-1, -1, message.c_str(), -1);
}

void ReportThreadException(const WCHAR* sourceFile, LONG line, HRESULT hr, const ThreadExceptionInfo* info) {
  CQeString lineText = Text(zy::FormatW(u"%ld", line));
  CQeString codeText = Text(zy::FormatW(u"%08xH", static_cast<uint32_t>(hr)));
  CQeString report;
  if (info != nullptr) {
    FormatExceptionReport(info->record, info->context, info->frames, info->frameCount, info->dumpCreated, report);
  }
  WriteEvent(sourceFile, lineText, codeText, CQeString(u"\r\n") + report);
  WriteSimpleDiagnostic(u"Exception caught", sourceFile, lineText.GetSafeText(), codeText.GetSafeText());
}

void LogCaughtException(const WCHAR* sourceFile, LONG line, HRESULT hr) {
  // The holder has to outlive the whole report, because `info` comes from the hook or library it
  // holds.
  CQeModuleHolder holder;
  if (holder.IsLoaded()) {
    if (const ThreadExceptionInfo* info = holder.GetLastThreadExceptionInfo()) {
      ReportThreadException(sourceFile, line, hr, info);
      // Cleared after the report has read the record, so that a later catch on this thread does
      // not report the same exception again.
      holder.ClearThreadExceptionInfo();
      return;
    }
  }
  CQeString lineText = Text(zy::FormatW(u"%ld", line));
  CQeString codeText = Text(zy::FormatW(u"%08xH", static_cast<uint32_t>(hr)));
  CQeString stack;
  GetCallStackText(stack);
  WriteEvent(sourceFile, lineText, codeText, CQeString(u"\r\n") + stack);
  WriteSimpleDiagnostic(u"Exception caught", sourceFile, lineText.GetSafeText(), codeText.GetSafeText());
}
