/*
 * Makes the VARIANT values the tests feed in and implements the fake message, folder and mailbox.
 * A listing turns each id of the folder into a TestMessage held in the folder's cache, and that
 * message's fetches then hand over what the test put in its server fields. Each fetch counts the
 * call before it looks at fetchResult, so failed calls count too.
 */
#include "messaging/tests/jov_test_backend.h"

namespace jovtest {

VARIANT Text(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // SysAllocString makes a new string, so whoever ends up holding the VARIANT must release it with
  // VariantClear.
  v.bstrVal = SysAllocString(s);
  return v;
}
VARIANT Short(short n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = n;
  return v;
}
VARIANT Long(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}
VARIANT Date(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = d;
  return v;
}
VARIANT Bool(bool b) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

TestMessage::~TestMessage() {
  // The message owns the values placed in serverHeaders; a test must not clear them itself.
  for (auto& [h, v] : serverHeaders) VariantClear(&v);
}

HRESULT TestMessage::FetchAllHeaders() {
  ++headerFetches;
  if (FAILED(fetchResult)) return fetchResult;
  for (auto& [h, v] : serverHeaders) SetHeader(h, &v);
  return S_OK;
}

HRESULT TestMessage::FetchAllRecipients() {
  ++recipientFetches;
  if (FAILED(fetchResult)) return fetchResult;
  m_mapRecipients = serverRecipients;
  return S_OK;
}

HRESULT TestMessage::FetchSubParts() {
  ++partFetches;
  if (FAILED(fetchResult)) return fetchResult;
  for (auto& position : serverParts) {
    TZyJovCountedPtr<CZyJovPart> part(new TestTextPart);
    part->SetPosition(position);
    AdoptSubPart(part, true);
  }
  return S_OK;
}

HRESULT TestMessage::PersistHeader(Header header) {
  persisted.push_back(header);
  return persistResult;
}

HRESULT TestFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>&,
                                CZyJovMessageSet& set) {
  set.Clear();
  set.SetSearchTerm(term);
  lastSort = sort;
  // A negative kind gives an empty set with S_OK, after the term and sort are recorded.
  if (term.GetKind() < 0) return S_OK;
  for (const CZyVrelID& id : ids) {
    auto it = m_mapMessageCache.find(id);
    // A cached id gives the same message again, so its counters run on across listings.
    if (it == m_mapMessageCache.end())
      it = m_mapMessageCache.emplace(id, TZyJovCountedPtr<CZyJovServerMessage>(new TestMessage(id, this))).first;
    set.AddMessage(it->second.Get());
  }
  return S_OK;
}

TestMailbox::TestMailbox(CZyJovSession* session, uint32_t size) : CZyJovMailbox(session) {
  m_ulCurrentSize = size;
  // The map's counted pointer owns the folder; inbox_ is valid only while that entry stays.
  inbox_ = new TestFolder(INBOX, this);
  m_mapFolders.emplace(INBOX, TZyJovCountedPtr<CZyJovFolder>(inbox_));
}

}  // namespace jovtest
