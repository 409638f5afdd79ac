#include "messaging/zyjovsession.h"

#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"

CZyJovSession::CZyJovSession() : m_pDraft(nullptr), m_uSessionId(0) {}

CZyJovSession::~CZyJovSession() = default;

void CZyJovSession::ToString(std::u16string& text) {
  text += u"session[id=";
  text += zy::jov::Decimal(m_uSessionId);
  text += u" alias=";
  text += m_subscriber.GetStringAttribute(CZyVrelSubscriber::SUB_STR_ALIAS);
  text += u"]";
}
