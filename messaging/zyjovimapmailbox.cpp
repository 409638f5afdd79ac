#include "messaging/zyjovimapmailbox.h"

#include "messaging/zyjovcodes.h"
#include "messaging/zyjovmailbox.h"

// Until the IMAP back end is built, an IMAP row is a mailbox type this library cannot serve.
HRESULT ZyJovCreateImapMailbox(CZyJovSession*, const char16_t*, bool, bool, const char16_t*, const char16_t*,
                               const char16_t*, const char16_t*, bool, TZyJovCountedPtr<CZyJovMailbox>& mailbox) {
  mailbox.Reset();
  return E_JOV_MBX_TYPE_NOT_SUPPORTED;
}
