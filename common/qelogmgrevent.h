// Application events through the server's log manager (common/qeserverhooks.h): the method by the
// event's type ("LogInfoEvent" for information, "LogWarningEvent" for warning, "LogErrorEvent" for any
// other), and straight to the event log under `source` when the log manager is absent or refuses the
// event. The result is the log manager's (success, or its failure even when the direct write then
// succeeded); nothing lives on from one call to the next.
#pragma once

#include "platform/base/oleauto.h"

HRESULT LogMgrEvent(const WCHAR* source, WORD type, WORD category, DWORD eventId, DWORD count, const WCHAR** texts);
HRESULT LogMgrErrorEvent(const WCHAR* source, DWORD eventId, DWORD count, const WCHAR** texts);
