/*
 * Puts fetching on first use between callers and the back end's virtual operations. The getters
 * for headers, recipients and parts check a fetched flag, call the back end if needed, raise the
 * flag only on success and let the base class answer from what the object now holds. The flag
 * operations run the other way: they write the header cache first and then ask for a header to be
 * persisted.
 */
#include "messaging/zyjovservermessage.h"

#include "messaging/zyjovfolder.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"
#include "platform/base/ole_owners.h"

namespace {
constexpr const char16_t* kSource = u".\\ZyJovServerMessage";
}  // namespace

CZyJovServerMessage::CZyJovServerMessage(const CZyVrelID& id, CZyJovFolder* folder)
    : m_id(id), m_fHeadersFetched(0), m_fRecipientsFetched(0), m_fSubPartsFetched(0), m_pFolder(folder) {}

CZyJovServerMessage::~CZyJovServerMessage() = default;

// Runs `body` inside Export with this message, the operation's name and the common source tag, so
// the operations that use it differ only in name and body.
template <class Body>
HRESULT CZyJovServerMessage::Guarded(const char16_t* name, Body&& body) {
  return zy::jov::Export({JOV_TRACE, this, name, kSource}, [&]() -> HRESULT {
    return body();
  });
}

CZyJovSession* CZyJovServerMessage::GetSession() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovServerMessage::GetSession");
  // The session is reached through the folder's mailbox. The folder is a plain pointer that this
  // class does not delete, so it has to outlive the message.
  return m_pFolder != nullptr ? m_pFolder->GetMailbox().GetSession() : nullptr;
}

void CZyJovServerMessage::ToString(std::u16string& text) {
  std::u16string id;
  m_id.AsWstring(id);
  text += u"svrmsg[id=";
  text += id;
  AppendSenderAndAni(text, false);
  text += u" fetched=";
  // One place per flag, in fixed order: headers and parts fetched but not recipients reads "H-S".
  text += m_fHeadersFetched ? u"H" : u"-";
  text += m_fRecipientsFetched ? u"R" : u"-";
  text += m_fSubPartsFetched ? u"S" : u"-";
  AppendSubParts(text);
  text += u" in ";
  if (m_pFolder != nullptr) m_pFolder->ToString(text);
}

HRESULT CZyJovServerMessage::FetchSubPartsOnce() {
  if (m_fSubPartsFetched) return S_OK;
  const HRESULT hr = FetchSubParts();
  // Any success code, S_FALSE included, counts as fetched, and nothing in these methods lowers the
  // flag again.
  if (SUCCEEDED(hr)) m_fSubPartsFetched = 1;
  return hr;
}

HRESULT CZyJovServerMessage::GetSubPart(unsigned int index, CZyJovPart** part) {
  return Guarded(u"CZyJovServerMessage::GetSubPart", [&] {
    const HRESULT hr = FetchSubPartsOnce();
    if (FAILED(hr)) {
      // The out-pointer is cleared so that a caller who overlooks the error does not use a stale
      // part.
      if (part != nullptr) *part = nullptr;
      return hr;
    }
    return CZyJovMultiPart::GetSubPart(index, part);
  });
}

HRESULT CZyJovServerMessage::GetSubPartCount(unsigned int& count) {
  return Guarded(u"CZyJovServerMessage::GetSubPartCount", [&] {
    // A failed fetch is passed on: a count of what is there would read as a message without parts.
    const HRESULT hr = FetchSubPartsOnce();
    if (FAILED(hr)) return hr;
    return CZyJovMultiPart::GetSubPartCount(count);
  });
}

HRESULT CZyJovServerMessage::GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients) {
  return Guarded(u"CZyJovServerMessage::GetRecipients", [&] {
    // One fetch covers every recipient type: asking for a second type after a first success goes
    // straight to the base class.
    if (!m_fRecipientsFetched) {
      const HRESULT hr = FetchAllRecipients();
      if (FAILED(hr)) return hr;
      m_fRecipientsFetched = 1;
    }
    return CZyJovMessage::GetRecipients(type, recipients);
  });
}

HRESULT CZyJovServerMessage::GetHeader(Header header, VARIANT** value) {
  return zy::jov::Export({JOV_TRACE_INNER, this, u"CZyJovServerMessage::GetHeader", kSource}, [&]() -> HRESULT {
    // A header already in the cache is answered without a fetch, so a flag just set by SetSeen is
    // read back from the cache even before the full fetch. Once the full fetch has succeeded, a
    // header that is still absent causes no further fetch.
    if (!m_fHeadersFetched && m_mapHeaders.find(header) == m_mapHeaders.end()) {
      const HRESULT hr = FetchAllHeaders();
      if (FAILED(hr)) {
        if (value != nullptr) *value = nullptr;
        return hr;
      }
      m_fHeadersFetched = 1;
    }
    return CZyJovMessage::GetHeader(header, value);
  });
}

HRESULT CZyJovServerMessage::IsRecent(bool& value) {
  return Guarded(u"CZyJovServerMessage::IsRecent", [&] { return GetHeaderAsBool(HDR_RECENT, value); });
}

HRESULT CZyJovServerMessage::IsSeen(bool& value) {
  return Guarded(u"CZyJovServerMessage::IsSeen", [&] { return GetHeaderAsBool(HDR_SEEN, value); });
}

HRESULT CZyJovServerMessage::IsAnswered(bool& value) {
  return Guarded(u"CZyJovServerMessage::IsAnswered", [&] { return GetHeaderAsBool(HDR_ANSWERED, value); });
}

HRESULT CZyJovServerMessage::IsSoftDeleted(bool& value) {
  return Guarded(u"CZyJovServerMessage::IsSoftDeleted", [&] { return GetHeaderAsBool(HDR_DELETED, value); });
}

void CZyJovServerMessage::CacheFlag(Header header, bool value) {
  zy::UniqueVariant v;
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  SetHeader(header, v.get());
}

HRESULT CZyJovServerMessage::SetSeen(bool seen) {
  return Guarded(u"CZyJovServerMessage::SetSeen", [&] {
    // The cache is written first because PersistHeader receives only the header, not the value. If
    // persisting fails, the error is returned and this method does not put the old value back.
    CacheFlag(HDR_SEEN, seen);
    return PersistHeader(HDR_SEEN);
  });
}

HRESULT CZyJovServerMessage::SetSeen(bool seen, bool alsoSaved) {
  if (!alsoSaved) return SetSeen(seen);
  return Guarded(u"CZyJovServerMessage::SetSeen", [&] {
    // Both flags are in the cache before the single persist call, so the back end can read either
    // of them while it handles HDR_SAVED.
    CacheFlag(HDR_SEEN, seen);
    CacheFlag(HDR_SAVED, seen);
    return PersistHeader(HDR_SAVED);
  });
}

HRESULT CZyJovServerMessage::SetAnswered(bool answered) {
  return Guarded(u"CZyJovServerMessage::SetAnswered", [&] {
    CacheFlag(HDR_ANSWERED, answered);
    return PersistHeader(HDR_ANSWERED);
  });
}

HRESULT CZyJovServerMessage::SoftDelete() {
  return Guarded(u"CZyJovServerMessage::SoftDelete", [&] {
    // Only the flag changes here; Undelete writes the same header with false, while HardDelete is
    // a separate back-end operation.
    CacheFlag(HDR_DELETED, true);
    return PersistHeader(HDR_DELETED);
  });
}

HRESULT CZyJovServerMessage::Undelete() {
  return Guarded(u"CZyJovServerMessage::Undelete", [&] {
    CacheFlag(HDR_DELETED, false);
    return PersistHeader(HDR_DELETED);
  });
}
