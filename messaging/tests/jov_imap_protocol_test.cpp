// The IMAP back end speaks IMAP4rev1 only: a server whose capabilities do not say so (here Dovecot's
// session with its capability list made unreadable) gets no stream, and so no request reaches the
// toolkit's older protocol, in which an EXPUNGE in a NOOP freed what a header fetch still read.
// Through the scripted peer (testbed/imap_fault_peer.py), replaying the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovcodes.h"
#include "messaging/zyjovlog.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"
#include "testbed/imap_peer.h"
#include "testbed/imap_session.h"

namespace {

// Dovecot's answers to a header fetch, minimised; `capability` is what CAPABILITY answers, the
// greeting carrying none.
zy::testbed::ImapSession Session(const std::string& capability) {
  zy::testbed::ImapSession s;
  s.greeting = "* OK Dovecot (Debian) ready.\r\n";
  s.records = {
      {"STARTTLS", "TAG BAD TLS support isn't enabled.\r\n"},
      {"CAPABILITY", capability + "TAG OK Capability completed.\r\n"},
      {"LOGIN", "TAG OK Logged in\r\n"},
      {"AUTHENTICATE", "TAG NO no such mechanism\r\n"},
      {"SELECT INBOX",
       "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* 4 EXISTS\r\n* 0 RECENT\r\n"
       "* OK [UIDVALIDITY 1797467875] UIDs valid\r\n* OK [UIDNEXT 5] Predicted next UID\r\n"
       "TAG OK [READ-WRITE] Select completed.\r\n"},
      {"UID SEARCH", "* SEARCH 1 2 4\r\nTAG OK Search completed.\r\n"},
      {"NOOP", "* 2 EXPUNGE\r\nTAG OK NOOP completed.\r\n"},
      {"UID FETCH",
       "* 4 FETCH (UID 4 INTERNALDATE \"17-Dec-2026 00:37:54 +0000\" RFC822.SIZE 164 FLAGS (\\Recent))\r\n"
       "TAG OK Fetch completed.\r\n"},
      {"FETCH",
       "* 4 FETCH (BODY[0] {45}\r\nFrom: g@example.com\r\nSubject: html\r\nX: 5\r\n\r\n)\r\n"
       "TAG OK Fetch completed.\r\n"},
      {"LOGOUT", "* BYE Logging out\r\nTAG OK Logout completed.\r\n"},
  };
  return s;
}

TEST(ImapProtocol, AServerThatDoesNotAnnounceImap4rev1GetsNoStream) {
  zy::dbtest::Server();
  zy::dbtest::AddLogin(u"jovprotocol", u"Pw-1618x");
  ASSERT_EQ(SetDbCredentials(u"jovprotocol", u"Pw-1618x"), S_OK);
  ASSERT_EQ(CSettara(nullptr).SetValue(u"System.Conversations.ImapAccessTimeout", 4000), S_OK);
  const auto folder = zy::dbtest::Server().root() / "imap-protocol-peer";
  zy::testbed::ImapFaultPeer peer(folder);
  zy::testbed::SetImapPort(zy::dbtest::Server().root(), peer.port());
  jovtest::RecordingSink lines;
  const struct {
    const char* what;
    std::string capability;
    HRESULT listed;
  } cases[] = {
      {"unreadable", "* CAPABILITY (IMAP4rev1 AUTH=PLAIN)\r\n", E_JOV_IMAP_CONNECT_FAILED},
      {"IMAP4 only", "* CAPABILITY IMAP4\r\n", E_JOV_IMAP_CONNECT_FAILED},
      {"IMAP4rev1", "* CAPABILITY IMAP4rev1\r\n", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = folder / (std::string("session-") + std::to_string(&c - cases));
    zy::testbed::WriteImapSession(Session(c.capability), file);
    peer.SetFault("replay " + file.string());
    const size_t refused = lines.Count(u"the server does not announce IMAP4rev1");
    TZyJovCountedPtr<CZyJovMailbox> mailbox;
    ASSERT_EQ(ZyJovCreateImapMailbox(nullptr, u"{P1}", true, true, u"127.0.0.1", nullptr, u"unused", u"pw", false,
                                     mailbox),
              S_OK);
    CZyJovFolder* inbox = nullptr;
    ASSERT_EQ(mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
    CZyJovMessageSet set;
    EXPECT_EQ(inbox->GetMessages(CZyJovSearchTerm(CZyJovFolder::SRCH_ALL), set), c.listed);
    for (CZyJovServerMessage* m : set.AsVector()) {
      auto* message = dynamic_cast<CZyJovImapServerMessage*>(m);
      ASSERT_NE(message, nullptr);
      const HRESULT hr = message->FetchAllHeaders();
      EXPECT_TRUE(hr == S_OK || hr == E_JOV_IMAP_FETCH_FAILED || hr == E_FAIL) << std::hex << hr;
    }
    EXPECT_EQ(lines.Count(u"the server does not announce IMAP4rev1") > refused, c.listed != S_OK);
  }
}

}  // namespace
