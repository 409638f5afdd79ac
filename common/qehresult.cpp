#include "common/qehresult.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/base/format.h"

namespace {

using GetResultCodeLiteralFn = const WCHAR* (*)(LONG);

// Looked up once; a library that is missing stays missing for the life of the process.
GetResultCodeLiteralFn ResultCodeLookup() {
  static std::once_flag once;
  static GetResultCodeLiteralFn fn = nullptr;
  std::call_once(once, [] {
    void* library = QeLoadModuleByName("QeResultCodes");  // kept: never unloaded
    if (library != nullptr) fn = reinterpret_cast<GetResultCodeLiteralFn>(dlsym(library, "GetResultCodeLiteral"));
  });
  return fn;
}

struct SystemText {
  uint32_t code;
  const WCHAR* text;
};

// The system message texts of the codes this system reports. Win32 errors appear both plain and as
// result codes of the Win32 facility.
const SystemText kWin32Texts[] = {
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough storage is available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough storage is available to complete this operation.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {1010, u"The configuration registry key is invalid.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
};

const SystemText kResultTexts[] = {
    {0x80004001, u"Not implemented\r\n"},
    {0x80004002, u"No such interface supported\r\n"},
    {0x80004003, u"Invalid pointer\r\n"},
    {0x80004004, u"Operation aborted\r\n"},
    {0x8000FFFF, u"Catastrophic failure\r\n"},
    {0x80020005, u"Type mismatch.\r\n"},
    {0x80020008, u"Bad variable type.\r\n"},
    {0x8002000A, u"Out of present range.\r\n"},
    {0x8002000B, u"Invalid index.\r\n"},
    {0x80020012, u"Division by zero.\r\n"},
};

// What the system's message table gives for the code; NULL when it has nothing.
const WCHAR* SystemMessage(HRESULT code) {
  uint32_t u = static_cast<uint32_t>(code);
  for (const SystemText& t : kResultTexts) {
    if (t.code == u) return t.text;
  }
  uint32_t win32 = 0;
  if ((u & 0xFFFF0000u) == 0x80070000u) {
    win32 = u & 0xFFFF;
  } else if (u < 0x10000) {
    win32 = u;
  } else {
    return nullptr;
  }
  for (const SystemText& t : kWin32Texts) {
    if (t.code == win32) return t.text;
  }
  return nullptr;
}

}  // namespace

bool GetHResultLiteral(HRESULT code, CQeString& text) {
  switch (static_cast<uint32_t>(code)) {
    case 0x00000000: text = u"S_OK"; return true;
    case 0x00000001: text = u"S_FALSE"; return true;
    case 0x80070057: text = u"E_INVALIDARG"; return true;
    case 0x80004005: text = u"E_FAIL"; return true;
    case 0x80070005: text = u"E_ACCESSDENIED"; return true;
    case 0x8007000E: text = u"E_OUTOFMEMORY"; return true;
    default: break;
  }
  if ((static_cast<uint32_t>(code) & 0x1FFF0000u) == 0x00040000u) {
    if (GetResultCodeLiteralFn lookup = ResultCodeLookup()) {
      try {
        text = lookup(code);
        if (!text.IsEmpty()) return true;
      } catch (...) {
        // a failing table is treated as having no literal
      }
    }
  }
  if (const WCHAR* message = SystemMessage(code)) {
    text = message;
    text.TrimRight();
    return true;
  }
  CQeAutoBstr hex = FormatHexNumber(static_cast<ULONG>(code));
  text = hex.Get();
  return false;
}

CQeAutoBstr FormatHResult(HRESULT code) {
  WCHAR head[16];
  wsprintfW(head, u"[0x%08X; ", static_cast<uint32_t>(code));
  CQeString literal;
  if (!GetHResultLiteral(code, literal)) literal = u"??";
  CQeString joined = CQeString(head) + literal + u"]";
  BSTR out = SysAllocStringLen(joined.GetSafeText(), static_cast<UINT>(joined.GetLength()));
  if (out == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return CQeAutoBstr(out);
}

CQeAutoBstr FormatHexNumber(ULONG value) {
  std::u16string hex = zy::FormatW(u"0x%x", value);
  BSTR out = SysAllocStringLen(hex.data(), static_cast<UINT>(hex.size()));
  if (out == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return CQeAutoBstr(out);
}

CQeString FormatHResultText(HRESULT code) {
  CQeString literal;
  if (!GetHResultLiteral(code, literal)) literal.Empty();
  CQeString out;
  out.Format(u"0x%8.8X %s", static_cast<uint32_t>(code), literal.GetSafeText());
  return out;
}
