// Reads the header fields of one exported message file (a status line, then a MIME message).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/wintypes.h"

namespace zy::mainrun {

class EmlReader {
 public:
  EmlReader();
  ~EmlReader();
  EmlReader(const EmlReader&) = delete;
  EmlReader& operator=(const EmlReader&) = delete;

  // 1 when the file was read; any other value is a failure, described by ErrorText().
  int Load(const std::string& path);

  // The other operations answer for the file loaded last.
  const std::u16string& ErrorText() const { return error_; }
  std::u16string Subject() const;
  std::u16string FromAddress() const;
  // The message's date in local time; nothing when the message has no readable date.
  std::optional<DATE> Date() const;
  // The first header field of that name; nothing when the message lacks it.
  std::optional<std::u16string> HeaderField(const std::string& name) const;

 private:
  struct Message;
  std::unique_ptr<Message> msg_;
  std::u16string error_;
};

}  // namespace zy::mainrun
