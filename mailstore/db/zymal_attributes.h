// The attribute handlers: the mailbox's attributes (its row of vw_Mailbox, zyp_MailboxModify and
// zyp_MailboxSetQuota) and the store's (store parameters, default quotas, the directory's store map,
// the disk check). Names compare case-sensitively in a handler's table; quota kinds without case.
//
// Set returns: a failed procedure's code (the first one; the quota write's when that fails), else
// S_FALSE when a value was refused for its type or range, else S_OK. Get of the store gives each
// attribute that failed a VT_ERROR value.
#pragma once

#include <map>
#include <string>

#include "platform/base/oleauto.h"

class CZyMalDb;

struct ZyMalAttributeRow {
  const WCHAR* name;
  VARTYPE type;
  bool writable;
  const WCHAR* extra;  // the procedure parameter that carries the value, or NULL
};

class CZyMalAttributeHandler {
 public:
  CZyMalAttributeHandler() = default;
  CZyMalAttributeHandler(const CZyMalAttributeHandler&) = delete;
  CZyMalAttributeHandler& operator=(const CZyMalAttributeHandler&) = delete;
  virtual ~CZyMalAttributeHandler() = default;
  virtual bool Initialize(LONG count, const ZyMalAttributeRow* rows);
  virtual bool ValidateGet(LONG count, const WCHAR* const* names);
  virtual bool ValidateSet(LONG count, const WCHAR* const* names, const VARIANT& values);
  virtual VARTYPE GetType(const WCHAR* name);
  virtual bool IsReadWrite(const WCHAR* name);
  virtual const WCHAR* GetInfo(const WCHAR* name);

 protected:
  struct Info {
    VARTYPE type;
    bool writable;
    const WCHAR* extra;
  };
  std::map<std::u16string, Info> m_table;
};

class CZyMalMailboxAttributeHandler : public CZyMalAttributeHandler {
 public:
  CZyMalMailboxAttributeHandler();
  virtual HRESULT Set(CZyMalDb& db, const VARIANT& mailboxId, LONG count, const WCHAR* const* names, VARIANT& values);
  virtual HRESULT Get(CZyMalDb& db, const VARIANT& mailboxId, LONG count, const WCHAR* const* names, VARIANT& values);
};

class CZyMalMailDatabaseAttributeHandler : public CZyMalAttributeHandler {
 public:
  CZyMalMailDatabaseAttributeHandler();
  virtual HRESULT Set(const WCHAR* store, CZyMalDb& db, LONG count, const WCHAR* const* names, VARIANT& values);
  virtual HRESULT Get(CZyMalDb& db, const WCHAR* store, LONG count, const WCHAR* const* names, VARIANT& values);
};

namespace zy::mal {
// The process's two handlers.
CZyMalMailboxAttributeHandler& MailboxAttributes();
CZyMalMailDatabaseAttributeHandler& MailDatabaseAttributes();
}  // namespace zy::mal

// "SELECT <column> from vw_MailboxStoreMap where MailDatabase = (?)" through the directory database;
// "ObjectId" comes back as its 16 bytes. Failures give VT_ERROR with the code, which is returned.
HRESULT GetStoreValue(const WCHAR* store, const WCHAR* column, VARIANT& value);
