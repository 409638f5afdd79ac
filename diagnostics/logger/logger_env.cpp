/*
 * Answers the logger's questions about time, free disk space and thread ids through three
 * replaceable function pointers. Each pointer starts at a function that asks the system, and Now,
 * FreeSpace and CurrentThreadId just load their pointer and call it. SetEnv swaps the pointers for
 * the whole process, while the cached calendar fields and thread id belong to each thread.
 */
#include "diagnostics/logger/logger_env.h"

#include <atomic>
#include <ctime>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/base/oleauto.h"

namespace qelog {
namespace {

// One reading of the clock as both local and universal time; the calendar fields of a second are
// worked out once per thread.
Clock SystemNow() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Only the milliseconds change within a second, so lines logged in the same second skip both
  // calendar conversions.
  thread_local time_t cachedSecond = -1;
  thread_local struct tm local{}, utc{};
  if (ts.tv_sec != cachedSecond) {
    ::localtime_r(&ts.tv_sec, &local);
    ::gmtime_r(&ts.tv_sec, &utc);
    cachedSecond = ts.tv_sec;
  }
  // Dividing cuts off the rest, so 999999999 ns gives 999 and never 1000.
  const long ms = ts.tv_nsec / 1000000;
  return Clock{ToSystemTime(local, ms), ToSystemTime(utc, ms)};
}

bool SystemFreeSpace(const std::string& folder, ULONGLONG* freeUnits, DWORD* bytesPerUnit) {
  struct statvfs s{};
  // statvfs fails on an empty path, so the current folder is named as ".".
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &s) != 0) return false;
  *freeUnits = static_cast<ULONGLONG>(s.f_bavail);
  *bytesPerUnit = static_cast<DWORD>(s.f_frsize ? s.f_frsize : s.f_bsize);
  return true;
}

DWORD SystemThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

std::atomic<Clock (*)()> g_now{SystemNow};
std::atomic<bool (*)(const std::string&, ULONGLONG*, DWORD*)> g_freeSpace{SystemFreeSpace};
std::atomic<DWORD (*)()> g_threadId{SystemThreadId};

}  // namespace

// struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes 2024 and
// month 1. Weekdays start at Sunday = 0 in both structures.
SYSTEMTIME ToSystemTime(const struct tm& t, long ms) {
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(t.tm_year + 1900);
  s.wMonth = static_cast<WORD>(t.tm_mon + 1);
  s.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  s.wDay = static_cast<WORD>(t.tm_mday);
  s.wHour = static_cast<WORD>(t.tm_hour);
  s.wMinute = static_cast<WORD>(t.tm_min);
  s.wSecond = static_cast<WORD>(t.tm_sec);
  s.wMilliseconds = static_cast<WORD>(ms);
  return s;
}

Env SystemEnv() { return Env{SystemNow, SystemFreeSpace, SystemThreadId}; }

// The pointers are stored one by one, so a thread logging meanwhile could pair the new clock with
// the old thread id.
void SetEnv(const Env& env) {
  g_now.store(env.now ? env.now : SystemNow);
  g_freeSpace.store(env.freeSpace ? env.freeSpace : SystemFreeSpace);
  g_threadId.store(env.threadId ? env.threadId : SystemThreadId);
}

Clock Now() { return g_now.load(std::memory_order_relaxed)(); }
DWORD CurrentThreadId() { return g_threadId.load(std::memory_order_relaxed)(); }
bool FreeSpace(const std::string& folder, ULONGLONG* freeUnits, DWORD* bytesPerUnit) {
  return g_freeSpace.load(std::memory_order_relaxed)(folder, freeUnits, bytesPerUnit);
}

}  // namespace qelog
