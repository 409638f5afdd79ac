#include "messaging/zyjovimaprequests.h"

CZyJovImapExpungeRequest::CZyJovImapExpungeRequest(const std::string& spec) : CZyJovImapRequest(spec) {}

// This build links no IMAP toolkit, so a request never gets a stream here.
void CZyJovImapExpungeRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
}
