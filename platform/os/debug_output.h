// The debugger output: where a program's debugger-only lines go. Here it is the process's standard
// error, each call's text written whole in one write (UTF-8 for the wide form); a NULL text writes
// nothing. Nothing is added to the text: a line brings its own line end. A standard error that is
// closed, or a pipe nobody reads, drops the text and never ends the process.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

ZY_PLATFORM_API void OutputDebugStringW(LPCWSTR text);
ZY_PLATFORM_API void OutputDebugStringA(LPCSTR text);
