// The IMAP back end as the session sees it: one call that makes the IMAP mailbox of a mailbox row and
// runs its set-up.
#pragma once

#include "messaging/zyjovcountedptr.h"
#include "platform/base/hresult.h"

class CZyJovMailbox;
class CZyJovSession;

// Makes an IMAP mailbox for `session` and initialises it with the row's values. `mailbox` receives
// the new mailbox, also when its set-up failed (the session then drops it); it stays empty, with
// E_OUTOFMEMORY, when none could be made. The result is that of the mailbox's set-up.
HRESULT ZyJovCreateImapMailbox(CZyJovSession* session, const char16_t* mailboxId, bool primary, bool storeMounted,
                               const char16_t* mailServer, const char16_t* serviceAlias,
                               const char16_t* servicePassword, const char16_t* mailboxPassword, bool requireSsl,
                               TZyJovCountedPtr<CZyJovMailbox>& mailbox);
