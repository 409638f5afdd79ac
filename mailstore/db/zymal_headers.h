// Recipients and header fields read from stored header blocks and delivery reports, and the address
// parsers that the draft composer and the retry queue share.
//
// Promises:
//   - An address field is read by the one reader of address lists (mailstore/zymal_address_list.h):
//     every address it holds, those after a "," or ";" and those on folded continuation lines; a group
//     gives its members and its name names nobody; comments and blanks are no part of an address, and
//     a bare address's first comment is its display name; an obsolete route is dropped.
//   - A piece of a list that cannot be read (an unclosed comment, quote or bracket, a route that names
//     no address) is left out with a line and the rest of the list is kept; a report's recipient so
//     written is left out the same way.
//   - Header and report texts are cut into lines at line ends only.
//   - A report's last recipient block counts without a closing empty line.
//   - The parsers read only inside their text; a malformed text gives E_INVALIDARG, never a crash.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "mailstore/zymal_api.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"

class CZyMalDb;

struct CZyMalAddressParts {
  LONG kind = 0;  // ZYMAL_RECIP_TO, _CC or _BCC
  std::u16string display, address, other;
};

struct CZyMalRecipientInfo : CZyMalAddressParts {
  std::u16string action, status, third;
};

using CZyMalRecipientList = std::deque<CZyMalRecipientInfo>;

// The first address of `text`: S_OK; E_INVALIDARG when it holds none that can be read.
HRESULT ParseAddress(const std::u16string& text, CZyMalAddressParts& parts);

class CZyMalMessageHeaders {
 public:
  static HRESULT ParseRecipients(LONG kind, const std::u16string& text, CZyMalRecipientList& list);
  // The fields of `text` (8-bit, CR LF lines) whose names are in `fields`, at most `count`, in the
  // order found; a folded line continues the field before it. E_INVALIDARG for a zero count or
  // missing arguments.
  static HRESULT ParseHeaders(LONG count, const char* const* fields, const std::string& text,
                              std::vector<std::string>& names, std::vector<std::u16string>& values);

  static HRESULT GetNormalRecipientInfo(CZyMalDb& db, const VARIANT& id, const std::u16string& position, LONG count,
                                        const WCHAR* const* names, VARIANT& rows);
  static HRESULT GetReceiptRecipientInfo(CZyMalDb& db, const VARIANT& id, const std::u16string& position, LONG count,
                                         const WCHAR* const* names, VARIANT& rows);

  // The recipients of a header block and of a report text (as the two operations above read them).
  static HRESULT RecipientsOfHeader(const std::u16string& header, CZyMalRecipientList& list);
  static HRESULT RecipientsOfReport(const std::u16string& report, CZyMalRecipientList& list);
};
