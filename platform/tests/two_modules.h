// Two small modules of one process, each a shared library linking the platform, as the system's
// library deliverables do.
#pragma once

#include <string>

#include "platform/base/wintypes.h"

extern "C" {
// Module A makes a manual-reset event, not signalled.
__attribute__((visibility("default"))) HANDLE ModuleA_MakeEvent();
// Module B signals an event it did not make.
__attribute__((visibility("default"))) BOOL ModuleB_Signal(HANDLE event);
// Module A sets the thread's last error.
__attribute__((visibility("default"))) void ModuleA_SetLastError(DWORD err);
// Each module appends `rows` rows to table T of the file through its own DAO database; HRESULT.
__attribute__((visibility("default"))) HRESULT ModuleA_Append(const char* path, int rows);
__attribute__((visibility("default"))) HRESULT ModuleB_Append(const char* path, int rows);
// Module A opens a file that is no database: 1 when it caught the engine's JetError by type, 2 for
// anything else, 0 when nothing was thrown.
__attribute__((visibility("default"))) int ModuleA_CatchJetError(const char* path);
}
