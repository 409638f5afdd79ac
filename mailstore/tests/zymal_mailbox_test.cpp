// The mailbox helper against the testbed's message store: login and its failures, listing and counts
// of every query kind against the test's own SQL over the views, message, mailbox and store
// attributes, delete and expunge, the parameters each procedure received, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mailstore/tests/store_fixture.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/db/zymal_disk.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "platform/os/disk_space.h"
#include "testbed/message_store.h"
#include "testbed/store_messages.h"
#include "testsupport/scoped.h"

namespace {

using namespace zymaltest;

// These are char16_t pointers so they can serve as default arguments of LoginTo; the SQL helpers
// name the same store with a narrow string.
constexpr const char16_t* kStore1 = u"OrvaneMbxDb1";
constexpr const char16_t* kLocal = u"localhost";

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An id is read from bstrVal only when the variant really is a BSTR. Any other type yields "?",
// which matches no GUID, so a wrong column type shows as a failed comparison instead of a read of
// the wrong union member.
std::string IdOf(const VARIANT& v) {
  if (v.vt == VT_BSTR) return zy::ToU8(v.bstrVal);
  return "?";
}

class MailboxTest : public ::testing::Test {
 protected:
  // The server is first used here, before any test of the suite runs. All tests work on the same
  // databases, so a test that alters rows, views or procedures has to put them back or keep to a
  // mailbox the others do not depend on.
  static void SetUpTestSuite() { Server(); }
  // A mailbox of store 1 that only the reading tests use, and its INBOX folder.
  static std::string ReadMailbox() { return Mailboxes("OrvaneMbxDb1").at(0); }
  // Looks the folder up by SQL rather than through the helper, so the expected rows of a test do
  // not depend on the code under test.
  static std::string FolderOf(const std::string& store, const std::string& mailbox) {
    return One(store, "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = '" + mailbox + "'");
  }
  // The argument order differs from Login: store comes before credentials and server here, because
  // tests vary the store most. The mailbox id goes in as a text variant; tests that need the byte
  // form call Login directly.
  HRESULT LoginTo(CZyMalMailboxHelper& h, const std::string& mailbox, const char16_t* store = kStore1,
                  const char16_t* credentials = kCredentials, const char16_t* server = kLocal) {
    return h.Login(credentials, Text(mailbox), server, store);
  }
};

// First one helper goes through its states (no login, login, logout), then a table of logins that
// must fail, each with the exact code a caller would branch on.
TEST_F(MailboxTest, LoginAndItsFailures) {
  CZyMalMailboxHelper h;
  LONG count = 0;
  const LONG all[] = {ZYMAL_QUERY_ALL};
  CQeVariant none;
  EXPECT_EQ(h.GetMessageCountInfo(u"INBOX", 1, all, none, &count), E_ZYMAL_NOT_LOGGED_IN);
  // Logging out with nothing held is reported by a W_ code of its own, not by S_OK. Later tests
  // use that answer to find out whether a helper still holds a login.
  EXPECT_EQ(h.Logout(), W_ZYMAL_NOT_LOGGED_IN);
  ASSERT_EQ(LoginTo(h, ReadMailbox()), S_OK);
  // The folder name is given in lower case here and is accepted, so its match ignores case.
  EXPECT_EQ(h.GetMessageCountInfo(u"inbox", 1, all, none, &count), S_OK);
  EXPECT_GT(count, 0);
  EXPECT_EQ(h.Logout(), S_OK);
  EXPECT_EQ(h.GetMessageCountInfo(u"INBOX", 1, all, none, &count), E_ZYMAL_NOT_LOGGED_IN);

  // The strings are owned by the case, so the c_str() pointers handed to Login stay valid for the
  // whole call.
  struct Case {
    const char* name;
    std::string mailbox;
    std::u16string store;
    std::u16string credentials;
    HRESULT hr;
  };
  // The over-long credential text is 28 characters of account and password pairs plus 500 of
  // filler, 528 in all. The store names of 21, 256 and 257 characters must end as a failed
  // connection, not as a bad argument or a shortened name that happens to match.
  const std::vector<Case> cases = {
      {"unknown mailbox", "{0FF1CE00-0000-4000-8000-0000000000FF}", kStore1, kCredentials, E_ZYMAL_MBX_NOT_FOUND},
      {"two rows", zy::testbed::kTwoRowMailboxId, kStore1, kCredentials, E_ZYMAL_AMBIG_MBX},
      {"unmounted mailbox", zy::testbed::kUnmountedMailboxId, kStore1, kCredentials, E_ZYMAL_MBX_UNMOUNTED},
      {"unmounted store", zy::testbed::kUnmountedStoreMailboxId, u"OrvaneMbxDb3", kCredentials, E_ZYMAL_MBX_UNMOUNTED},
      {"missing store database", ReadMailbox(), u"OrvaneMbxDb9", kCredentials, E_ZYMAL_DB_CONNECT_FAILED},
      {"wrong password", ReadMailbox(), kStore1, u"acct:mailuser;pw:wrong", E_ZYMAL_DB_CONNECT_FAILED},
      {"no password key", ReadMailbox(), kStore1, u"acct:mailuser", E_ZYMAL_INVALID_CREDENTIALS},
      {"credential text over 512", ReadMailbox(), kStore1, u"acct:mailuser;pw:Pa55-w0rd!;" + std::u16string(500, u'x'),
       E_ZYMAL_INVALID_CREDENTIALS},
      {"id that is no GUID", "not-a-guid", kStore1, kCredentials, E_INVALIDARG},
      {"store name of 21", ReadMailbox(), std::u16string(21, u's'), kCredentials, E_ZYMAL_DB_CONNECT_FAILED},
      {"store name of 256", ReadMailbox(), std::u16string(256, u's'), kCredentials, E_ZYMAL_DB_CONNECT_FAILED},
      {"store name of 257", ReadMailbox(), std::u16string(257, u's'), kCredentials, E_ZYMAL_DB_CONNECT_FAILED},
  };
  // A new helper for each case, so that no login held from an earlier row can answer for a later
  // one.
  for (const auto& c : cases) {
    CZyMalMailboxHelper one;
    EXPECT_EQ(one.Login(c.credentials.c_str(), Text(c.mailbox), kLocal, c.store.c_str()), c.hr) << c.name;
    // A failed login must leave nothing behind: the helper answers Logout just as one that never
    // logged in.
    EXPECT_EQ(one.Logout(), W_ZYMAL_NOT_LOGGED_IN) << c.name;
  }
  // The same lengths as for the store name, now for the server name: 256 and 257 lie on both sides
  // of a 256-character boundary, and both must come back as a failed connection.
  for (size_t n : {21u, 256u, 257u}) {
    CZyMalMailboxHelper one;
    const std::u16string server(n, u'h');
    EXPECT_EQ(one.Login(kCredentials, Text(ReadMailbox()), server.c_str(), kStore1), E_ZYMAL_DB_CONNECT_FAILED) << n;
  }
  // Ids as byte arrays: exactly 16 bytes; NULL arguments.
  CZyMalMailboxHelper bad;
  CQeVariant shortId;
  // One byte short of a GUID's 16, so a length check that is off by one would let it through.
  const uint8_t fifteen[15] = {};
  zy::mal::MakeBytes(fifteen, 15, shortId);
  EXPECT_EQ(bad.Login(kCredentials, shortId, kLocal, kStore1), E_INVALIDARG);
  EXPECT_EQ(bad.Login(nullptr, Text(ReadMailbox()), kLocal, kStore1), E_INVALIDARG);
  // A variant that was never given a value counts as a missing mailbox id and is refused like a
  // null pointer.
  EXPECT_EQ(bad.Login(kCredentials, CQeVariant(), kLocal, kStore1), E_INVALIDARG);
  EXPECT_EQ(bad.Login(kCredentials, Text(ReadMailbox()), nullptr, kStore1), E_INVALIDARG);
}

// One credential limit for the whole layer: what Login accepts, a content request accepts too, so a
// login never stands for a password every part fetch would then refuse.
TEST_F(MailboxTest, LoginRefusesWhatAContentRequestRefuses) {
  // Account and password are lengths in characters; the text is built from them below.
  struct Case {
    const char* name;
    size_t account, password;
    bool accepted;
  };
  const Case cases[] = {
      {"password of 255", 8, 255, true},
      {"password of 256", 8, 256, false},
      {"account of 255", 255, 10, true},
      {"account of 256", 256, 10, false},
  };
  for (const auto& c : cases) {
    // The longest text here is 5 + 256 + 4 + 10 = 275 characters, well below the 512 of the test
    // above. So the length of the single field decides the refusal, not the length of the whole
    // text.
    const std::u16string text = u"acct:" + std::u16string(c.account, u'a') + u";pw:" + std::u16string(c.password, u'p');
    CZyMalMailboxHelper h;
    const HRESULT login = h.Login(text.c_str(), Text(ReadMailbox()), kLocal, kStore1);
    // Accepted credentials reach the store and fail there as a wrong login does.
    EXPECT_EQ(login, c.accepted ? E_ZYMAL_DB_CONNECT_FAILED : E_ZYMAL_INVALID_CREDENTIALS) << c.name;
    CZyMalStreamHelper stream;
    // The same text goes to the stream helper. S_OK is expected for made-up credentials because
    // this step judges their form, whereas Login also tries them against the store.
    const HRESULT request = stream.InitializeOnHttpDeferredFetch(text.c_str(), u"http://127.0.0.1:9/part");
    EXPECT_EQ(request, c.accepted ? S_OK : E_ZYMAL_INVALID_CREDENTIALS) << c.name;
  }
}

// One helper logged in to one mailbox and then to another lists the other's INBOX, not the first's.
TEST_F(MailboxTest, ASecondLoginListsTheSecondMailbox) {
  const auto mailboxes = Mailboxes("OrvaneMbxDb1");
  // The loop uses indexes 0 and 2, so three mailboxes are the least that will do.
  ASSERT_GE(mailboxes.size(), 3u);
  CZyMalMailboxHelper h;
  // There is no Logout between the two rounds: the second Login has to replace the held mailbox
  // and whatever the helper keeps about its INBOX.
  for (const std::string& mailbox : {mailboxes.at(0), mailboxes.at(2)}) {
    SCOPED_TRACE(mailbox);
    ASSERT_EQ(LoginTo(h, mailbox), S_OK);
    const WCHAR* columns[] = {u"MessageObjectId"};
    CQeVariant none, rows;
    // The 1000 is the row limit and the 1 the number of columns. The comparison below needs the
    // INBOX to hold no more than 1000 messages, since a cut list would differ from the SQL.
    ASSERT_EQ(h.GetMessageInfo(u"INBOX", ZYMAL_QUERY_ALL, none, ZYMAL_SORT_ARRIVAL_ASC, none, 1000, 1, columns, rows), S_OK);
    // Brings both sides to one spelling: lower case and without braces, so "{0FF1-AB}" and
    // "0ff1-ab" compare equal. Only the identity of the message matters in this test.
    auto bare = [](std::string id) {
      id = Lower(id);
      id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '{' || c == '}'; }), id.end());
      return id;
    };
    std::set<std::string> listed;
    // The result is an array of rows and each row an array of columns, hence the nested At: the
    // inner one picks row r, the outer one its single column.
    for (LONG r = 0; r < zy::mal::Count(rows); ++r) listed.insert(bare(IdOf(zy::mal::At(zy::mal::At(rows, r), 0))));
    std::set<std::string> expected;
    for (const auto& row : Rows("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" +
                                                    FolderOf("OrvaneMbxDb1", mailbox) + "' AND Deleted = 0"))
      expected.insert(bare(row.at(0)));
    // With an empty INBOX two empty sets would compare equal and the test would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(listed, expected);
  }
}

// A held login is kept only for the same account (any case), the exact password, the same mailbox,
// server and store: the mailbox is unmounted behind the helper's back, so a new login shows.
TEST_F(MailboxTest, AHeldLoginIsKeptOnlyForTheSameLogin) {
  // Not the mailbox of the reading tests, because this one is unmounted for part of the test.
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(1);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  // The row changes by SQL, so the helper is not told. From here a real login would end in
  // E_ZYMAL_MBX_UNMOUNTED, and S_OK in the next lines can come only from the held login.
  Exec("OrvaneMbxDb1", "UPDATE tbl_Mailbox SET Mounted = 0 WHERE MailboxObjectId = '" + mailbox + "'");
  EXPECT_EQ(LoginTo(h, mailbox), S_OK);
  EXPECT_EQ(LoginTo(h, mailbox, kStore1, u"acct:MAILUSER;pw:Pa55-w0rd!"), S_OK);
  EXPECT_EQ(h.Login(kCredentials, Bytes(mailbox), kLocal, kStore1), S_OK);  // the same id as bytes
  // Mailbox id, server and store all differ in letter case from the first login and still count as
  // the same login.
  EXPECT_EQ(h.Login(kCredentials, Text(Lower(mailbox)), u"LOCALHOST", u"orvanembxdb1"), S_OK);
  // Calls see the unmounted mailbox while the helper stays logged in.
  LONG count = 0;
  const LONG all[] = {ZYMAL_QUERY_ALL};
  CQeVariant none;
  EXPECT_EQ(h.GetMessageCountInfo(u"INBOX", 1, all, none, &count), E_ZYMAL_MBX_UNMOUNTED);
  // A password that differs in case is another login: it is tried, and fails.
  EXPECT_EQ(LoginTo(h, mailbox, kStore1, u"acct:mailuser;pw:pa55-w0rd!"), E_ZYMAL_DB_CONNECT_FAILED);
  // The failed attempt has also dropped the login held before it, so a helper does not fall back
  // to the old one.
  EXPECT_EQ(h.Logout(), W_ZYMAL_NOT_LOGGED_IN);
  // Mounted again before the next login, which is a real one and would otherwise fail.
  Exec("OrvaneMbxDb1", "UPDATE tbl_Mailbox SET Mounted = 1 WHERE MailboxObjectId = '" + mailbox + "'");
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  // The mailbox id belongs to store 1. Had the store been left out of the comparison, the held
  // login would have answered S_OK instead of not found.
  EXPECT_EQ(LoginTo(h, mailbox, u"OrvaneMbxDb2"), E_ZYMAL_MBX_NOT_FOUND);  // another store: a new login
  // A copy holds its own login.
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  // The original logs out first and the copy must still count messages, so the two cannot share
  // one login state. The assignment below is tested the same way, with the source logged out
  // before the target.
  CZyMalMailboxHelper copy(h);
  EXPECT_EQ(h.Logout(), S_OK);
  EXPECT_EQ(copy.GetMessageCountInfo(u"INBOX", 1, all, none, &count), S_OK);
  // Assignment is a separate path from the copy constructor. W_ZYMAL_NOT_LOGGED_IN from the last
  // Logout would mean the login was shared or not taken over.
  CZyMalMailboxHelper assigned;
  assigned = copy;
  EXPECT_EQ(copy.Logout(), S_OK);
  EXPECT_EQ(assigned.Logout(), S_OK);
}

// The test's own condition of each query kind over vw_Message, with the criteria it is given.
struct KindCase {
  // The kind without the deleted flag; the listing test adds the flag itself for its second pass.
  LONG kind;
  // An SQL condition that is appended after "AND", so a kind without a condition needs a true one:
  // kind 0 uses "1".
  std::string where;
  // The criteria in the order the query kind expects them; empty for kinds that need none.
  std::vector<CQeVariant> criteria;
};

// Builds 18 cases: 14 fixed conditions in the table and four that take criteria. The conditions
// are written out here independently of the helper, so a new or changed query kind needs its
// condition changed here too.
std::vector<KindCase> KindCases() {
  std::vector<KindCase> k = {
      {0, "1", {}},
      {1, "Seen=0", {}},
      {2, "Seen=0 AND Priority=2", {}},
      {3, "Seen=0 AND Priority=0 AND Type=2", {}},
      {4, "Seen=0 AND Priority=2 AND Type=2", {}},
      {5, "Seen=0 AND Type>=8 AND Type<=32", {}},
      {6, "Seen=0 AND Type=2", {}},
      {7, "Seen=1", {}},
      {8, "Seen=1 AND Priority=2", {}},
      {9, "Seen=1 AND Priority=0 AND Type=2", {}},
      {10, "Seen=1 AND Priority=2 AND Type=2", {}},
      {11, "Seen=1 AND Type>=8 AND Type<=32", {}},
      {12, "Seen=1 AND Type=2", {}},
      {16, "Type=2", {}},
  };
  // A trailing star in a criterion is a wildcard: "5550111*" must select what LIKE '5550111%'
  // selects.
  KindCase ani{14, "CallerAni LIKE '5550111%'", {}};
  ani.criteria.push_back(Text("5550111*"));
  // Without a star the criterion is an exact match, hence "=" and not LIKE.
  KindCase sender{15, "Sender = 'Operator'", {}};
  sender.criteria.push_back(Text("Operator"));
  // Five criteria, matched by position to priority, sensitivity, type, seen and sender. A lone
  // star stands for any value but not for a missing one, which is why the first becomes IS NOT
  // NULL.
  KindCase search{17, "Priority IS NOT NULL AND Sensitivity = 1 AND Type = 2 AND Seen = 1 AND Sender LIKE 'caller%'", {}};
  search.criteria.push_back(Text("*"));
  search.criteria.push_back(zy::mal::LongValue(1));
  search.criteria.push_back(zy::mal::LongValue(2));
  search.criteria.emplace_back(true);
  search.criteria.push_back(Text("caller*"));
  // Two text criteria at once: a prefix for the sender, and a lone star that leaves out messages
  // without a caller number.
  KindCase both{18, "Sender LIKE 'caller%' AND CallerAni IS NOT NULL", {}};
  both.criteria.push_back(Text("caller*"));
  both.criteria.push_back(Text("*"));
  k.push_back(std::move(ani));
  k.push_back(std::move(sender));
  k.push_back(std::move(search));
  k.push_back(std::move(both));
  return k;
}

// Lists every case twice, without and with the deleted flag, and notes what was expected. All 36
// kinds then go into one count call, so listing and counting are held to the same SQL.
TEST_F(MailboxTest, EveryQueryKindListsAndCountsWhatTheViewsHold) {
  const std::string mailbox = ReadMailbox();
  const std::string folder = FolderOf("OrvaneMbxDb1", mailbox);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  const auto cases = KindCases();
  // Three parallel vectors: index i is the same kind in all of them, and later the same slot in
  // counts.
  std::vector<LONG> kinds;
  std::vector<CQeVariant> perKind;
  std::vector<std::string> expectedCounts;
  for (bool deleted : {false, true}) {
    for (const auto& c : cases) {
      // The flag is joined on the unsigned value and cast back, so the bit operation does not
      // depend on the sign of LONG.
      const LONG kind = deleted ? static_cast<LONG>(static_cast<uint32_t>(c.kind) | ZYMAL_QUERY_FLAGS_DELETED) : c.kind;
      // The flag exchanges the set and does not widen it: without it only messages with Deleted =
      // 0 are expected, with it only those with Deleted = 1.
      const std::string where = "FolderObjectId = '" + folder + "' AND Deleted = " + (deleted ? "1" : "0") + " AND " + c.where;
      std::vector<std::string> expected;
      // Sorted like the ascending arrival sort asked of the helper, because the vectors are
      // compared element by element and so check the order as well.
      for (const auto& row : Rows("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE " + where + " ORDER BY ArrivalTime ASC"))
        expected.push_back(row[0]);
      CQeVariant criteria = Array(c.criteria);
      const WCHAR* columns[] = {u"MessageObjectId", u"Subject", u"Seen", u"Deleted"};
      CQeVariant rows;
      // The largest LONG as row limit keeps paging out of this test; the 4 is the number of column
      // names.
      ASSERT_EQ(h.GetMessageInfo(u"INBOX", kind, criteria, ZYMAL_SORT_ARRIVAL_ASC, CQeVariant(), 0x7FFFFFFF, 4, columns, rows), S_OK)
          << c.kind;
      std::vector<std::string> got;
      for (LONG r = 0; r < zy::mal::Count(rows); ++r) {
        const VARIANT& row = zy::mal::At(rows, r);
        got.push_back(IdOf(zy::mal::At(row, 0)));
        // The flags must arrive as real booleans, not as the integers the SQL conditions compare
        // with.
        EXPECT_EQ(zy::mal::At(row, 2).vt, VT_BOOL);
        EXPECT_EQ(zy::mal::At(row, 3).boolVal, deleted ? VARIANT_TRUE : VARIANT_FALSE);
      }
      EXPECT_EQ(got, expected) << "kind " << c.kind << (deleted ? " deleted" : "");
      kinds.push_back(kind);
      // For counting, the criteria are nested: one array per kind, an empty one where the kind
      // takes none, so that the positions stay in step with kinds.
      perKind.push_back(Array(c.criteria));
      expectedCounts.push_back(std::to_string(expected.size()));
    }
  }
  // No count can be -1, so a slot the helper leaves unwritten shows up in the comparison.
  std::vector<LONG> counts(kinds.size(), -1);
  CQeVariant criteria = Array(perKind);
  ASSERT_EQ(h.GetMessageCountInfo(u"INBOX", static_cast<LONG>(kinds.size()), kinds.data(), criteria, counts.data()), S_OK);
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(std::to_string(counts[i]), expectedCounts[i]) << "kind " << kinds[i];
  // The notifier kind passes the check and has no query: its count is the failure.
  const LONG notifier[] = {ZYMAL_QUERY_NOTIFIER};
  LONG one = 0;
  CQeVariant none;
  ASSERT_EQ(h.GetMessageCountInfo(u"INBOX", 1, notifier, none, &one), S_OK);
  EXPECT_EQ(one, E_INVALIDARG);
  // An unsupported folder fails the call as a whole, unlike the kind without a query, whose
  // failure is put in its own slot while the call returns S_OK.
  EXPECT_EQ(h.GetMessageCountInfo(u"Sent", 1, notifier, none, &one), E_INVALIDARG);
}

// Kinds 3 and 4 with the deleted flag count the deleted messages (a query), not the folder's counters
// of the present ones: a mailbox of its own with deleted new voice messages, normal and urgent.
TEST_F(MailboxTest, DeletedNewVoiceKindsCountTheDeletedMessages) {
  // A mailbox in store 2, so the messages added here do not change the counts the reading tests
  // compare in store 1.
  const std::string mailbox = Mailboxes("OrvaneMbxDb2").at(2);
  const std::string folder = FolderOf("OrvaneMbxDb2", mailbox);
  std::vector<zy::testbed::StoreMessage> deleted;
  for (int i = 0; i < 5; ++i) {
    // The index is the last digit of the GUID, so the loop must stay below ten for the id to keep
    // its length.
    zy::testbed::StoreMessage m{"{5A0E0013-0000-4000-8000-00000000000" + std::to_string(i) + "}", ZYMAL_MSGTYPE_VM, false,
                                "deleted voice", {}};
    // Indexes 0 and 1 become normal messages, 2 to 4 urgent ones. Unequal numbers, two and three,
    // make a mix-up of the two kinds visible.
    m.row.priority = i < 2 ? 0 : 2;
    deleted.push_back(std::move(m));
  }
  zy::testbed::PutMessages(Server().root(), "OrvaneMbxDb2", folder, deleted);
  // The messages are stored first and marked deleted afterwards, picked by a subject that only
  // this test uses.
  Exec("OrvaneMbxDb2", "UPDATE tbl_Message SET Deleted = 1 WHERE Subject = 'deleted voice'");
  // Counts unseen voice messages of one priority, present or deleted, straight from the view.
  auto count = [&](int deletedFlag, int priority) {
    return One("OrvaneMbxDb2", "SELECT COUNT(1) FROM vw_Message WHERE FolderObjectId = '" + folder + "' AND Seen = 0 AND Type = 2 AND Priority = " +
                                   std::to_string(priority) + " AND Deleted = " + std::to_string(deletedFlag));
  };
  const std::vector<std::string> expected = {count(0, 0), count(0, 2), count(1, 0), count(1, 2)};
  // If the present and deleted numbers were equal, a helper that ignored the flag would pass
  // unnoticed. These checks make sure the test can tell them apart.
  ASSERT_NE(expected[0], expected[2]);
  ASSERT_NE(expected[1], expected[3]);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox, u"OrvaneMbxDb2"), S_OK);
  // The order matches expected: present normal, present urgent, deleted normal, deleted urgent.
  const LONG kinds[] = {ZYMAL_QUERY_NEW_NORMAL_VOICE, ZYMAL_QUERY_NEW_URGENT_VOICE,
                        static_cast<LONG>(ZYMAL_QUERY_FLAGS_DELETED | ZYMAL_QUERY_NEW_NORMAL_VOICE),
                        static_cast<LONG>(ZYMAL_QUERY_FLAGS_DELETED | ZYMAL_QUERY_NEW_URGENT_VOICE)};
  LONG counts[4] = {-1, -1, -1, -1};
  CQeVariant none;
  ASSERT_EQ(h.GetMessageCountInfo(u"INBOX", 4, kinds, none, counts), S_OK);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(std::to_string(counts[i]), expected[i]) << "kind " << std::hex << kinds[i];
}

// The folder's counters that answer kinds 3 and 4 cannot be read, or one holds no number: that
// kind's count is a failure code, never "no new messages"; the other kinds still count.
TEST_F(MailboxTest, ACounterThatCannotBeReadIsAFailureNotZero) {
  const std::string mailbox = ReadMailbox();
  const std::string folder = FolderOf("OrvaneMbxDb1", mailbox);
  // The expected numbers and the text of the view are read while the view is still whole; with the
  // fault in place they could not be had from it.
  const std::string present = One("OrvaneMbxDb1", "SELECT COUNT(1) FROM vw_Message WHERE FolderObjectId = '" + folder +
                                                      "' AND Deleted = 0");
  const std::string urgent = One("OrvaneMbxDb1", "SELECT UnseenUrgVoiceCnt FROM vw_Folder WHERE FolderObjectId = '" + folder + "'");
  // sqlite_master keeps the statement that created the view. It is the base for the altered view
  // and also the statement that brings the original back.
  const std::string view = One("OrvaneMbxDb1", "SELECT sql FROM sqlite_master WHERE name = 'vw_Folder'");
  const size_t column = view.find(", UnseenVoiceCnt");
  ASSERT_NE(column, std::string::npos) << view;
  // The 16 is the length of ", UnseenVoiceCnt": two characters plus a name of 14. The column stays
  // in the view but under another name, so a query for the old name fails. The copy keeps view
  // itself unchanged for the undo.
  const std::string renamed = std::string(view).replace(column, 16, ", UnseenVoiceCnt AS UnseenVoiceCntGone");
  struct Case {
    const char* name;
    std::string apply, undo;
    bool urgentRead;  // whether the urgent counter is still read
  };
  // The first fault breaks the read of the whole row, so both counters fail. The second empties
  // one counter, and the urgent one must still be answered. The undo text takes its number from
  // the table before the fault is applied.
  const Case cases[] = {
      {"the counters' view lacks a column", "DROP VIEW vw_Folder; " + renamed, "DROP VIEW vw_Folder; " + view, false},
      {"a counter holds NULL", "UPDATE tbl_Folder SET UnseenVoiceCnt = NULL WHERE FolderObjectId = '" + folder + "'",
       "UPDATE tbl_Folder SET UnseenVoiceCnt = " + One("OrvaneMbxDb1", "SELECT UnseenVoiceCnt FROM tbl_Folder WHERE FolderObjectId = '" + folder + "'") +
           " WHERE FolderObjectId = '" + folder + "'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CZyMalMailboxHelper h;
    // The login comes before the fault, so the fault meets only the count call.
    ASSERT_EQ(LoginTo(h, mailbox), S_OK);
    const LONG kinds[] = {ZYMAL_QUERY_NEW_NORMAL_VOICE, ZYMAL_QUERY_NEW_URGENT_VOICE, ZYMAL_QUERY_ALL};
    // Starts at zero on purpose: a kind that is silently skipped would leave 0, and the check for
    // a negative value would catch it.
    LONG counts[3] = {};
    CQeVariant none;
    HRESULT hr;
    {
      // The fault lasts only for this block. It is undone at the closing brace, before any of the
      // checks, so a failed check cannot leave the store altered for later tests.
      zy::testsupport::Scoped fault([&] { Exec("OrvaneMbxDb1", c.apply); }, [&] { Exec("OrvaneMbxDb1", c.undo); });
      hr = h.GetMessageCountInfo(u"INBOX", 3, kinds, none, counts);
    }
    EXPECT_EQ(hr, S_OK);
    // A failed HRESULT is negative as a LONG, which is how a caller tells it from a count.
    EXPECT_LT(counts[0], 0);
    if (c.urgentRead) {
      EXPECT_EQ(std::to_string(counts[1]), urgent);
    }
    else EXPECT_LT(counts[1], 0);
    // Kind ALL does not depend on the two counters and has to be right under both faults.
    EXPECT_EQ(std::to_string(counts[2]), present);
  }
}

TEST_F(MailboxTest, PagesStartAfterTheStartMessageAndRefuseBadArguments) {
  const std::string mailbox = ReadMailbox();
  const std::string folder = FolderOf("OrvaneMbxDb1", mailbox);
  // Newest first, so all[0] is the newest message and all.back() the oldest.
  const auto all = Rows("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" + folder +
                                            "' AND Deleted = 0 ORDER BY ArrivalTime DESC");
  ASSERT_GE(all.size(), 4u);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  const WCHAR* columns[] = {u"MessageObjectId"};
  CQeVariant none, rows;
  // The newest first, two at a time; a start id given as bytes begins after it (its Uid plus one).
  ASSERT_EQ(h.GetMessageInfo(u"INBOX", 0, none, ZYMAL_SORT_ARRIVAL_DESC, none, 2, 1, columns, rows), S_OK);
  // Two rows although at least four messages exist: the row limit is what cuts the list.
  ASSERT_EQ(zy::mal::Count(rows), 2);
  EXPECT_EQ(IdOf(zy::mal::At(zy::mal::At(rows, 0), 0)), all[0][0]);
  const std::string oldest = all.back()[0];
  ASSERT_EQ(h.GetMessageInfo(u"INBOX", 0, none, ZYMAL_SORT_ARRIVAL_ASC, Bytes(oldest), 100, 1, columns, rows), S_OK);
  // Starting after the oldest in ascending order leaves out exactly that message: of 12, 11
  // remain. This relies on the oldest message also having the lowest Uid, and on the INBOX fitting
  // in the limit of 100.
  EXPECT_EQ(zy::mal::Count(rows), static_cast<LONG>(all.size()) - 1);
  // A start id as text binds 0: every message.
  ASSERT_EQ(h.GetMessageInfo(u"INBOX", 0, none, ZYMAL_SORT_ARRIVAL_ASC, Text(oldest), 100, 1, columns, rows), S_OK);
  EXPECT_EQ(zy::mal::Count(rows), static_cast<LONG>(all.size()));
  // Column names are checked before they are used, so one with a semicolon is refused as an
  // argument.
  const WCHAR* bad[] = {u"Subject;DROP"};
  EXPECT_EQ(h.GetMessageInfo(u"INBOX", 0, none, 0, none, 10, 1, bad, rows), E_INVALIDARG);
  // The next calls each change one argument from a valid call: a sort order of 2, an unsupported
  // folder, a row limit of 0 and the notifier kind. Here that kind fails the call, because a
  // listing has no slot to put the failure in.
  EXPECT_EQ(h.GetMessageInfo(u"INBOX", 0, none, 2, none, 10, 1, columns, rows), E_INVALIDARG);
  EXPECT_EQ(h.GetMessageInfo(u"Drafts", 0, none, 0, none, 10, 1, columns, rows), E_INVALIDARG);
  EXPECT_EQ(h.GetMessageInfo(u"INBOX", 0, none, 0, none, 0, 1, columns, rows), E_INVALIDARG);
  EXPECT_EQ(h.GetMessageInfo(u"INBOX", ZYMAL_QUERY_NOTIFIER, none, 0, none, 10, 1, columns, rows), E_INVALIDARG);
  const WCHAR* unknownColumn[] = {u"NoSuchColumn"};
  // This name is well formed, so it passes the name check and fails because the view has no such
  // column. The test asks only for a failure, not for a certain code.
  EXPECT_TRUE(FAILED(h.GetMessageInfo(u"INBOX", 0, none, 0, none, 10, 1, unknownColumn, rows)));
}

TEST_F(MailboxTest, MessageAttributesReadAndWrittenAsTheViewsHoldThem) {
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(2);
  const std::string folder = FolderOf("OrvaneMbxDb1", mailbox);
  // The column positions matter below: 0 is the id, 1 the subject and 2 the priority of the
  // message with the lowest Uid.
  const auto messages = Rows("OrvaneMbxDb1", "SELECT MessageObjectId, Subject, Priority, Seen, Type FROM vw_Message WHERE "
                                             "FolderObjectId = '" + folder + "' ORDER BY Uid");
  ASSERT_GE(messages.size(), 5u);
  const std::string id = messages[0][0];
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  // The values come back by position, so values[i] belongs to names[i].
  const WCHAR* names[] = {u"Subject", u"Priority", u"Seen", u"ArrivalTime", u"ReadReceiptRequested", u"HandlerId"};
  CQeVariant values;
  ASSERT_EQ(h.GetMessageAttributes(u"INBOX", Text(id), 6, names, values), S_OK);
  EXPECT_EQ(zy::ToU8(zy::mal::At(values, 0).bstrVal), messages[0][1]);
  // The view's small numbers arrive as VT_I2, so the value has to be read from iVal; lVal would
  // take in bytes that were not set.
  EXPECT_EQ(zy::mal::At(values, 1).vt, VT_I2);
  EXPECT_EQ(std::to_string(zy::mal::At(values, 1).iVal), messages[0][2]);
  EXPECT_EQ(zy::mal::At(values, 2).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 3).vt, VT_DATE);
  EXPECT_EQ(zy::mal::At(values, 4).vt, VT_BOOL);
  ASSERT_EQ(h.GetMessageAttributes(u"inbox", Bytes(id), 6, names, values), S_OK);  // the same as bytes

  // An embedded message is read from vw_EmbeddedMessage by its containing message and position.
  const std::string report = One("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" + folder +
                                                     "' AND Type = 8");
  const WCHAR* embeddedNames[] = {u"Subject", u"Type", u"CallerAni", u"ReadReceiptRequested", u"Secure"};
  // The id is built as "EMB:", the position, a colon and the id of the containing message, here
  // position 3.0 in the report found above.
  ASSERT_EQ(h.GetMessageAttributes(u"INBOX", Text("EMB:3.0:" + report), 5, embeddedNames, values), S_OK);
  EXPECT_EQ(zy::ToU8(zy::mal::At(values, 0).bstrVal),
            One("OrvaneMbxDb1", "SELECT Subject FROM vw_EmbeddedMessage WHERE MessageObjectId = '" + report + "' AND Position = '3.0'"));
  EXPECT_EQ(zy::mal::At(values, 2).vt, VT_BSTR);
  EXPECT_EQ(zy::mal::At(values, 3).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 4).vt, VT_BOOL);
  // The form is right but the report has no part at position 9, so the answer is not found rather
  // than a bad argument.
  EXPECT_EQ(h.GetMessageAttributes(u"INBOX", Text("EMB:9:" + report), 2, embeddedNames, values), E_ZYMAL_NOT_FOUND);

  // Bad ids and names.
  EXPECT_EQ(h.GetMessageAttributes(u"INBOX", Text("no guid"), 1, names, values), E_ZYMAL_NOT_FOUND);
  CQeVariant shortId;
  const uint8_t eight[8] = {};
  zy::mal::MakeBytes(eight, 8, shortId);
  EXPECT_EQ(h.GetMessageAttributes(u"INBOX", shortId, 1, names, values), E_INVALIDARG);
  // A quote in an attribute name is refused before the name can become part of an SQL statement.
  const WCHAR* quoted[] = {u"Subject'"};
  EXPECT_EQ(h.GetMessageAttributes(u"INBOX", Text(id), 1, quoted, values), E_INVALIDARG);
  EXPECT_EQ(h.GetMessageAttributes(u"Trash", Text(id), 1, names, values), E_INVALIDARG);

  // Writes: each through its procedure, with the parameters the procedure list names.
  ClearCalls("OrvaneMbxDb1");
  // "recent" is written in lower case and accepted: message attribute names ignore case, unlike
  // the mailbox attributes in a later test.
  const WCHAR* flags[] = {u"Seen", u"Deleted", u"Subject", u"Saved", u"recent", u"Answered"};
  // Values pair with flags by position, and several types are accepted for a flag: a boolean, a
  // LONG and a short. 0x10000 is a LONG whose low 16 bits are zero, and 0 is what the view must
  // show for Recent.
  CQeVariant written = Array({CQeVariant(true), zy::mal::LongValue(0), Text("Changed subject"), CQeVariant(false),
                              zy::mal::LongValue(0x10000), zy::mal::ShortValue(1)});
  ASSERT_EQ(h.SetMessageAttributes(u"INBOX", Text(id), 6, flags, written), S_OK);
  EXPECT_EQ(Rows("OrvaneMbxDb1", "SELECT Seen, Deleted, Subject, Saved, Recent, Answered FROM vw_Message WHERE MessageObjectId = '" + id + "'")[0],
            (std::vector<std::string>{"1", "0", "Changed subject", "1", "0", "1"}));
  // The parameters shared by all message procedures. Calls gives one string per run with the names
  // the procedure received, so both the number of runs and the parameters are checked.
  const std::string three = "@auditname,@MessageObjectId,@folderobjectid,";
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MessageSetReadStatus"), std::vector<std::string>{three + "@seen"});
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MessageSetDeletedStatus"), std::vector<std::string>{three + "@deleted"});
  // Two runs in the order of the names: the first from Subject, the second from Saved, which
  // reaches the store as a forced update of the modification time.
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MessageModify"),
            (std::vector<std::string>{three + "@subject", three + "@ForceUpdateModificationTime"}));
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MessageSetRecentStatus"), std::vector<std::string>{three + "@recent"});
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MessageSetAnsweredStatus"), std::vector<std::string>{three + "@answered"});

  // A name outside the table ends the call; the names before it stay applied.
  const WCHAR* partly[] = {u"Seen", u"Priority"};
  CQeVariant partlyValues = Array({CQeVariant(false), zy::mal::ShortValue(2)});
  EXPECT_EQ(h.SetMessageAttributes(u"INBOX", Bytes(id), 2, partly, partlyValues), E_INVALIDARG);
  // Seen was 1 after the writes above, so 0 proves that the first name was applied although the
  // call as a whole failed.
  EXPECT_EQ(One("OrvaneMbxDb1", "SELECT Seen FROM vw_Message WHERE MessageObjectId = '" + id + "'"), "0");
  // Emptied so that the check after the three refusals can show that none of them ran the
  // procedure.
  ClearCalls("OrvaneMbxDb1");
  // An embedded message can be read but not written, and has its own code for that: access denied.
  EXPECT_EQ(h.SetMessageAttributes(u"INBOX", Text("EMB:3.0:" + report), 2, partly, partlyValues), E_ACCESSDENIED);
  EXPECT_EQ(h.SetMessageAttributes(u"INBOX", Text("no guid"), 2, partly, partlyValues), E_INVALIDARG);
  EXPECT_EQ(h.SetMessageAttributes(u"INBOX", shortId, 2, partly, partlyValues), E_INVALIDARG);
  EXPECT_TRUE(Calls("OrvaneMbxDb1", "zyp_MessageSetReadStatus").empty());
  // A message the folder does not hold: the store's 50104, given as E_INVALIDARG.
  const std::string other = Mailboxes("OrvaneMbxDb1").at(0);
  // A real message, but from another mailbox. The folder id sent along with the message id is what
  // keeps a helper from changing it.
  const std::string foreign = One("OrvaneMbxDb1", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" +
                                                      FolderOf("OrvaneMbxDb1", other) + "'");
  // The count is 1, so only Seen is sent and the refusal cannot come from the second name.
  EXPECT_EQ(h.SetMessageAttributes(u"INBOX", Text(foreign), 1, partly, partlyValues), E_INVALIDARG);
}

TEST_F(MailboxTest, DeleteSendsOnlyTheIdsThatConvertAndExpungePurgesTheDeleted) {
  const std::string mailbox = Mailboxes("OrvaneMbxDb2").at(0);
  const std::string folder = FolderOf("OrvaneMbxDb2", mailbox);
  const auto present = Rows("OrvaneMbxDb2", "SELECT MessageObjectId FROM vw_Message WHERE FolderObjectId = '" + folder +
                                                "' AND Deleted = 0 ORDER BY Uid");
  ASSERT_GE(present.size(), 3u);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox, u"OrvaneMbxDb2"), S_OK);
  // A base query that later lines extend with " AND Deleted = ...".
  const std::string count = "SELECT COUNT(1) FROM vw_Message WHERE FolderObjectId = '" + folder + "'";
  const int before = std::stoi(One("OrvaneMbxDb2", count));
  ClearCalls("OrvaneMbxDb2");
  // Two ids that convert, one as text and one as bytes, with one between them that does not. The
  // bad one must be passed over without stopping the ids after it.
  CQeVariant ids = Array({Text(present[0][0]), Text("not a guid"), Bytes(present[1][0])});
  ASSERT_EQ(h.DeleteMessages(u"INBOX", ids), S_OK);
  // The query has no condition on Deleted, so a drop by two means the rows are gone and not merely
  // marked.
  EXPECT_EQ(std::stoi(One("OrvaneMbxDb2", count)), before - 2);
  // One string means one run: the two ids travel together in a single list.
  EXPECT_EQ(Calls("OrvaneMbxDb2", "zyp_MessagesDelete"),
            std::vector<std::string>{"@auditname,@folderobjectid,@messages,@nummessages,@failedlist"});
  // None converts: the procedure is not run.
  ClearCalls("OrvaneMbxDb2");
  // The second text starts like a GUID but is cut short, so a look at the opening brace alone
  // would not be enough.
  CQeVariant bad = Array({Text("x"), Text("{00000000-0000}")});
  EXPECT_EQ(h.DeleteMessages(u"INBOX", bad), S_OK);
  EXPECT_TRUE(Calls("OrvaneMbxDb2", "zyp_MessagesDelete").empty());
  EXPECT_EQ(h.DeleteMessages(u"Junk", ids), E_INVALIDARG);

  const std::string deleted = count + " AND Deleted = 1";
  // There must be something to purge, or the check after the call would hold without any work
  // done.
  ASSERT_NE(One("OrvaneMbxDb2", deleted), "0");
  // Read before the purge, to show afterwards that the messages not marked deleted are untouched.
  const std::string kept = One("OrvaneMbxDb2", count + " AND Deleted = 0");
  ASSERT_EQ(h.ExpungeMessages(u"Inbox"), S_OK);
  EXPECT_EQ(One("OrvaneMbxDb2", deleted), "0");
  EXPECT_EQ(One("OrvaneMbxDb2", count + " AND Deleted = 0"), kept);
  EXPECT_EQ(Calls("OrvaneMbxDb2", "zyp_FolderPurge"), std::vector<std::string>{"@auditname,@folderobjectid"});
  EXPECT_EQ(h.ExpungeMessages(u"Outbox"), E_INVALIDARG);
}

TEST_F(MailboxTest, MailboxAttributesReadAndWritten) {
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(3);
  // The same column order as names below, so an index means the same attribute in the SQL row and
  // in the returned values.
  const std::string row = "SELECT Mounted, Notify, NotificationType, ByteSize, Warning, Send, Receive FROM vw_Mailbox WHERE "
                          "MailboxObjectId = '" + mailbox + "'";
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  const WCHAR* names[] = {u"Mounted", u"Notify", u"NotificationType", u"ByteSize", u"Warning", u"Send", u"Receive"};
  CQeVariant values;
  ASSERT_EQ(h.GetMailboxAttributes(7, names, values), S_OK);
  const auto expected = Rows("OrvaneMbxDb1", row)[0];
  EXPECT_EQ(zy::mal::At(values, 0).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 0).boolVal, VARIANT_TRUE);
  EXPECT_EQ(zy::mal::At(values, 1).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 2).vt, VT_I2);
  // Indexes 3 to 6 are the size and the three quotas, all compared through lVal.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(std::to_string(zy::mal::At(values, i).lVal), expected[static_cast<size_t>(i)]) << i;

  ClearCalls("OrvaneMbxDb1");
  const WCHAR* send[] = {u"Send"};
  // Only Send is changed, but the quota procedure receives all three limits. The checks below make
  // sure that warning and receive come out with their earlier values.
  CQeVariant five = Array({zy::mal::LongValue(500)});
  ASSERT_EQ(h.SetMailboxAttributes(1, send, five), S_OK);
  auto now = Rows("OrvaneMbxDb1", row)[0];
  EXPECT_EQ(now[4], expected[4]);
  EXPECT_EQ(now[5], "500");
  EXPECT_EQ(now[6], expected[6]);
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MailboxSetQuota"),
            std::vector<std::string>{"@auditname,@MailboxObjectId,@warning,@send,@receive"});
  const WCHAR* state[] = {u"Notify", u"NotificationType"};
  CQeVariant stateValues = Array({CQeVariant(true), zy::mal::ShortValue(3)});
  ASSERT_EQ(h.SetMailboxAttributes(2, state, stateValues), S_OK);
  now = Rows("OrvaneMbxDb1", row)[0];
  EXPECT_EQ(now[1], "1");
  EXPECT_EQ(now[2], "3");
  // Two names lead to two runs with one attribute each, not to one combined run.
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_MailboxModify"),
            (std::vector<std::string>{"@auditname,@MailboxObjectId,@notify", "@auditname,@MailboxObjectId,@notificationType"}));
  // Refusals: not writable, another letter case, below -2 (S_FALSE), the wrong type (S_FALSE).
  const WCHAR* size[] = {u"ByteSize"};
  const WCHAR* lower[] = {u"send"};
  const WCHAR* warning[] = {u"Warning"};
  EXPECT_EQ(h.SetMailboxAttributes(1, size, five), E_INVALIDARG);
  EXPECT_EQ(h.SetMailboxAttributes(1, lower, five), E_INVALIDARG);
  // Values down to -2 are let through; -3 is the first one below. The answer S_FALSE is no failure
  // code, so a caller that tests only for failure does not see that nothing was written.
  CQeVariant minus3 = Array({zy::mal::LongValue(-3)});
  EXPECT_EQ(h.SetMailboxAttributes(1, warning, minus3), S_FALSE);
  CQeVariant text = Array({Text("500")});
  EXPECT_EQ(h.SetMailboxAttributes(1, warning, text), S_FALSE);
  // Neither of the two S_FALSE calls may have touched the warning limit.
  EXPECT_EQ(Rows("OrvaneMbxDb1", row)[0][4], expected[4]);
  // A procedure that fails makes Set fail with its code (the messaging library caches what was set).
  Exec("OrvaneMbxDb1", "UPDATE zy_procedures SET name = 'gone_zyp_MailboxModify' WHERE name = 'zyp_MailboxModify'");
  // The result is kept and checked only after the procedure has its name back, so the rename does
  // not outlast the call.
  const HRESULT hr = h.SetMailboxAttributes(2, state, stateValues);
  Exec("OrvaneMbxDb1", "UPDATE zy_procedures SET name = 'zyp_MailboxModify' WHERE name = 'gone_zyp_MailboxModify'");
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  const WCHAR* unknown[] = {u"Colour"};
  EXPECT_EQ(h.GetMailboxAttributes(1, unknown, values), E_INVALIDARG);
}

TEST_F(MailboxTest, StoreAttributesReadAndWritten) {
  const zy::testsupport::Scoped realDisk([] {}, [] { zy::SetDiskSpaceProbeForTest({}); });  // statvfs again on every way out
  const std::string mailbox = Mailboxes("OrvaneMbxDb1").at(4);
  CZyMalMailboxHelper h;
  ASSERT_EQ(LoginTo(h, mailbox), S_OK);
  const WCHAR* names[] = {u"MailAttachDir", u"MailAttachEnabled", u"Mounted",      u"ReceiveLimit",
                          u"SendLimit",     u"SchemaVersion",     u"WarningLimit", u"OverDiskThreshold"};
  // Half of the disk is free, so 50 percent is used and the threshold of 90 is not reached:
  // OverDiskThreshold is expected to be false.
  zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace& s) {
    s.total = 1000;
    s.free = 500;
    return true;
  });
  CQeVariant values;
  ASSERT_EQ(h.GetMailDatabaseAttributes(8, names, values), S_OK);
  EXPECT_EQ(zy::ToU8(zy::mal::At(values, 0).bstrVal), One("OrvaneMbxDb1", "SELECT Value FROM vw_Parameter WHERE Name = 'MailAttachDir'"));
  EXPECT_EQ(zy::mal::At(values, 1).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 1).boolVal, VARIANT_TRUE);
  EXPECT_EQ(zy::mal::At(values, 2).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 2).boolVal, VARIANT_TRUE);
  EXPECT_EQ(zy::mal::At(values, 3).lVal, 10000);
  EXPECT_EQ(zy::mal::At(values, 4).lVal, 9000);
  EXPECT_EQ(zy::ToU8(zy::mal::At(values, 5).bstrVal), zy::testbed::kSchemaVersion);
  EXPECT_EQ(zy::mal::At(values, 6).lVal, 8000);
  EXPECT_EQ(zy::mal::At(values, 7).vt, VT_BOOL);
  EXPECT_EQ(zy::mal::At(values, 7).boolVal, VARIANT_FALSE);

  ClearCalls("OrvaneMbxDb1");
  const WCHAR* receive[] = {u"ReceiveLimit"};
  CQeVariant limit = Array({zy::mal::LongValue(12345)});
  ASSERT_EQ(h.SetMailDatabaseAttributes(1, receive, limit), S_OK);
  // The three default limits are stored together, so the two that were not named must keep their
  // values.
  EXPECT_EQ(Rows("OrvaneMbxDb1", "SELECT WarningLimit, SendLimit, ReceiveLimit FROM tbl_Store")[0],
            (std::vector<std::string>{"8000", "9000", "12345"}));
  // The defaults are read before they are set: the helper needs the current warning and send
  // limits to write all three back with the new receive limit.
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_QuotaGetDefault"), std::vector<std::string>{"@auditname,@warning,@send,@receive"});
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_QuotaSetDefault"), std::vector<std::string>{"@auditname,@warning,@send,@receive"});
  const WCHAR* params[] = {u"MailAttachDir", u"MailAttachEnabled"};
  CQeVariant paramValues = Array({Text("/srv/attach"), CQeVariant(false)});
  ASSERT_EQ(h.SetMailDatabaseAttributes(2, params, paramValues), S_OK);
  // Ordered by name, so the directory comes before the enabled flag; the false value is stored as
  // 0.
  EXPECT_EQ(One("OrvaneMbxDb1", "SELECT group_concat(Value, '|') FROM (SELECT Value FROM vw_Parameter WHERE Name LIKE 'MailAttach%' ORDER BY Name)"),
            "/srv/attach|0");
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_ParameterSetStr"), std::vector<std::string>{"@auditname,@name,@value"});
  EXPECT_EQ(Calls("OrvaneMbxDb1", "zyp_ParameterSetBool"), std::vector<std::string>{"@auditname,@name,@value"});
  // The directory's store map.
  ClearCalls("OrvaneDirDb");
  // A store's mounted state is written to the directory database, not to the store itself, so the
  // calls are looked up there. The audit parameters have other names as well.
  const WCHAR* mounted[] = {u"Mounted"};
  CQeVariant off = Array({CQeVariant(false)});
  ASSERT_EQ(h.SetMailDatabaseAttributes(1, mounted, off), S_OK);
  EXPECT_EQ(One("OrvaneDirDb", "SELECT Mounted FROM vw_MailboxStoreMap WHERE MailDatabase = 'OrvaneMbxDb1'"), "0");
  EXPECT_EQ(Calls("OrvaneDirDb", "zyp_MailboxStoreMapModify"),
            std::vector<std::string>{"@auditalias,@auditcomponent,@ObjectId,@mounted"});
  // Mounted again at once, since the map is shared with the other tests.
  CQeVariant on = Array({CQeVariant(true)});
  ASSERT_EQ(h.SetMailDatabaseAttributes(1, mounted, on), S_OK);
  // Refusals.
  const WCHAR* version[] = {u"SchemaVersion"};
  EXPECT_EQ(h.SetMailDatabaseAttributes(1, version, paramValues), E_INVALIDARG);
  // The same lower bound as for a mailbox quota: -3 is turned down with S_FALSE.
  CQeVariant minus3 = Array({zy::mal::LongValue(-3)});
  EXPECT_EQ(h.SetMailDatabaseAttributes(1, receive, minus3), S_FALSE);
  // A full disk behind the store's attachment folder.
  zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace& s) {
    // Ten of 100 free means 90 percent used, which already counts as over the threshold.
    s.total = 100;
    s.free = 10;
    return true;
  });
  const WCHAR* disk[] = {u"OverDiskThreshold"};
  ASSERT_EQ(h.GetMailDatabaseAttributes(1, disk, values), S_OK);
  EXPECT_EQ(zy::mal::At(values, 0).boolVal, VARIANT_TRUE);
  zy::SetDiskSpaceProbeForTest({});
  // Puts back the receive limit that the checks above expect to find at its first value.
  CQeVariant restore = Array({zy::mal::LongValue(10000)});
  ASSERT_EQ(h.SetMailDatabaseAttributes(1, receive, restore), S_OK);
  // Store 1's own directory was overwritten above, so the value is taken from store 2, where this
  // test wrote nothing.
  CQeVariant reset = Array({Text(One("OrvaneMbxDb2", "SELECT Value FROM vw_Parameter WHERE Name = 'MailAttachDir'")), CQeVariant(true)});
  h.SetMailDatabaseAttributes(2, params, reset);
}

TEST_F(MailboxTest, DiskThresholdCountsFromTheSetting) {
  const zy::testsupport::Scoped realDisk([] {}, [] { zy::SetDiskSpaceProbeForTest({}); });  // statvfs again on every way out
  // The testbed's threshold is 90: 10 % free or less is above it.
  for (const auto& [freeCase, aboveCase] : std::vector<std::pair<uint64_t, bool>>{{10, true}, {11, false}, {0, true}, {100, false}}) {
    const uint64_t free = freeCase;  // a structured binding cannot be captured by every compiler
    const bool above = aboveCase;
    // The probe is stored and called later by the code under test, so it captures the number by
    // value.
    zy::SetDiskSpaceProbeForTest([free](const std::string&, zy::DiskSpace& s) {
      s.total = 100;
      s.free = free;
      return true;
    });
    // Starts as the opposite of the expected answer, so a call that returns S_OK without setting
    // the result fails the test.
    bool result = !above;
    EXPECT_EQ(IsDiskAboveThreshold(zy::mal::kFlagStream, u"/tmp/file.wav", &result), S_OK);
    EXPECT_EQ(result, above) << free;
  }
  // When the disk cannot be measured the call must fail. Answering "not above" would hide the
  // problem from the caller.
  zy::SetDiskSpaceProbeForTest([](const std::string&, zy::DiskSpace&) { return false; });
  bool result = false;
  EXPECT_EQ(IsDiskAboveThreshold(zy::mal::kFlagStream, u"/tmp/file.wav", &result), static_cast<HRESULT>(0x80040003));
  zy::SetDiskSpaceProbeForTest({});
  EXPECT_EQ(IsDiskAboveThreshold(zy::mal::kFlagStream, nullptr, &result), E_INVALIDARG);
  // A store name with a hyphen is refused by its form, before any lookup; the well-formed but
  // unknown name further down fails later, with a code the test leaves open.
  EXPECT_EQ(IsStoreAboveDiskThreshold(zy::mal::kFlagStream, u"a-b", &result), E_INVALIDARG);
  EXPECT_EQ(IsStoreAboveDiskThreshold(zy::mal::kFlagStream, u"", &result), E_INVALIDARG);
  EXPECT_TRUE(FAILED(IsStoreAboveDiskThreshold(zy::mal::kFlagStream, u"NoSuchStore", &result)));
  // The real disk is measured here, so the answer depends on the machine and only the return code
  // is checked.
  EXPECT_EQ(IsStoreAboveDiskThreshold(zy::mal::kFlagStream, u"OrvaneMbxDb1", &result), S_OK);
}

// A view column of a near type (a root altered by the test): "Mounted" as int is refused.
TEST_F(MailboxTest, AViewColumnOfANearTypeIsRefused) {
  const std::string mailbox = Mailboxes("OrvaneMbxDb2").at(1);
  // The view has the same column names, but Mounted is now an int. A login that accepted it would
  // be reading a flag from a type it does not expect.
  Exec("OrvaneMbxDb2", "DROP VIEW vw_Mailbox; CREATE VIEW vw_Mailbox AS SELECT MailboxObjectId, Description, CAST(Mounted AS int) AS Mounted, "
                       "Notify, NotificationType, ByteSize, Warning, Send, Receive FROM tbl_Mailbox");
  CZyMalMailboxHelper h;
  const HRESULT hr = LoginTo(h, mailbox, u"OrvaneMbxDb2");
  // The original view is put back before the checks. Its WHERE clause raises 51002 while the store
  // is unmounted and otherwise yields 1, which keeps all rows.
  Exec("OrvaneMbxDb2", "DROP VIEW vw_Mailbox; CREATE VIEW vw_Mailbox AS SELECT MailboxObjectId, Description, Mounted, Notify, "
                       "NotificationType, ByteSize, Warning, Send, Receive FROM tbl_Mailbox WHERE (SELECT CASE WHEN Mounted = 0 THEN "
                       "zy_raise(51002, 'The mailbox store is not mounted.') ELSE 1 END FROM tbl_Store)");
  EXPECT_EQ(hr, E_UNEXPECTED);
  // The same login works with the original view, so the refusal came from the column type and not
  // from the mailbox.
  EXPECT_EQ(LoginTo(h, mailbox, u"OrvaneMbxDb2"), S_OK);
}

}  // namespace

namespace {

// The store database access on its own: row shapes, no row and two rows, procedure outputs, and the
// native errors that mean something only on a store database.
TEST_F(MailboxTest, DatabaseAccessShapesRowsAndMapsStoreErrors) {
  CZyMalDb db(kLocal, kStore1, kAccount, kPassword, zy::mal::kFlagMailbox);
  const std::string folder = FolderOf("OrvaneMbxDb1", ReadMailbox());
  CQeVariant folderId = Text(folder), rows;
  // The list is bound by position to the question marks in the statement.
  CQeVariant params = zy::mal::Params({&folderId});
  ASSERT_EQ(db.DoAdHocMany(u"SELECT Subject FROM vw_Message WHERE FolderObjectId = (?)", &params, u"Subject", &rows), S_OK);
  EXPECT_EQ(std::to_string(zy::mal::Count(rows)), One("OrvaneMbxDb1", "SELECT COUNT(1) FROM vw_Message WHERE FolderObjectId = '" + folder + "'"));
  // A query for many rows may go without parameters; DoAdHocOne below insists on them.
  ASSERT_EQ(db.DoAdHocMany(u"SELECT Subject FROM vw_Message", nullptr, u"Subject", &rows), S_OK);
  EXPECT_EQ(std::to_string(zy::mal::Count(rows)), One("OrvaneMbxDb1", "SELECT COUNT(1) FROM vw_Message"));
  ASSERT_EQ(db.DoAdHocMany(u"SELECT Subject FROM vw_Message WHERE 1 = 0", nullptr, u"Subject", &rows), S_OK);
  EXPECT_EQ(zy::mal::Count(rows), 0);
  // No rows is still a success with an array of length 0, so callers can count the result without
  // testing for an empty variant.
  EXPECT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
  CQeVariant value;
  // DoAdHocOne wants exactly one row: none is reported as not found, more than one as ambiguous.
  // The output stays empty when nothing is found.
  EXPECT_EQ(db.DoAdHocOne(u"SELECT Subject FROM vw_Message WHERE 1 = 0", params, u"Subject", &value), E_ZYMAL_NOT_FOUND);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(db.DoAdHocOne(u"SELECT Subject FROM vw_Message WHERE FolderObjectId = (?)", params, u"Subject", &value), E_ZYMAL_AMBIG);
  EXPECT_EQ(db.DoAdHocOne(u"SELECT 1 AS x", CQeVariant(), u"x", &value), E_INVALIDARG);  // parameters are required
  // Outputs come back; a text output without its trailing blanks.
  Exec("OrvaneMbxDb1", "INSERT INTO tbl_Parameter VALUES ('Padded', 'value   ')");
  CZyMalSpParams p;
  p.Text(u"@auditname", u"test_ZYMAL");
  p.Text(u"@name", u"Padded");
  // An output parameter has a type and a capacity instead of a value. It is the third one added,
  // so its result is read as value(2).
  p.Out(u"@value", VT_BSTR, 260);
  ASSERT_EQ(db.DoStoredProc(u"zyp_ParameterGetStr", p.count(), p.data()), S_OK);
  EXPECT_EQ(std::u16string(p.value(2).bstrVal), u"value");
  // 50104 on a store database is E_INVALIDARG; 51002 is E_ZYMAL_MBX_UNMOUNTED there, and the
  // provider's own code on the directory database.
  CZyMalSpParams missing;
  missing.Text(u"@auditname", u"test_ZYMAL");
  missing.Text(u"@name", u"NoSuchParameter");
  missing.Out(u"@value", VT_BSTR, 260);
  EXPECT_EQ(db.DoStoredProc(u"zyp_ParameterGetStr", missing.count(), missing.data()), E_INVALIDARG);
  const WCHAR* one[] = {u"x"};
  // An empty parameter list is passed as an array without elements, which is not the same as the
  // empty variant refused above.
  EXPECT_EQ(db.DoAdHocManyOne(u"SELECT zy_raise(51002, 'unmounted') AS x", CQeVariant(zy::mal::Params({})), 1, one, &value),
            E_ZYMAL_MBX_UNMOUNTED);
  // The same raise on the directory database, to show that the mapping depends on which database
  // is open and not on the number alone.
  CZyMalDb directory(kLocal, u"OrvaneDirDb", kAccount, kPassword, zy::mal::kFlagMailbox);
  const HRESULT hr = directory.DoAdHocManyOne(u"SELECT zy_raise(51002, 'unmounted') AS x", CQeVariant(zy::mal::Params({})), 1, one, &value);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(hr, E_ZYMAL_MBX_UNMOUNTED);
  CZyMalDb nowhere(u"", kStore1, kAccount, kPassword, zy::mal::kFlagMailbox);
  EXPECT_EQ(nowhere.DoAdHocMany(u"SELECT 1 AS x", nullptr, u"x", &value), E_UNEXPECTED);
}

}  // namespace
