// The SMTP side of a submission: the client that sends one file, and the retry thread's start.
// Until the SMTP client is in this tree, a send fails as an unreachable server does, so the draft
// goes to the retry queue.
#include "mailstore/zymal_draft_file.h"

HRESULT ZyMalSendFileViaSmtp(const WCHAR* server, const WCHAR* sender, const WCHAR* recipients, const WCHAR* file) {
  if (server == nullptr || sender == nullptr || recipients == nullptr || file == nullptr) return E_INVALIDARG;
  return E_ZYMAL_SMTP_CONNECT_FAILED;
}

void ZyMalStartRetryThread() {}
