// The debugger output: where a program's debugger-only lines go. On the system's own platform they
// reach an attached debugger and nowhere else; here the environment variable ZY_DEBUGGER_OUTPUT,
// set and not empty, stands for an attached debugger. Without it nothing is written; with it, the
// process's standard error takes each call's text whole in one write (UTF-8 for the wide form). A
// NULL text writes nothing. Nothing is added to the text: a line brings its own line end. A standard
// error that is closed, or a pipe nobody reads, drops the text and never ends the process.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

// The variable that stands for an attached debugger.
inline constexpr const char* kZyDebuggerOutputVariable = "ZY_DEBUGGER_OUTPUT";

ZY_PLATFORM_API void OutputDebugStringW(LPCWSTR text);
ZY_PLATFORM_API void OutputDebugStringA(LPCSTR text);
