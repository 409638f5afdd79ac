/*
 * Builds diagnostic lines and hands them to the process's logger or to an installed sink, and
 * writes application events. A line starts as a CZyJovLogEntry, gathers text through its append
 * calls and leaves through Write, which is meant to be called once since it adds the closing text
 * to the entry itself. The sink, when there is one, takes precedence over the logger and needs no
 * component handle. The handle, the flag that says it is known and the sink pointer are shared by
 * all threads.
 */
#include "messaging/zyjovlog.h"
#include "messaging/zyjovframe.h"

#include <atomic>
#include <mutex>

#include "common/qeexceptionreport.h"
#include "platform/os/os_owners.h"
#include "common/qelock.h"
#include "common/qemessagemodule.h"
#include "common/qemodule.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "diagnostics/result_codes.h"
#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/os/eventlog.h"
#include "platform/os/registry.h"

LONG CZyJovLogEntry::_lDiagHandle = -1;

namespace zy::jov {
namespace {

// The handle is fetched once; until the logger knows the component every Init asks again under
// the guard. The flag is atomic: any thread may log while another fetches.
std::atomic<bool> g_initialised{false};
CQeCritSect g_initLock;
std::atomic<DiagnosticSink*> g_sink{nullptr};

// Takes digits from the lowest up and then appends them in reverse: 26 in radix 16 yields "a",
// then "1", and comes out as "1a". The do loop makes 0 give "0". A radix outside 2 to 36 falls
// back to 10, and 72 places hold the 64 digits of the longest binary value.
void AppendDigits(std::u16string& out, uint64_t value, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  char16_t digits[72];
  size_t n = 0;
  do {
    const int d = static_cast<int>(value % static_cast<uint64_t>(radix));
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    value /= static_cast<uint64_t>(radix);
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

// Keeps only the low 32 bits of a pointer, so on a 64-bit platform the number helps to match lines
// but is not a full address.
uint32_t Address(const void* object) {
  return object == nullptr ? kZyJovNoObject : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

// The release store pairs with the acquire load in Sink, so a thread that sees the pointer also
// sees the sink as it was set up before this call.
void SetDiagnosticSink(DiagnosticSink* sink) { g_sink.store(sink, std::memory_order_release); }

namespace {
DiagnosticSink* Sink() { return g_sink.load(std::memory_order_acquire); }

// The source's key, written once per process when the machine does not have it: the catalogue of
// the library's event texts lies beside the library.
void EnsureEventSource() {
  static std::once_flag once;
  // An early return also counts as done: when the module's folder is unknown, the registration is
  // not tried again in this process.
  std::call_once(once, [] {
    const std::u16string key = std::u16string(kQeEventSourceKey) + kEventSource;
    zy::UniqueKey k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS) return;
    const std::string folder = QeThisModuleFolder();
    if (folder.empty()) return;
    EventSourceInfo info;
    info.eventMessageFile = zy::ToU16(folder + "/" + kEventCatalogue);
    zy::InstallEventSource(u"Application", kEventSource, info);
  });
}
}  // namespace

HRESULT LogApplicationEvent(LONG type, LONG category, LONG eventId, const std::vector<std::u16string>& strings) {
  try {
    EnsureEventSource();
    zy::UniqueVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
    if (array == nullptr) return E_OUTOFMEMORY;
    // From here the variant holds the array, so the later exits need no clean-up of their own.
    v->vt = VT_ARRAY | VT_BSTR;
    v->parray = array;
    for (LONG i = 0; i < static_cast<LONG>(strings.size()); ++i) {
      zy::UniqueBstr s = zy::UniqueBstr::Copy(strings[i]);
      SafeArrayPutElement(array, &i, s.get());  // copies the text
    }
    return g_QeLogger.LogApplicationEvent(type, kEventSource, category, eventId, *v);
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace zy::jov

using zy::jov::Sink;

bool CZyJovLogEntry::Init() {
  if (Sink() != nullptr) return true;
  // The fast path: once the handle is known, no caller takes the lock.
  if (zy::jov::g_initialised.load(std::memory_order_acquire)) return true;
  CQeAutoLock guard(&zy::jov::g_initLock, TRUE);
  // Checked again under the lock, because another thread may have fetched the handle while this
  // one waited.
  if (!zy::jov::g_initialised.load(std::memory_order_relaxed)) {
    LONG handle = QE_DIAG_HANDLE_UNKNOWN;
    if (SUCCEEDED(g_QeLogger.GetDiagnosticHandle(u"Jov", &handle, FALSE)) && handle >= 0) {
      _lDiagHandle = handle;
      // Set only after the handle is stored; a thread that reads true with acquire order therefore
      // reads the valid handle.
      zy::jov::g_initialised.store(true, std::memory_order_release);
    }
  }
  return zy::jov::g_initialised.load(std::memory_order_relaxed);
}

bool CZyJovLogEntry::IsEnabled(LONG level) {
  try {
    if (zy::jov::DiagnosticSink* sink = Sink()) return sink->IsEnabled(level);
    if (!Init()) return false;
    int enabled = 0;
    return SUCCEEDED(g_QeLogger.GetDiagnosticFlagEnabled(_lDiagHandle, level, &enabled)) && enabled == 1;
  } catch (...) {
    return false;
  }
}

CZyJovLogEntry::CZyJovLogEntry(LONG level, HRESULT hr) : m_level(level), m_number{} {
  // A zero result adds no prefix, so the line begins with the caller's own text.
  if (hr == 0) return;
  if (const char16_t* literal = GetResultCodeLiteral(hr)) {
    m_text = literal;
  } else {
    m_text = u"Result code: ";
    // The cast to 32 bits stops sign extension: a code 0x80004005 without a literal reads
    // "80004005", not sixteen digits.
    zy::jov::AppendDigits(m_text, static_cast<uint32_t>(hr), 16);
    m_text += u".";
  }
  m_text += u" ";
}

CZyJovLogEntry& CZyJovLogEntry::operator<<(const char16_t* text) {
  m_text += text != nullptr ? text : u"<null>";
  return *this;
}

CZyJovLogEntry& CZyJovLogEntry::operator<<(const std::u16string& text) {
  m_text += text;
  return *this;
}

CZyJovLogEntry& CZyJovLogEntry::operator<<(const char* text) {
  if (text == nullptr) {
    m_text += u"<null>";
  } else {
    m_text += zy::ToU16(text);
  }
  return *this;
}

CZyJovLogEntry& CZyJovLogEntry::Append(int64_t value, int radix) {
  if (value < 0 && radix == 10) {
    m_text += u"-";
    // Adding 1 before negating avoids overflow at the smallest value: -5 becomes -4, then 4, then
    // 5, and INT64_MIN gives 2^63, which only the unsigned type can hold.
    zy::jov::AppendDigits(m_text, static_cast<uint64_t>(-(value + 1)) + 1, radix);
  } else {
    // Other radixes show the bits of a negative 32-bit value, as the system's number conversion does.
    zy::jov::AppendDigits(m_text, value < 0 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value), radix);
  }
  return *this;
}

CZyJovLogEntry& CZyJovLogEntry::AppendUnsigned(uint64_t value, int radix) {
  zy::jov::AppendDigits(m_text, value, radix);
  return *this;
}

void CZyJovLogEntry::Write(const char16_t* function, const char16_t* file, int line) {
  try {
    if (!Init()) return;
    m_text += u".";
    if (file != nullptr) {
      m_text += u"  Logged from ";
      m_text += function != nullptr ? function : u"<null>";
      m_text += u" in ";
      m_text += file;
      m_text += u" at line ";
      Append(line, 10);
      m_text += u".";
    }
    if (zy::jov::DiagnosticSink* sink = Sink()) {
      sink->Write(m_level, m_text);
      return;
    }
    g_QeLogger.WriteFormatDiagnostic(_lDiagHandle, m_level, u"%s", m_text.c_str());
  } catch (...) {  // logging never fails its caller
  }
}

// Stores the object as a number, so the exit line never touches the object, which may be gone by
// then. The function name is kept as a pointer and must outlive this trace.
CZyJovEntryExit::CZyJovEntryExit(LONG level, const void* object, const char16_t* function)
    : m_level(level), m_object(zy::jov::Address(object)), m_function(function) {
  if (CZyJovLogEntry::IsEnabled(m_level)) Line(u" entered.  Object address is ");
}

CZyJovEntryExit::~CZyJovEntryExit() {
  // The flag is asked again here, so a flag switched in between leaves an entry line or an exit
  // line alone.
  if (CZyJovLogEntry::IsEnabled(m_level)) Line(u" exited.  Object address is ");
}

void CZyJovEntryExit::Line(const char16_t* what) {
  try {
    // S_OK adds no result text, and the NULL file below leaves out the location, so the line holds
    // just the name, the event and the address.
    CZyJovLogEntry entry(m_level, S_OK);
    entry << m_function << what;
    entry.AppendUnsigned(m_object, 16);
    entry.Write(m_function, nullptr, 0);
  } catch (...) {
  }
}

size_t ZyJovLowerCase(std::u16string& text) {
  for (char16_t& c : text) c = zy::ToLower(c);
  return text.size();
}

std::u16string zy::jov::Decimal(int64_t value) {
  std::u16string text;
  if (value < 0) {
    text = u"-";
    AppendDigits(text, static_cast<uint64_t>(-(value + 1)) + 1, 10);
  } else {
    AppendDigits(text, static_cast<uint64_t>(value), 10);
  }
  return text;
}

// Runs inside the frame's catch block, before the frame gives its failure result. It is noexcept,
// so anything the report throws must be swallowed here or the process would end.
void zy::jov::frame_detail::Report(const Scope& scope, int line) noexcept {
  if (scope.source == nullptr) return;
  try {
    LogCaughtException(scope.source, line, E_FAIL);
  } catch (...) {  // the report's own failure changes nothing
  }
}
