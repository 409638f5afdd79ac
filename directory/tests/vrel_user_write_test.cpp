// Subscribers, their credentials and authentication against the testbed's procedures: the whole
// life of a subscriber with what each procedure received, the refusals of a record in the wrong
// state, the credential's update and validation, the PIN check and its answers, and that no line
// ever shows a credential.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_write_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using SUB = CZyVrelSubscriber;
using CRDL = CZyVrelCredential;
using ::testing::ElementsAre;

// A procedure's error as the provider reports it.
HRESULT Native(uint32_t number) { return static_cast<HRESULT>(0x8CCC0000u | number); }

// The SQL texts below select the same credential with CredentialType = 4, so this value and theirs
// have to change together.
constexpr auto kPin = static_cast<OrvaneDirDb::eCredentialType>(4);
constexpr auto kPassword = static_cast<OrvaneDirDb::eCredentialType>(3);

// The tests share one server and its tables but no C++ state. A test that needs a subscriber
// creates it under an alias of its own and deletes it at the end, because an alias still in the
// table makes a later Create with it fail with 50002.
class VrelUserWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  // Drops the calls recorded so far, so a check of Calls sees what the running test sent. That
  // includes the test's own setup: Fresh leaves a create call behind and SetPin a credential
  // update.
  void SetUp() override { ClearCalls(); }

  // Gives a default record unless exactly one row matches. A search without a match is still S_OK,
  // so a missing row shows up in the caller as an invalid id or empty values and not as a failure
  // here.
  static SUB Find(const CZyVrelID& id) {
    std::vector<SUB> found;
    EXPECT_EQ(DA::FindSubscriberByObjectId(id, found), S_OK);
    return found.size() == 1 ? found[0] : SUB();
  }
  // A new subscriber from the default template, for a test to change as it likes.
  static SUB Fresh(const std::u16string& alias) {
    // EXPECT and not ASSERT below, since ASSERT returns without a value and does not compile in a
    // function that returns one. A failed Create is therefore reported, and the caller goes on
    // with a record without an id.
    SUB s;
    s.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, alias);
    EXPECT_EQ(s.Create(), S_OK);
    return s;
  }
  // Reads the credential row that the create procedure made along with the subscriber. Each call
  // loads a new copy, so a test can hold one copy with pending changes and use another to see what
  // the table has.
  static CRDL Pin(const SUB& s) {
    std::vector<CRDL> found;
    EXPECT_EQ(DA::FindCredentialByUserObjectIdAndCredentialType(s.GetIdAttribute(SUB::SUB_ID_OBJECT_ID), kPin, found),
              S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CRDL() : found[0];
  }
  // ASSERT leaves this helper and not the test that called it: after a failed update the test
  // still runs on, with the old PIN in the table.
  static void SetPin(const SUB& s, const std::u16string& pin) {
    CRDL c = Pin(s);
    c.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, pin);
    ASSERT_EQ(c.Update(), S_OK);
  }
  // The id as UTF-8 text, the form in which it is put into SQL conditions, into the child's
  // environment and into the expected log lines.
  static std::string Id(const SUB& s) { return ToU8(ZyVrelIDAccess::Text(s.GetIdAttribute(SUB::SUB_ID_OBJECT_ID))); }
};

// The record is loaded anew after the create and after the first update, so the getters below
// check what the table holds and not what the setters left in memory.
TEST_F(VrelUserWrite, SubscriberCreateReadUpdateDelete) {
  SUB s;
  s.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, u"new.user");
  s.SetStringAttribute(SUB::SUB_MOD_STR_BILLING_ID, u"B-17");
  // Set through the id ending in _2, sent as @ConversationTui and read back through
  // SUB_STR_CONVERSATION_TUI: ids for setting and for reading are separate and need not have
  // matching names.
  s.SetStringAttribute(SUB::SUB_MOD_STR_CONVERSATION_TUI_2, u"SubMenuBrief");
  s.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"New User");
  s.SetStringAttribute(SUB::SUB_MOD_STR_DTMF_ACCESS_ID, u"4711");
  s.SetStringAttribute(SUB::SUB_MOD_STR_FIRST_NAME, u"New");
  s.SetStringAttribute(SUB::SUB_MOD_STR_LAST_NAME, u"User");
  s.SetStringAttribute(SUB::SUB_MOD_STR_VOICE_NAME, u"vname_new.wav");
  s.SetStringAttribute(SUB::SUB_MOD_STR_XFER_STRING, u"9,4711");
  s.SetBoolAttribute(SUB::SUB_MOD_BOOL_ENABLE_PERSONAL_RULES, true);
  s.SetBoolAttribute(SUB::SUB_MOD_BOOL_IS_SET_FOR_VM_ENROLLMENT, true);
  s.SetBoolAttribute(SUB::SUB_MOD_BOOL_LIST_IN_DIRECTORY, true);
  s.SetBoolAttribute(SUB::SUB_MOD_BOOL_USE_BRIEF_PROMPTS, true);
  s.SetLongAttribute(SUB::SUB_MOD_LONG_PROMPT_SPEED, 70000);  // a 16-bit attribute: 4464
  s.SetLongAttribute(SUB::SUB_MOD_LONG_PROMPT_VOLUME, 60);
  s.SetLongAttribute(SUB::SUB_MOD_LONG_SPEED, 120);
  s.SetLongAttribute(SUB::SUB_MOD_LONG_VOLUME, 70);
  // A half is held exactly in binary floating point, so the value read back can be compared for
  // equality.
  s.SetDateAttribute(SUB::SUB_MOD_DATE_TIME_LAST_CALL, 46000.5);
  s.SetStringAttribute(SUB::SUB_MOD_STR_TEMPLATE_ALIAS, u"defaulttemplate");
  // The id is looked up by the alias set just above, so both parameters name the same template and
  // cannot contradict each other.
  s.SetIdAttribute(SUB::SUB_MOD_ID_TEMPLATE_OBJECT_ID,
                   CZyVrelID(ToU16(Scalar("select ObjectId from tbl_User where Alias = 'defaulttemplate'"))));
  // The first create since SetUp cleared the calls. The check below lists a single string, so it
  // also proves that one Create makes one call.
  ASSERT_EQ(s.Create(), S_OK);
  // Every attribute of the create list, in its order, then the id output and the audit component.
  EXPECT_THAT(Calls("zyp_SubscriberCreate"),
              ElementsAre("@Alias,@BillingId,@ConversationTui,@DisplayName,@DtmfAccessId,@FirstName,@LastName,@VoiceName,"
                          "@XferString,@EnablePersonalRules,@IsSetForVmEnrollment,@ListInDirectory,@UseBriefPrompts,"
                          "@PromptSpeed,@PromptVolume,@Speed,@Volume,@TimeLastCall,@TemplateAlias,@TemplateObjectId,"
                          "@ObjectId,@AuditComponent"));
  // Taken from the procedure's @ObjectId output, which Create stores in the record. The copy is
  // needed to the end of the test, because Delete takes the id away from the record.
  const CZyVrelID id = s.GetIdAttribute(SUB::SUB_ID_OBJECT_ID);
  ASSERT_TRUE(id.IsValid());
  // A successful Create clears the change marks. Otherwise the next Update of this record would
  // send the created values a second time.
  EXPECT_FALSE(s.CheckAttributeChanges());

  SUB back = Find(id);
  EXPECT_EQ(back.GetStringAttribute(SUB::SUB_STR_ALIAS), u"new.user");
  EXPECT_EQ(back.GetStringAttribute(SUB::SUB_STR_CONVERSATION_TUI), u"SubMenuBrief");
  EXPECT_EQ(back.GetStringAttribute(SUB::SUB_STR_XFER_STRING), u"9,4711");
  EXPECT_TRUE(back.GetBoolAttribute(SUB::SUB_BOOL_USE_BRIEF_PROMPTS));
  // 70000 - 65536 = 4464: the value is cut to its low 16 bits, neither refused nor held at the
  // largest 16-bit value.
  EXPECT_EQ(back.GetLongAttribute(SUB::SUB_LONG_PROMPT_SPEED), 4464);
  EXPECT_EQ(back.GetLongAttribute(SUB::SUB_LONG_VOLUME), 70);
  EXPECT_EQ(back.GetDateAttribute(SUB::SUB_DATE_TIME_LAST_CALL), 46000.5);
  // The flag is not taken over from the template: a subscriber made from one is not a template
  // itself.
  EXPECT_FALSE(back.GetBoolAttribute(SUB::SUB_BOOL_IS_TEMPLATE));
  std::vector<SUB> byExtension;
  ASSERT_EQ(DA::FindSubscriberByDtmfAccessId(u"4711", byExtension), S_OK);
  ASSERT_EQ(byExtension.size(), 1u);
  EXPECT_EQ(byExtension[0].GetIdAttribute(SUB::SUB_ID_OBJECT_ID), id);

  // One attribute changed: only it goes out, and the others stay as they were.
  back.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Renamed User");
  ASSERT_EQ(back.Update(), S_OK);
  // The other values in the record came from the table and carry no change mark, so the id, the
  // one changed attribute and the audit component are the whole call.
  EXPECT_THAT(Calls("zyp_SubscriberModify"), ElementsAre("@ObjectId,@DisplayName,@AuditComponent"));
  SUB renamed = Find(id);
  EXPECT_EQ(renamed.GetStringAttribute(SUB::SUB_STR_DISPLAY_NAME), u"Renamed User");
  EXPECT_EQ(renamed.GetStringAttribute(SUB::SUB_STR_FIRST_NAME), u"New");

  // A new extension: the subscriber is found by it, and no longer by the old one.
  renamed.SetStringAttribute(SUB::SUB_MOD_STR_DTMF_ACCESS_ID, u"4712");
  ASSERT_EQ(renamed.Update(), S_OK);
  ASSERT_EQ(DA::FindSubscriberByDtmfAccessId(u"4712", byExtension), S_OK);
  EXPECT_EQ(byExtension.size(), 1u);
  // The vector still holds the hit for 4712 when it is passed in again. It must come back empty,
  // so a search replaces the contents of its output and does not append to them.
  ASSERT_EQ(DA::FindSubscriberByDtmfAccessId(u"4711", byExtension), S_OK);
  EXPECT_TRUE(byExtension.empty());

  // A value cleared is sent as NULL and clears the column.
  renamed.SetLongAttribute(SUB::SUB_MOD_LONG_VOLUME, -1);
  ASSERT_EQ(renamed.Update(), S_OK);
  // For this attribute -1 means no value in both directions: the setter takes it as NULL, and a
  // NULL column reads back as -1.
  EXPECT_EQ(Find(id).GetLongAttribute(SUB::SUB_LONG_VOLUME), -1);

  ASSERT_EQ(renamed.Delete(), S_OK);
  EXPECT_THAT(Calls("zyp_SubscriberDelete"), ElementsAre("@ObjectId,@AuditComponent"));
  // Delete takes away the record's id but leaves the display name readable, so a caller can still
  // report what was deleted.
  EXPECT_FALSE(renamed.GetIdAttribute(SUB::SUB_ID_OBJECT_ID).IsValid());
  EXPECT_EQ(renamed.GetStringAttribute(SUB::SUB_STR_DISPLAY_NAME), u"Renamed User");
  std::vector<SUB> gone;
  EXPECT_EQ(DA::FindSubscriberByObjectId(id, gone), S_OK);
  EXPECT_TRUE(gone.empty());
  // The credentials go with the subscriber. The condition uses the copy of the id, as the record's
  // own is no longer valid.
  EXPECT_EQ(Scalar("select count(*) from tbl_Credential where UserObjectId = '" + ToU8(ZyVrelIDAccess::Text(id)) + "'"),
            "0");
}

// The other process of the next test (run by it, skipped on its own): renames the subscriber.
TEST(VrelUserWriteChild, RenamesSubscriber) {
  // Without the variable the test skips, so a plain run of the whole program passes. A skip does
  // not count as a failure either, so the exit code alone does not prove the rename; the parent
  // also checks the name.
  const char* id = getenv("ZY_VREL_CHILD_SUBSCRIBER");
  if (id == nullptr) GTEST_SKIP() << "run by TwoProcessesChangingDifferentAttributesKeepBoth";
  std::vector<SUB> found;
  ASSERT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(ToU16(id)), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  found[0].SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Renamed Elsewhere");
  ASSERT_EQ(found[0].Update(), S_OK);
}

TEST_F(VrelUserWrite, TwoProcessesChangingDifferentAttributesKeepBoth) {
  SUB mine = Fresh(u"two.processes");
  mine = Find(mine.GetIdAttribute(SUB::SUB_ID_OBJECT_ID));  // loaded before the other process changes the row
  ASSERT_EQ(RunChild("VrelUserWriteChild.*", {"ZY_VREL_CHILD_SUBSCRIBER=" + Id(mine)}), 0);
  // This copy still holds the display name from before the rename. If Update sent the whole record
  // and not just the marked attributes, it would write the old name back over the other process's
  // change.
  mine.SetLongAttribute(SUB::SUB_MOD_LONG_VOLUME, 33);
  ASSERT_EQ(mine.Update(), S_OK);

  SUB back = Find(mine.GetIdAttribute(SUB::SUB_ID_OBJECT_ID));
  EXPECT_EQ(back.GetStringAttribute(SUB::SUB_STR_DISPLAY_NAME), u"Renamed Elsewhere");
  EXPECT_EQ(back.GetLongAttribute(SUB::SUB_LONG_VOLUME), 33);
  EXPECT_EQ(mine.Delete(), S_OK);
}

TEST_F(VrelUserWrite, ClearedIdIsSentSoTheProcedureCanClearIt) {
  // A template id set and cleared again: sent (as NULL), not left out as an unchanged id would be.
  SUB s;
  s.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, u"cleared.template");
  // Setting the id marks the attribute as changed, and the empty id on the next line replaces the
  // value but leaves the mark. That is what tells a cleared id from one that was not touched.
  s.SetIdAttribute(SUB::SUB_MOD_ID_TEMPLATE_OBJECT_ID, CZyVrelID(u"{5EC1A100-0000-4000-8000-0000000000FF}"));
  s.SetIdAttribute(SUB::SUB_MOD_ID_TEMPLATE_OBJECT_ID, CZyVrelID());
  ASSERT_EQ(s.Create(), S_OK);  // NULL: the default template
  // Attributes that were not set are absent from the call, while the cleared one is present.
  EXPECT_THAT(Calls("zyp_SubscriberCreate"), ElementsAre("@Alias,@TemplateObjectId,@ObjectId,@AuditComponent"));
  EXPECT_EQ(s.Delete(), S_OK);
}

TEST_F(VrelUserWrite, RecordsInTheWrongStateSendNothing) {
  CaptureSink sink({12, 13});
  SUB loaded = Fresh(u"state.checks");
  const std::string id = Id(loaded);

  struct Case {
    const char* name;
    // The calls are wrapped so that they run in the loop, after ClearCalls, and not while the
    // table is built. They capture the records by reference and work on the objects themselves.
    std::function<HRESULT()> call;
    HRESULT expected;
    std::string line;
  };
  // noAlias has a display name, so its Create fails for the missing alias and not for having
  // nothing set.
  SUB empty, noAlias;
  noAlias.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Nameless");
  const Case cases[] = {
      {"create twice", [&] { return loaded.Create(); }, E_VREL_DATA_ALREADY_EXISTS,
       "CZyVrelSubscriber::Create: CZyVrelSubscriber record already created. Object Id: " + id},
      {"create without alias", [&] { return noAlias.Create(); }, E_VREL_MISSING_REQ_DATA,
       "CZyVrelSubscriber::Create: Required parameter(s) are not set. Cannot create CZyVrelSubscriber data"},
      {"update empty", [&] { return empty.Update(); }, E_VREL_INVALID_OBJECT,
       "CZyVrelSubscriber::Update: Cannot update deleted/uninitialized CZyVrelSubscriber data"},
      {"delete empty", [&] { return empty.Delete(); }, E_VREL_INVALID_OBJECT,
       "CZyVrelSubscriber::Delete: Cannot delete deleted/uninitialized CZyVrelSubscriber data"},
      {"update unchanged", [&] { return loaded.Update(); }, S_OK,
       "CZyVrelSubscriber::Update: No changes in CZyVrelSubscriber to perform the update, Object Id: " + id},
  };
  // Fresh has already recorded its create call; without this the count after the loop could not be
  // 0.
  ClearCalls();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
    // The sink collects across the cases, but the five expected lines differ from one another, so
    // a line from an earlier case cannot satisfy a later one.
    EXPECT_TRUE(sink.Has(c.line)) << c.name;
  }
  // Counts the calls of all procedures, so a refused operation that turned to a different
  // procedure would show here as well.
  EXPECT_EQ(Scalar("select count(*) from zy_procedure_calls"), "0");

  // A value changed and changed back still counts as changed, and is sent.
  const std::u16string name = loaded.GetStringAttribute(SUB::SUB_STR_DISPLAY_NAME);
  loaded.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Someone Else");
  loaded.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, name);
  EXPECT_EQ(loaded.Update(), S_OK);
  EXPECT_THAT(Calls("zyp_SubscriberModify"), ElementsAre("@ObjectId,@DisplayName,@AuditComponent"));
  ClearCalls();

  // A template given on a loaded record is not among the update's parameters.
  loaded.SetStringAttribute(SUB::SUB_MOD_STR_TEMPLATE_ALIAS, u"defaulttemplate");
  // The mark is set, so Update does not take the way out for unchanged records: the call goes out
  // although it carries nothing but the id and the audit component.
  ASSERT_TRUE(loaded.CheckAttributeChanges());
  EXPECT_EQ(loaded.Update(), S_OK);
  EXPECT_THAT(Calls("zyp_SubscriberModify"), ElementsAre("@ObjectId,@AuditComponent"));
  EXPECT_EQ(loaded.Delete(), S_OK);
}

TEST_F(VrelUserWrite, ProcedureErrorsComeBackAndTheRecordKeepsItsChanges) {
  SUB first = Fresh(u"taken.alias");
  SUB greek = Fresh(u"Σίσυφος");  // more case forms than a lookup seeks whole
  // An empty templateAlias means that the case gives no template.
  struct Case {
    const char* name;
    std::u16string alias, templateAlias;
    HRESULT expected;
  };
  // The second alias ends in σ where the stored one ends in the final form ς. Both have the
  // capital Σ, so a comparison without case takes them for the same alias. In the last case the
  // template alias exists but belongs to an ordinary subscriber, which gets the same answer as one
  // that does not exist.
  const Case cases[] = {
      {"alias taken", u"taken.alias", u"", Native(50002)},
      {"alias taken in another case form", u"Σίσυφοσ", u"", Native(50002)},
      {"no such template", u"other.alias", u"no such template", Native(50004)},
      {"not a template", u"other.alias", u"taken.alias", Native(50004)},
  };
  for (const Case& c : cases) {
    SUB s;
    s.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, c.alias);
    s.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Display");
    if (!c.templateAlias.empty()) s.SetStringAttribute(SUB::SUB_MOD_STR_TEMPLATE_ALIAS, c.templateAlias);
    EXPECT_EQ(s.Create(), c.expected) << c.name;
    // A refused Create leaves the record as it was: no id, the changes still marked and the values
    // in place.
    EXPECT_FALSE(s.GetIdAttribute(SUB::SUB_ID_OBJECT_ID).IsValid()) << c.name;
    EXPECT_TRUE(s.CheckAttributeChanges()) << c.name;
    EXPECT_EQ(s.GetStringAttribute(SUB::SUB_STR_DISPLAY_NAME), u"Display") << c.name;
  }

  EXPECT_EQ(greek.Delete(), S_OK);

  // The row gone under a loaded record: the delete fails and the record keeps its id.
  SUB stale = first;
  // stale is a copy with its own id. Deleting through first clears the id in first alone, so stale
  // still points to a row that is gone.
  ASSERT_EQ(first.Delete(), S_OK);
  EXPECT_EQ(stale.Delete(), Native(50004));
  EXPECT_TRUE(stale.GetIdAttribute(SUB::SUB_ID_OBJECT_ID).IsValid());
  stale.SetStringAttribute(SUB::SUB_MOD_STR_DISPLAY_NAME, u"Too late");
  EXPECT_EQ(stale.Update(), Native(50004));
  // The marks are cleared by a successful update only, so the failed one has lost nothing of what
  // was to be written.
  EXPECT_TRUE(stale.CheckAttributeChanges());
}

TEST_F(VrelUserWrite, AuthenticateAcceptsOnlyTheProceduresAcceptingAnswersForThisSubscriber) {
  CaptureSink sink({0, 1, 10, 11, 12, 13, 16});
  SUB s = Fresh(u"pin.user");
  SetPin(s, u"135792");
  const std::string user = Id(s);
  // A value that none of the answers checked here has, so a result left untouched can be told from
  // one that was written.
  int32_t result = -7;

  // The PIN only; a password is refused without a call.
  EXPECT_EQ(s.Authenticate(u"135792", kPassword, u"", &result), E_VREL_INVALID_INPUT_DATA);
  EXPECT_TRUE(Calls("zyp_AuthenticateWithoutExceptions").empty());

  EXPECT_EQ(s.Authenticate(u"135792", kPin, u"", &result), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(s.GetLongAttribute(SUB::SUB_LONG_EXPIRATION_DAYS), -1);  // the policy has no maximum age
  // The same check through the data access class, this time with a client address and without a
  // result pointer, which is optional.
  EXPECT_EQ(DA::AuthenticateSubscriber(s, u"135792", kPin, u"10.1.2.3", nullptr), S_OK);
  // Two strings for two calls, in order. The empty address of the first is left out of the call
  // and not sent as an empty value.
  EXPECT_THAT(Calls("zyp_AuthenticateWithoutExceptions"),
              ElementsAre("@strCredentials,@Alias,@CredentialType,@UserObjectId,@ExpirationDays,@Result,@AuditComponent",
                          "@strCredentials,@Alias,@CredentialType,@RemoteClientAddress,@UserObjectId,@ExpirationDays,"
                          "@Result,@AuditComponent"));

  // Refused answers: a wrong PIN, another subscriber's record, a record never loaded.
  result = -7;
  EXPECT_EQ(s.Authenticate(u"999999", kPin, u"", &result), E_VREL_NO_MATCHING_OBJECT);
  EXPECT_EQ(result, -7);
  // The failed attempt is counted in the credential's row, and that count leads to the lock
  // further down.
  EXPECT_EQ(Scalar("select HackCount from tbl_Credential where CredentialType = 4 and UserObjectId = '" + user + "'"), "1");
  // Alias and PIN belong to an existing subscriber, but this record was not loaded and has no id
  // that the @UserObjectId in the answer could match.
  SUB never;
  never.SetStringAttribute(SUB::SUB_MOD_STR_ALIAS, u"pin.user");
  EXPECT_EQ(never.Authenticate(u"135792", kPin, u"", &result), E_VREL_NO_MATCHING_OBJECT);

  // Accepted with a warning: must change (50116), expiring within the week (50137).
  CRDL c = Pin(s);
  c.SetBoolAttribute(CRDL::CRDL_MOD_BOOL_CRED_MUST_CHANGE, true);
  ASSERT_EQ(c.Update(), S_OK);
  // Acceptance and warning come back separately: the return value says that the PIN was accepted,
  // and the result carries the procedure's number.
  EXPECT_EQ(s.Authenticate(u"135792", kPin, u"", &result), S_OK);
  EXPECT_EQ(result, 50116);
  const std::string policy =
      Scalar("select CredentialPolicyObjectId from tbl_Credential where CredentialType = 4 and UserObjectId = '" + user + "'");
  Exec("update tbl_CredentialPolicy set MaxDays = 30 where ObjectId = '" + policy + "'");
  // Changed 25 days ago under a maximum age of 30 leaves 5 days, the number expected below.
  // CredMustChange is reset so that the answer is the expiry warning and not 50116 again.
  Exec("update tbl_Credential set CredMustChange = 0, TimeChanged = datetime('now', 'localtime', '-25 days') "
       "where CredentialType = 4 and UserObjectId = '" + user + "'");
  EXPECT_EQ(s.Authenticate(u"135792", kPin, u"", &result), S_OK);
  // Put back before the answers are checked: the policy is a row of its own that deleting this
  // subscriber does not restore.
  Exec("update tbl_CredentialPolicy set MaxDays = NULL where ObjectId = '" + policy + "'");
  EXPECT_EQ(result, 50137);
  EXPECT_EQ(s.GetLongAttribute(SUB::SUB_LONG_EXPIRATION_DAYS), 5);

  // Locked after the policy's number of failed attempts: even the right PIN is refused.
  for (int i = 0; i < 5; ++i) s.Authenticate(u"000000", kPin, u"", &result);
  EXPECT_EQ(s.Authenticate(u"135792", kPin, u"", &result), E_VREL_NO_MATCHING_OBJECT);

  for (const auto& line : sink.Lines()) {
    EXPECT_EQ(line.find("135792"), std::string::npos) << line;
    EXPECT_EQ(line.find("999999"), std::string::npos) << line;
  }
  // Shows that the sink did catch the lines written when credentials are set. Without it the
  // search above would also pass on an empty sink.
  EXPECT_TRUE(sink.Has("CZyVrelCommon::SetStringData: Column: strCredentials; Value is confidential and not displayed"));
  EXPECT_EQ(s.Delete(), S_OK);
}

TEST_F(VrelUserWrite, AuthenticateReturnsTheRunnersFailureForABadOutput) {
  SUB s = Fresh(u"bad.output");
  SetPin(s, u"246802");
  // An expected value of 0 stands for a failure whose exact code is left open; the loop then
  // checks no more than FAILED.
  struct Case {
    const char* name;
    const char* body;
    HRESULT expected;
  };
  const Case cases[] = {
      {"NULL result", "SET @UserObjectId = NEWID() SET @ExpirationDays = 1", E_VREL_SP_EXEC_FAILURE},
      {"text in an int", "SET @UserObjectId = NEWID() SET @ExpirationDays = 'many' SET @Result = 0", 0},
      {"raised error", "RAISERROR(50010, 16, 1)", Native(50010)},
  };
  for (const Case& c : cases) {
    ProcedureSwap swap("zyp_AuthenticateWithoutExceptions",
                       std::string("CREATE PROCEDURE dbo.zyp_AuthenticateWithoutExceptions @strCredentials nvarchar(128) = NULL, "
                                   "@Alias nvarchar(64) = NULL, @CredentialType int = 4, @RemoteClientAddress nvarchar(64) = NULL, "
                                   "@UserObjectId uniqueidentifier = NULL OUTPUT, @ExpirationDays int = NULL OUTPUT, "
                                   "@Result int = NULL OUTPUT, @AuditComponent nvarchar(64) = NULL AS BEGIN ") +
                           c.body + " END");
    int32_t result = -7;
    const HRESULT hr = s.Authenticate(u"246802", kPin, u"", &result);
    if (c.expected == 0)
      EXPECT_TRUE(FAILED(hr)) << c.name;
    else
      EXPECT_EQ(hr, c.expected) << c.name;
    EXPECT_EQ(result, -7) << c.name;
  }
  EXPECT_EQ(s.Delete(), S_OK);
}

TEST_F(VrelUserWrite, CredentialUpdateSendsEveryChangeAndValidateLeavesTheFlags) {
  CaptureSink sink({12, 13, 16});
  SUB s = Fresh(u"cred.user");
  const std::string user = Id(s);
  // Begins with a blank and the from clause, to be put after a select list.
  const std::string where = " from tbl_Credential where CredentialType = 4 and UserObjectId = '" + user + "'";

  // A change of the lockout state alone reaches the database.
  CRDL c = Pin(s);
  c.SetLongAttribute(CRDL::CRDL_MOD_LONG_HACK_COUNT, 3);
  c.SetBoolAttribute(CRDL::CRDL_MOD_BOOL_LOCKED, true);
  ASSERT_EQ(c.Update(), S_OK);
  EXPECT_THAT(Calls("zyp_CredentialModifyUser"),
              ElementsAre("@CredentialType,@UserObjectId,@HackCount,@Locked,@AuditComponent"));
  // Both values in one text, the flag being stored as 1, so a single comparison covers the two
  // columns.
  EXPECT_EQ(Scalar("select HackCount || ',' || Locked" + where), "3,1");
  EXPECT_EQ(Pin(s).GetLongAttribute(CRDL::CRDL_LONG_HACK_COUNT), 3);
  // The update before has cleared the marks. Update treats nothing to do as success, while
  // Validate below returns an error, because it has no credential to check.
  EXPECT_EQ(c.Update(), S_OK);  // nothing changed since
  EXPECT_TRUE(sink.Has("CZyVrelCredential::Update: No changes in CZyVrelCredential to perform the update, User Object Id: " +
                       user));
  EXPECT_EQ(c.Validate(), E_VREL_MISSING_REQ_DATA);
  EXPECT_TRUE(sink.Has("CZyVrelCredential::Validate: No change in credential to perform the validation, User Object Id: " +
                       user));

  // Validation against the policy (MinLength 6): the procedure's refusal, then a value it takes.
  CRDL v = Pin(s);
  v.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, u"1357");
  // Four digits against a minimum of six. The refusal leaves the record usable, so the next value
  // is simply set over this one.
  EXPECT_EQ(v.Validate(), Native(50121));
  v.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, u"864213");
  EXPECT_EQ(v.Validate(), S_OK);
  // Validate is a check before the write and stores nothing. If it cleared the mark, the Update
  // that follows would find no change and the new PIN would be lost.
  EXPECT_TRUE(v.CheckAttributeChanges());
  ASSERT_EQ(v.Update(), S_OK);
  // The refused validation is recorded too, but the one without a change is not, as it ended
  // before the call. The policy's id goes along here, while the update that follows does without
  // it.
  EXPECT_THAT(Calls("zyp_CredentialValidate"),
              ElementsAre("@CredentialType,@UserObjectId,@CredentialPolicyObjectId,@strCredentials,@AuditComponent",
                          "@CredentialType,@UserObjectId,@CredentialPolicyObjectId,@strCredentials,@AuditComponent"));
  EXPECT_EQ(Calls("zyp_CredentialModifyUser").back(), "@CredentialType,@UserObjectId,@strCredentials,@AuditComponent");
  EXPECT_FALSE(v.CheckAttributeChanges());
  // The first step locked the credential, and the update of v sent the new PIN alone. Unlocking by
  // SQL lets the login below succeed without adding a further call to the recorded ones.
  Exec("update tbl_Credential set Locked = 0 where CredentialType = 4 and UserObjectId = '" + user + "'");
  int32_t result = -1;
  EXPECT_EQ(s.Authenticate(u"864213", kPin, u"", &result), S_OK);

  // Trivial values where the policy checks them.
  const std::string policy = Scalar("select CredentialPolicyObjectId" + where);
  Exec("update tbl_CredentialPolicy set TrivialCredChecking = 1 where ObjectId = '" + policy + "'");
  // One repeated digit, a rising run and a falling run. Each has six digits, so the length rule is
  // met and the refusal can only come from the check for trivial values.
  for (const char16_t* trivial : {u"777777", u"345678", u"987654"}) {
    v.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, trivial);
    EXPECT_EQ(v.Validate(), Native(50122)) << ToU8(trivial);
  }
  Exec("update tbl_CredentialPolicy set TrivialCredChecking = NULL where ObjectId = '" + policy + "'");

  // Every settable attribute changed: each goes out under its own parameter and reaches its column.
  CRDL all = Pin(s);
  all.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, u"531975");
  all.SetBoolAttribute(CRDL::CRDL_MOD_BOOL_CRED_MUST_CHANGE, true);
  all.SetLongAttribute(CRDL::CRDL_MOD_LONG_HACK_COUNT, 2);
  all.SetBoolAttribute(CRDL::CRDL_MOD_BOOL_LOCKED, true);
  // The three dates differ, so two parameters that ended up in each other's column would be
  // noticed when the row is read back.
  all.SetDateAttribute(CRDL::CRDL_MOD_DATE_TIME_CHANGED, 46001.0);
  all.SetDateAttribute(CRDL::CRDL_MOD_DATE_TIME_LAST_HACK, 46002.0);
  all.SetDateAttribute(CRDL::CRDL_MOD_DATE_TIME_LOCKOUT, 46003.0);
  ASSERT_EQ(all.Update(), S_OK);
  EXPECT_EQ(Calls("zyp_CredentialModifyUser").back(),
            "@CredentialType,@UserObjectId,@strCredentials,@CredMustChange,@HackCount,@Locked,@TimeChanged,@TimeLastHack,"
            "@TimeLockout,@AuditComponent");
  CRDL stored = Pin(s);
  EXPECT_TRUE(stored.GetBoolAttribute(CRDL::CRDL_BOOL_CRED_MUST_CHANGE));
  EXPECT_EQ(stored.GetLongAttribute(CRDL::CRDL_LONG_HACK_COUNT), 2);
  EXPECT_TRUE(stored.GetBoolAttribute(CRDL::CRDL_BOOL_LOCKED));
  EXPECT_EQ(stored.GetDateAttribute(CRDL::CRDL_DATE_TIME_CHANGED), 46001.0);
  EXPECT_EQ(stored.GetDateAttribute(CRDL::CRDL_DATE_TIME_LAST_HACK), 46002.0);
  EXPECT_EQ(stored.GetDateAttribute(CRDL::CRDL_DATE_TIME_LOCKOUT), 46003.0);
  EXPECT_EQ(stored.GetStringAttribute(CRDL::CRDL_STR_CREDENTIALS).size(), 40u);  // the hash the procedure keeps

  // A credential without a policy: Validate sends none, and the procedure has none to check against.
  Exec("update tbl_Credential set CredentialPolicyObjectId = NULL where CredentialType = 4 and UserObjectId = '" + user + "'");
  // Loaded after the policy was removed from the row, because Validate takes the policy's id from
  // the record: the older copy v still has one.
  CRDL noPolicy = Pin(s);
  noPolicy.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, u"975310");
  EXPECT_EQ(noPolicy.Validate(), Native(50004));
  EXPECT_EQ(Calls("zyp_CredentialValidate").back(), "@CredentialType,@UserObjectId,@strCredentials,@AuditComponent");

  // An empty value is sent as NULL and clears the stored one.
  v.SetStringAttribute(CRDL::CRDL_MOD_STR_CREDENTIALS, u"");
  // v still had the last trivial value pending, since Validate left its mark; setting the empty
  // value replaced it, so that PIN does not reach the table.
  ASSERT_EQ(v.Update(), S_OK);
  // A NULL is turned into the word null, which tells it apart from a stored empty string.
  EXPECT_EQ(Scalar("select ifnull(Credentials, 'null')" + where), "null");

  for (const auto& line : sink.Lines()) EXPECT_EQ(line.find("864213"), std::string::npos) << line;

  // A default credential: both refuse and send nothing.
  CRDL none;
  ClearCalls();
  EXPECT_EQ(none.Update(), E_VREL_INVALID_OBJECT);
  EXPECT_EQ(none.Validate(), E_VREL_INVALID_OBJECT);
  EXPECT_EQ(Scalar("select count(*) from zy_procedure_calls"), "0");
  EXPECT_EQ(s.Delete(), S_OK);
}

// This test works in memory alone. Unlike the subscriber, the class of service uses one id both to
// set and to read an attribute.
TEST_F(VrelUserWrite, ClassOfServiceIdsMeanOneColumnForReadingAndSetting) {
  CZyVrelCos cos;
  cos.SetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_IMAP, true);
  EXPECT_TRUE(cos.GetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_IMAP));
  EXPECT_FALSE(cos.GetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_FAX_MAIL));
  // The reverse of the first step: with one flag on and the other off in both arrangements, two
  // ids that shared a column or were swapped between getter and setter would be caught.
  cos.SetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_FAX_MAIL, true);
  cos.SetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_IMAP, false);
  EXPECT_TRUE(cos.GetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_FAX_MAIL));
  EXPECT_FALSE(cos.GetBoolAttribute(CZyVrelCos::COS_BOOL_ACCESS_IMAP));
}

}  // namespace
}  // namespace zy::vreltest
