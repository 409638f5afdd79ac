// The SMTP side of a submission: the client that sends one file, and the retry thread's start.
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "mailstore/delivery/zymal_retry.h"
#include "mailstore/delivery/zymal_smtp.h"

HRESULT zy::mal::SendFileViaSmtp(const WCHAR* server, const WCHAR* sender, const WCHAR* recipients, const WCHAR* file,
                             bool* permanent) {
  if (permanent != nullptr) *permanent = false;
  if (server == nullptr || sender == nullptr || recipients == nullptr || file == nullptr) return E_INVALIDARG;
  CZyMalSendMail mail;
  mail.OmitHeaders(zy::mal::EnvelopeOnlyHeaders());
  const HRESULT hr = mail.SendOneViaSMTP(server, sender, recipients, file);
  if (permanent != nullptr) *permanent = zy::mal::IsPermanentSmtpFailure(mail, hr);
  return hr;
}

void zy::mal::StartRetryThread() { zy::mal::StartDeliveryRetryThread(); }
