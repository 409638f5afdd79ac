// The stored message rebuild against the message store and a real content server (nginx): every
// fixture shape byte for byte, embedded messages, bad rows, and the recipient rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_address_list.h"
#include "mailstore/zymal_codes.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "settings/settara.h"
#include "testbed/content_server.h"
#include "testbed/messages.h"
#include "testbed/store_messages.h"
#include "testsupport/cost.h"
#include "testsupport/scoped.h"

namespace {

using namespace zymaltest;
using zy::testbed::StoredMessage;

constexpr const char16_t* kStore1 = u"OrvaneMbxDb1";

const std::string kText = "Content-Type: text/plain\r\n";

struct Fixture {
  std::string mailbox;
  std::vector<StoredMessage> messages;
  // A message whose embedded message stands at position 10, after parts 1 to 9.
  std::string tenth = "{5A0E0012-0000-4000-8000-0000000000A1}";
  // "0" / "1" / "2" message/rfc822 / "2.1" without a boundary of its own / "3", and its rebuild.
  std::string inherits = "{5A0E0012-0000-4000-8000-0000000000A2}", inheritsExpected;
  // Reports and a voice message, each with a delivery-status part: message type -> id.
  std::vector<std::pair<int, std::string>> reports;
};
Fixture& F() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    const auto& root = Server().root();
    Content();
    x->mailbox = Mailboxes("OrvaneMbxDb1").at(0);
    const std::string folder = One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + x->mailbox + "'");
    x->messages = zy::testbed::PutStoredMessages(root, "OrvaneMbxDb1", folder, 50000, 3);
    std::vector<zy::testbed::StoreMessage> extra;
    {
      zy::testbed::StoreMessage m{x->tenth, 1, false, "tenth", {}};
      m.parts.push_back({"0", "From: a@example.com\r\nTo: outer@example.com\r\nContent-Type: multipart/mixed; boundary=\"T\"\r\n",
                         "T", "multipart/mixed", 0, false, ""});
      for (int i = 1; i <= 9; ++i) m.parts.push_back({std::to_string(i), kText, "", "text/plain", 0, true, "part"});
      m.parts.push_back({"10", "Content-Type: message/rfc822\r\n", "", "message/rfc822", 0, false, ""});
      m.parts.push_back({"10.0", "From: b@example.com\r\nTo: inner@example.com\r\nCc: Copy <copy@example.com>\r\n" + kText, "",
                         "text/plain", 0, true, "inner"});
      extra.push_back(std::move(m));
    }
    {
      const std::string h0 = "From: a@example.com\r\nTo: b@example.com\r\nContent-Type: multipart/mixed; boundary=\"I\"\r\n";
      const std::string rfc = "Content-Type: message/rfc822\r\n";
      const std::string inner = "From: c@example.com\r\nTo: d@example.com\r\n" + kText;
      zy::testbed::StoreMessage m{x->inherits, 1, false, "inherits", {}};
      m.parts = {{"0", h0, "I", "multipart/mixed", 0, false, ""},
                 {"1", kText, "", "text/plain", 0, true, "one"},
                 {"2", rfc, "", "message/rfc822", 0, false, ""},
                 {"2.1", inner, "", "text/plain", 0, true, "inner"},
                 {"3", kText, "", "text/plain", 0, true, "three"}};
      x->inheritsExpected = h0 + "\r\n--I\r\n" + kText + "\r\none\r\n--I\r\n" + rfc + "\r\n" + inner + "\r\ninner\r\n--I\r\n" +
                            kText + "\r\nthree\r\n--I--\r\n\r\n";
      extra.push_back(std::move(m));
    }
    for (int type : {ZYMAL_MSGTYPE_NDR, ZYMAL_MSGTYPE_DR, ZYMAL_MSGTYPE_RR, ZYMAL_MSGTYPE_VM}) {
      const std::string id = "{5A0E0012-0000-4000-8000-0000000001" + std::to_string(10 + type) + "}";
      x->reports.emplace_back(type, id);
      zy::testbed::StoreMessage m{id, type, false, "receipt", {}};
      m.parts = {{"0", "From: postmaster@example.com\r\nTo: kim@example.com\r\nContent-Type: multipart/report; boundary=\"R\"\r\n",
                  "R", "multipart/report", 0, false, ""},
                 {"1", "Content-Type: message/delivery-status\r\n", "", "message/delivery-status", 0, false, ""}};
      extra.push_back(std::move(m));
    }
    zy::testbed::PutMessages(root, "OrvaneMbxDb1", folder, extra);
    for (const auto& [type, id] : x->reports)
      Exec("OrvaneMbxDb1", "UPDATE tbl_BodyPart SET REPORTDATA = 'Final-Recipient: rfc822; Pat <pat@example.com>' || "
                           "char(13, 10) || 'Action: delivered' || char(13, 10) WHERE MessageObjectId = '" + id + "' AND Position = '1'");
    return x;
  }();
  return *f;
}

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F();
    ASSERT_EQ(h_.Login(kCredentials, Text(F().mailbox), u"localhost", kStore1), S_OK);
  }
  HRESULT Load(const std::string& id, std::string& out, const WCHAR* credentials = kCredentials) {
    CZyMalStreamHelper stream;
    EXPECT_EQ(stream.InitializeOnMemory(), S_OK);
    HRESULT hr = h_.LoadMessage(u"INBOX", Text(id), credentials, stream, false);
    out = Whole(stream);
    return hr;
  }
  CZyMalMailboxHelper h_;
};

TEST_F(MessageTest, EveryShapeRebuildsByteForByte) {
  for (const auto& m : F().messages) {
    SCOPED_TRACE(m.shape);
    std::string out;
    EXPECT_EQ(Load(m.id, out), S_OK);
    EXPECT_EQ(out, m.expected);
    if (!m.embeddedId.empty()) {
      EXPECT_EQ(Load(m.embeddedId, out), S_OK);
      EXPECT_EQ(out, m.embeddedExpected);
    }
  }
}

// The message backup's fixture messages, put into the store by make-messages: each export file is
// its status line and then exactly what the rebuild gives.
TEST_F(MessageTest, MakeMessagesFixturesRebuildAsTheirExportFiles) {
  const auto fixtures = zy::testbed::MakeMessages(Server().root(), zy::testbed::MessageOptions{3, 3000, 5});
  const auto rows = Rows("OrvaneDirDb",
                         "SELECT u.Alias, s.MailDatabase, m.MailboxId FROM tbl_Mailbox m"
                         " JOIN tbl_MailboxStore s ON s.ObjectId = m.MailboxStoreObjectId"
                         " JOIN tbl_User u ON u.ObjectId = m.UserObjectId"
                         " WHERE m.MailboxStoreType = 0 AND m.MailboxId IS NOT NULL");
  int checked = 0;
  for (const auto& m : fixtures) {
    for (const auto& r : rows) {
      if (r[0] != m.alias || r[1] == "OrvaneMbxDb3") continue;  // the unmounted store cannot be read
      CZyMalMailboxHelper h;
      std::string id = r[2].size() == 36 ? "{" + r[2] + "}" : r[2];
      ASSERT_EQ(h.Login(kCredentials, Text(id), u"localhost", zy::ToU16(r[1]).c_str()), S_OK) << m.alias;
      CZyMalStreamHelper stream;
      ASSERT_EQ(stream.InitializeOnMemory(), S_OK);
      const std::string status = m.bytes.substr(0, m.bytes.find("\r\n") + 2);
      ULONG n = 0;
      ASSERT_EQ(stream.Write(status.data(), static_cast<ULONG>(status.size()), &n), S_OK);
      ASSERT_EQ(h.LoadMessage(u"INBOX", Text("{" + m.id + "}"), kCredentials, stream, false), S_OK) << m.id;
      EXPECT_EQ(Whole(stream), m.bytes) << m.id;
      ++checked;
    }
  }
  EXPECT_GT(checked, 3);
}

TEST_F(MessageTest, AttachmentRowsAndDerivedAttributes) {
  const StoredMessage& report = F().messages.at(2);
  const WCHAR* names[] = {u"Position", u"AttType", u"Encoding", u"MessageObjectId", u"URI"};
  CQeVariant rows;
  ASSERT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(report.id), 5, names, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), 8);
  const VARIANT& rfc = zy::mal::At(rows, 3);
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(rfc, 0)), u"3");
  EXPECT_EQ(zy::mal::At(rfc, 1).lVal, 50);
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(rfc, 3)), zy::ToU16("EMB:3.0:" + report.id));
  const VARIANT& audio = zy::mal::At(rows, 6);
  EXPECT_EQ(zy::mal::At(audio, 1).lVal, 10);
  EXPECT_EQ(zy::mal::At(audio, 2).vt, VT_I2);
  EXPECT_EQ(zy::mal::At(audio, 2).iVal, 1);
  EXPECT_EQ(zy::mal::At(audio, 3).vt, VT_ERROR);
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(audio, 4)),
            zy::ToU16(Content().prefix() + "OrvaneMbxDb1?" + report.id.substr(1, 36) + "_3.2"));
  // An embedded request gives its own rows, positions without the prefix: the returned message's
  // header at "0", its parts at "1" and "2", as a message of its own.
  ASSERT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(report.embeddedId), 5, names, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), 3);
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 0), 0)), u"0");
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 2), 0)), u"2");
  const WCHAR* bad[] = {u"Type;DROP"};
  EXPECT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(report.id), 1, bad, rows), E_INVALIDARG);
}

// The derived class of each MIME type and the Encoding of each stored text, from rows of any case,
// parameters and trailing blanks: an Encoding text other than "0", "1" or "2" is not found.
TEST_F(MessageTest, ClassesAndEncodingsOfStoredTexts) {
  const std::string id = "{BAD00000-0000-4000-8000-000000000010}";
  struct Case {
    const char* type;      // NULL: none
    const char* encoding;  // NULL: none
    LONG kind;
    VARTYPE vt;
    LONG value;  // the number, or the code of a VT_ERROR
  };
  const Case cases[] = {
      {"multipart/report; report-type=delivery-status", "0", 70, VT_I2, 0},
      {"Multipart/Report \r\n", "1", 70, VT_I2, 1},
      {"multipart/mixed", "2", 60, VT_I2, 2},
      {"message/delivery-status", "7", 80, VT_ERROR, E_ZYMAL_NOT_FOUND},
      {"message/rfc822", "", 50, VT_ERROR, E_ZYMAL_NOT_FOUND},
      {"audio/wav", " 1", 10, VT_ERROR, E_ZYMAL_NOT_FOUND},
      {"text/plain", "01", 20, VT_ERROR, E_ZYMAL_NOT_FOUND},
      {"image/png", "base64", 30, VT_ERROR, E_ZYMAL_NOT_FOUND},
      {"video/mp4", nullptr, 40, VT_NULL, 0},
      {"application/pdf", "1", 0, VT_I2, 1},
      {nullptr, "0", 0, VT_I2, 0},
  };
  int sequence = 0;
  for (const Case& c : cases) {
    auto text = [](const char* t) { return t == nullptr ? std::string("NULL") : "'" + std::string(t) + "'"; };
    Exec("OrvaneMbxDb1", "INSERT INTO tbl_BodyPart (MessageObjectId, SequenceNumber, Position, HEADER, Type, Encoding) VALUES ('" + id +
                             "', " + std::to_string(sequence) + ", '" + std::to_string(sequence) + "', 'X: y', " +
                             text(c.type) + ", " + text(c.encoding) + ")");
    ++sequence;
  }
  const WCHAR* names[] = {u"AttType", u"Encoding"};
  CQeVariant rows;
  ASSERT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(id), 2, names, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), static_cast<LONG>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.type != nullptr ? c.type : "<NULL>");
    const VARIANT& row = zy::mal::At(rows, static_cast<LONG>(i));
    EXPECT_EQ(zy::mal::At(row, 0).lVal, c.kind);
    const VARIANT& encoding = zy::mal::At(row, 1);
    EXPECT_EQ(encoding.vt, c.vt);
    if (c.vt == VT_I2) {
      EXPECT_EQ(encoding.iVal, c.value);
    }
    if (c.vt == VT_ERROR) {
      EXPECT_EQ(encoding.scode, c.value);
    }
  }
}

TEST_F(MessageTest, BadRowsFailCleanly) {
  const std::string folder = One("OrvaneMbxDb1", "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + F().mailbox + "'");
  // The columns named: the store's table has more than these.
  const std::string insert = "INSERT INTO tbl_BodyPart (MessageObjectId, SequenceNumber, Position, HEADER, FileName,"
                             " MIMEBOUNDARY, Type, Encoding, REPORTDATA) VALUES ";
  auto add = [&](const std::string& id, const std::string& position, const std::string& header, const char* file,
                 const std::string& type) {
    Exec("OrvaneMbxDb1", insert + "('" + id + "', 1, '" + position + "', '" + header + "', " +
                             (file != nullptr ? "'" + std::string(file) + "'" : std::string("NULL")) + ", '', '" + type + "', '0', NULL)");
  };
  add("{BAD00000-0000-4000-8000-000000000001}", "0", "Content-Type: text/plain", "no-such-file", "text/plain");
  add("{BAD00000-0000-4000-8000-000000000002}", "0", "Content-Type: text/plain", nullptr, "text/plain");
  add("{BAD00000-0000-4000-8000-000000000003}", "0", "", nullptr, "text/plain");
  add("{BAD00000-0000-4000-8000-000000000004}", "0", "Content-Type: message/rfc822", nullptr, "message/rfc822");
  add("{BAD00000-0000-4000-8000-000000000005}", "0", "Subject: x", "a?b#c@d%e f\r\n", "text/plain");
  // A NUL in a stored header (or in a boundary): never a message that silently differs from its rows.
  Exec("OrvaneMbxDb1", insert + "('{BAD00000-0000-4000-8000-000000000006}', 1, '0', "
                       "'Content-Type: text/plain' || char(0) || char(13, 10) || 'X-After: nul', NULL, '', "
                       "'text/plain', '0', NULL)");
  Exec("OrvaneMbxDb1", insert + "('{BAD00000-0000-4000-8000-000000000007}', 1, '0', "
                       "'Content-Type: multipart/mixed', NULL, 'b1' || char(0) || 'x', 'multipart/mixed', '0', NULL)");
  Exec("OrvaneMbxDb1", insert + "('{BAD00000-0000-4000-8000-000000000008}', 1, '0', "
                       "'Content-Type: text/plain', 'a' || char(0) || 'b', '', 'text/plain', '0', NULL)");
  std::string out;
  // A NUL in the file name reaches the content server encoded, which refuses it as no plain name.
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000008}", out), E_ZYMAL_STM_HTTP_INVALID_PATH);
  for (const char* id : {"{BAD00000-0000-4000-8000-000000000006}", "{BAD00000-0000-4000-8000-000000000007}"}) {
    EXPECT_EQ(Load(id, out), E_UNEXPECTED) << id;
    EXPECT_EQ(out, "") << id;
  }
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000001}", out), E_ZYMAL_STM_HTTP_PATH_NOT_FOUND);
  EXPECT_EQ(out, "Content-Type: text/plain\r\n");  // what came before the content that failed
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000002}", out), S_OK);  // a HEADER without its CR LF
  EXPECT_EQ(out, "Content-Type: text/plain\r\n");
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000003}", out), E_UNEXPECTED);  // an empty header
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000004}", out), E_UNEXPECTED);  // rfc822 as the last row
  // A name holding "?#@%", a blank and CR LF reaches nginx encoded, which refuses it as no plain name.
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-000000000005}", out), E_ZYMAL_STM_HTTP_INVALID_PATH);
  EXPECT_TRUE(Content().Logged("/TUIStreams/OrvaneMbxDb1?a?b%23c@d%e%20f%0D%0A"));
  EXPECT_EQ(Load(F().messages.at(0).id, out, u"acct:mailuser;pw:wrong"), E_ZYMAL_STM_HTTP_ACCESS_DENIED);
  // A message deleted since it was listed has no rows left: not found, never an empty message.
  EXPECT_EQ(Load("{BAD00000-0000-4000-8000-0000000000FF}", out), E_ZYMAL_NOT_FOUND);
  CZyMalStreamHelper stream;
  ASSERT_EQ(stream.InitializeOnMemory(), S_OK);
  EXPECT_EQ(h_.LoadMessage(u"Trash", Text(F().messages.at(0).id), kCredentials, stream, false), E_INVALIDARG);
  EXPECT_EQ(h_.LoadMessage(u"INBOX", CQeVariant(), kCredentials, stream, false), E_INVALIDARG);
  EXPECT_EQ(h_.LoadMessage(u"INBOX", Text("EMB:nothing"), kCredentials, stream, false), E_INVALIDARG);
}

// The content prefix cannot be read: no part's content address can be made. The rows still list (the
// URI holds the failure), but no message is rebuilt without a part's content: the rebuild fails
// with the setting's code, as a failed fetch does, and the stream keeps only what came before.
TEST_F(MessageTest, AContentAddressThatCannotBeMadeFailsTheRebuild) {
  const UnreadableContentPrefix unreadable;
  for (const auto& m : F().messages) {
    SCOPED_TRACE(m.shape);
    for (const auto& [id, expected] : {std::pair{m.id, m.expected}, std::pair{m.embeddedId, m.embeddedExpected}}) {
      if (id.empty()) continue;
      std::string out;
      EXPECT_EQ(Load(id, out), E_NODE_NOT_FOUND) << id;
      EXPECT_LT(out.size(), expected.size()) << id;
      EXPECT_EQ(expected.compare(0, out.size(), out), 0) << id;
    }
  }
  const WCHAR* names[] = {u"URI"};
  CQeVariant rows;
  ASSERT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(F().messages.at(0).id), 1, names, rows), S_OK);
  const VARIANT& uri = zy::mal::At(zy::mal::At(rows, 0), 0);
  EXPECT_EQ(uri.vt, VT_ERROR);
  EXPECT_EQ(uri.scode, E_NODE_NOT_FOUND);
}

TEST_F(MessageTest, RecipientRows) {
  const WCHAR* names[] = {u"Email", u"RecipType", u"Display", u"Unknown"};
  CQeVariant rows;
  ASSERT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(F().messages.at(1).id), 0, 4, names, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), 3);  // To, and both Cc addresses (the second on a folded line)
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 2), 0)), u"b@example.com");
  EXPECT_EQ(zy::mal::At(zy::mal::At(rows, 2), 1).lVal, ZYMAL_RECIP_CC);
  EXPECT_EQ(zy::mal::At(zy::mal::At(rows, 0), 3).vt, VT_EMPTY);

  ASSERT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(F().messages.at(0).id), 0, 4, names, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), 2);  // both addresses of one To line
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 0), 2)), u"Kim Lee");
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 1), 0)), u"pat@example.com");

  const WCHAR* reportNames[] = {u"Email", u"Display", u"Action", u"Status"};
  ASSERT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(F().messages.at(2).id), 1, 4, reportNames, rows), S_OK);
  ASSERT_EQ(zy::mal::Count(rows), 2);  // the last block has no closing empty line
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 0), 1)), u"Nobody");
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 1), 2)), u"delayed");
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 1), 3)), u"4.4.1");

  CQeVariant untouched(static_cast<LONG>(7), VT_I4);
  {
    // The type look-up a report request makes is traced as an inner operation.
    struct Lines : zy::mal::DiagnosticSink {
      std::vector<std::pair<int32_t, std::u16string>> lines;
      bool IsEnabled(int32_t) override { return true; }
      void Write(int32_t flag, const std::u16string& line) override { lines.emplace_back(flag, line); }
      void Event(LONG, LONG, LONG, const std::vector<std::u16string>&) override {}
    } sink;
    const zy::mal::SeamRestorer restore = zy::mal::SetDiagnosticSink(&sink);
    EXPECT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(F().messages.at(0).id), 1, 4, reportNames, untouched), S_OK);
    int traced = 0;
    for (const auto& [flag, line] : sink.lines) {
      const bool named = line.find(u" CZyMalMailboxHelper::getMessageType(INBOX,") != std::u16string::npos;
      const bool enter = named && line.ends_with(u") Enter\n");
      const bool exit = named && line.ends_with(u") Exit\n");
      if (enter || exit) {
        EXPECT_EQ(flag, zy::mal::kFlagInner) << zy::ToU8(line);
      }
      traced += enter + exit;
    }
    EXPECT_EQ(traced, 2);
  }
  EXPECT_EQ(untouched.vt, VT_I4);  // not a report: no rows
}

// A deeper row without a boundary of its own inherits the enclosing one: it opens no level, so going
// back up closes none (no "--I--" before part 3).
TEST_F(MessageTest, ADeeperRowThatInheritsItsBoundaryOpensNoLevel) {
  std::string out;
  ASSERT_EQ(Load(F().inherits, out), S_OK);
  EXPECT_EQ(out, F().inheritsExpected);
}

// An embedded message's recipients are those of its own header row, wherever it stands: at "10.0" the
// row is not part "2" (which sorts after "10.0" as text), and not the containing message's.
TEST_F(MessageTest, AnEmbeddedMessagesRecipientsAreItsOwnAtAnyPosition) {
  struct Case {
    std::string id;
    std::vector<std::pair<std::u16string, LONG>> recipients;
  };
  const StoredMessage& report = F().messages.at(2);
  const Case cases[] = {
      {report.embeddedId, {{u"nobody@example.com", ZYMAL_RECIP_TO}}},
      {report.id, {{u"kim@example.com", ZYMAL_RECIP_TO}}},
      {"EMB:10.0:" + F().tenth, {{u"inner@example.com", ZYMAL_RECIP_TO}, {u"copy@example.com", ZYMAL_RECIP_CC}}},
      {F().tenth, {{u"outer@example.com", ZYMAL_RECIP_TO}}},
  };
  const WCHAR* names[] = {u"Email", u"RecipType"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CQeVariant rows;
    ASSERT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(c.id), 0, 2, names, rows), S_OK);
    std::vector<std::pair<std::u16string, LONG>> got;
    for (LONG r = 0; r < zy::mal::Count(rows); ++r)
      got.emplace_back(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, r), 0)), zy::mal::At(zy::mal::At(rows, r), 1).lVal);
    EXPECT_EQ(got, c.recipients);
  }
  // The embedded message's own rows, as the attribute rows name it.
  const WCHAR* idName[] = {u"MessageObjectId"};
  CQeVariant rows;
  ASSERT_EQ(h_.GetAttachmentsInfo(u"INBOX", Text(F().tenth), 1, idName, rows), S_OK);
  EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 10), 0)), zy::ToU16("EMB:10.0:" + F().tenth));
}

// Non-delivery reports, delivery receipts and read receipts give their report's recipients; any other
// message none, its rows left as they were.
TEST_F(MessageTest, ReceiptsAreReportsToo) {
  const WCHAR* names[] = {u"Email", u"Action"};
  for (const auto& [type, id] : F().reports) {
    SCOPED_TRACE(type);
    CQeVariant rows(static_cast<LONG>(7), VT_I4);
    ASSERT_EQ(h_.GetRecipientsInfo(u"INBOX", Text(id), 1, 2, names, rows), S_OK);
    if (type == ZYMAL_MSGTYPE_VM) {
      EXPECT_EQ(rows.vt, VT_I4);
      continue;
    }
    ASSERT_EQ(zy::mal::Count(rows), 1);
    EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 0), 0)), u"pat@example.com");
    EXPECT_EQ(zy::mal::VariantText(zy::mal::At(zy::mal::At(rows, 0), 1)), u"delivered");
  }
}

TEST(HeaderParsers, AddressForms) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    const char16_t* display;
    const char16_t* address;
  } cases[] = {
      {u"a@b", S_OK, u"", u"a@b"},
      {u"<a@b>", S_OK, u"", u"a@b"},
      {u"Name<a@b>", S_OK, u"Name", u"a@b"},
      {u" \"Last, First\" <a@b> ", S_OK, u"Last, First", u"a@b"},
      // An escaped quote does not end a quoted name: the address is the one after the name.
      {u"\"x\\\" <evil@e.f> \\\"y\" <a@b>", S_OK, u"x\" <evil@e.f> \"y", u"a@b"},
      {u"Name <a@b", E_INVALIDARG, u"", u""},
      // The address ends at its ">": what follows is no part of it.
      {u"Name <a@b> (work)", S_OK, u"Name", u"a@b"},
      {u"\"unclosed <a@b>", E_INVALIDARG, u"", u""},
      {u"", E_INVALIDARG, u"", u""},
      // A bare address's comment is none of it; with no other name it is the name.
      {u"pat@example.com (Pat)", S_OK, u"Pat", u"pat@example.com"},
      {u"pat(work)@example.com", S_OK, u"work", u"pat@example.com"},
      {u"\"a (b)\"@example.com", S_OK, u"", u"\"a (b)\"@example.com"},
      {u"pat@example.com (Pat", E_INVALIDARG, u"", u""},
  };
  for (const auto& c : cases) {
    CZyMalAddressParts p;
    EXPECT_EQ(ParseAddress(c.text, p), c.hr) << zy::ToU8(c.text);
    if (c.hr == S_OK) {
      EXPECT_EQ(p.display, c.display) << zy::ToU8(c.text);
      EXPECT_EQ(p.address, c.address) << zy::ToU8(c.text);
    }
  }
  CZyMalRecipientList list;
  ASSERT_EQ(CZyMalMessageHeaders::ParseRecipients(0, u"\"x\\\" <evil@e.f>, \\\"y\" <a@b>, c@d", list), S_OK);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].address, u"a@b");
  EXPECT_EQ(list[1].address, u"c@d");
  // Address lists as mail clients write them (RFC 5322): groups give their members and an empty one
  // nobody, a comment or a quoted name may hold a comma, a ":" is a group's only outside quotes and
  // brackets, and a ";" ends a group only (outside one it is no separator, and the text no address).
  const struct {
    const char16_t* text;
    std::vector<std::u16string> addresses;
  } lists[] = {
      {u"undisclosed-recipients:;", {}},
      {u"undisclosed-recipients: ;, pat@example.com", {u"pat@example.com"}},
      {u"pat@example.com (Pat, the second)", {u"pat@example.com"}},
      {u"Team: lee@example.com, \"Kim\" <kim@example.com>;, z@example.com",
       {u"lee@example.com", u"kim@example.com", u"z@example.com"}},
      {u"\"Q: x\" <q@example.com>", {u"q@example.com"}},
      // An obsolete route is dropped; blanks and comments inside an address are none of it; a ";"
      // outside a group separates as a "," does.
      {u"<@relay.example:r@example.com>", {u"r@example.com"}},
      {u"Relay <@a.example,@b.example:r@example.com>", {u"r@example.com"}},
      {u"pat @ example . com (Pat, work)", {u"pat@example.com"}},
      {u"\"pat smith\" @ example.com", {u"\"pat smith\"@example.com"}},
      {u"a@example.com; b@example.com", {u"a@example.com", u"b@example.com"}},
      // What cannot be read is left out, and the rest of the list is kept.
      {u"pat@example.com (Pat, lee@example.com", {u"lee@example.com"}},
      {u"\"Pat <pat@example.com>, lee@example.com", {u"lee@example.com"}},
      {u"<@relay.example:>, lee@example.com", {u"lee@example.com"}},
      {u"Pat <pat@example.com, lee@example.com", {u"lee@example.com"}},
  };
  for (const auto& c : lists) {
    CZyMalRecipientList parsed;
    ASSERT_EQ(CZyMalMessageHeaders::ParseRecipients(1, c.text, parsed), S_OK) << zy::ToU8(c.text);
    std::vector<std::u16string> addresses;
    for (const auto& r : parsed) addresses.push_back(r.address);
    EXPECT_EQ(addresses, c.addresses) << zy::ToU8(c.text);
  }
  list.clear();
  ASSERT_EQ(CZyMalMessageHeaders::RecipientsOfHeader(u"To: undisclosed-recipients:;\r\nCc: pat@example.com (Pat)\r\n", list),
            S_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, ZYMAL_RECIP_CC);
  EXPECT_EQ(list[0].address, u"pat@example.com");
  EXPECT_EQ(list[0].display, u"Pat");
  list.clear();
  ASSERT_EQ(CZyMalMessageHeaders::RecipientsOfReport(u"Final-Recipient: rfc822; pat@example.com (Pat)\r\n", list), S_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, u"pat@example.com");
  list.clear();
  EXPECT_EQ(CZyMalMessageHeaders::RecipientsOfHeader(u"From: <a@b>\r\nSubject: x\r\n", list), S_OK);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(CZyMalMessageHeaders::RecipientsOfReport(u"Final-Recipient rfc822 a@b\r\n\r\n", list), E_INVALIDARG);
  // A report's first line is whole: a "," in a quoted name does not cut it.
  list.clear();
  ASSERT_EQ(CZyMalMessageHeaders::RecipientsOfReport(u"Final-Recipient: rfc822; \"Last, First\" <a@b>\r\nAction: failed\r\n", list),
            S_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display, u"Last, First");
  EXPECT_EQ(list[0].address, u"a@b");

  const char* fields[] = {"Subject", "From"};
  std::vector<std::string> found;
  std::vector<std::u16string> values;
  EXPECT_EQ(CZyMalMessageHeaders::ParseHeaders(2, fields, "Subject : Gr\xC3\xBC\xC3\x9F" "e\r\n more\r\nX: y\r\nFrom: <a@b>\r\n", found, values),
            S_OK);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(values[0], u"Grüße\r\n more");
  EXPECT_EQ(values[1], u"<a@b>");
}

// The one reader of address lists: what each piece is read as, why an unreadable one is left out,
// and that the writer's text reads back as the same mailboxes.
TEST(AddressList, ReadsEachPieceAndWritesWhatItRead) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> read;  // a mailbox as WriteMailbox gives it, or "!" + why for a piece left out
    const char16_t* written;           // WriteAddressList of the readable ones
  } cases[] = {
      {u"pat@example.com (Smith, Pat)", {u"\"Smith, Pat\" <pat@example.com>"}, u"\"Smith, Pat\" <pat@example.com>"},
      {u"Kim Lee <kim@example.com>", {u"Kim Lee <kim@example.com>"}, u"Kim Lee <kim@example.com>"},
      {u"\"Kim\" <kim@example.com>", {u"\"Kim\" <kim@example.com>"}, u"\"Kim\" <kim@example.com>"},
      {u"J. R. Doe <jr@example.com>", {u"\"J. R. Doe\" <jr@example.com>"}, u"\"J. R. Doe\" <jr@example.com>"},
      // After a "." a blank only where one was written: an encoded word holding one stays whole.
      {u"J.R. Doe <jr@example.com>", {u"\"J.R. Doe\" <jr@example.com>"}, u"\"J.R. Doe\" <jr@example.com>"},
      {u"=?ISO-8859-1?Q?J.=FC?= <j@example.com>", {u"\"=?ISO-8859-1?Q?J.=FC?=\" <j@example.com>"},
       u"\"=?ISO-8859-1?Q?J.=FC?=\" <j@example.com>"},
      {u"a@b\u00fccher.example, xa@b\u00fccher.example", {u"a@b\u00fccher.example", u"xa@b\u00fccher.example"},
       u"a@b\u00fccher.example, xa@b\u00fccher.example"},
      {u"Team: lee@example.com, \"Kim\" <kim@example.com>;, z@example.com",
       {u"lee@example.com", u"\"Kim\" <kim@example.com>", u"z@example.com"},
       u"Team: lee@example.com, \"Kim\" <kim@example.com>;, z@example.com"},
      {u"undisclosed-recipients:;", {}, u""},
      {u"<@relay.example:pat@example.com>", {u"pat@example.com"}, u"pat@example.com"},
      {u"Postmaster", {u"Postmaster"}, u"Postmaster"},
      {u"a@[127.0.0.1]", {u"a@[127.0.0.1]"}, u"a@[127.0.0.1]"},
      {u"\"a\\\"b\" <q@example.com>", {u"\"a\\\"b\" <q@example.com>"}, u"\"a\\\"b\" <q@example.com>"},
      {u"pat@example.com (Pat, x@example.com", {u"!a comment never closed", u"x@example.com"}, u"x@example.com"},
      {u"\"Pat <pat@example.com>", {u"!a quote never closed"}, u""},
      {u"<@relay.example:>, b@example.com", {u"!a route that names no address", u"b@example.com"}, u"b@example.com"},
      {u"Alice a@example.com", {u"!words where an address belongs"}, u""},
      {u"<>", {u"!angle brackets that hold no address"}, u""},
      {u"a@[127.0.0.1", {u"!a domain literal never closed"}, u""},
      {u"a@[>], b@example.com", {u"!a domain literal that holds what none may", u"b@example.com"}, u"b@example.com"},
      {u"x> <y@x>", {u"!a display name that is no phrase"}, u""},
      {u"Pat <pat@example.com, b@example.com", {u"!an angle bracket never closed", u"b@example.com"}, u"b@example.com"},
      {u"a) <y@x>", {u"!a \")\" that closes no comment"}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zy::ToU8(c.text));
    std::vector<std::u16string> read;
    std::vector<zy::mal::ListMailbox> mailboxes;
    for (const zy::mal::ListPiece& p : zy::mal::ReadAddressList(c.text)) {
      read.push_back(p.readable ? zy::mal::WriteMailbox(p.mailbox) : u"!" + std::u16string(p.why));
      if (p.readable) mailboxes.push_back(p.mailbox);
    }
    EXPECT_EQ(read, c.read);
    const std::u16string written = zy::mal::WriteAddressList(mailboxes);
    EXPECT_EQ(written, c.written);
    std::vector<std::u16string> again;
    for (const zy::mal::ListPiece& p : zy::mal::ReadAddressList(written)) again.push_back(zy::mal::WriteMailbox(p.mailbox));
    std::vector<std::u16string> readable;
    for (const auto& r : read)
      if (r.front() != u'!') readable.push_back(r);
    EXPECT_EQ(again, readable);
  }
}

// Past 32 pieces never closed the reader cuts the rest at its commas and semicolons, and still a ";"
// ends the group it closes and a quoted name keeps its comma.
// One address as an SMTP path names it, written as read: a comment, a blank, brackets, a second
// address or a group make it no one address.
TEST(AddressList, OneAddressIsOneAddressWrittenAsRead) {
  const struct {
    const char16_t* text;
    bool one;
  } cases[] = {
      {u"pat@example.com", true},           {u"Postmaster", true},
      {u"\"pat lee\"@example.com", true},   {u"pat@example.com (Pat)", false},
      {u"pat @example.com", false},         {u"<pat@example.com>", false},
      {u"pat@example.com, lee@example.com", false}, {u"Team: pat@example.com;", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    zy::mal::ListMailbox one;
    EXPECT_EQ(zy::mal::IsOneAddress(c.text, one), c.one) << zy::ToU8(c.text);
  }
}

TEST(AddressList, TheCutPastManyUnclosedPiecesKeepsGroupsAndQuotedNames) {
  std::u16string unclosed;
  for (int i = 0; i < 40; ++i) unclosed += u"(, ";
  const std::u16string text = u"Team: a@example.com, " + unclosed +
                              u"b@example.com; \"Lee, Pat\" <pat@example.com>, \"x\\\", y\" <x@example.com>, d@example.com";
  std::vector<std::u16string> read;  // group "/" mailbox
  size_t left = 0;
  for (const zy::mal::ListPiece& p : zy::mal::ReadAddressList(text)) {
    if (p.readable) read.push_back(p.mailbox.group + u"/" + zy::mal::WriteMailbox(p.mailbox));
    else ++left;
  }
  EXPECT_EQ(read, (std::vector<std::u16string>{u"Team/a@example.com", u"Team/b@example.com",
                                               u"/\"Lee, Pat\" <pat@example.com>", u"/\"x\\\", y\" <x@example.com>",
                                               u"/d@example.com"}))
      << zy::ToU8(text);
  EXPECT_EQ(left, 40u);
}

// A stored list's piece that cannot be read is left out with a line that names it and why; the rest
// of the list is kept.
TEST(AddressList, AStoredPieceThatCannotBeReadIsLeftOutWithALine) {
  zymaltest::RecordedLines sink;
  const zy::mal::SeamRestorer restore = zy::mal::SetDiagnosticSink(&sink);
  CZyMalRecipientList list;
  ASSERT_EQ(CZyMalMessageHeaders::ParseRecipients(1, u"pat@example.com (Pat, \"Kim <kim@example.com>, l@example.com", list),
            S_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, u"l@example.com");
  // Each line: the text, then the failure's and the place's ("...: The parameter is incorrect. on line ...").
  std::vector<std::u16string> leftOut;
  for (const std::u16string& line : sink.lines)
    if (line.find(u"is left out of the list") != std::u16string::npos)
      leftOut.push_back(line.substr(0, line.rfind(u": The ")));
  const std::u16string kLine = u"An address that cannot be read (";
  EXPECT_EQ(leftOut, (std::vector<std::u16string>{
                         kLine + u"a comment never closed) is left out of the list: pat@example.com (Pat",
                         kLine + u"a quote never closed) is left out of the list: \"Kim <kim@example.com>"}));
}

// Random lists of the characters that matter to the reader, a fixed seed: it reads only inside its
// text, and what the writer writes of the readable pieces reads back as the same mailboxes.
TEST(AddressList, BoundedFuzzReadsBackWhatItWrites) {
  const char16_t alphabet[] = u"<>\"(),;:@.[]\\ \tab\u00fc\r\n";
  uint32_t state = 4242;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  auto same = [](const zy::mal::ListMailbox& a, const zy::mal::ListMailbox& b) {
    return a.Address() == b.Address() && a.display == b.display && a.group == b.group;
  };
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    const size_t size = next() % 40;
    for (size_t i = 0; i < size; ++i) text += alphabet[next() % (sizeof alphabet / sizeof alphabet[0] - 1)];
    std::vector<zy::mal::ListMailbox> mailboxes;
    for (const zy::mal::ListPiece& p : zy::mal::ReadAddressList(text))
      if (p.readable) mailboxes.push_back(p.mailbox);
    const std::u16string written = zy::mal::WriteAddressList(mailboxes);
    const std::vector<zy::mal::ListPiece> again = zy::mal::ReadAddressList(written);
    ASSERT_EQ(again.size(), mailboxes.size()) << zy::ToU8(text) << " -> " << zy::ToU8(written);
    for (size_t i = 0; i < again.size(); ++i)
      ASSERT_TRUE(again[i].readable && same(again[i].mailbox, mailboxes[i])) << zy::ToU8(text) << " -> " << zy::ToU8(written);
  }
}

// Hostile lists of 64 Ki characters through the stored-list reader and the delivery helper's check:
// each read ends (no text is read again from each of its openers to its end, nor a piece from its
// start at each ":"), deep nesting is no recursion, and what can be read still is. Each long list
// costs at most kHostileToPlain times a plain list of as many characters and at least as many pieces
// (one name and a comma, again and again: no hostile list cuts more), in processor time, the least of
// three timings of each taken in turns in the same run. Read in one pass, no hostile list costs more
// than such a list, optimised or under the sanitizers, loaded or not; comments or quotes read again
// from each opener, or colons each read from the piece's start, cost twelve to seventy times as much
// at this length (and more on a longer list, on any machine). A plain list of as many pieces costs
// what the hostile one spends on each piece (an allocation), and the least of three in turns keeps a
// first reading's fresh pages out of the ratio.
constexpr double kHostileToPlain = 4;
TEST(AddressList, HostileListsAreReadInOnePass) {
  auto times = [](const std::u16string& piece, size_t n) {
    std::u16string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  std::u16string many;
  for (int i = 0; i < 100000; ++i) many += u"u" + zy::ToU16(std::to_string(i)) + u"@example.com, ";
  constexpr size_t kLong = 1 << 16;  // characters
  const struct Case {
    const char* name;
    std::u16string text;
    size_t addresses;     // what the stored-list reader keeps
    const char16_t* last;  // the last of them
    HRESULT added;        // the helper's answer to the text as a C string
  } cases[] = {
      {"comments never closed", times(u"(,", kLong / 2) + u"a@example.com", 1, u"a@example.com", E_INVALIDARG},
      {"quotes never closed", times(u"\\\",", kLong / 3) + u"a@example.com", 1, u"a@example.com", E_INVALIDARG},
      {"brackets never closed", times(u"<,", kLong / 2) + u"a@example.com", 1, u"a@example.com", E_INVALIDARG},
      {"colons after an address", u"a@example.com" + times(u":", kLong), 0, nullptr, E_INVALIDARG},
      {"colons after a literal never closed", u"[" + times(u":", kLong), 0, nullptr, E_INVALIDARG},
      {"colons after a stray bracket", u")" + times(u":", kLong), 0, nullptr, E_INVALIDARG},
      {"deep nesting", times(u"(", kLong / 2) + times(u")", kLong / 2) + u"a@example.com", 1, u"a@example.com", S_OK},
      {"commas", times(u",", kLong), 0, nullptr, E_INVALIDARG},
      // A C string ends at its NUL: the helper is given the first address alone.
      {"a NUL in an address", std::u16string(u"a@example.com\0b@example.com", 27) + u", c@example.com", 1,
       u"c@example.com", S_OK},
      {"a lone surrogate", u"\xD800@example.com", 1, u"\xD800@example.com", E_INVALIDARG},
      {"100,000 addresses", many, 100000, u"u99999@example.com", S_OK},
  };
  // Both readers over `text`.
  const auto read = [](const std::u16string& text) {
    CZyMalRecipientList list;
    CZyMalMessageHeaders::ParseRecipients(1, text, list);
    CZyMalDeliveryHelper().AddRecipient(1, text.c_str());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZyMalRecipientList list;
    const HRESULT parsed = CZyMalMessageHeaders::ParseRecipients(1, c.text, list);
    const HRESULT added = CZyMalDeliveryHelper().AddRecipient(1, c.text.c_str());
    ASSERT_EQ(parsed, S_OK);
    ASSERT_EQ(list.size(), c.addresses);
    if (c.last != nullptr) {
      EXPECT_EQ(list.back().address, c.last);
    }
    EXPECT_EQ(added, c.added);
    if (c.text.size() < kLong || c.addresses > 1) continue;  // too short for a time of its own, or plain
    std::u16string plain = times(u"p,", c.text.size() / 2 + 1);
    plain.resize(c.text.size());
    const auto [hostile, plainCost] = zy::testsupport::LeastCosts([&] { read(c.text); }, [&] { read(plain); });
    const double ratio = hostile / plainCost;
    std::printf("%s: %.4f s against %.4f s of processor time a reading (%.2fx)\n", c.name, hostile, plainCost, ratio);
    EXPECT_LE(ratio, kHostileToPlain) << "the hostile list costs " << ratio << " times a plain one of "
                                      << c.text.size() << " characters";
  }
}

// Random flips and cuts of real header and report texts, a fixed seed: nothing may crash or read
// outside its text (the sanitizers watch), and every result is S_OK or E_INVALIDARG.
TEST(HeaderParsers, BoundedFuzz) {
  const std::u16string samples[] = {
      u"From: \"J\u00fcrgen\" <jg@example.com>\r\nTo: Kim Lee <kim@example.com>, pat@example.com\r\nCc: a@b,\r\n \"x, y\" <c@d>\r\n",
      u"Reporting-MTA: dns; localhost\r\n\r\nFinal-Recipient: rfc822; Nobody <n@x>\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"};
  const char16_t alphabet[] = u"<>\",;:\r\n \t@aZ\u00e9";
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::u16string text = samples[round % 2];
    const int edits = 1 + static_cast<int>(next() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet / sizeof alphabet[0] - 1)]; break;
        case 1: text.resize(at); break;
        default: text.erase(at, 1 + next() % 4); break;
      }
    }
    CZyMalRecipientList list;
    HRESULT a = CZyMalMessageHeaders::RecipientsOfHeader(text, list);
    HRESULT b = CZyMalMessageHeaders::RecipientsOfReport(text, list);
    CZyMalAddressParts p;
    HRESULT c = ParseAddress(text, p);
    for (HRESULT hr : {a, b, c}) ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << round;
    const std::string bytes = zy::ToU8(text);
    const char* fields[] = {"To", "Cc", "Subject"};
    std::vector<std::string> names;
    std::vector<std::u16string> values;
    HRESULT d = CZyMalMessageHeaders::ParseHeaders(3, fields, bytes, names, values);
    ASSERT_TRUE(d == S_OK || d == E_INVALIDARG);
    ASSERT_LE(names.size(), 3u);
  }
}

}  // namespace
