/*
 * Supplies what mailboxes of different back ends have in common: folder lookup, quota checks and
 * the directory's access stamp. The lookups read a map from name to folder and hand out plain
 * pointers while the map keeps its holders; the code here never fills that map, nor does it change
 * the mount flags or the size after construction, so a derived class has to. The quota checks
 * compare that stored size with the three limits. Failures come back as result codes, except in
 * Timestamp, which ends in a log entry.
 */
#include "messaging/zyjovmailbox.h"

#include <ctime>

#include "messaging/zyjovconfig.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovsession.h"
#include "platform/base/oleauto.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovMailbox";

// True when a limit (read as unsigned 32 bits) is set and passed.
bool Exceeded(LONG limit, uint32_t size) {
  // The unlimited value -1 becomes 0xFFFFFFFF here and so never counts as passed. A limit of 1000
  // is not exceeded at 1000 bytes but is at 1001, and a limit of 0 is exceeded by the first byte.
  const uint32_t bytes = static_cast<uint32_t>(limit);
  return bytes < 0xFFFFFFFFu && bytes < size;
}

// The current local time as an automation date; false when the clock cannot be read or broken down.
bool LocalNow(double& date) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
  SYSTEMTIME st{};
  // The C library counts years from 1900 and months from 0, while SYSTEMTIME takes the full year
  // and months from 1: tm_year 124 with tm_mon 0 becomes 2024 and 1.
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  st.wMilliseconds = 0;
  return SystemTimeToVariantTime(&st, &date) != 0;
}
}  // namespace

const std::u16string CZyJovMailbox::INBOX = u"INBOX";
const std::u16string CZyJovMailbox::TRASH = u"TRASH";

// With all three limits unlimited, no quota check can report true until a derived class stores
// real limits.
CZyJovMailbox::CZyJovMailbox(CZyJovSession* session)
    : m_quota(CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED, CZyJovQuota::UNLIMITED),
      m_pSession(session),
      m_bPrimary(false),
      m_bStoreMounted(false),
      m_bMailboxMounted(false),
      m_bNotificationEnabled(false),
      m_bStoreOverflowed(false),
      m_ulCurrentSize(0) {}

CZyJovMailbox::~CZyJovMailbox() = default;

bool CZyJovMailbox::IsStoreMounted() { return m_bStoreMounted; }
bool CZyJovMailbox::IsMailboxMounted() { return m_bMailboxMounted; }
bool CZyJovMailbox::IsStoreOverflowed() { return m_bStoreOverflowed; }
uint32_t CZyJovMailbox::GetCurrentSizeInBytes() { return m_ulCurrentSize; }
// Hands out the member itself, so a change made through the reference affects the next quota
// check.
CZyJovQuota& CZyJovMailbox::GetQuota() { return m_quota; }
bool CZyJovMailbox::IsNotificationEnabled() { return m_bNotificationEnabled; }

// The three checks read the members directly, not the virtual getters. A back end that overrides
// GetCurrentSizeInBytes or GetQuota must keep the members current or override these as well.
bool CZyJovMailbox::IsWarningQuotaExceeded() { return Exceeded(m_quota.GetWarningQuotaInBytes(), m_ulCurrentSize); }
bool CZyJovMailbox::IsReceiveQuotaExceeded() { return Exceeded(m_quota.GetReceiveQuotaInBytes(), m_ulCurrentSize); }
bool CZyJovMailbox::IsSendQuotaExceeded() { return Exceeded(m_quota.GetSendQuotaInBytes(), m_ulCurrentSize); }

void CZyJovMailbox::FlushCache() {
  zy::jov::Export({JOV_TRACE, this, u"CZyJovMailbox::FlushCache", kSource}, [&] {
    for (auto& [name, folder] : m_mapFolders) {
      if (folder) folder->FlushCache();
    }
  });
}

// The name must match exactly, including case: "inbox" does not find "INBOX". An entry with an
// empty holder counts as missing, and the out pointer is null on that failure.
HRESULT CZyJovMailbox::GetFolder(const std::u16string& name, CZyJovFolder** folder) {
  constexpr const char16_t* kName = u"CZyJovMailbox::GetFolder";
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovMailbox::GetFolder", kSource}, [&]() -> HRESULT {
    if (folder == nullptr) {
      Log(JOV_SESSION_ERROR, E_INVALIDARG, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Folder out-paramater is NULL"; });
      return E_INVALIDARG;
    }
    *folder = nullptr;
    auto it = m_mapFolders.find(name);
    if (it == m_mapFolders.end() || !it->second) {
      Log(JOV_SESSION_INFO, E_JOV_NOT_FOUND, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"No folder with name " << name << u" found in mailbox " << self;
      });
      return E_JOV_NOT_FOUND;
    }
    *folder = it->second.Get();
    return S_OK;
  });
}

HRESULT CZyJovMailbox::GetFolders(std::vector<CZyJovFolder*>& folders) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovMailbox::GetFolders", kSource}, [&]() -> HRESULT {
    // Appends in name order without clearing the vector first, so a second call with the same
    // vector lists the folders twice. An entry with an empty holder is passed on as a null
    // pointer.
    for (auto& [name, folder] : m_mapFolders) folders.push_back(folder.Get());
    return S_OK;
  });
}

void CZyJovMailbox::Timestamp(const char16_t* mailboxId) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMailbox::Timestamp");
  // Kept outside the lambdas so that the log step after Export sees the outcome; the second lambda
  // overwrites it with E_FAIL.
  HRESULT hr = S_OK;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    std::vector<CZyVrelMailboxMap> rows;
    hr = CZyVrelDataAccess::FindMailboxMapByMailboxId(mailboxId != nullptr ? mailboxId : u"", rows);
    if (SUCCEEDED(hr)) {
      // Exactly one row must match. With none or several it is unclear which mailbox to stamp, so
      // no row is changed.
      if (rows.empty()) hr = E_JOV_NOT_FOUND;
      else if (rows.size() > 1) hr = E_JOV_UNEXPECTED_VALUE;
    }
    if (SUCCEEDED(hr)) {
      const bool tui = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::CLIENT_TYPE) == CZyJovConfig::lpszTUI_CLIENT;
      const auto attribute = tui ? CZyVrelMailboxMap::MBMP_MOD_DATE_LAST_TUI_ACCESS_TIME
                                 : CZyVrelMailboxMap::MBMP_MOD_DATE_LAST_GUI_ACCESS_TIME;
      double local = 0, utc = 0;
      if (m_pSession == nullptr) hr = E_UNEXPECTED;
      else if (!LocalNow(local)) hr = E_FAIL;
      // A time that could not be made UTC is not written: a wrong stamp is worse than an old one.
      else hr = CZyVrelDataAccess::ConvertLocalToUtcTime(
               m_pSession->GetSubscriber().GetLongAttribute(CZyVrelSubscriber::SUB_LONG_TIME_ZONE), local, utc);
      if (SUCCEEDED(hr)) {
        // Sets the date on the row object first; Update then has the new value to store, and its
        // result decides whether the failure is logged.
        rows.front().SetDateAttribute(attribute, utc);
        hr = rows.front().Update();
      }
    }
  }, [&] { hr = E_FAIL; });
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, u"CZyJovMailbox::Timestamp", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to update last-access timestamp on mailbox with ID " << mailboxId;
    });
  }
}
