// The IMAP requests that folders and messages hand to their mailbox's driver (zyjovimapdriver.h says
// how a request travels and how to write one).
#pragma once

#include <string>

#include "messaging/zyjovimapdriver.h"

// Removes every message of the stream's mailbox that carries "\Deleted". No failure is detected beyond
// a missing connection.
class CZyJovImapExpungeRequest : public CZyJovImapRequest {
 public:
  explicit CZyJovImapExpungeRequest(const std::string& spec);
  void Run(MAILSTREAM* stream) override;
};
