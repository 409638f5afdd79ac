// Messages put into the message store the way the server keeps them (a message row, body-part rows
// whose headers end in CR LF, and content files on the content server), each with the exact MIME
// text that rebuilding it must give. One of each shape the rebuild has: one part, text with Base64
// audio, a delivery report with its status part and an embedded message, eleven parts, and non-ASCII
// header text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

struct StoredMessage {
  std::string shape;     // "one part", "text and audio", ...
  std::string id;        // braced upper-case GUID text
  std::string expected;  // the rebuild, byte for byte
  // An embedded message of it and its own rebuild ("" when none).
  std::string embeddedId, embeddedExpected;
};

// A body-part row as the store keeps it; `content` (when set) goes to the content server.
struct StorePart {
  std::string position, header, boundary, type;
  int encoding = 0;
  bool hasContent = false;
  std::string content;
};
struct StoreMessage {
  std::string id;  // braced
  int type = 2;
  bool seen = false;
  std::string subject;
  std::vector<StorePart> parts;
};
// Puts the messages into the folder `folderId` of the store database `store`.
void PutMessages(const std::filesystem::path& root, const std::string& store, const std::string& folderId,
                 const std::vector<StoreMessage>& messages);

// Adds the messages to the folder `folderId` of the store database `store` of the root (the
// content files go to <root>/content/<store>/). `seed` varies ids and contents.
std::vector<StoredMessage> PutStoredMessages(const std::filesystem::path& root, const std::string& store,
                                             const std::string& folderId, size_t audioBytes, unsigned seed);

// `count` plain voice messages (a text part and `audioBytes` of Base64 audio each); `files` gets the
// content files' names in the order a rebuild fetches them.
std::vector<StoredMessage> PutVoiceMessages(const std::filesystem::path& root, const std::string& store,
                                            const std::string& folderId, int count, size_t audioBytes, unsigned seed,
                                            std::vector<std::string>& files);

}  // namespace zy::testbed
