/*
 * Gives a result code a readable text by trying sources in a fixed order: a few built-in names,
 * the optional result-code library, the system's messages, and last plain hexadecimal.
 * GetHResultLiteral makes that choice, and its return value tells FormatHResult and
 * FormatHResultText whether they got a real text or must replace the hexadecimal form, as they
 * print the code themselves. The library's function pointer is the one piece of state kept between
 * calls.
 */
#include "common/qehresult.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/base/format.h"
#include "platform/base/system_messages.h"

namespace {

using GetResultCodeLiteralFn = const WCHAR* (*)(LONG);

// Looked up once; a library that is missing stays missing for the life of the process.
GetResultCodeLiteralFn ResultCodeLookup() {
  static std::once_flag once;
  static GetResultCodeLiteralFn fn = nullptr;
  // Threads arriving during the first lookup wait here until `fn` is set, so the later plain read
  // needs no lock.
  std::call_once(once, [] {
    void* library = QeLoadModuleByName("QeResultCodes");  // kept: never unloaded
    if (library != nullptr) fn = reinterpret_cast<GetResultCodeLiteralFn>(dlsym(library, "GetResultCodeLiteral"));
  });
  return fn;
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
  // The mask keeps the facility bits and ignores severity: 0x80046600 gives 0x00040000 and asks
  // the library, 0x80070002 gives 0x00070000 and goes on to the system text.
  if ((static_cast<uint32_t>(code) & 0x1FFF0000u) == 0x00040000u) {
    if (GetResultCodeLiteralFn lookup = ResultCodeLookup()) {
      try {
        text = lookup(code);
        // An empty literal counts as not found and falls through to the system's message.
        if (!text.IsEmpty()) return true;
      } catch (...) {
        // a failing table is treated as having no literal
      }
    }
  }
  if (const WCHAR* message = SystemMessageText(static_cast<uint32_t>(code))) {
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
  // The head takes 13 characters and the terminator, which fits the 16.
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
