// CZyJovMailbox: the abstract mailbox of every back end: folders by name, quota, mount state and the
// directory's last-access time stamp, which each back end's Init writes last. A mailbox belongs to its
// session; its folders belong to it through the counted holders of its folder map. No lock: a
// mailbox is used by the thread that owns its session.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "directory/zyvrelid.h"
#include "messaging/zyjovfolder.h"
#include "messaging/zyjovpart.h"

class CZyJovSession;

class ZY_JOV_API CZyJovMailbox {
 public:
  enum MailboxType : int32_t { MBX_TYPE_KELP = 0, MBX_TYPE_IMAP = 1 };

  static const std::u16string INBOX;
  static const std::u16string TRASH;

  explicit CZyJovMailbox(CZyJovSession* session);
  CZyJovMailbox(const CZyJovMailbox&) = delete;
  CZyJovMailbox& operator=(const CZyJovMailbox&) = delete;

  virtual MailboxType GetMailboxType() = 0;
  virtual bool IsStoreMounted();
  virtual bool IsMailboxMounted();
  virtual bool IsStoreOverflowed();
  virtual uint32_t GetCurrentSizeInBytes();
  virtual CZyJovQuota& GetQuota();
  virtual HRESULT SetQuota(CZyJovQuota& quota) = 0;
  virtual bool IsWarningQuotaExceeded();
  virtual bool IsReceiveQuotaExceeded();
  virtual bool IsSendQuotaExceeded();
  virtual bool IsNotificationEnabled();
  virtual HRESULT SetNotificationEnabled(bool enabled) = 0;
  virtual ~CZyJovMailbox();
  virtual void ToString(std::u16string& text) = 0;
  virtual void FlushCache();

  bool IsPrimary() { return m_bPrimary; }
  std::u16string& GetDisplayName() { return m_strDisplayName; }
  CZyJovSession* GetSession() { return m_pSession; }
  HRESULT GetFolder(const std::u16string& name, CZyJovFolder** folder);
  HRESULT GetFolders(std::vector<CZyJovFolder*>& folders);

 protected:
  // Records the mailbox's access time in the directory; a failure is logged and changes nothing.
  void Timestamp(const char16_t* mailboxId);

  CZyVrelID m_id;
  CZyJovQuota m_quota;
  CZyJovSession* m_pSession;
  bool m_bPrimary;
  bool m_bStoreMounted;
  bool m_bMailboxMounted;
  bool m_bNotificationEnabled;
  bool m_bStoreOverflowed;
  std::u16string m_strDisplayName;
  uint32_t m_ulCurrentSize;
  std::map<std::u16string, TZyJovCountedPtr<CZyJovFolder>> m_mapFolders;
};
