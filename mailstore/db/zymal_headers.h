// Recipients and header fields read from stored header blocks and delivery reports, and the address
// parsers that the draft composer and the retry queue share.
//
// Promises:
//   - An address field gives every address it holds, as RFC 5322 writes a list: those after a comma
//     and those on folded continuation lines; a comma inside quotes, angle brackets or a comment does
//     not split. A group gives its members and its name names nobody, so an empty group
//     ("undisclosed-recipients:;") gives no address at all; a ";" ends a group only.
//   - A bare address's comments are no part of it: "pat@example.com (Pat)" gives the address
//     pat@example.com and, with no other name, the display name "Pat".
//   - "Name <a@b>" gives the display name "Name" whole; "<a@b>" gives an empty display name.
//   - The address is the text between the "<" and the first ">" after it: what follows the ">" (a
//     comment, a word, a blank) is not taken into it, and no character of it is dropped.
//   - Header and report texts are cut into lines at line ends only; the first line is not cut at a
//     ",", which would cut a quoted display name ("Last, First") and the addresses after it.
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

// S_OK; E_INVALIDARG for an empty text or an unclosed quote.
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
