// Automation value types: BSTR, VARIANT, SAFEARRAY, DATE and CY, with the conversion
// rules the system's code relies on.
#pragma once

#include <ctime>

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

// A BSTR points at UTF-16 text; a 32-bit byte length sits just before it and a NUL follows it.
// NULL is a valid, empty BSTR.
using BSTR = OLECHAR*;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct ZY_PLATFORM_API SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// The bounds are stored last dimension first, as the platform does: rgsabound[0] is dimension
// cDims (the one SafeArrayRedim changes) and rgsabound[cDims - 1] is dimension 1. Index arrays
// name dimension 1 first, and dimension 1 varies fastest in memory.
struct ZY_PLATFORM_API SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;                  // element type
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, allocated with the array
};

struct ZY_PLATFORM_API VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    void* punkVal;  // an IUnknown* (platform/base/unknown.h) for VT_UNKNOWN and VT_DISPATCH
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;

// VariantChangeType flags
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // BOOL to text gives "True"/"False"
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// BSTR
ZY_PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);
ZY_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
ZY_PLATFORM_API BSTR SysAllocStringByteLen(const char* psz, UINT cb);
ZY_PLATFORM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
ZY_PLATFORM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* pch, UINT cch);
ZY_PLATFORM_API void SysFreeString(BSTR bstr);
ZY_PLATFORM_API UINT SysStringLen(BSTR bstr);
ZY_PLATFORM_API UINT SysStringByteLen(BSTR bstr);

// VARIANT
ZY_PLATFORM_API void VariantInit(VARIANT* pvarg);
ZY_PLATFORM_API HRESULT VariantClear(VARIANT* pvarg);
ZY_PLATFORM_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
ZY_PLATFORM_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc);
// Conversions follow the automation rules: doubles and currency round half to even into integers;
// a value out of the target's range gives DISP_E_OVERFLOW, a text that is no number (or no date,
// or no "True"/"False" for VT_BOOL) DISP_E_TYPEMISMATCH, VT_NULL to anything but VT_NULL/VT_EMPTY
// DISP_E_TYPEMISMATCH, an unknown type (VT_DECIMAL included) DISP_E_BADVARTYPE. Texts are the en-US
// forms whatever the LCID: "-1"/"0" for a BOOL ("True"/"False" with VARIANT_ALPHABOOL), "1.5" for a
// CY, "1/2/2003 4:05:06 PM" for a DATE (date only at midnight, time only on day 0).
// An array converts only to its own type (a deep copy); a VT_BYREF target needs the same VT_BYREF
// source and copies the reference. On failure the destination is left as it was.
ZY_PLATFORM_API HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);
ZY_PLATFORM_API HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt);
// Currency from and to text (en-US forms whatever the locale).
ZY_PLATFORM_API HRESULT VarCyFromStr(const OLECHAR* strIn, LCID lcid, ULONG dwFlags, CY* pcyOut);
ZY_PLATFORM_API HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// SAFEARRAY
ZY_PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
ZY_PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
ZY_PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Two-step creation: a descriptor whose caller sets cbElements, fFeatures and the bounds, then its data.
ZY_PLATFORM_API HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
ZY_PLATFORM_API HRESULT SafeArrayAllocData(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
ZY_PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
ZY_PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
ZY_PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
ZY_PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
ZY_PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
ZY_PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
ZY_PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
// Elements are copied deeply both ways. GetElement overwrites *pv without freeing what it held.
// PutElement takes a BSTR or an IUnknown* as `pv` itself (the BSTR must be a real system string),
// any other type by address. An index outside the bounds gives DISP_E_BADINDEX.
ZY_PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
ZY_PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
ZY_PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);  // last dimension
ZY_PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
ZY_PLATFORM_API HRESULT SafeArrayCopyData(SAFEARRAY* psaSource, SAFEARRAY* psaTarget);

// DATE, SYSTEMTIME, FILETIME. A DATE's integer part is the day (0 = 1899-12-30) and its fraction the
// time of that day, also for negative dates (-1.25 is 1899-12-29 06:00). Valid from 0100-01-01 to
// 9999-12-31. Milliseconds are kept both ways (VariantTimeToSystemTime rounds to the nearest one).
ZY_PLATFORM_API INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);
ZY_PLATFORM_API INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);
ZY_PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
ZY_PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
ZY_PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime);
ZY_PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime);
// `tz` must be NULL: the zone is the process's (TZ); another zone fails with ERROR_NOT_SUPPORTED.
ZY_PLATFORM_API BOOL SystemTimeToTzSpecificLocalTime(const void* tz, const SYSTEMTIME* lpUniversalTime, SYSTEMTIME* lpLocalTime);
ZY_PLATFORM_API BOOL TzSpecificLocalTimeToSystemTime(const void* tz, const SYSTEMTIME* lpLocalTime, SYSTEMTIME* lpUniversalTime);
ZY_PLATFORM_API void GetSystemTime(SYSTEMTIME* lpSystemTime);
ZY_PLATFORM_API void GetLocalTime(SYSTEMTIME* lpSystemTime);
ZY_PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);

namespace zy {
// The DATE of a time_t, both in UTC; false outside the DATE range.
ZY_PLATFORM_API bool DateFromTimeT(time_t t, DATE* out);
}  // namespace zy
