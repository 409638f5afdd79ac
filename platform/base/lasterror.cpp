/*
 * Keeps one error number per thread, 0 until first set.
 */
#include "platform/base/hresult.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }
