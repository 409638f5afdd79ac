// A machine root that serves its users' messages to the messaging library: a database login that
// the instance accepts and the credential store holds (the library builds its message-store login
// from it; the one make-server stored, else one made here), and the content server started with
// that same login. The process's machine root must be `root` (the credential store is its registry's).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testbed/content_server.h"

namespace zy::testbed {

class MessageService {
 public:
  // Throws std::exception when the login cannot be stored or the content server does not start.
  explicit MessageService(const std::filesystem::path& root, const std::string& account = "msgexport");
  MessageService(const MessageService&) = delete;
  MessageService& operator=(const MessageService&) = delete;
  ~MessageService();

  ContentServer& content() { return *content_; }

 private:
  std::unique_ptr<ContentServer> content_;
};

}  // namespace zy::testbed
