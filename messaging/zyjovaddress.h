// CZyJovAddress: one sender or recipient of a message: a display name (which may hold encoded words
// until it is read), an RFC 822 address kept in lower case, and the status and action texts of a
// delivery report's recipient. Addresses are plain values without locks; reading the display name
// decodes it in place, so one address is not read from two threads at once.
#pragma once

#include <string>

#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "platform/base/hresult.h"

class ZY_JOV_API CZyJovAddress {
 public:
  CZyJovAddress();
  CZyJovAddress(const std::u16string& displayName, const std::u16string& address);
  CZyJovAddress(const std::u16string& displayName, const std::u16string& address, const std::u16string& reportStatus,
                const std::u16string& reportAction);
  CZyJovAddress(const CZyJovAddress& other);
  CZyJovAddress& operator=(const CZyJovAddress& other);
  explicit CZyJovAddress(CZyVrelSubscriber& subscriber);
  explicit CZyJovAddress(CZyVrelDistributionList& list);
  explicit CZyJovAddress(CZyVrelPersonalGroup& group);
  virtual ~CZyJovAddress();
  // Appends the display name in its header form (ZyJovQuotedName), a blank and "<address>".
  virtual void ToString(std::u16string& text);

  // Equal when the addresses are; the display names do not count.
  bool operator==(const CZyJovAddress& other) const;

  const std::u16string& GetDisplayName() const;
  const std::u16string& GetRFC822Address() const { return m_strAddress; }
  const std::u16string& GetReportStatus() const { return m_strReportStatus; }
  const std::u16string& GetReportAction() const { return m_strReportAction; }

  void Set(std::u16string& displayName, std::u16string& address);
  // Parses a mailbox text as the store layer reads a stored sender (zy::mal::ReadMailboxText,
  // mailstore/zymal_address_list.h): a text with a "<" outside quoted strings gives the name before it
  // and the address up to the last ">", or all after the "<" when that ">" stands before it
  // (E_JOV_BAD_ADDRESS, the name already replaced, when the text holds no ">", and when its every "<"
  // stands inside a quoted name), a text without a "<" the whole text as the address, the name left as
  // it was; a text the list reader reads whole as one mailbox with its brackets or its domain is read
  // as it reads it (comments, blanks and a route are none of the address, a quoted name is unescaped
  // and may hold "<").
  HRESULT Set(const std::u16string& text);
  HRESULT Set(CZyVrelSubscriber& subscriber);
  HRESULT Set(CZyVrelDistributionList& list);
  HRESULT Set(CZyVrelPersonalGroup& group);
  HRESULT Set(const CZyVrelID& objectId, OrvaneDirDb::eObjectType type);

  bool IsOutsideCaller() const;

 private:
  ZY_JOV_LOCAL HRESULT SetSmtpAddress(const CZyVrelID& objectId, OrvaneDirDb::eObjectType type);

  mutable std::u16string m_strDisplayName;
  std::u16string m_strAddress;
  std::u16string m_strReportStatus;
  std::u16string m_strReportAction;
};

// The one form in which the library writes a display name into a sender or recipient text, whatever
// its source (a message row, the directory, a server's header, a caller): its encoded words decoded
// first, its control characters dropped (a CR or LF would end the header line that carries it), then
// an RFC 5322 quoted string, each double quote and backslash escaped once. A parser then reads the
// address that follows it, never one the name holds or decodes to; the address itself always comes
// from the address field.
std::u16string ZyJovQuotedName(const std::u16string& name);
