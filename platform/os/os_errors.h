// Win32 error numbers used by the os layer beyond those of platform/base/hresult.h.
#pragma once

#include "platform/base/wintypes.h"

constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_EVENTLOG_FILE_CORRUPT = 1500;
constexpr DWORD ERROR_EVENTLOG_CANT_START = 1501;
constexpr DWORD ERROR_LOG_FILE_FULL = 1502;
constexpr DWORD ERROR_EVENTLOG_FILE_CHANGED = 1503;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
