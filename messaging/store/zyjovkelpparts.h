// The store back end's part classes besides audio: CZyJovKelpServerEmbMessage, a message carried in
// a stored message (a forwarded message, or the message a report returns), and CZyJovKelpReportPart,
// the delivery-status part of a report, which gives the report's original recipients. Both fetch
// from the store on first use through the mailbox of the containing message's folder, once after a
// success; a failed fetch is tried again on the next question. The embedded message's destructor
// never throws.
//
// Also the store back end's reading of recipient rows, shared by the server message and these parts:
// every value is type-checked, and a row that does not fit is left out with a line.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messaging/zyjovmessage.h"
#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"

class CZyJovKelpFolder;
class CZyMalMailboxHelper;

class ZY_JOV_API CZyJovKelpServerEmbMessage : public CZyJovMessage {
 public:
  CZyJovKelpServerEmbMessage(const VARIANT& messageId, CZyJovKelpFolder* folder);
  ~CZyJovKelpServerEmbMessage() override;

  // "svrembmsg[id=<id> sender=.. ani=.. fetched=HR [<sub-parts>]]".
  void ToString(std::u16string& text) override;
  HRESULT GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients) override;
  void CopyHeadersTo(CZyJovMessage* target) override;
  HRESULT GetHeader(Header header, VARIANT** value) override;

 protected:
  HRESULT FetchAllHeaders();
  HRESULT FetchAllRecipients();
  HRESULT Login(CZyMalMailboxHelper& helper);

  zy::UniqueVariant m_varMessageId;
  CZyJovKelpFolder* m_pFolder;
  bool m_bHeadersFetched;
  bool m_bRecipientsFetched;
};

class ZY_JOV_API CZyJovKelpReportPart : public CZyJovReportPart {
 public:
  CZyJovKelpReportPart();
  ~CZyJovKelpReportPart() override;
  HRESULT GetOriginalRecipients(CZyJovMessage::RcptType type, std::vector<CZyJovAddress>& recipients) override;

 protected:
  HRESULT FetchAllOriginalRecipients();

  bool m_bOriginalRecipientsFetched;
  std::map<CZyJovMessage::RcptType, std::vector<CZyJovAddress>> m_mapOriginalRecipients;
};

namespace zy::jov {

// Appends the rows of a recipient listing ("RecipType", "Email", "Display", and for a report
// "Status", "Action") to the lists by type. A type outside To, Cc and Bcc, or an address that is not
// text, leaves the row out with a line naming `owner`; a report's rows may carry no type, which counts
// as To.
void AppendRecipientRows(const VARIANT& rows, bool report,
                         std::map<CZyJovMessage::RcptType, std::vector<CZyJovAddress>>& lists,
                         const char16_t* function, const std::function<std::u16string()>& owner);

}  // namespace zy::jov
