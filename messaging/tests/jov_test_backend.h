// A back end written by the tests: a mailbox with one folder whose listing hands out server messages
// of fixed ids through the folder's cache, messages whose fetches fill what the test set and count
// their calls, and a sink that records the library's diagnostic lines.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "messaging/zyjovfolder.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovservermessage.h"
#include "messaging/zyjovsession.h"

namespace jovtest {

class RecordingSink : public zy::jov::DiagnosticSink {
 public:
  RecordingSink() { zy::jov::SetDiagnosticSink(this); }
  // The lock orders the lines other threads wrote before the sink was taken away before its end.
  ~RecordingSink() override {
    zy::jov::SetDiagnosticSink(nullptr);
    std::lock_guard<std::mutex> guard(lock_);
  }
  bool IsEnabled(LONG) override { return true; }
  // Lines may come from several threads (the IMAP drivers'); `lines` is read once they are quiet.
  void Write(LONG level, const std::u16string& line) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines.emplace_back(level, line);
  }
  // The first line at `level` that holds `part`, or empty.
  std::u16string Find(LONG level, const std::u16string& part) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [l, text] : lines) {
      if (l == level && text.find(part) != std::u16string::npos) return text;
    }
    return {};
  }
  size_t Count(const std::u16string& part) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (auto& [l, text] : lines) n += text.find(part) != std::u16string::npos;
    return n;
  }
  std::vector<std::pair<LONG, std::u16string>> Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines;
  }
  std::vector<std::pair<LONG, std::u16string>> lines;

 private:
  mutable std::mutex lock_;
};

VARIANT Text(const char16_t* s);
VARIANT Short(short n);
VARIANT Long(LONG n);
VARIANT Date(double d);
VARIANT Bool(bool b);

class TestMessage : public CZyJovServerMessage {
 public:
  TestMessage(const CZyVrelID& id, CZyJovFolder* folder) : CZyJovServerMessage(id, folder) {}
  HRESULT HardDelete() override { return E_JOV_NOT_SUPPORTED; }
  HRESULT SetSubject(std::u16string&) override { return E_JOV_NOT_SUPPORTED; }
  HRESULT FetchAllHeaders() override;
  HRESULT FetchAllRecipients() override;
  HRESULT FetchSubParts() override;
  HRESULT PersistHeader(Header header) override;

  // What the fetches give.
  std::map<Header, VARIANT> serverHeaders;
  std::map<RcptType, std::vector<CZyJovAddress>> serverRecipients;
  std::vector<std::u16string> serverParts;  // positions of text parts under the message
  HRESULT fetchResult = S_OK;
  HRESULT persistResult = S_OK;
  int headerFetches = 0, recipientFetches = 0, partFetches = 0;
  std::vector<Header> persisted;
  ~TestMessage() override;
};

class TestTextPart : public CZyJovTextPart {
 public:
  HRESULT GetText(std::u16string& text) override {
    text = u"text";
    return S_OK;
  }
};

class TestFolder : public CZyJovFolder {
 public:
  TestFolder(const std::u16string& name, CZyJovMailbox* mailbox) : CZyJovFolder(name, mailbox) {}
  using CZyJovFolder::GetMessageCount;
  using CZyJovFolder::GetMessages;
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>& headers,
                      CZyJovMessageSet& set) override;
  HRESULT GetMessageCount(const CZyJovSearchTerm&, int& count) override {
    count = static_cast<int>(ids.size());
    return S_OK;
  }
  HRESULT DeleteAll() override { return E_JOV_NOT_SUPPORTED; }
  std::vector<CZyVrelID> ids;  // what a listing finds
  SortTerm lastSort = SORT_ARRIVAL_ASCENDING;
};

class TestSession : public CZyJovSession {
 public:
  explicit TestSession(const CZyVrelSubscriber* subscriber = nullptr) {
    if (subscriber != nullptr) m_subscriber = *subscriber;
  }
};

class TestMailbox : public CZyJovMailbox {
 public:
  explicit TestMailbox(CZyJovSession* session, uint32_t size = 0);
  MailboxType GetMailboxType() override { return MBX_TYPE_KELP; }
  HRESULT SetQuota(CZyJovQuota& quota) override {
    m_quota = quota;
    return S_OK;
  }
  HRESULT SetNotificationEnabled(bool enabled) override {
    m_bNotificationEnabled = enabled;
    return S_OK;
  }
  void ToString(std::u16string& text) override { text += u"mailbox[test]"; }
  TestFolder& Inbox() { return *inbox_; }
  void Stamp(const char16_t* mailboxId) { Timestamp(mailboxId); }

 private:
  TestFolder* inbox_;
};

}  // namespace jovtest
