// The service manager, as far as callers ask it about services: nothing runs Windows services here,
// so a service is known when HKLM\SYSTEM\CurrentControlSet\Services\<name> exists, and it is stopped.
// Other machines are out of reach (RPC_S_SERVER_UNAVAILABLE).
#pragma once

#include "platform/base/api.h"
#include "platform/os/handle.h"
#include "platform/os/os_errors.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;

constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;

struct ZY_PLATFORM_API SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

ZY_PLATFORM_API SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access);
ZY_PLATFORM_API SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);
ZY_PLATFORM_API BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
ZY_PLATFORM_API BOOL CloseServiceHandle(SC_HANDLE handle);
