// CZyJovServerMessage: a message that lives in a folder on a server. It adds the message's object id
// (read directly by the export program: the member order is fixed), the folder that holds it, and
// fetching on first use: the header cache, the recipient lists and the part tree are each filled by
// the back end the first time a caller asks; a failed fetch is tried again on the next question.
// The flag operations change a header in the cache, then ask the back end to persist it.
#pragma once

#include "directory/zyvrelid.h"
#include "messaging/zyjovmessage.h"

class CZyJovFolder;

class ZY_JOV_API CZyJovServerMessage : public CZyJovMessage {
 public:
  CZyJovServerMessage(const CZyVrelID& id, CZyJovFolder* folder);
  ~CZyJovServerMessage() override;

  CZyJovSession* GetSession() override;
  void ToString(std::u16string& text) override;
  HRESULT GetSubPart(unsigned int index, CZyJovPart** part) override;
  HRESULT GetSubPartCount(unsigned int& count) override;
  HRESULT GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients) override;
  HRESULT GetHeader(Header header, VARIANT** value) override;
  virtual HRESULT HardDelete() = 0;
  virtual HRESULT SetSubject(std::u16string& subject) = 0;
  virtual HRESULT FetchAllHeaders() = 0;
  virtual HRESULT FetchAllRecipients() = 0;
  virtual HRESULT FetchSubParts() = 0;
  virtual HRESULT PersistHeader(Header header) = 0;

  const CZyVrelID& GetID() const { return m_id; }
  CZyJovFolder& GetFolder() { return *m_pFolder; }

  HRESULT IsRecent(bool& value);
  HRESULT IsSeen(bool& value);
  HRESULT IsAnswered(bool& value);
  HRESULT IsSoftDeleted(bool& value);
  HRESULT SetSeen(bool seen);
  HRESULT SetSeen(bool seen, bool alsoSaved);
  HRESULT SetAnswered(bool answered);
  HRESULT SoftDelete();
  HRESULT Undelete();

 protected:
  CZyVrelID m_id;
  unsigned char m_fHeadersFetched;
  unsigned char m_fRecipientsFetched;
  unsigned char m_fSubPartsFetched;
  CZyJovFolder* m_pFolder;

 private:
  // Caches a flag header as VT_BOOL (-1 or 0).
  ZY_JOV_LOCAL void CacheFlag(Header header, bool value);
  ZY_JOV_LOCAL HRESULT FetchSubPartsOnce();
  template <class Body>
  ZY_JOV_LOCAL HRESULT Guarded(const char16_t* name, Body&& body);
};
