// The performance-counter library: the server's processes publish counters of nine fixed objects,
// each process in its own block of a named shared-memory section per object, which a collector
// outside the system reads (tools/perfdump here). Registration records each object in the
// registry and writes its counter description files; performance variables name the instances of
// the instanced counters; interval counters time an operation into a counter.
//
// Every export takes and returns 32-bit values. Counter updates take no lock and make no system
// call: updates of one counter from several threads of a process at once can be lost.
#pragma once

#include <cstdint>

#include "platform/base/oleauto.h"
#include "platform/base/wintypes.h"

#if defined(QE_PERF_BUILD)
#define QE_PERF_API __attribute__((visibility("default")))
#else
#define QE_PERF_API
#endif

extern "C" {
// 0 when done (also when the section could not be mapped, which is reported as an event), 1 when
// the object's mutex is not taken within 60 s, E_INVALIDARG for an object above 8.
QE_PERF_API HRESULT QePerf_InitPerformanceCounters(DWORD object);
QE_PERF_API HRESULT QePerf_SetPerformanceCounter(DWORD object, DWORD counter, DWORD instance, DWORD value);
QE_PERF_API HRESULT QePerf_InitPerformanceCounter(DWORD object, DWORD counter, DWORD instance, DWORD value);
QE_PERF_API HRESULT QePerf_ClearPerformanceCounter(DWORD object, DWORD counter, DWORD instance);
QE_PERF_API HRESULT SetDwordCounter(DWORD counter, DWORD value);
QE_PERF_API HRESULT QePerf_TermPerformanceCounters(DWORD object);

QE_PERF_API HRESULT QePerf_RegisterPerformanceCounters(DWORD object);
QE_PERF_API HRESULT QePerf_ResetPerformanceCounters();
QE_PERF_API HRESULT QePerf_InitPerformanceCounterRegistry();

QE_PERF_API HRESULT QePerf_RegisterPerformanceVariable(DWORD instanceType, VARIANT names);
QE_PERF_API HRESULT QePerf_StartIntervalCounter(DWORD object, DWORD counter, DWORD instance, const WCHAR* key);
QE_PERF_API HRESULT QePerf_EndIntervalCounter(DWORD object, DWORD counter, DWORD instance, const WCHAR* key);
QE_PERF_API HRESULT QePerf_ClearIntervalCounter(const WCHAR* key);
}
