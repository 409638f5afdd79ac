// The server's own components that the reports use when they are present: its exception-record
// library and its log manager. Neither is part of this system; each is an optional plug-in, a hook
// object that the host registers (and keeps alive until it unregisters it, with no report running).
// Without a hook the exception records are taken from the library "QeException" when it lies in
// this module's own folder (libQeException.so, loaded by absolute path, exporting
// GetLastThreadExceptionInfo and ClearThreadExceptionInfo); the log manager has no such library.
#pragma once

#include <cstdint>

#include "platform/base/oleauto.h"

// An exception record as the exception-record library keeps it (64-bit layout).
struct QeExceptionRecord {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  QeExceptionRecord* ExceptionRecord;  // the chained record, or null
  void* ExceptionAddress;
  DWORD NumberParameters;
  uint64_t ExceptionInformation[15];
};

// The processor context at the exception (x86-64).
struct QeContext {
  uint64_t Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp, Rip;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
};

struct QeStackFrame {
  uint64_t AddrPC, AddrReturn, AddrFrame, AddrStack;
  uint64_t Params[4];
};

// The record of the last exception of the calling thread; valid until ClearThreadExceptionInfo.
struct ThreadExceptionInfo {
  QeExceptionRecord* record;
  QeContext* context;
  QeStackFrame* frames;
  DWORD frameCount;
  BYTE dumpCreated;
};

// The code of an exception raised by the program's own throw statements.
constexpr DWORD kQeCppExceptionCode = 0xE06D7363;

class IQeExceptionRecords {
 public:
  virtual ~IQeExceptionRecords() = default;
  // Null when the thread has no record.
  virtual const ThreadExceptionInfo* GetLastThreadExceptionInfo() = 0;
  virtual void ClearThreadExceptionInfo() = 0;
};

// The log manager's methods the reports call. Each returns an HRESULT.
class IQeLogManager {
 public:
  virtual ~IQeLogManager() = default;
  virtual HRESULT WriteSimpleDiagnostic(LONG a, LONG b, const WCHAR* message, LONG c) = 0;
  // `strings`: VT_ARRAY | VT_BSTR.
  virtual HRESULT LogInfoEvent(const WCHAR* source, LONG category, LONG eventId, const VARIANT& strings) = 0;
  virtual HRESULT LogWarningEvent(const WCHAR* source, LONG category, LONG eventId, const VARIANT& strings) = 0;
  virtual HRESULT LogErrorEvent(const WCHAR* source, LONG category, LONG eventId, const VARIANT& strings) = 0;
};

// Registers (or, with null, removes) the hook of this module's copy of the foundation library.
void QeSetExceptionRecords(IQeExceptionRecords* hook);
void QeSetLogManager(IQeLogManager* hook);
IQeLogManager* QeGetLogManager();

// What a call to the log manager gives when none is registered.
constexpr HRESULT kQeLogManagerAbsent = REGDB_E_CLASSNOTREG;
