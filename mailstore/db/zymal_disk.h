// The disk-threshold checks: whether the disk that holds a path, or a store's attachment folder, is
// fuller than "System.SystemSetup.PercentDiskMaxThreshold" allows. A disk found above it writes
// event 1010 at most once in five minutes per process (a monotonic clock).
#pragma once

#include "mailstore/zymal_api.h"
#include "platform/base/hresult.h"

HRESULT IsDiskAboveThreshold(LONG flag, const WCHAR* path, bool* above);
HRESULT IsStoreAboveDiskThreshold(LONG flag, const WCHAR* store, bool* above);
