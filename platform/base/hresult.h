// Result codes and Win32 error numbers, with the values the system and its stored files use.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

// Only the sign bit decides, so S_FALSE and every other non-negative code count as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr int FACILITY_NULL = 0;
constexpr int FACILITY_RPC = 1;
constexpr int FACILITY_DISPATCH = 2;
constexpr int FACILITY_STORAGE = 3;
constexpr int FACILITY_ITF = 4;
constexpr int FACILITY_WIN32 = 7;
constexpr int FACILITY_WINDOWS = 8;

// Severity goes to bit 31, the facility starts at bit 16 and the code takes the low 16 bits: (1,
// 7, 5) gives 0x80070005, which is E_ACCESSDENIED. The parts are not masked, so a code above
// 0xFFFF would spill into the facility.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
  return static_cast<HRESULT>((static_cast<uint32_t>(severity) << 31) | (static_cast<uint32_t>(facility) << 16) |
                              static_cast<uint32_t>(code));
}
constexpr int HRESULT_CODE(HRESULT hr) { return hr & 0xFFFF; }
// The mask also removes the sign bits that the shift brings in for a failure: 0x80070005 shifts to
// 0xFFFF8007, and the mask leaves 7.
constexpr int HRESULT_FACILITY(HRESULT hr) { return (hr >> 16) & 0x1FFF; }
// A failure shifts to -1, and the final mask turns that into 1.
constexpr int HRESULT_SEVERITY(HRESULT hr) { return (hr >> 31) & 1; }

// 0 stays 0; a value that already is a failure code passes through unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  // Seen as signed, a failure code is negative and returns as it is, while 2 becomes 0x80070002.
  // Only the low 16 bits of a positive error number survive.
  return static_cast<HRESULT>(err) <= 0
             ? static_cast<HRESULT>(err)
             : static_cast<HRESULT>((err & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Pastes a u suffix onto the literal and casts it to the signed type, which makes codes from
// 0x80000000 up negative. The argument must be a bare literal, since a named constant would have
// the u pasted onto its name.
#define ZY_HR(x) static_cast<HRESULT>(x##u)

// General
constexpr HRESULT S_OK = 0;
// SUCCEEDED is true for this value as well, so only a comparison with S_OK tells the two apart.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = ZY_HR(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = ZY_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = ZY_HR(0x80004002);
constexpr HRESULT E_POINTER = ZY_HR(0x80004003);
constexpr HRESULT E_ABORT = ZY_HR(0x80004004);
constexpr HRESULT E_FAIL = ZY_HR(0x80004005);
// This and the next three codes carry FACILITY_WIN32 and equal HRESULT_FROM_WIN32 of a Win32
// number, here 5, ERROR_ACCESS_DENIED.
constexpr HRESULT E_ACCESSDENIED = ZY_HR(0x80070005);
constexpr HRESULT E_HANDLE = ZY_HR(0x80070006);
// The low part is 14, ERROR_OUTOFMEMORY. Converting ERROR_NOT_ENOUGH_MEMORY (8) gives 0x80070008,
// which does not compare equal to this code.
constexpr HRESULT E_OUTOFMEMORY = ZY_HR(0x8007000E);
// 0x57 is 87, ERROR_INVALID_PARAMETER.
constexpr HRESULT E_INVALIDARG = ZY_HR(0x80070057);
constexpr HRESULT CO_E_NOTINITIALIZED = ZY_HR(0x800401F0);
constexpr HRESULT CO_E_CLSSTRING = ZY_HR(0x800401F3);
constexpr HRESULT REGDB_E_CLASSNOTREG = ZY_HR(0x80040154);

// Automation
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = ZY_HR(0x80020001);
// The codes of this group carry facility 2, FACILITY_DISPATCH, and the low 16 bits tell them
// apart.
constexpr HRESULT DISP_E_MEMBERNOTFOUND = ZY_HR(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = ZY_HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = ZY_HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = ZY_HR(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = ZY_HR(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = ZY_HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = ZY_HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = ZY_HR(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = ZY_HR(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = ZY_HR(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = ZY_HR(0x8002000F);
constexpr HRESULT DISP_E_DIVBYZERO = ZY_HR(0x80020012);
constexpr HRESULT TYPE_E_TYPEMISMATCH = ZY_HR(0x80028CA0);

// Win32 error numbers
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
// These numbers are not HRESULTs: FAILED(ERROR_FILE_NOT_FOUND) is false because 2 is not negative.
// Convert them with HRESULT_FROM_WIN32 before returning them as a result code.
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_MORE_DATA = 234;
// Same value as WAIT_TIMEOUT below, so a timeout reads alike as a wait result and as an error
// number.
constexpr DWORD ERROR_WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_PARTIAL_COPY = 299;
// Not the same as WAIT_ABANDONED_0 (0x80): this is an error number, that one a wait result.
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_INVALID_DATATYPE = 1804;

// Waits
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
// In Windows, a wait on several objects adds the object's index to WAIT_OBJECT_0 or to this base,
// so 0x82 means the abandoned object at index 2.
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
// All bits set; compare it as a DWORD, since a wider signed -1 would not match.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The calling thread's last Win32 error.
ZY_PLATFORM_API DWORD GetLastError();
// The value stays until the next call on the same thread. GetLocaleInfoW, for one, does not reset
// it on success, so read it only after a reported failure.
ZY_PLATFORM_API void SetLastError(DWORD err);
