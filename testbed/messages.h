// Message files for the simulated server: for each user of vw_Subscriber, the files the message export
// program would write for that user's inbox (a status line, then a MIME message), kept under
// <root>/messages/<alias>/<message id>.eml. The stand-in export launcher (CallExportStandIn.sh)
// copies them into the work folder it is given; the same messages are in the users' store inboxes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testbed/store_messages.h"

namespace zy::testbed {

// One message file and what the message backup must make of it.
struct FixtureMessage {
  std::string alias;           // the user's alias, blanks around it removed
  std::string userObjectId;    // the user's ObjectID
  std::string id;              // the message's object id without braces
  std::filesystem::path file;  // <root>/messages/<alias>/<id>.eml
  std::string bytes;           // the file's content
  std::string from;            // the sender's address
  std::string fromAlias;       // the alias part of that address ("" when it has none)
  std::string subject;         // decoded
  std::time_t date = 0;             // the Date field's moment, and the store row's arrival time
  std::optional<std::string> callerAni;
  bool secure = false;              // not to be stored
  bool sensitivityPrivate = false;  // the flags as the backup stores them
  bool priorityUrgent = false;
  bool read = false;
  // The same message as the message store keeps it: its rows rebuild `bytes` after the status line.
  std::vector<StorePart> storeParts;
};

struct MessageOptions {
  int maxPerUser = 5;     // user n gets n % (maxPerUser + 1) messages, so some get none
  size_t audioBytes = 2000;  // size of each message's audio attachment before encoding
  uint64_t seed = 1;
  // Empties the inbox of every user served before the messages go in, so that it holds the user's
  // message files alone (what a whole export of it must give).
  bool emptyInboxes = false;
};

// The aliases (blanks around them removed) of the users that get message files and whose one mailbox
// is a primary store mailbox on a mounted store: the users whose inbox the export writes whole (after
// MakeMessages with `emptyInboxes`, exactly their message files).
std::set<std::string> StorePrimaryAliases(const std::filesystem::path& root);

// The folder that holds one user's message files.
std::filesystem::path MessageFolder(const std::filesystem::path& root, const std::string& alias);

// What the message export writes for the message from the store: the same text, but its first line
// is the store's own status line ("Read" or "NEW" as the message was read), where a message file may
// hold any status text.
std::string ExportedFile(const FixtureMessage& m);

// One message file's text for the given kind number (every field varies with it).
FixtureMessage MakeMessage(const std::string& alias, const std::string& userObjectId, uint64_t kind,
                           size_t audioBytes, uint64_t seed);

// Writes the message files of every user of the server's directory database under `root`, puts each
// message into the user's store mailbox (its INBOX, emptied first with `emptyInboxes`) when the root
// has one, and returns them. Users without an alias get none. Throws std::exception on failure.
std::vector<FixtureMessage> MakeMessages(const std::filesystem::path& root, const MessageOptions& options = {});

}  // namespace zy::testbed
