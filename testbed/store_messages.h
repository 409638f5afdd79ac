// Messages put into the message store the way the server keeps them (a message row, body-part rows
// whose headers end in CR LF, and content files on the content server), each with the exact MIME
// text that rebuilding it must give. One of each shape the rebuild has: one part, text with Base64
// audio, a delivery report with its status part and an embedded message, eleven parts, and non-ASCII
// header text.
//
// A message's top header carries what its row holds, as the server writes a message: the sender,
// subject, date, importance, sensitivity, caller number and secure flag (HeaderLines). An embedded
// message is laid out as every reader takes it: the message/rfc822 part "N", the embedded message's
// own header at "N.0" (its vw_EmbeddedMessage row is named by that position), its parts at "N.1",
// "N.2", ...
#pragma once

#include <filesystem>
#include <optional>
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

// A body-part row as the store keeps it; `content` (when set) goes to the content server, and its
// length is the row's ByteSize.
struct StorePart {
  std::string position, header, boundary, type;
  int encoding = 0;
  bool hasContent = false;
  std::string content;
};

// What a message row holds besides its subject that its top header carries too.
struct RowValues {
  std::string sender = "sender@example.com";  // an address
  std::string senderName;                     // the sender's display name in the directory ("" for none)
  int priority = 0;                           // 0 normal, 1 low, 2 urgent
  int sensitivity = 0;                        // 0 none, 1 personal, 2 private, 3 company-confidential
  std::optional<std::string> callerAni;
  bool secure = false;
  std::string arrival = "2024-01-02 03:04:05.000";  // UTC, as the row's datetime
};

// The top header lines (each ended by CR LF) that carry a row's values as the server writes them:
// Date, From (the display name quoted, or as encoded words beyond ASCII), Subject (encoded words
// beyond ASCII; none for an empty one), Importance and X-Priority, Sensitivity,
// X-QuorvelOrvane-CallerAni (when there is one) and X-QuorvelOrvane-Secure (when the message is
// secure). The message backup reads them back as the row holds them.
std::string HeaderLines(const std::string& subject, const RowValues& row);

struct StoreMessage {
  std::string id;  // braced
  int type = 2;
  bool seen = false;
  std::string subject;
  std::vector<StorePart> parts;
  RowValues row = {};  // the caller's parts[0] header carries them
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

// "To:" and "Cc:" header lines (CRLF-ended) naming `count` recipients r0@example.com ..., one in ten
// on the Cc line, and the first `alsoOnCc` of them on the Cc line too; ten addresses to a folded line,
// so that the lines stay far below the line limit whatever the count.
std::string RecipientLines(int count, int alsoOnCc = 0);

}  // namespace zy::testbed
