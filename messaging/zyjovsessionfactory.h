// CZyJovSessionFactory: the one process-wide owner of sessions. It makes a session for a directory
// user, lets it load the user's mailboxes, files it under a small numeric id and hands out plain
// pointers; a session lives until it is released or the library is unloaded. Callers never free a
// session.
//
// Lock order: the factory's lock is taken first and held across a session's whole set-up (database,
// credential store, settings, logger, IMAP set-up); nothing that holds one of those takes it.
#pragma once

#include <map>

#include "common/qelock.h"
#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "messaging/zyjovcountedptr.h"
#include "messaging/zyjovsession.h"
#include "platform/base/hresult.h"

class ZY_JOV_API CZyJovSessionFactory {
 public:
  static CZyJovSessionFactory& GetInstance();
  static HRESULT GetInstance(CZyJovSessionFactory** factory);

  CZyJovSessionFactory();
  CZyJovSessionFactory(const CZyJovSessionFactory&) = delete;
  CZyJovSessionFactory& operator=(const CZyJovSessionFactory&) = delete;
  virtual ~CZyJovSessionFactory();

  HRESULT CreateSession(CZyVrelSubscriber& subscriber, CZyJovSession** session);
  // A session for the configuration's outside caller.
  HRESULT CreateSession(CZyJovSession** session);
  HRESULT GetSession(int id, CZyJovSession** session);
  HRESULT ReleaseSession(CZyJovSession** session);

 private:
  // Under the lock.
  ZY_JOV_LOCAL unsigned int NextId();

  std::map<unsigned int, TZyJovCountedPtr<CZyJovSession>> m_mapSessions;
  unsigned int m_uNextId;
  LONG m_lActive;
  CQeCritSect m_lock;
};
