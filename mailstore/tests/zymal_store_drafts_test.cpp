// Drafts made from the store's messages against the testbed store and a real content server
// (nginx): reply and reply-to-all, forward, the resubmission of a delivery report's returned
// message, single attachments as MIME text and as the streams a draft attachment is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "mailstore/tests/draft_reader.h"
#include "mailstore/tests/store_fixture.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "testsupport/cost.h"
#include "testsupport/scoped.h"
#include "testbed/content_server.h"
#include "testbed/smtp_peer.h"
#include "testbed/store_messages.h"

namespace {

using namespace zymaltest;
using zy::testbed::StoredMessage;
using zy::testbed::StoreMessage;
using zy::testbed::StorePart;

constexpr const char16_t* kStore1 = u"OrvaneMbxDb1";
const std::string kText = "Content-Type: text/plain; charset=us-ascii\r\n";

std::string Audio(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 40503u + 7) >> 5);
  return s;
}

struct Fixture {
  std::unique_ptr<zy::testbed::SmtpPeer> smtp;
  std::string mailbox, own;
  std::vector<StoredMessage> stored;  // the testbed's shapes
  std::string replyTarget, lowerCase, bareReport, receiptReport;
  std::string caseTwins = "{5A0E0011-0000-4000-8000-0000000000A6}";  // each recipient twice, in two cases
  std::string repeated = "{5A0E0011-0000-4000-8000-0000000000A5}";  // two rows at position 1
  const StoredMessage& Shape(const std::string& name) const {
    for (const auto& m : stored)
      if (m.shape == name) return m;
    throw std::runtime_error("no shape " + name);
  }
};
Fixture& F() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    const auto& root = Server().root();
    Content();
    x->smtp = std::make_unique<zy::testbed::SmtpPeer>(root, root / "smtp");
    x->mailbox = Mailboxes("OrvaneMbxDb1").at(0);
    x->own = One("OrvaneDirDb", "SELECT SmtpAddress FROM tbl_SmtpAddress WHERE IsPrimary = 1 AND Object_UserObjectId = "
                                "(SELECT UserObjectId FROM tbl_Mailbox WHERE '{' || upper(MailboxId) || '}' = '" +
                                    x->mailbox + "')");
    const std::string folder =
        One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + x->mailbox + "'");
    x->stored = zy::testbed::PutStoredMessages(root, "OrvaneMbxDb1", folder, 3000, 11);
    std::string upperOwn = x->own;
    for (auto& c : upperOwn) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    x->replyTarget = "{5A0E0011-0000-4000-8000-0000000000A1}";
    x->lowerCase = "{5A0E0011-0000-4000-8000-0000000000A2}";
    x->bareReport = "{5A0E0011-0000-4000-8000-0000000000A3}";
    x->receiptReport = "{5A0E0011-0000-4000-8000-0000000000A4}";
    std::vector<StoreMessage> extra;
    extra.push_back({x->replyTarget, 1, false, "FW: hello",
                     {{"0", "From: sender@example.com\r\nTo: Me <" + upperOwn + ">, pat@example.com\r\nCc: cc@example.com\r\n"
                            "Subject: FW: hello\r\n" + kText, "", "text/plain", 0, true, "hi"}}});
    extra.push_back({x->caseTwins, 1, false, "twins",
                     {{"0", "From: sender@example.com\r\nTo: pat@example.com, PAT@EXAMPLE.COM\r\n"
                            "Cc: Lee@example.com, lee@EXAMPLE.com\r\nSubject: twins\r\n" + kText, "", "text/plain", 0, true, "hi"}}});
    extra.push_back({x->lowerCase, 1, false, "fw: lower",
                     {{"0", "From: sender@example.com\r\nTo: pat@example.com\r\nSubject: fw: lower\r\n" + kText, "",
                       "text/plain", 0, true, "hi"}}});
    const std::string b = "----=_Bare";
    extra.push_back({x->bareReport, 8, false, "Undeliverable",
                     {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"" + b + "\"\r\n", b,
                       "multipart/report", 0, false, ""},
                      {"1", kText, "", "text/plain", 0, true, "No returned message."}}});
    // A returned single-part message with its own receipt request, recipients and a folded subject.
    extra.push_back({x->receiptReport, 8, false, "Undeliverable",
                     {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"----=_R\"\r\n",
                       "----=_R", "multipart/report", 0, false, ""},
                      {"1", kText, "", "text/plain", 0, true, "Returned."},
                      {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
                      {"2.1",
                       "From: Kim <kim@example.com>\r\nTo: one@example.com, Two <two@example.com>\r\nCc: three@example.com\r\n"
                       "Subject: A long subject\r\n that was folded\r\nX-QuorvelOrvane-Return-Receipt-To: kim@example.com\r\n"
                       "Importance: High\r\nSensitivity: Private\r\nX-QuorvelOrvane-Secure: 1\r\n"
                       "Content-Type: audio/wav\r\nContent-Transfer-Encoding: base64\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
                       "Message-Id: <old@example.com>\r\n",
                       "", "audio/wav", 1, true, Audio(2000)}}});
    extra.push_back({x->repeated, 1, false, "repeated",
                     {{"0", "From: a@example.com\r\nTo: b@example.com\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n", "P",
                       "multipart/mixed", 0, false, ""},
                      {"1", kText + "X-Row: first\r\n", "", "text/plain", 0, true, "row"},
                      {"1", kText + "X-Row: last\r\n", "", "text/plain", 0, true, "row"}}});
    zy::testbed::PutMessages(root, "OrvaneMbxDb1", folder, extra);
    return x;
  }();
  return *f;
}
struct StopPeers : ::testing::Environment {
  void TearDown() override {
    F().smtp.reset();
  }
};
[[maybe_unused]] auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopPeers);

class StoreDraftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F();
    ASSERT_EQ(h_.Login(kCredentials, Text(F().mailbox), u"localhost", kStore1), S_OK);
  }
  static std::string Read(CZyMalStreamHelper& stream) { return Whole(stream); }
  static std::vector<std::pair<short, std::u16string>> Recipients(CZyMalDeliveryHelper& d) {
    std::vector<std::pair<short, std::u16string>> out;
    for (const auto& r : d.draft()->recipients) out.emplace_back(r.kind, r.text);
    return out;
  }
  CZyMalMailboxHelper h_;
};

TEST_F(StoreDraftTest, ReplyAndReplyToAll) {
  const std::u16string own = zy::ToU16(F().own);
  {
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(F().replyTarget), 0, d), S_OK);
    EXPECT_EQ(d.draft()->sender, own);
    EXPECT_EQ(d.draft()->subject, u"RE: hello");
    EXPECT_EQ(Recipients(d), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"sender@example.com"}}));
    EXPECT_FALSE(d.draft()->bodyStream);
    EXPECT_TRUE(d.draft()->bodyText.empty());
  }
  {  // Every original recipient but the owner's own address, in any case, with its own kind.
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetReplyMessage(u"inbox", Text(F().replyTarget), 1, d), S_OK);
    EXPECT_EQ(Recipients(d), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"sender@example.com"},
                                                                            {ZYMAL_RECIP_TO, u"pat@example.com"},
                                                                            {ZYMAL_RECIP_CC, u"cc@example.com"}}));
    std::string file;
    ASSERT_EQ(ComposeDraft(d, file), S_OK);
    const Parsed p = Parse(file);
    EXPECT_EQ(p.subject, "RE: hello");
    EXPECT_EQ(p.from, F().own);
    EXPECT_EQ(p.to, (std::vector<std::string>{"sender@example.com", "pat@example.com"}));
    EXPECT_EQ(p.cc, std::vector<std::string>{"cc@example.com"});
  }
  {  // An address written in two cases is one recipient, under its first kind and writing.
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(F().caseTwins), 1, d), S_OK);
    EXPECT_EQ(Recipients(d), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"sender@example.com"},
                                                                            {ZYMAL_RECIP_TO, u"pat@example.com"},
                                                                            {ZYMAL_RECIP_CC, u"Lee@example.com"}}));
  }
  {  // A prefix in another case is not a prefix.
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(F().lowerCase), 0, d), S_OK);
    EXPECT_EQ(d.draft()->subject, u"RE: fw: lower");
  }
  CZyMalDeliveryHelper d;
  EXPECT_EQ(h_.GetReplyMessage(u"Sent", Text(F().replyTarget), 0, d), E_INVALIDARG);
  EXPECT_EQ(h_.GetReplyMessage(u"INBOX", Text("{5A0E0011-0000-4000-8000-0000000000FF}"), 0, d), E_ZYMAL_AMBIG);
  CZyMalMailboxHelper loggedOut;
  EXPECT_EQ(loggedOut.GetReplyMessage(u"INBOX", Text(F().replyTarget), 0, d), E_ZYMAL_NOT_LOGGED_IN);
}

// Reply, forward and the message-type check read the message row of the logged-in mailbox only: a row
// in its folder that the store files under another mailbox is not found; filed back, it is.
TEST_F(StoreDraftTest, AMessageOfAnotherMailboxIsNotThisLogins) {
  const std::string id = F().replyTarget, other = Mailboxes("OrvaneMbxDb1").at(1);
  auto fileUnder = [&](const std::string& mailbox) {
    Exec("OrvaneMbxDb1", "UPDATE tbl_Message SET MailboxObjectId = '" + mailbox + "' WHERE MessageObjectId = '" + id + "'");
  };
  zy::testsupport::Scoped filed([&] { fileUnder(other); }, [&] { fileUnder(F().mailbox); });
  const WCHAR* names[] = {u"Email"};
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "its own mailbox" : "another mailbox");
    if (own) fileUnder(F().mailbox);
    CZyMalDeliveryHelper reply, forward, resubmit;
    EXPECT_EQ(h_.GetReplyMessage(u"INBOX", Text(id), 0, reply), own ? S_OK : E_ZYMAL_AMBIG);
    EXPECT_EQ(h_.GetForwardMessage(u"INBOX", Text(id), forward), own ? S_OK : E_ZYMAL_NOT_FOUND);
    EXPECT_EQ(h_.GetResubmitMessage(u"INBOX", Text(id), 1, resubmit), own ? S_OK : E_ZYMAL_NOT_FOUND);
    CQeVariant rows;
    EXPECT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(id), 1, 1, names, rows), own ? S_OK : E_ZYMAL_NOT_FOUND);
  }
}

// The own address is the owner's one primary address: a second primary one leaves it unknown, and a
// reply or forward is refused rather than sent from either.
TEST_F(StoreDraftTest, TwoPrimaryAddressesLeaveTheOwnAddressUnknown) {
  const std::string user = One("OrvaneDirDb", "SELECT Object_UserObjectId FROM tbl_SmtpAddress WHERE SmtpAddress = '" + F().own + "'");
  zy::testsupport::Scoped second(
      [&] {
        Exec("OrvaneDirDb", "INSERT INTO tbl_SmtpAddress (Alias, IsPrimary, Object_UserObjectId, SmtpAddress) VALUES "
                            "('second', 1, '" + user + "', 'second@example.com')");
      },
      [&] { Exec("OrvaneDirDb", "DELETE FROM tbl_SmtpAddress WHERE SmtpAddress = 'second@example.com'"); });
  CZyMalDeliveryHelper reply, forward;
  EXPECT_EQ(h_.GetReplyMessage(u"INBOX", Text(F().replyTarget), 0, reply), E_ZYMAL_NOT_FOUND);
  EXPECT_EQ(h_.GetForwardMessage(u"INBOX", Text(F().replyTarget), forward), E_ZYMAL_NOT_FOUND);
  EXPECT_TRUE(reply.draft()->sender.empty());
  EXPECT_TRUE(forward.draft()->sender.empty());
}

TEST_F(StoreDraftTest, ForwardAttachesTheStoredMessage) {
  const StoredMessage& m = F().Shape("text and audio");
  CZyMalDeliveryHelper d;
  ASSERT_EQ(h_.GetForwardMessage(u"INBOX", Text(m.id), d), S_OK);
  EXPECT_EQ(d.draft()->sender, zy::ToU16(F().own));
  EXPECT_EQ(d.draft()->subject, u"FW: Voice message");
  ASSERT_EQ(d.draft()->attachments.size(), 1u);
  const auto& a = d.draft()->attachments[0];
  EXPECT_EQ(a.headers, (std::deque<zy::mal::HeaderPair>{{u"Content-Type", u"message/rfc822"}}));
  EXPECT_EQ(a.encoding, 0);
  d.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  std::string file;
  ASSERT_EQ(ComposeDraft(d, file), S_OK);
  // The attachment is the stored message as the rebuild gives it.
  EXPECT_NE(file.find("Content-Type: message/rfc822\r\n\r\n" + m.expected + "\r\n--=="), std::string::npos);
  const Parsed p = Parse(file);
  EXPECT_EQ(p.subject, "FW: Voice message");
  ASSERT_EQ(p.contentTypes.size(), 3u);
  EXPECT_EQ(p.contentTypes[0], "message/rfc822");
  EXPECT_EQ(p.contentTypes[2], "audio/wav");
}

TEST_F(StoreDraftTest, ResubmitCopiesTheReturnedMessage) {
  const StoredMessage& report = F().Shape("delivery report");
  {
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(report.id), 1, d), S_OK);
    const CZyMalDraft& r = *d.draft();
    EXPECT_EQ(r.sender, u"kim@example.com");
    EXPECT_EQ(r.subject, u"Hello");
    EXPECT_EQ(r.contentType, u"multipart/mixed; boundary=\"----=_Inner_11\"");
    EXPECT_EQ(Recipients(d), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"nobody@example.com"}}));
    std::string file;
    ASSERT_EQ(ComposeDraft(d, file), S_OK);
    // The returned message's parts follow its own header, as its rebuild gives them.
    const std::string inner = report.embeddedExpected;
    const size_t parts = inner.find("\r\n\r\n") + 4;
    EXPECT_NE(file.find("Content-Type: multipart/mixed; boundary=\"----=_Inner_11\"\r\n\r\n" + inner.substr(parts)),
              std::string::npos);
    const Parsed p = Parse(file);
    EXPECT_EQ(p.subject, "Hello");
    EXPECT_EQ(p.to, std::vector<std::string>{"nobody@example.com"});
    EXPECT_EQ(p.contentTypes, (std::vector<std::string>{"text/plain", "audio/wav"}));
    ASSERT_EQ(p.contents.size(), 2u);
    EXPECT_EQ(p.contents[0], "Returned text.");
  }
  {  // Without its recipients: none are added, and no read receipt is asked for.
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().receiptReport), 0, d), S_OK);
    EXPECT_TRUE(d.draft()->recipients.empty());
    EXPECT_FALSE(d.draft()->readReceipt);
    EXPECT_EQ(d.draft()->subject, u"A long subject that was folded");
  }
  {  // With them: the recipients, the receipt, the header attributes, the body taken once as stored.
    CZyMalDeliveryHelper d;
    ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().receiptReport), 1, d), S_OK);
    const CZyMalDraft& r = *d.draft();
    EXPECT_EQ(Recipients(d), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"one@example.com"},
                                                                            {ZYMAL_RECIP_TO, u"two@example.com"},
                                                                            {ZYMAL_RECIP_CC, u"three@example.com"}}));
    EXPECT_TRUE(r.readReceipt);
    EXPECT_TRUE(r.secure);
    EXPECT_EQ(r.importance, 2);
    EXPECT_EQ(r.sensitivity, 2);
    EXPECT_EQ(r.sender, u"Kim <kim@example.com>");
    EXPECT_EQ(r.bodyEncoding, 1);
    EXPECT_TRUE(r.messageId.empty());
    std::string file;
    ASSERT_EQ(ComposeDraft(d, file), S_OK);
    EXPECT_EQ(file.find("old@example.com"), std::string::npos);
    const Parsed p = Parse(file);
    EXPECT_EQ(p.subject, "A long subject that was folded");
    EXPECT_EQ(p.contentTypes, std::vector<std::string>{"audio/wav"});
    ASSERT_EQ(p.contents.size(), 1u);
    EXPECT_EQ(p.contents[0], Audio(2000));
  }
  CZyMalDeliveryHelper untouched;
  EXPECT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().Shape("text and audio").id), 1, untouched), S_OK);
  EXPECT_TRUE(untouched.draft()->sender.empty() && untouched.draft()->recipients.empty() && !untouched.draft()->bodyStream);
  EXPECT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().bareReport), 1, untouched), E_ZYMAL_NOT_FOUND);
}

// The returned message starts at a position without a dot: a row of another number that begins
// with the same digits ("30" after "3") is no part of it.
TEST_F(StoreDraftTest, ResubmitTakesThePositionsUnderTheStartByWholeNumbers) {
  const std::string id = "{5A0E0011-0000-4000-8000-0000000000B7}";
  const std::string folder =
      One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + F().mailbox + "'");
  zy::testbed::PutMessages(
      Server().root(), "OrvaneMbxDb1", folder,
      {{id, 8, false, "Undeliverable",
        {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"----=_W\"\r\n", "----=_W",
          "multipart/report", 0, false, ""},
         {"1", kText, "", "text/plain", 0, true, "Returned."},
         {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
         {"3", "From: kim@example.com\r\nTo: one@example.com\r\nSubject: Whole\r\n" + kText, "", "text/plain", 0, true,
          "Inner text."},
         {"30", kText, "", "text/plain", 0, true, "Not under three."}}}});
  CZyMalDeliveryHelper d;
  ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(id), 1, d), S_OK);
  std::string file;
  ASSERT_EQ(ComposeDraft(d, file), S_OK);
  const Parsed p = Parse(file);
  EXPECT_EQ(p.subject, "Whole");
  EXPECT_EQ(p.contentTypes, std::vector<std::string>{"text/plain"});
  EXPECT_NE(file.find("Inner text."), std::string::npos);
  EXPECT_EQ(file.find("Not under three."), std::string::npos);
}

TEST_F(StoreDraftTest, LoadAttachmentWritesOnePartAsMime) {
  const StoredMessage& eleven = F().Shape("eleven parts");
  CZyMalStreamHelper out;
  ASSERT_EQ(out.InitializeOnMemory(), S_OK);
  ASSERT_EQ(h_.LoadAttachment(u"INBOX", Text(eleven.id), u"1", kCredentials, out), S_OK);
  EXPECT_EQ(Read(out), eleven.embeddedExpected);  // part 1 alone, not 10 and 11
  const StoredMessage& report = F().Shape("delivery report");
  // An embedded id ending in ".0" takes the given position under the returned message: none gives
  // all of it, "1" its first part; one ending in "1" names its own rows.
  const std::string firstPart = kText + "\r\nReturned text.\r\n";
  struct Case {
    std::string id;
    const char16_t* position;
    std::string expected;
  };
  for (const Case& c : {Case{report.embeddedId, u"", report.embeddedExpected}, Case{report.embeddedId, u"1", firstPart},
                        Case{"EMB:3.1:" + report.id, u"", firstPart}}) {
    CZyMalStreamHelper one;
    ASSERT_EQ(one.InitializeOnMemory(), S_OK);
    ASSERT_EQ(h_.LoadAttachment(u"INBOX", Text(c.id), c.position, kCredentials, one), S_OK) << c.id;
    EXPECT_EQ(Read(one), c.expected) << c.id;
  }
  EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text("EMB:3.12:" + report.id), u"1", kCredentials, out), E_INVALIDARG);
  EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text("EMB:3.2:" + report.id), u"1", kCredentials, out), E_INVALIDARG);
  EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text(report.id), nullptr, kCredentials, out), E_INVALIDARG);
}

// A load replaces what the caller's stream held, however much longer that was; a position with no
// rows is not found (and leaves no old content to be taken for the part).
TEST_F(StoreDraftTest, LoadsReplaceTheStreamsOldContent) {
  const StoredMessage& eleven = F().Shape("eleven parts");
  const StoredMessage& plain = F().Shape("text and audio");
  const std::string old(5000, 'x');
  auto Filled = [&](CZyMalStreamHelper& s) {
    ASSERT_EQ(s.InitializeOnMemory(), S_OK);
    ULONG put = 0;
    ASSERT_EQ(s.Write(old.data(), static_cast<ULONG>(old.size()), &put), S_OK);
  };
  {
    CZyMalStreamHelper s;
    Filled(s);
    ASSERT_EQ(h_.LoadAttachment(u"INBOX", Text(eleven.id), u"1", kCredentials, s), S_OK);
    EXPECT_EQ(Read(s), eleven.embeddedExpected);
  }
  {
    CZyMalStreamHelper s;
    Filled(s);
    ASSERT_EQ(h_.LoadMessage(u"INBOX", Text(plain.id), kCredentials, s, true), S_OK);
    EXPECT_EQ(Read(s), plain.expected);
  }
  {
    CZyMalStreamHelper s;
    Filled(s);
    EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text(eleven.id), u"12", kCredentials, s), E_ZYMAL_NOT_FOUND);
    EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text(plain.id), u"1.1", kCredentials, s), E_ZYMAL_NOT_FOUND);
    EXPECT_EQ(Read(s).find(old), std::string::npos);
  }
}

TEST_F(StoreDraftTest, SerializedAttachmentsForwardAMessageAsStored) {
  const StoredMessage& m = F().Shape("text and audio");
  CQeVariant rows;
  CZyMalDeliveryHelper d;
  d.SetMessageType(ZYMAL_MSGTYPE_EM);
  d.SetSender(u"kim@example.com");
  d.AddRecipient(ZYMAL_RECIP_TO, u"pat@example.com");
  d.SetBody(u"Forwarded.");
  for (const char16_t* position : {u"0", u"1", u"2"}) {
    CZyMalStreamHelper headers, data, separators;
    ASSERT_EQ(h_.SerializeAttachment(u"INBOX", Text(m.id), position, rows, headers, data, separators), S_OK);
    ASSERT_EQ(zy::mal::Count(rows), 3);
    ASSERT_EQ(d.AddSerializedAttachment(headers, position[0] == u'2' ? 1 : 0, data, separators), S_OK);
  }
  // The rows are read once: a second message's attachment with the first one's rows is not found.
  CZyMalStreamHelper headers, data, separators;
  EXPECT_EQ(h_.SerializeAttachment(u"INBOX", Text(F().Shape("one part").id), u"5", rows, headers, data, separators),
            E_ZYMAL_NOT_FOUND);
  std::string file;
  ASSERT_EQ(ComposeDraft(d, file), S_OK);
  const Parsed p = Parse(file);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.contentTypes, (std::vector<std::string>{"text/plain", "message/rfc822", "text/plain", "audio/wav"}));
  ASSERT_EQ(p.contents.size(), 4u);
  EXPECT_EQ(p.contents[2], "A voice message is attached.");
  std::string audio = p.contents[3];
  EXPECT_EQ(audio.size(), 3000u);

  std::vector<CQeVariant> notRows;
  notRows.push_back(zy::mal::LongValue(5));
  CQeVariant bad;
  zy::mal::MakeArray(notRows, bad);
  EXPECT_EQ(h_.SerializeAttachment(u"INBOX", Text(m.id), u"1", bad, headers, data, separators), E_INVALIDARG);
}

// A position the rows hold twice names the last of them.
TEST_F(StoreDraftTest, ASerializedPositionHeldTwiceIsItsLastRow) {
  CQeVariant rows;
  CZyMalStreamHelper headers, data, separators;
  ASSERT_EQ(h_.SerializeAttachment(u"INBOX", Text(F().repeated), u"1", rows, headers, data, separators), S_OK);
  EXPECT_EQ(Read(headers), kText + "X-Row: last\r\n");
}

// The content prefix cannot be read: a single attachment, a serialized one and a resubmitted message
// fail with the setting's code instead of going out without their content.
TEST_F(StoreDraftTest, APartWithoutItsContentAddressIsNeverTakenWithoutItsContent) {
  const StoredMessage& m = F().Shape("text and audio");
  const UnreadableContentPrefix unreadable;
  CZyMalStreamHelper out;
  ASSERT_EQ(out.InitializeOnMemory(), S_OK);
  EXPECT_EQ(h_.LoadAttachment(u"INBOX", Text(m.id), u"2", kCredentials, out), E_NODE_NOT_FOUND);
  CQeVariant rows;
  CZyMalStreamHelper headers, data, separators;
  EXPECT_EQ(h_.SerializeAttachment(u"INBOX", Text(m.id), u"2", rows, headers, data, separators), E_NODE_NOT_FOUND);
  CZyMalDeliveryHelper d;
  EXPECT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().receiptReport), 1, d), E_NODE_NOT_FOUND);
}

// The original's sender is a recipient like the others: one the draft refuses (a local part beyond
// ASCII, the empty address, words where an address belongs, a list, an unclosed comment) or none at
// all is left out with the line the others get, and a reply to all reaches its To and Cc people; a
// reply with nobody left fails. A returned message's sender the draft refuses is left out of its
// resubmission, which goes from the sender its caller names (the empty address is the null sender's).
TEST_F(StoreDraftTest, ASenderTheDraftRefusesIsLeftOutOfTheReply) {
  const std::string folder =
      One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + F().mailbox + "'");
  zymaltest::RecordedLines sink;
  const zy::mal::SeamRestorer restore = zy::mal::SetDiagnosticSink(&sink);
  zy::testbed::SmtpPeer& smtp = *F().smtp;
  smtp.Clear();
  const std::u16string server = zy::ToU16(smtp.server());
  const std::string senders[] = {"j\xC3\xBCrgen@example.com", "<>", "Pat Lee", "Pat <a@example.com>, Lee <l@example.com>",
                                 "pat@example.com (Pat", ""};
  int n = 0;
  for (const std::string& sender : senders) {
    SCOPED_TRACE(sender);
    char id[40];
    std::snprintf(id, sizeof id, "{5A0E0011-0000-4000-8000-0000000000D%X}", n++);
    StoreMessage m{id, 1, false, "odd sender",
                   {{"0", "From: " + sender + "\r\nTo: Me <" + F().own + ">, to1@example.com\r\nCc: cc1@example.com\r\n"
                          "Subject: odd sender\r\n" + kText, "", "text/plain", 0, true, "hi"}}};
    m.row.sender = sender;
    zy::testbed::PutMessages(Server().root(), "OrvaneMbxDb1", folder, {m});
    const std::u16string stored = zy::ToU16(sender);
    sink.lines.clear();
    CZyMalDeliveryHelper reply;
    EXPECT_EQ(h_.GetReplyMessage(u"INBOX", Text(id), 0, reply), E_INVALIDARG);
    EXPECT_EQ(sink.Count(u"Recipient " + stored + u" of the original left out of the reply"), 1u);
    EXPECT_EQ(sink.Count(u"Can't set recipient(0)"), 1u);
    CZyMalDeliveryHelper all;
    ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(id), 1, all), S_OK);
    EXPECT_EQ(Recipients(all), (std::vector<std::pair<short, std::u16string>>{{ZYMAL_RECIP_TO, u"to1@example.com"},
                                                                              {ZYMAL_RECIP_CC, u"cc1@example.com"}}));
    EXPECT_EQ(all.draft()->subject, u"RE: odd sender");
    all.SetBody(u"to the rest");
    const size_t before = smtp.Messages().size();
    ASSERT_EQ(all.Submit(server.c_str(), 25, kCredentials), S_OK);
    const auto messages = smtp.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().recipients, (std::vector<std::string>{"to1@example.com", "cc1@example.com"}));

    std::snprintf(id, sizeof id, "{5A0E0011-0000-4000-8000-0000000000E%X}", n);
    const std::string b = "----=_S" + std::to_string(n);
    zy::testbed::PutMessages(
        Server().root(), "OrvaneMbxDb1", folder,
        {{id, 8, false, "Undeliverable",
          {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"" + b + "\"\r\n", b,
            "multipart/report", 0, false, ""},
           {"1", kText, "", "text/plain", 0, true, "Returned."},
           {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
           {"2.1", "From: " + sender + "\r\nTo: to1@example.com\r\nCc: cc1@example.com\r\nSubject: back\r\n" + kText, "",
            "text/plain", 0, true, "Inner."}}}});
    sink.lines.clear();
    CZyMalDeliveryHelper again;
    ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(id), 1, again), S_OK);
    const bool kept = sender == "<>" || sender.empty();
    EXPECT_EQ(again.draft()->sender, sender == "<>" ? u"<>" : u"");
    EXPECT_EQ(sink.Count(u"Sender " + stored + u" of the original left out of the draft"), kept ? 0u : 1u);
    ASSERT_EQ(again.SetSender(zy::ToU16(F().own).c_str()), S_OK);
    ASSERT_EQ(again.Submit(server.c_str(), 25, kCredentials), S_OK);
    ASSERT_EQ(smtp.Messages().size(), before + 2);
    EXPECT_EQ(smtp.Messages().back().recipients, (std::vector<std::string>{"to1@example.com", "cc1@example.com"}));
  }
}

// A reply to all and a resubmission with its recipients take each stored recipient once, an address
// of To and Cc both once, in time linear in the recipients: one draft of a message of 32n recipients
// costs what 32 drafts of a message of n cost together, all kept until the end, so that both sides
// take as many addresses and hold as much memory and the caches and a loaded machine weigh on both
// alike (processor time, the least of three timings of each taken in turns, testsupport/cost.h).
// Optimised, loaded or not, the one draft costs 0.6 to 3 times the 32; each address compared with
// every one before it, 13 to 17 times. The bound is 6.
TEST_F(StoreDraftTest, ManyRecipientsAreEachTakenOnceInLinearTime) {
  const std::string folder =
      One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + F().mailbox + "'");
  constexpr int kDrafts = 32, kSmall = 1500, kLarge = kDrafts * kSmall;
  constexpr double kBound = 6;
  std::map<int, std::pair<std::string, std::string>> ids;  // the reply's and the report's
  int n = 0;
  for (int count : {kSmall, kLarge}) {
    const std::string lines = zy::testbed::RecipientLines(count, 10);
    char reply[40], report[40];
    std::snprintf(reply, sizeof reply, "{5A0E0011-0000-4000-8000-0000000001B%X}", n++);
    std::snprintf(report, sizeof report, "{5A0E0011-0000-4000-8000-0000000001B%X}", n++);
    ids[count] = {reply, report};
    zy::testbed::PutMessages(
        Server().root(), "OrvaneMbxDb1", folder,
        {{reply, 1, false, "many", {{"0", "From: sender@example.com\r\n" + lines + "Subject: many\r\n" + kText, "", "text/plain", 0, true, "hi"}}},
         {report, 8, false, "Undeliverable",
          {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"----=_M\"\r\n", "----=_M",
            "multipart/report", 0, false, ""},
           {"1", kText, "", "text/plain", 0, true, "Returned."},
           {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
           {"2.1", "From: kim@example.com\r\n" + lines + "Subject: back\r\n" + kText, "", "text/plain", 0, true, "Inner."}}}});
  }
  struct Way {
    const char* name;
    std::function<HRESULT(const std::string& reply, const std::string& report, CZyMalDeliveryHelper&)> make;
    size_t beyond;  // the recipients besides the stored ones
  };
  const Way ways[] = {
      {"reply to all", [&](const std::string& id, const std::string&, CZyMalDeliveryHelper& d) {
         return h_.GetReplyMessage(u"INBOX", Text(id), 1, d);
       }, 1},
      {"resubmission", [&](const std::string&, const std::string& id, CZyMalDeliveryHelper& d) {
         return h_.GetResubmitMessage(u"INBOX", Text(id), 1, d);
       }, 0},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A draft of the message of `count` recipients, checked, kept in `drafts`.
    auto make = [&](int count, std::vector<std::unique_ptr<CZyMalDeliveryHelper>>& drafts) {
      drafts.push_back(std::make_unique<CZyMalDeliveryHelper>());
      CZyMalDeliveryHelper& d = *drafts.back();
      ASSERT_EQ(way.make(ids[count].first, ids[count].second, d), S_OK);
      ASSERT_EQ(d.draft()->recipients.size(), count + way.beyond);
    };
    const auto [many, one] = zy::testsupport::LeastCosts(
        [&] {
          std::vector<std::unique_ptr<CZyMalDeliveryHelper>> drafts;
          for (int i = 0; i < kDrafts; ++i) make(kSmall, drafts);
        },
        [&] {
          std::vector<std::unique_ptr<CZyMalDeliveryHelper>> drafts;
          make(kLarge, drafts);
        });
    if (HasFatalFailure()) return;
    std::printf("%s: %d drafts of %d in %.4f s, one of %d in %.4f s of processor time (%.2fx)\n", way.name, kDrafts,
                kSmall, many, kLarge, one, one / many);
    EXPECT_LT(one, kBound * many);
  }
}

// Only a refusal leaves a recipient out: a check that could not be made fails the reply, the reply to
// all and the resubmission with its own code, for the original's sender as for any other.
TEST_F(StoreDraftTest, ACheckThatCouldNotBeMadeFailsTheDraft) {
  static const char16_t* failing = nullptr;
  const zy::mal::SeamRestorer seam = zy::mal::SetRecipientCheckForTest([](const char16_t* text) -> HRESULT {
    return failing != nullptr && std::u16string_view(text) == failing ? E_OUTOFMEMORY : S_OK;
  });
  struct Case {
    const char* name;
    const char16_t* failing;
    std::function<HRESULT(CZyMalDeliveryHelper&)> make;
  };
  const Case cases[] = {
      {"reply, its sender", u"sender@example.com",
       [&](CZyMalDeliveryHelper& d) { return h_.GetReplyMessage(u"INBOX", Text(F().replyTarget), 0, d); }},
      {"reply to all, a recipient", u"cc@example.com",
       [&](CZyMalDeliveryHelper& d) { return h_.GetReplyMessage(u"INBOX", Text(F().replyTarget), 1, d); }},
      {"resubmission, a recipient", u"three@example.com",
       [&](CZyMalDeliveryHelper& d) { return h_.GetResubmitMessage(u"INBOX", Text(F().receiptReport), 1, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failing = nullptr;
    CZyMalDeliveryHelper fine;
    ASSERT_EQ(c.make(fine), S_OK);
    failing = c.failing;
    CZyMalDeliveryHelper failed;
    EXPECT_EQ(c.make(failed), E_OUTOFMEMORY);
  }
  failing = nullptr;
}

// A resubmitted message goes to the returned message's own recipients as composed; with the bypass
// setting a draft lands in the drop folder and nothing reaches the server (the next draft without
// the setting is the first message the server gets).
TEST_F(StoreDraftTest, DraftsFromTheStoreAreDeliveredOrDropped) {
  zy::testbed::SmtpPeer& smtp = *F().smtp;
  smtp.Clear();
  const std::u16string server = zy::ToU16(smtp.server());
  const std::string drop = Server().root().string() + "/mailroot/Drop";
  std::filesystem::create_directories(drop);
  for (const auto& e : std::filesystem::directory_iterator(drop)) std::filesystem::remove(e.path());
  {
    ASSERT_EQ(CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", true), S_OK);
    zy::testsupport::Scoped bypass([] {}, [] { CSettara().SetValue(u"System.Messaging.ZyMal.BypassSMTPServer", false); });
    CZyMalDeliveryHelper reply;
    ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(F().replyTarget), 0, reply), S_OK);
    reply.SetBody(u"dropped, not sent");
    ASSERT_EQ(reply.Submit(server.c_str(), 25, kCredentials), S_OK);
    size_t dropped = 0;
    for (const auto& e : std::filesystem::directory_iterator(drop)) dropped += e.path().extension() == ".eml";
    EXPECT_EQ(dropped, 1u);
  }
  CZyMalDeliveryHelper d;
  ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(F().receiptReport), 1, d), S_OK);
  d.AddRecipient(ZYMAL_RECIP_BCC, u"blind@example.com");
  ASSERT_EQ(d.Submit(server.c_str(), 25, kCredentials), S_OK);
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "kim@example.com");
  EXPECT_EQ(messages[0].recipients, (std::vector<std::string>{"one@example.com", "two@example.com", "three@example.com",
                                                               "blind@example.com"}));
  EXPECT_EQ(messages[0].data.find("blind"), std::string::npos);
  const Parsed p = Parse(messages[0].data);
  EXPECT_EQ(p.subject, "A long subject that was folded");
  ASSERT_EQ(p.contents.size(), 1u);
  EXPECT_EQ(p.contents[0], Audio(2000));
}

// Recipients of a stored message as mail clients write them: an empty group names nobody, a comment
// is none of the address, a group gives its members, a route is dropped, blanks inside an address are
// none of it, a ";" separates, and a domain beyond ASCII goes out in its ASCII form. A local part beyond
// ASCII (which needs SMTPUTF8) or longer than a server takes, an unclosed comment or quote: left out
// with a line, and a reply to all and a resubmission with recipients reach all the others.
TEST_F(StoreDraftTest, RecipientsAsAMailClientWritesThem) {
  const std::string lists = "To: undisclosed-recipients:;, <@relay.example:ray@example.com>, pat@example.com (Pat\r\n"
                            "Cc: pat@example.com (Pat), Team: lee@example.com,\r\n"
                            " \"Kim\" <kim@b\xC3\xBC" "cher.example>;, j\xC3\xBCrgen@example.com; sam @ example . com,\r\n"
                            " " + std::string(600, 'l') + "@example.com, \"Unclosed <u@example.com>\r\n";
  const std::string reply = "{5A0E0011-0000-4000-8000-0000000000C1}", report = "{5A0E0011-0000-4000-8000-0000000000C2}";
  const std::string folder =
      One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + F().mailbox + "'");
  zy::testbed::PutMessages(
      Server().root(), "OrvaneMbxDb1", folder,
      {{reply, 1, false, "lists",
        {{"0", "From: sender@example.com\r\n" + lists + "Subject: lists\r\n" + kText, "", "text/plain", 0, true, "hi"}}},
       {report, 8, false, "Undeliverable",
        {{"0", "From: postmaster@example.com\r\nContent-Type: multipart/report;\r\n\tboundary=\"----=_L\"\r\n", "----=_L",
          "multipart/report", 0, false, ""},
         {"1", kText, "", "text/plain", 0, true, "Returned."},
         {"2", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""},
         {"2.1", "From: kim@example.com\r\n" + lists + "Subject: back\r\n" + kText, "", "text/plain", 0, true,
          "Inner."}}}});
  zy::testbed::SmtpPeer& smtp = *F().smtp;
  smtp.Clear();
  const std::u16string server = zy::ToU16(smtp.server());
  CZyMalDeliveryHelper all;
  ASSERT_EQ(h_.GetReplyMessage(u"INBOX", Text(reply), 1, all), S_OK);
  all.SetBody(u"to all");
  ASSERT_EQ(all.Submit(server.c_str(), 25, kCredentials), S_OK);
  CZyMalDeliveryHelper again;
  ASSERT_EQ(h_.GetResubmitMessage(u"INBOX", Text(report), 1, again), S_OK);
  ASSERT_EQ(again.Submit(server.c_str(), 25, kCredentials), S_OK);
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 2u);
  using Set = std::set<std::string>;
  EXPECT_EQ(Set(messages[0].recipients.begin(), messages[0].recipients.end()),
            (Set{"sender@example.com", "ray@example.com", "pat@example.com", "lee@example.com", "kim@xn--bcher-kva.example",
                 "sam@example.com"}));
  EXPECT_EQ(Set(messages[1].recipients.begin(), messages[1].recipients.end()),
            (Set{"ray@example.com", "pat@example.com", "lee@example.com", "kim@xn--bcher-kva.example", "sam@example.com"}));
  for (const auto& m : messages) {
    EXPECT_NE(m.data.find("kim@xn--bcher-kva.example"), std::string::npos) << m.data;
    EXPECT_EQ(m.data.find("\xC3\xBC"), std::string::npos) << m.data;
    EXPECT_EQ(m.data.find("relay.example"), std::string::npos) << m.data;
  }
}

}  // namespace
