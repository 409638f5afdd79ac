// The testbed's peers as child processes: a free loopback port, a start with an argument array and
// its output in a file, a stop by pid (SIGTERM, then SIGKILL), and a setting of the directory's
// configuration table that a peer's address goes into.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

// A port on 127.0.0.1 that was free a moment ago. Throws std::runtime_error when there is none.
int FreePort();
// Whether something accepts connections on 127.0.0.1:<port>.
bool Accepts(int port);
// Starts args[0] (searched on PATH) with standard output and error appended to `out`; throws when it
// cannot start.
pid_t SpawnPeer(const std::vector<std::string>& args, const std::filesystem::path& out);
// Ends the child and reaps it; nothing for pid <= 0.
void StopPeer(pid_t pid);
// Whether the child has ended (it is reaped then).
bool PeerExited(pid_t pid);
// The port a starting peer writes into `file`, once it is there: 0 when the peer ended first (then
// `pid` is -1) or 20 s passed.
int AwaitPortFile(pid_t& pid, const std::filesystem::path& file);
// Sets the value of one node of tbl_Configuration in the root's directory database.
void SetConfigurationValue(const std::filesystem::path& root, const std::string& fullName, const std::string& value);

}  // namespace zy::testbed
