// The change-event library's settings: registry values under
// HKLM\Software\Quorvel Systems\Quorvel Orvane\Changewatch, read when a subscriber connects. Each
// wait is in milliseconds and keeps the protocol's own timing when its value is absent (tests shorten
// them); the trial login's ODBC driver and local instance belong to the installation.
#pragma once

#include <string>

#include "platform/base/wintypes.h"

namespace chw {

struct Timings {
  DWORD connectRetryMs = 2000;     // between connect attempts ("ConnectRetryMs")
  DWORD authWaitMs = 10000;        // for the start response ("AuthWaitMs")
  DWORD heartbeatMs = 5000;        // between pings, and between reconnects ("HeartbeatMs")
  DWORD heartbeatReplyMs = 10000;  // for a ping reply ("HeartbeatReplyMs")
  DWORD peekWaitMs = 30000;        // for the rest of a frame ("PeekWaitMs")
  DWORD watchRetryMs = 5000;       // a Java-host watch between failed connects ("WatchRetryMs")
};

Timings ReadTimings();

}  // namespace chw
