// An IMAP session as the scripted peer (imap_fault_peer.py) records and replays it: the server's
// greeting, then each command the client sent (its tag taken off) with the server's whole answer to
// it ("TAG" in place of the tag of its tagged reply). On disk one line a part, "greeting <text>",
// "command <text>", "answer <text>", each text with its bytes written as Python writes escapes
// (printable ASCII as it is but for "\", every other byte as \xNN).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zy::testbed {

struct ImapSession {
  std::string greeting;
  std::vector<std::pair<std::string, std::string>> records;  // command, answer
};

// Throws std::runtime_error when the file cannot be read or holds no greeting.
ImapSession ReadImapSession(const std::filesystem::path& file);
// Written to a staging name and renamed into place: a peer that reads it sees all of it or the old one.
// A comment, when given, comes first, each of its lines after "# ".
void WriteImapSession(const ImapSession& session, const std::filesystem::path& file, const std::string& comment = {});

// Bytes as the peer's rules and sessions write them, and back.
std::string ImapPeerText(const std::string& bytes);
std::string ImapPeerBytes(const std::string& text);

}  // namespace zy::testbed
