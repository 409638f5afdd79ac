// Loopback ports for the testbed's servers: a free one to listen on, and whether one accepts.
#pragma once

namespace zy::testbed {

// A port of 127.0.0.1 that nobody listened on a moment ago; throws std::runtime_error when none.
int FreePort();
// Whether a connection to 127.0.0.1:port is accepted.
bool Accepts(int port);

}  // namespace zy::testbed
