// The change-event library's settings: registry values under
// HKLM\Software\Quorvel Systems\Quorvel Orvane\Changewatch, read when a subscriber connects. Each
// wait is in milliseconds and keeps the protocol's own timing when its value is absent (tests shorten
// them); a value outside its range (below) is taken as the nearest end of it, so that no setting can
// make a connect wait for weeks or spin. The trial login's ODBC driver and local instance belong to
// the installation.
#pragma once

#include <string>

#include "platform/base/wintypes.h"

namespace chw {

struct Timings {
  DWORD connectRetryMs = 2000;     // between connect attempts ("ConnectRetryMs", 10 to 60000)
  DWORD authWaitMs = 10000;        // for the start response ("AuthWaitMs", 100 to 120000)
  DWORD heartbeatMs = 5000;        // between pings, and between reconnects ("HeartbeatMs", 100 to 300000)
  DWORD heartbeatReplyMs = 10000;  // for a ping reply ("HeartbeatReplyMs", 100 to 120000)
  DWORD peekWaitMs = 30000;        // for the rest of a frame ("PeekWaitMs", 100 to 300000)
  DWORD watchRetryMs = 5000;       // a Java-host watch between failed connects ("WatchRetryMs", 10 to 300000)
  // Blocks the incoming queue holds before it drops the oldest ("MaxQueuedEvents", 16 to 100000;
  // about 1 KB each).
  DWORD queueLimit = 10000;
};

Timings ReadTimings();

}  // namespace chw
