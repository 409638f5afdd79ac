/*
 * Formats trace lines, error lines, dumps and Application events, and hands them to one current
 * sink. That sink is whatever g_sink points to, or the process's logger when it is null. The line
 * writers ask the sink whether the flag is on before they format, so a disabled flag costs no
 * text. The dumps go through WriteLine, and CZyMalEntryExit writes one line when a scope opens and
 * another when it ends. The process identity is worked out once and used in both event strings and
 * the audit name.
 */
#include "mailstore/zymal_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "common/qeexceptionreport.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "platform/base/format.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "mailstore/zymal_events.h"

namespace zy::mal {
namespace {

// The process's logger: the component's handle is asked for once it is needed, and again on later
// lines while the logger does not know the component.
class LoggerSink : public DiagnosticSink {
 public:
  // An unknown component, a failed query and a cleared flag all give false, so trouble in the
  // logger silences lines instead of reaching the caller.
  bool IsEnabled(int32_t flag) override {
    const LONG handle = Handle();
    if (handle == QE_DIAG_HANDLE_UNKNOWN) return false;
    int enabled = 0;
    return SUCCEEDED(CQeLoggerDLL().GetDiagnosticFlagEnabled(handle, flag, &enabled)) && enabled != 0;
  }
  // The finished line is passed as the argument of "%s" and not as the format, so a "%20" inside a
  // logged URL is not read as a conversion.
  void Write(int32_t flag, const std::u16string& line) override {
    const LONG handle = Handle();
    if (handle != QE_DIAG_HANDLE_UNKNOWN) CQeLoggerDLL().WriteFormatDiagnostic(handle, flag, u"%s", line.c_str());
  }
  void Event(LONG type, LONG category, LONG id, const std::vector<std::u16string>& strings) override {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    if (array == nullptr) return;
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
      const zy::UniqueBstr s(SysAllocString(strings[static_cast<size_t>(i)].c_str()));
      // SafeArrayPutElement stores its own copy of a BSTR, so the UniqueBstr frees only the
      // temporary one at the end of the pass.
      SafeArrayPutElement(array, &i, s.get());
    }
    // From here the variant owns the array and releases it together with its strings when the
    // function ends.
    zy::UniqueVariant v;
    v->vt = VT_ARRAY | VT_BSTR;
    v->parray = array;
    CQeLoggerDLL().LogApplicationEvent(type, kEventSource, category, id, *v);
  }

 private:
  // The logger answers concurrent asks itself, and every thread that finds the handle stores the
  // same one: no lock, which would be taken before every line while the component is unknown.
  LONG Handle() {
    LONG handle = handle_.load(std::memory_order_acquire);
    if (handle != QE_DIAG_HANDLE_UNKNOWN) return handle;
    if (SUCCEEDED(CQeLoggerDLL().GetDiagnosticHandle(kComponent, &handle, FALSE)) && handle != QE_DIAG_HANDLE_UNKNOWN) {
      // Only a known handle is stored. A failed lookup leaves the unknown value in place, so the
      // next call asks the logger again.
      handle_.store(handle, std::memory_order_release);
      return handle;
    }
    return QE_DIAG_HANDLE_UNKNOWN;
  }
  std::atomic<LONG> handle_{QE_DIAG_HANDLE_UNKNOWN};
};

LoggerSink& Logger() {
  static LoggerSink* const sink = new LoggerSink;  // kept to the end of the process
  return *sink;
}

std::atomic<DiagnosticSink*> g_sink{nullptr};

// The pointer is read afresh on every call, so a caller that tests the flag and then writes keeps
// the result in a local; both steps then go to the same sink even if another thread swaps it in
// between.
DiagnosticSink* Sink() {
  if (DiagnosticSink* s = g_sink.load(std::memory_order_acquire)) return s;
  return &Logger();
}

// Keeps the low 32 bits to fit the "%08x" column: 0x7f1234567890 is shown as 34567890. On a 64-bit
// system two objects can therefore show the same value, so it is a label and not a usable address.
uint32_t Address(uintptr_t p) { return static_cast<uint32_t>(p); }

std::u16string Identity() {
  char path[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return zy::ToU16(std::to_string(getpid()));
  std::string name(path, static_cast<size_t>(n));
  name = name.substr(name.find_last_of('/') + 1);
  // Only the last extension goes: "/opt/bin/mail.host.exe" gives "mail.host". A name whose only
  // dot comes first, such as ".host", stays whole because dot is 0.
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? zy::ToU16(std::to_string(getpid())) : zy::ToU16(name);
}

}  // namespace

// The restorer puts back the sink that was current at this call, so nested installs must be undone
// in reverse order; otherwise a sink already gone could become current again.
SeamRestorer SetDiagnosticSink(DiagnosticSink* sink) {
  DiagnosticSink* const before = g_sink.exchange(sink);
  return SeamRestorer([before] { g_sink.store(before); });
}

bool IsEnabled(int32_t flag) { return Sink()->IsEnabled(flag); }

void WriteLine(int32_t flag, const char16_t* format, ...) {
  DiagnosticSink* sink = Sink();
  if (!sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string text = zy::VFormatW(format, args);
  va_end(args);
  sink->Write(flag, text + u"\n");
}

void WriteAnsiLine(int32_t flag, const char* format, ...) {
  DiagnosticSink* sink = Sink();
  if (!sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::string text = zy::VFormatA(format, args);
  va_end(args);
  sink->Write(flag, zy::ToU16(text) + u"\n");
}

void WriteError(int32_t flag, HRESULT hr, const char16_t* source, int line, const char16_t* format, ...) {
  DiagnosticSink* sink = Sink();
  if (!sink->IsEnabled(flag)) return;
  va_list args;
  va_start(args, format);
  std::u16string message = zy::VFormatW(format, args);
  va_end(args);
  // The caller's message is formatted first and enters here as a "%s" argument, so percent signs
  // in its result are not expanded a second time.
  sink->Write(flag, zy::FormatW(u"%s: %s on line %d of file %s", message.c_str(), ResultText(hr).c_str(), line, source) + u"\n");
}

void LogEvent(LONG type, LONG id, std::vector<std::u16string> strings) {
  // Any type other than error or warning falls into the information category.
  const LONG category = type == kEventError ? kCategoryError : type == kEventWarning ? kCategoryWarning : kCategoryInformation;
  strings.push_back(zy::FormatW(u"(%s:%d)", ProcessIdentity().c_str(), static_cast<int>(ThreadId())));
  try {
    Sink()->Event(type, category, id, strings);
  } catch (...) {  // a failed event write is ignored
  }
}

void DumpAttributes(int32_t flag, LONG count, const WCHAR* const* names, const VARIANT* values, const char16_t* label) {
  if (!IsEnabled(flag)) return;
  WriteLine(flag, u"%s", label);
  auto one = [&](const VARIANT* row) {
    for (LONG i = 0; i < count; ++i) {
      std::u16string value = u"<none>";
      if (row != nullptr && row->vt == (VT_ARRAY | VT_VARIANT) && row->parray != nullptr &&
          static_cast<ULONG>(i) < row->parray->rgsabound[0].cElements)
        value = VariantText(static_cast<const VARIANT*>(row->parray->pvData)[i]);
      WriteLine(flag, u"\t%d: %s %s", static_cast<int>(i), names != nullptr && names[i] != nullptr ? names[i] : u"<NULL>",
                value.c_str());
    }
  };
  // The first element alone decides the shape. If it is itself an array of variants, the outer
  // array is walked as rows; otherwise, also for null or empty input, values is treated as a
  // single row.
  if (values != nullptr && values->vt == (VT_ARRAY | VT_VARIANT) && values->parray != nullptr &&
      values->parray->rgsabound[0].cElements > 0 &&
      static_cast<const VARIANT*>(values->parray->pvData)[0].vt == (VT_ARRAY | VT_VARIANT)) {
    for (ULONG r = 0; r < values->parray->rgsabound[0].cElements; ++r) one(&static_cast<const VARIANT*>(values->parray->pvData)[r]);
  } else {
    one(values);
  }
}

// Both arrays must hold at least count entries, as nothing here can check their length.
void DumpQueryCounts(int32_t flag, const char16_t* label, LONG count, const LONG* kinds, const LONG* counts) {
  if (!IsEnabled(flag)) return;
  if (kinds == nullptr || counts == nullptr) {
    WriteLine(flag, u"%s - Invalid Queries or Counts passed", label);
    return;
  }
  WriteLine(flag, u"%s", label);
  for (LONG i = 0; i < count; ++i)
    WriteLine(flag, u"\t%d: %s %d", static_cast<int>(i), QueryKindName(kinds[i]).c_str(), static_cast<int>(counts[i]));
}

void DumpMessageInfo(int32_t flag, const char16_t* label, const WCHAR* folder, LONG kind, LONG sort, const VARIANT* rows) {
  if (!IsEnabled(flag)) return;
  WriteLine(flag, u"%s %s %s %s", label, folder != nullptr ? folder : u"<NULL>", QueryKindName(kind).c_str(),
            SortName(sort).c_str());
  if (rows == nullptr || rows->vt != (VT_ARRAY | VT_VARIANT) || rows->parray == nullptr) return;
  for (ULONG r = 0; r < rows->parray->rgsabound[0].cElements; ++r) {
    const VARIANT& row = static_cast<const VARIANT*>(rows->parray->pvData)[r];
    // An element that is not a row is skipped and the rest are still dumped. Column numbers start
    // again at 0 for each row, which is what separates rows in the output.
    if (row.vt != (VT_ARRAY | VT_VARIANT) || row.parray == nullptr) continue;
    for (ULONG c = 0; c < row.parray->rgsabound[0].cElements; ++c)
      WriteLine(flag, u"\t%d: %s", static_cast<int>(c), VariantText(static_cast<const VARIANT*>(row.parray->pvData)[c]).c_str());
  }
}

// Reads exactly 16 bytes. Bytes 00 11 22 up to ff give "33221100-5544-7766-8899-aabbccddeeff": the
// first three groups are reversed, the last eight bytes keep their order.
std::u16string UuidText(const uint8_t* b) {
  // Data1, Data2 and Data3 are little-endian in memory.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char16_t* hex = u"0123456789abcdef";
  std::u16string s;
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) s += u'-';
    s += hex[b[order[k]] >> 4];
    s += hex[b[order[k]] & 15];
  }
  return s;
}

std::u16string VariantText(const VARIANT& v) {
  if (v.vt == VT_EMPTY) return u"<VT_EMPTY>";
  if (v.vt == VT_NULL) return u"<VT_NULL>";
  if (v.vt == (VT_ARRAY | VT_UI1)) {
    // The length test protects UuidText, which reads 16 bytes unchecked; longer arrays show only
    // their first 16.
    if (v.parray == nullptr || v.parray->rgsabound[0].cElements < 16) return u"<?}";
    return UuidText(static_cast<const uint8_t*>(v.parray->pvData));
  }
  zy::UniqueVariant text;
  if (FAILED(VariantChangeType(text.get(), &v, 0, VT_BSTR))) return u"<?}";
  // The length comes from the BSTR itself, so text with embedded null characters is kept whole.
  return text->bstrVal != nullptr ? std::u16string(text->bstrVal, SysStringLen(text->bstrVal)) : std::u16string();
}

const std::u16string& ProcessIdentity() {
  static const std::u16string identity = Identity();
  return identity;
}

const std::u16string& AuditName() {
  static const std::u16string name = [] {
    char path[16];
    // Only tests whether the link can be read, so a path cut to 16 bytes does no harm. An
    // executable "mailhost.bin" gives "mailhost_ZYMAL"; an unreadable link gives the masked form
    // instead of the process id that ProcessIdentity falls back to.
    const bool known = readlink("/proc/self/exe", path, sizeof path) > 0;
    return known ? zy::FormatW(u"%s_%s", ProcessIdentity().c_str(), u"ZYMAL") : zy::FormatW(u"<***>_%s", u"ZYMAL");
  }();
  return name;
}

uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

HRESULT CaughtResult(const char16_t* source, int line) {
  HRESULT hr = E_FAIL;
  try {
    // Rethrows the exception the caller is handling in order to sort it by type. With no active
    // exception this would end the process.
    throw;
  } catch (HRESULT thrown) {
    hr = thrown;
  } catch (...) {
  }
  // The report has its own try, so a failure while logging cannot replace the code already found.
  try {
    LogCaughtException(source, line, hr);
  } catch (...) {
  }
  return hr;
}

}  // namespace zy::mal

// Only the method pointer is kept, so the text must outlive the scope; a string literal does.
CZyMalEntryExit::CZyMalEntryExit(int32_t flag, const void* object, const char16_t* method)
    : m_flag(flag), m_object(zy::mal::Address(reinterpret_cast<uintptr_t>(object))), m_method(method) {
  if (zy::mal::IsEnabled(m_flag)) zy::mal::WriteLine(m_flag, u"%08x %s Enter", m_object, m_method);
}

CZyMalEntryExit::CZyMalEntryExit(int32_t flag, uintptr_t object, const char16_t* method, const char16_t* format, ...)
    : m_flag(flag), m_object(zy::mal::Address(object)), m_method(method), m_hasArgs(true) {
  if (!zy::mal::IsEnabled(m_flag)) {
    m_hasArgs = false;  // the argument text is formatted only when the entry line is written
    return;
  }
  va_list args;
  va_start(args, format);
  m_args = zy::VFormatW(format, args);
  va_end(args);
  zy::mal::WriteLine(m_flag, u"%08x %s%s Enter", m_object, m_method, m_args.c_str());
}

// The flag is read again here, so switching it during the call can leave an Enter without an Exit
// or the reverse. If it was off on entry, the Exit line carries no arguments. Exceptions stop here
// because one leaving a destructor would end the process.
CZyMalEntryExit::~CZyMalEntryExit() {
  try {
    if (!zy::mal::IsEnabled(m_flag)) return;
    if (m_hasArgs)
      zy::mal::WriteLine(m_flag, u"%08x %s%s Exit", m_object, m_method, m_args.c_str());
    else
      zy::mal::WriteLine(m_flag, u"%08x %s Exit", m_object, m_method);
  } catch (...) {
  }
}
