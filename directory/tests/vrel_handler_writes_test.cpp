// Writes of call handlers, greetings, greeting stream files, transfer options, interview handlers,
// their questions and directory handlers against the testbed's procedures: what each sends (the
// parameter names the testbed recorded for each call), what the views show afterwards through the
// query interface, and the refusals and failures with their codes and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_write_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using Names = std::vector<std::string>;

// The procedure error a testbed procedure raises with THROW 50004: the provider's code for it.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x8CCC0000u | 50004u);

std::u16string Text(const CZyVrelID& id) {
  std::u16string s;
  id.AsWstring(s);
  return s;
}

// What the operations in its scope sent: the procedure calls the testbed recorded (the parameter
// names each received) and the layer's procedure lines.
class Sent {
 public:
  Sent() : sink_({vrel::kFlagProcTrace, vrel::kFlagProcError}) { ClearCalls(); }
  // The parameter lists the procedure received, oldest first ("@A,@B").
  Names To(const std::string& procedure) { return Calls(procedure); }
  bool Nothing() { return Scalar("select count(*) from zy_procedure_calls") == "0"; }
  bool Has(const std::string& part) { return sink_.Has(part); }

 private:
  CaptureSink sink_;
};

// The enumeration a record's SetLongAttribute takes.
template <class R, class E>
E LongSetEnum(void (R::*)(const E&, int32_t));

// A handler kind whose one writable attribute is the recorded name: its view, its procedure, the
// name's read and set ids and its Find member by ObjectId.
template <class R, class NameId, class SetId>
void RecordedNameRoundTrip(const char* view, const char* procedure, NameId name, SetId setName,
                           HRESULT (*find)(const CZyVrelID&, std::vector<R>&)) {
  const std::string cls = ToU8(R::VrelClass().name);
  SCOPED_TRACE(cls);
  const std::string idText = Scalar(std::string("SELECT ObjectId FROM ") + view + " ORDER BY ObjectId DESC");
  const CZyVrelID id(ToU16(idText));
  auto reread = [&] {
    std::vector<R> found;
    EXPECT_EQ(find(id, found), S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? R() : found[0];
  };

  R handler = reread();
  handler.SetStringAttribute(setName, u"renamed.wav");
  {
    Sent sent;
    EXPECT_EQ(handler.Update(), S_OK);
    EXPECT_EQ(sent.To(procedure), (Names{"@ObjectId,@VoiceName,@AuditComponent"}));
  }
  EXPECT_EQ(reread().GetStringAttribute(name), u"renamed.wav");
  // A number set is refused (the class takes only the name), so nothing has changed since.
  using LongSet = decltype(LongSetEnum(&R::SetLongAttribute));
  handler.SetLongAttribute(static_cast<LongSet>(302), 5);
  {
    Sent sent;
    EXPECT_EQ(handler.Update(), S_OK);
    EXPECT_TRUE(sent.Nothing());
    EXPECT_TRUE(sent.Has(cls + "::Update: No changes in " + cls + " to perform the update, Object Id: " + idText));
  }
  // An empty name clears the column.
  handler.SetStringAttribute(setName, u"");
  EXPECT_EQ(handler.Update(), S_OK);
  EXPECT_EQ(reread().GetStringAttribute(name), u"");
  EXPECT_EQ(Scalar(std::string("SELECT VoiceName IS NULL FROM ") + view + " WHERE ObjectId = '" + idText + "'"), "1");

  R never;
  never.SetStringAttribute(setName, u"x.wav");
  Sent sent;
  EXPECT_EQ(never.Update(), E_VREL_INVALID_OBJECT);
  EXPECT_TRUE(sent.Nothing());
  EXPECT_TRUE(sent.Has(cls + "::Update: Cannot update deleted/uninitialized " + cls + " data"));
}

TEST(HandlerWrites, RecordedNameOfEachHandlerKind) {
  using CH = CZyVrelCallHandler;
  using IH = CZyVrelInterviewHandler;
  using DH = CZyVrelDirectoryHandler;
  RecordedNameRoundTrip("vw_CallHandler", "zyp_CallHandlerModify", CH::CH_STR_VOICE_NAME, CH::CH_MOD_STR_VOICE_NAME,
                        &DA::FindCallHandlerByObjectId);
  RecordedNameRoundTrip("vw_InterviewHandler", "zyp_InterviewHandlerModify", IH::IH_STR_VOICE_NAME,
                        IH::IH_MOD_STR_VOICE_NAME, &DA::FindInterviewHandlerByObjectId);
  RecordedNameRoundTrip("vw_DirectoryHandler", "zyp_DirectoryHandlerModify", DH::DH_STR_VOICE_NAME,
                        DH::DH_MOD_STR_VOICE_NAME, &DA::FindDirectoryHandlerByObjectId);
}

CZyVrelGreeting FindGreeting(const CZyVrelID& handler, const std::u16string& type) {
  std::vector<CZyVrelGreeting> found;
  EXPECT_EQ(DA::FindGreetingByCHObjectIdAndGreetingType(handler, type, found), S_OK);
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? CZyVrelGreeting() : found[0];
}

TEST(HandlerWrites, GreetingSendsItsKeyAndOnlyTheChangedValue) {
  using G = CZyVrelGreeting;
  const CZyVrelID handler(
      ToU16(Scalar("SELECT CallHandlerObjectId FROM vw_Greeting WHERE GreetingType = 'Holiday' "
                   "AND TimeExpires IS NOT NULL ORDER BY CallHandlerObjectId")));
  G greeting = FindGreeting(handler, u"Holiday");
  const double expires = greeting.GetDateAttribute(G::GRTN_DATE_TIME_EXPIRES);
  ASSERT_NE(expires, 0.0);

  greeting.SetLongAttribute(G::GRTN_MOD_LONG_PLAY_WHAT, 70000);  // keeps the low 16 bits
  EXPECT_EQ(greeting.GetLongAttribute(G::GRTN_LONG_PLAY_WHAT), 4464);
  {
    Sent sent;
    EXPECT_EQ(greeting.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_GreetingModify"), (Names{"@CallHandlerObjectId,@GreetingType,@PlayWhat,@AuditComponent"}));
  }
  G back = FindGreeting(handler, u"Holiday");
  EXPECT_EQ(back.GetLongAttribute(G::GRTN_LONG_PLAY_WHAT), 4464);
  EXPECT_EQ(back.GetDateAttribute(G::GRTN_DATE_TIME_EXPIRES), expires);

  // Both changed: the whole parameter list. The date's empty value clears the expiry.
  back.SetLongAttribute(G::GRTN_MOD_LONG_PLAY_WHAT, 2);
  back.SetDateAttribute(G::GRTN_MOD_DATE_TIME_EXPIRES, 0.0);
  {
    Sent sent;
    EXPECT_EQ(back.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_GreetingModify"),
              (Names{"@CallHandlerObjectId,@GreetingType,@PlayWhat,@TimeExpires,@AuditComponent"}));
  }
  back = FindGreeting(handler, u"Holiday");
  EXPECT_EQ(back.GetDateAttribute(G::GRTN_DATE_TIME_EXPIRES), 0.0);
  EXPECT_EQ(back.GetLongAttribute(G::GRTN_LONG_PLAY_WHAT), 2);

  {
    Sent sent;
    EXPECT_EQ(back.Update(), S_OK);
    EXPECT_TRUE(sent.Has(
        "CZyVrelGreeting::Update: No changes in CZyVrelGreeting to perform the update, CallHandler Object Id: " +
        ToU8(Text(handler))));
  }
  G never;
  never.SetLongAttribute(G::GRTN_MOD_LONG_PLAY_WHAT, 1);
  EXPECT_EQ(never.Update(), E_VREL_INVALID_OBJECT);
}

// Two records of one row, each changing another attribute: neither write undoes the other.
TEST(HandlerWrites, TwoWritersOfOneRowLoseNeitherChange) {
  using X = CZyVrelTransferOption;
  const CZyVrelID handler(
      ToU16(Scalar("SELECT CallHandlerObjectId FROM vw_TransferOption WHERE TransferOptionType = 'Off Hours' "
                   "AND Action = 0 ORDER BY CallHandlerObjectId")));
  auto find = [&] {
    std::vector<X> found;
    EXPECT_EQ(DA::FindTransferOptionByCHObjectIdAndXOType(handler, u"Off Hours", found), S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? X() : found[0];
  };
  X first = find();
  X second = find();
  first.SetStringAttribute(X::XROP_MOD_STR_EXTENSION, u"5150");
  second.SetLongAttribute(X::XROP_MOD_LONG_ACTION, 65537);  // the low 16 bits: 1
  {
    Sent sent;
    EXPECT_EQ(first.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_TransferOptionModify"),
              (Names{"@CallHandlerObjectId,@TransferOptionType,@Extension,@AuditComponent"}));
  }
  {
    Sent sent;
    EXPECT_EQ(second.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_TransferOptionModify"),
              (Names{"@CallHandlerObjectId,@TransferOptionType,@Action,@AuditComponent"}));
  }
  X back = find();
  EXPECT_EQ(back.GetStringAttribute(X::XROP_STR_EXTENSION), u"5150");
  EXPECT_EQ(back.GetLongAttribute(X::XROP_LONG_ACTION), 1);

  X never;
  never.SetStringAttribute(X::XROP_MOD_STR_EXTENSION, u"1");
  Sent sent;
  EXPECT_EQ(never.Update(), E_VREL_INVALID_OBJECT);
  EXPECT_TRUE(sent.Has("CZyVrelTransferOption::Update: Cannot update uninitialized CZyVrelTransferOption data"));
}

TEST(HandlerWrites, QuestionIsNamedByHandlerAndNumber) {
  using Q = CZyVrelInterviewHandlerQuestion;
  const std::string ih = Scalar(
      "SELECT InterviewHandlerObjectId FROM vw_InterviewHandlerQuestion WHERE QuestionNumber = 3 "
      "AND IsActive = 1 AND VoiceFile IS NOT NULL ORDER BY InterviewHandlerObjectId");
  const CZyVrelID handler(ToU16(ih));
  auto find = [&] {
    std::vector<Q> found;
    EXPECT_EQ(DA::FindInterviewHandlerQuestionByIHObjectIdAndQNumber(handler, 3, found), S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Q() : found[0];
  };
  Q question = find();
  question.SetBoolAttribute(Q::IHQ_MOD_BOOL_IS_ACTIVE, true);  // as it is: no change
  {
    Sent sent;
    EXPECT_EQ(question.Update(), S_OK);
    EXPECT_TRUE(sent.Nothing());
    EXPECT_TRUE(
        sent.Has("CZyVrelInterviewHandlerQuestion::Update: No changes in CZyVrelInterviewHandlerQuestion to "
                 "perform the update, Interview Handler Object Id: " +
                 ih));
  }
  question.SetStringAttribute(Q::IHQ_MOD_STR_VOICE_FILE, u"q3-new.wav");
  {
    Sent sent;
    EXPECT_EQ(question.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_InterviewHandlerQuestionModify"),
              (Names{"@InterviewHandlerObjectId,@QuestionNumber,@VoiceFile,@AuditComponent"}));
  }
  EXPECT_EQ(find().GetStringAttribute(Q::IHQ_STR_VOICE_FILE), u"q3-new.wav");

  // Both changed: the whole parameter list. Inactive, the question leaves the handler's list; the
  // lookup by number still finds it.
  question.SetBoolAttribute(Q::IHQ_MOD_BOOL_IS_ACTIVE, false);
  question.SetStringAttribute(Q::IHQ_MOD_STR_VOICE_FILE, u"q3-newer.wav");
  {
    Sent sent;
    EXPECT_EQ(question.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_InterviewHandlerQuestionModify"),
              (Names{"@InterviewHandlerObjectId,@QuestionNumber,@VoiceFile,@IsActive,@AuditComponent"}));
  }
  std::vector<Q> asked;
  EXPECT_EQ(DA::FindInterviewHandlerQuestionByInterviewHandlerObjectId(handler, asked), S_OK);
  for (const Q& q : asked) EXPECT_NE(q.GetLongAttribute(Q::IHQ_LONG_QUESTION_NUMBER), 3);
  const Q back = find();
  EXPECT_FALSE(back.GetBoolAttribute(Q::IHQ_BOOL_IS_ACTIVE));
  EXPECT_EQ(back.GetStringAttribute(Q::IHQ_STR_VOICE_FILE), u"q3-newer.wav");
}

using GRSF = CZyVrelGreetingStreamFile;

std::vector<GRSF> FindStreamFiles(const CZyVrelID& handler, const std::u16string& type, int32_t language) {
  std::vector<GRSF> found;
  EXPECT_EQ(DA::FindGreetingStreamFileByCHIdAndGrtnTypeAndLangCode(handler, type, language, found), S_OK);
  return found;
}

TEST(HandlerWrites, GreetingStreamFileCreateReadUpdateDelete) {
  const CZyVrelID handler(
      ToU16(Scalar("SELECT CallHandlerObjectId FROM vw_Greeting WHERE GreetingType = 'Busy' "
                   "ORDER BY CallHandlerObjectId DESC")));
  ASSERT_TRUE(FindStreamFiles(handler, u"Internal", 1053).empty());

  // Every attribute set: the create sends the four parameters of its list, in order.
  GRSF file;
  file.SetIdAttribute(GRSF::GRSF_MOD_ID_CALL_HANDLER_OBJECT_ID, handler);
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_GREETING_TYPE, u"Internal");
  file.SetLongAttribute(GRSF::GRSF_MOD_LONG_LANGUAGE_CODE, 1053);
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_STREAM_FILE, u"internal-sv.wav");
  {
    Sent sent;
    EXPECT_EQ(file.Create(), S_OK);
    EXPECT_EQ(sent.To("zyp_GreetingStreamFileSet"),
              (Names{"@CallHandlerObjectId,@GreetingType,@LanguageCode,@StreamFile,@AuditComponent"}));
  }
  std::vector<GRSF> found = FindStreamFiles(handler, u"Internal", 1053);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetStringAttribute(GRSF::GRSF_STR_STREAM_FILE), u"internal-sv.wav");
  EXPECT_EQ(found[0].GetIdAttribute(GRSF::GRSF_ID_CALL_HANDLER_OBJECT_ID), handler);

  // Update of one attribute still sends all four: they name the row.
  GRSF loaded = found[0];
  loaded.SetStringAttribute(GRSF::GRSF_MOD_STR_STREAM_FILE, u"internal-sv2.wav");
  {
    Sent sent;
    EXPECT_EQ(loaded.Update(), S_OK);
    EXPECT_EQ(sent.To("zyp_GreetingStreamFileModify"),
              (Names{"@CallHandlerObjectId,@GreetingType,@LanguageCode,@StreamFile,@AuditComponent"}));
  }
  found = FindStreamFiles(handler, u"Internal", 1053);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetStringAttribute(GRSF::GRSF_STR_STREAM_FILE), u"internal-sv2.wav");

  // A second create of the same row sets its file again; still one row.
  EXPECT_EQ(file.Create(), S_OK);
  found = FindStreamFiles(handler, u"Internal", 1053);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetStringAttribute(GRSF::GRSF_STR_STREAM_FILE), u"internal-sv.wav");

  {
    Sent sent;
    EXPECT_EQ(loaded.Delete(), S_OK);
    EXPECT_EQ(sent.To("zyp_GreetingStreamFileDelete"),
              (Names{"@CallHandlerObjectId,@GreetingType,@LanguageCode,@AuditComponent"}));
  }
  EXPECT_TRUE(FindStreamFiles(handler, u"Internal", 1053).empty());
  EXPECT_FALSE(loaded.GetIdAttribute(GRSF::GRSF_ID_CALL_HANDLER_OBJECT_ID).IsValid());
  Sent sent;
  EXPECT_EQ(loaded.Update(), E_VREL_INVALID_OBJECT);
  EXPECT_EQ(loaded.Delete(), E_VREL_INVALID_OBJECT);
  EXPECT_EQ(loaded.Create(), E_VREL_MISSING_REQ_DATA);
  EXPECT_TRUE(sent.Nothing());
  EXPECT_TRUE(sent.Has(
      "CZyVrelGreetingStreamFile::Delete: Cannot delete deleted/uninitialized CZyVrelGreetingStreamFile data"));
}

TEST(HandlerWrites, GreetingStreamFileCreateNeedsAllFourValues) {
  const CZyVrelID handler(
      ToU16(Scalar("SELECT CallHandlerObjectId FROM vw_Greeting WHERE GreetingType = 'Busy' "
                   "ORDER BY CallHandlerObjectId DESC")));
  GRSF empty;
  EXPECT_EQ(empty.GetLongAttribute(GRSF::GRSF_LONG_LANGUAGE_CODE), -1);
  {
    Sent sent;
    EXPECT_EQ(empty.Create(), E_VREL_MISSING_REQ_DATA);
    EXPECT_TRUE(sent.Nothing());
    EXPECT_TRUE(
        sent.Has("CZyVrelGreetingStreamFile::Create: Required parameter(s) are not set. Cannot create "
                 "CZyVrelGreetingStreamFile data"));
  }
  GRSF file;
  file.SetIdAttribute(GRSF::GRSF_MOD_ID_CALL_HANDLER_OBJECT_ID, handler);
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_GREETING_TYPE, u"Error");
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_STREAM_FILE, u"error-0.wav");
  EXPECT_EQ(file.Create(), E_VREL_MISSING_REQ_DATA);            // no language yet
  file.SetLongAttribute(GRSF::GRSF_MOD_LONG_LANGUAGE_CODE, 0);  // only -1 means unset
  EXPECT_EQ(file.Create(), S_OK);
  EXPECT_EQ(FindStreamFiles(handler, u"Error", 0).size(), 1u);
  file.SetLongAttribute(GRSF::GRSF_MOD_LONG_LANGUAGE_CODE, -1);
  EXPECT_EQ(file.Create(), E_VREL_MISSING_REQ_DATA);
  file.SetLongAttribute(GRSF::GRSF_MOD_LONG_LANGUAGE_CODE, 0);
  EXPECT_EQ(file.Delete(), S_OK);
}

// A procedure that refuses: its code comes back with its line, and the record keeps its change to
// send again.
TEST(HandlerWrites, ProcedureRefusalIsReturnedAndKeepsTheChange) {
  const CZyVrelID handler(
      ToU16(Scalar("SELECT CallHandlerObjectId FROM vw_Greeting WHERE GreetingType = 'Busy' "
                   "ORDER BY CallHandlerObjectId DESC")));
  GRSF file;
  file.SetIdAttribute(GRSF::GRSF_MOD_ID_CALL_HANDLER_OBJECT_ID, handler);
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_GREETING_TYPE, u"Standrd");  // no greeting of this type
  file.SetLongAttribute(GRSF::GRSF_MOD_LONG_LANGUAGE_CODE, 1033);
  file.SetStringAttribute(GRSF::GRSF_MOD_STR_STREAM_FILE, u"x.wav");
  {
    Sent sent;
    EXPECT_EQ(file.Create(), kNotFound);
    EXPECT_TRUE(sent.Has(
        "CZyVrelCommon::ExecuteStoredProc: Error in executing SProc OrvaneDirDb.dbo.zyp_GreetingStreamFileSet; "
        "Description: The call handler has no greeting of this @GreetingType.; SP Return Code: C354"));
  }
  EXPECT_TRUE(FindStreamFiles(handler, u"Standrd", 1033).empty());

  // A greeting whose row went away since it was read: the update fails and stays pending.
  CZyVrelGreeting greeting = FindGreeting(handler, u"Busy");
  Exec("DELETE FROM tbl_Greeting WHERE CallHandlerObjectId = '" + ToU8(Text(handler)) + "' AND GreetingType = 'Busy'");
  greeting.SetLongAttribute(CZyVrelGreeting::GRTN_MOD_LONG_PLAY_WHAT, 3);
  Sent sent;
  EXPECT_EQ(greeting.Update(), kNotFound);
  EXPECT_EQ(greeting.Update(), kNotFound);
  EXPECT_EQ(sent.To("zyp_GreetingModify"), (Names{"@CallHandlerObjectId,@GreetingType,@PlayWhat,@AuditComponent",
                                                  "@CallHandlerObjectId,@GreetingType,@PlayWhat,@AuditComponent"}));
}

}  // namespace
}  // namespace zy::vreltest
