// The session's draft slot: one draft at a time, made for the session's user after the checks of
// the primary mailbox's send quota and store.
#include "messaging/store/zyjovkelpdraftmessage.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovservermessage.h"
#include "messaging/zyjovsession.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u".\\ZyJovSession";

// ToString appends to its argument, so text starts empty here. A null object yields "<null>",
// which lets the log lines pass an optional original without testing it first.
template <class T>
std::u16string TextOf(T* object) {
  if (object == nullptr) return u"<null>";
  std::u16string text;
  object->ToString(text);
  return text;
}

}  // namespace

// Unlike ReleaseDraft, this runs the draft's destructor.
void CZyJovSession::DeleteDraft() { m_pDraft.reset(); }

void CZyJovSession::ReleaseDraft() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovSession::ReleaseDraft");
  // release() empties the slot without running the destructor, so the next CreateDraftMessage
  // finds m_pDraft null and destroys nothing.
  static_cast<void>(m_pDraft.release());
}

// With DRAFT_NEW and no original, the private-message check in the full overload cannot apply; the
// quota and store checks still do.
HRESULT CZyJovSession::CreateDraftMessage(CZyJovPart::ContentType contentType, CZyJovDraftMessage** draft) {
  return CreateDraftMessage(contentType, CZyJovDraftMessage::DRAFT_NEW, nullptr, draft);
}

// The refusals come before any change to the slot: a null out-parameter, a private forward, an
// exceeded quota or an overflowed store leaves an earlier draft in place. Only after these checks
// is the old draft destroyed and the new one built, filed and initialised.
HRESULT CZyJovSession::CreateDraftMessage(CZyJovPart::ContentType contentType, CZyJovDraftMessage::DraftType draftType,
                                          CZyJovServerMessage* original, CZyJovDraftMessage** draft) {
  constexpr const char16_t* kName = u"CZyJovSession::CreateDraftMessage";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    if (draft == nullptr) {
      Log(JOV_SESSION_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Draft-message out-param pointer is NULL"; });
      return E_INVALIDARG;
    }
    CZyJovMessage::SensitivityValue sensitivity = CZyJovMessage::SENSITIVITY_NORMAL;
    // The order of the tests matters: for another draft type, or without an original, the chain
    // stops before original is dereferenced.
    if (draftType == CZyJovDraftMessage::DRAFT_FORWARD && original != nullptr &&
        SUCCEEDED(original->GetSensitivity(sensitivity)) && sensitivity == CZyJovMessage::SENSITIVITY_PRIVATE) {
      Log(JOV_SESSION_INFO, E_JOV_PRIVATE_NOT_FORWARDED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to create draft message, cannot forward private messages.  Original message is "
          << TextOf(original);
      });
      return E_JOV_PRIVATE_NOT_FORWARDED;
    }
    CZyJovMailbox* primary = nullptr;
    HRESULT hr = GetPrimaryMailbox(&primary);
    if (hr != S_OK || primary == nullptr) {
      Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to access primary mailbox to determine send-quota status.  Session is " << TextOf(this);
      });
      return hr;
    }
    if (primary->IsSendQuotaExceeded()) {
      Log(JOV_SESSION_INFO, E_JOV_SEND_QUOTA_EXCEEDED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to create draft-message. Send quota has been exceeded.  Primary mailbox is " << TextOf(primary);
      });
      return E_JOV_SEND_QUOTA_EXCEEDED;
    }
    // Tested after the quota, so a mailbox with both conditions reports E_JOV_SEND_QUOTA_EXCEEDED.
    if (primary->IsStoreOverflowed()) {
      Log(JOV_SESSION_INFO, E_JOV_LOCAL_STORE_OVERFLOW, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to create draft-message. Local mail store storage overflow detected.  Primary mailbox is "
          << TextOf(primary);
      });
      return E_JOV_LOCAL_STORE_OVERFLOW;
    }
    // From here on the earlier draft is gone even if the new one fails, and a pointer to it from a
    // previous call must no longer be used.
    if (m_pDraft != nullptr) {
      DeleteDraft();
      Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
        e << u"Automatically releasing un-sent draft message from session " << TextOf(this);
      });
    }
    // The nothrow form gives null when memory runs out, which the test below turns into
    // E_OUTOFMEMORY.
    std::unique_ptr<CZyJovKelpDraftMessage> owned(new (std::nothrow) CZyJovKelpDraftMessage(this));
    if (!owned) {
      Log(JOV_SESSION_ERROR, E_OUTOFMEMORY, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to instantiate new draft-message from session " << TextOf(this);
      });
      return E_OUTOFMEMORY;
    }
    // Taken before the move, which leaves owned null; it also keeps the derived type, while
    // m_pDraft holds the base type.
    CZyJovKelpDraftMessage* made = owned.get();
    // The session owns the draft before Init runs, so a failed Init hands out no pointer and
    // leaves the caller with nothing to free.
    m_pDraft = std::move(owned);
    hr = made->Init(contentType, draftType, original);
    if (SUCCEEDED(hr)) {
      *draft = made;
      Log(JOV_SESSION_INFO, S_OK, kName, nullptr, 0,
          [&](CZyJovLogEntry& e) { e << u"Created new draft message from session " << TextOf(this); });
    } else {
      Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to initialize new draft-message from session " << TextOf(this);
      });
    }
    return hr;
  });
}
