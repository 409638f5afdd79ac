// The procedures that change call handlers, greetings, transfer options, interview and directory
// handlers, called by name through the database client as the directory layer calls them, and
// read back through the views.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/base/text.h"
#include "testbed/sqlite_db.h"
#include "testbed/temp_server.h"

namespace zy::testbed {
namespace {

using namespace zy::ado;

// One input parameter: its name and value, bound with the type the directory layer gives it.
struct In {
  std::u16string name;
  VARIANT value;
  DataTypeEnum type;
};

In Text(const char16_t* name, std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return {name, v, adBSTR};
}
In Int(const char16_t* name, LONG x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return {name, v, adInteger};
}
In Null(const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return {name, v, adInteger};
}
In Date(const char16_t* name, double date) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = date;
  return {name, v, adDate};
}

struct Outcome {
  bool ok = true;
  LONG native = 0;
  std::u16string description;
};

constexpr const char16_t* kNoSuchId = u"{0BADF00D-0000-4000-8000-000000000001}";

class HandlerProcedures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    options.users = 2;
    options.awkward = false;
    server_.emplace(options);
    server_->SetAsMachineRoot();
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Runs the procedure by name with "@AuditComponent" as the layer sends it, plus `params`.
  static Outcome Call(const char16_t* procedure, std::vector<In> params) {
    params.push_back(Text(u"@AuditComponent", u"Vrel"));
    Outcome out;
    try {
      auto conn = Connection::Create();
      conn->Open(
          u"provider=SQLOLEDB;Data Source=(local)\\QUORVELORVANE;Initial Catalog=OrvaneDirDb;"
          u"Integrated Security=SSPI");
      auto cmd = Command::Create();
      cmd->ActiveConnection = conn;
      cmd->CommandText = std::u16string(u"OrvaneDirDb.dbo.") + procedure;
      cmd->CommandType = adCmdStoredProc;
      cmd->NamedParameters = true;
      cmd->Parameters().Append(cmd->CreateParameter(u"Return", adInteger, adParamReturnValue, -1));
      for (auto& p : params) cmd->Parameters().Append(cmd->CreateParameter(p.name, p.type, adParamInput, -1, &p.value));
      cmd->Execute(nullptr, adCmdStoredProc | adExecuteNoRecords);
    } catch (const ComError& e) {
      out = {false, e.NativeError(), e.Description()};
    }
    for (auto& p : params) VariantClear(&p.value);
    return out;
  }

  // The first column of the first row as text ("NULL" for NULL, "none" without a row).
  static std::string Value(const std::string& sql) {
    SqliteDb db = SqliteDb::OpenReadOnly(server_->layout().directoryDb);
    SqliteStmt s(db, sql);
    if (!s.Step()) return "none";
    const unsigned char* t = sqlite3_column_text(s.get(), 0);
    return t ? reinterpret_cast<const char*>(t) : "NULL";
  }

  static std::optional<TempServer> server_;
};
std::optional<TempServer> HandlerProcedures::server_;

void ExpectRefused(const Outcome& o, LONG native, const char* what) {
  EXPECT_FALSE(o.ok) << what;
  EXPECT_EQ(o.native, native) << what << ": " << ToU8(o.description);
}

TEST_F(HandlerProcedures, RecordedNameOfEachHandlerKind) {
  struct Case {
    const char16_t* procedure;
    const char* view;
  };
  for (const Case& c :
       {Case{u"zyp_CallHandlerModify", "vw_CallHandler"}, Case{u"zyp_InterviewHandlerModify", "vw_InterviewHandler"},
        Case{u"zyp_DirectoryHandlerModify", "vw_DirectoryHandler"}}) {
    SCOPED_TRACE(c.view);
    const std::string id = Value(std::string("SELECT ObjectId FROM ") + c.view + " ORDER BY ObjectId");
    const std::string name = std::string("SELECT VoiceName FROM ") + c.view + " WHERE ObjectId = '" + id + "'";
    const std::u16string id16 = ToU16(id);

    ASSERT_TRUE(Call(c.procedure, {Text(u"@ObjectId", id16), Text(u"@VoiceName", u"renamed.wav")}).ok);
    EXPECT_EQ(Value(name), "renamed.wav");
    // Left out: the name stays; sent as NULL: it is cleared.
    ASSERT_TRUE(Call(c.procedure, {Text(u"@ObjectId", id16)}).ok);
    EXPECT_EQ(Value(name), "renamed.wav");
    ASSERT_TRUE(Call(c.procedure, {Text(u"@ObjectId", id16), Null(u"@VoiceName")}).ok);
    EXPECT_EQ(Value(name), "NULL");

    ExpectRefused(Call(c.procedure, {Text(u"@ObjectId", kNoSuchId), Text(u"@VoiceName", u"x.wav")}), 50004,
                  "no such id");
    ExpectRefused(Call(c.procedure, {Text(u"@VoiceName", u"x.wav")}), 50003, "no id");
  }
}

TEST_F(HandlerProcedures, GreetingChangesOnlyWhatIsSent) {
  const std::string handler = Value("SELECT CallHandlerObjectId FROM vw_Greeting ORDER BY CallHandlerObjectId");
  const std::u16string h = ToU16(handler);
  auto column = [&](const char* c) {
    return Value(std::string("SELECT ") + c + " FROM vw_Greeting WHERE CallHandlerObjectId = '" + handler +
                 "' AND GreetingType = 'Alternate'");
  };
  // 47120.5 is 2029-01-02 at noon.
  ASSERT_TRUE(Call(u"zyp_GreetingModify", {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"alternate"),
                                           Int(u"@PlayWhat", 2), Date(u"@TimeExpires", 47120.5)})
                  .ok);
  EXPECT_EQ(column("PlayWhat"), "2");
  EXPECT_EQ(column("TimeExpires"), "2029-01-02 12:00:00.000");

  ASSERT_TRUE(Call(u"zyp_GreetingModify",
                   {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"Alternate"), Int(u"@PlayWhat", 1)})
                  .ok);
  EXPECT_EQ(column("PlayWhat"), "1");
  EXPECT_EQ(column("TimeExpires"), "2029-01-02 12:00:00.000");

  // A NULL expiry: the greeting no longer expires; what it plays stays.
  ASSERT_TRUE(Call(u"zyp_GreetingModify",
                   {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"Alternate"), Null(u"@TimeExpires")})
                  .ok);
  EXPECT_EQ(column("TimeExpires"), "NULL");
  EXPECT_EQ(column("PlayWhat"), "1");

  ExpectRefused(Call(u"zyp_GreetingModify",
                     {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"Altrenate"), Int(u"@PlayWhat", 1)}),
                50004, "misspelt type");
  ExpectRefused(Call(u"zyp_GreetingModify", {Text(u"@CallHandlerObjectId", h), Int(u"@PlayWhat", 1)}), 50003,
                "no type");
}

TEST_F(HandlerProcedures, TransferOptionChangesOnlyWhatIsSent) {
  const std::string handler = Value("SELECT CallHandlerObjectId FROM vw_TransferOption ORDER BY CallHandlerObjectId");
  const std::u16string h = ToU16(handler);
  auto column = [&](const char* c) {
    return Value(std::string("SELECT ") + c + " FROM vw_TransferOption WHERE CallHandlerObjectId = '" + handler +
                 "' AND TransferOptionType = 'Off Hours'");
  };
  const std::string action = column("Action");
  ASSERT_TRUE(
      Call(u"zyp_TransferOptionModify",
           {Text(u"@CallHandlerObjectId", h), Text(u"@TransferOptionType", u"Off Hours"), Text(u"@Extension", u"4711")})
          .ok);
  EXPECT_EQ(column("Extension"), "4711");
  EXPECT_EQ(column("Action"), action);

  ASSERT_TRUE(Call(u"zyp_TransferOptionModify",
                   {Text(u"@CallHandlerObjectId", h), Text(u"@TransferOptionType", u"Off Hours"), Int(u"@Action", 3)})
                  .ok);
  EXPECT_EQ(column("Action"), "3");
  EXPECT_EQ(column("Extension"), "4711");

  ASSERT_TRUE(Call(u"zyp_TransferOptionModify",
                   {Text(u"@CallHandlerObjectId", h), Text(u"@TransferOptionType", u"Off Hours"), Null(u"@Extension")})
                  .ok);
  EXPECT_EQ(column("Extension"), "NULL");

  ExpectRefused(Call(u"zyp_TransferOptionModify", {Text(u"@CallHandlerObjectId", kNoSuchId),
                                                   Text(u"@TransferOptionType", u"Standard"), Int(u"@Action", 1)}),
                50004, "no such handler");
  ExpectRefused(Call(u"zyp_TransferOptionModify", {Text(u"@CallHandlerObjectId", h), Int(u"@Action", 1)}), 50003,
                "no type");
}

TEST_F(HandlerProcedures, QuestionChangesOnlyWhatIsSent) {
  const std::string ih = Value(
      "SELECT InterviewHandlerObjectId FROM vw_InterviewHandlerQuestion "
      "WHERE VoiceFile IS NOT NULL ORDER BY InterviewHandlerObjectId");
  const std::u16string h = ToU16(ih);
  auto column = [&](const char* c) {
    return Value(std::string("SELECT ") + c + " FROM vw_InterviewHandlerQuestion WHERE InterviewHandlerObjectId = '" +
                 ih + "' AND QuestionNumber = 1");
  };
  const std::string file = column("VoiceFile");
  ASSERT_NE(file, "NULL");
  ASSERT_TRUE(Call(u"zyp_InterviewHandlerQuestionModify",
                   {Text(u"@InterviewHandlerObjectId", h), Int(u"@QuestionNumber", 1), Int(u"@IsActive", 0)})
                  .ok);
  EXPECT_EQ(column("IsActive"), "0");
  EXPECT_EQ(column("VoiceFile"), file);

  ASSERT_TRUE(Call(u"zyp_InterviewHandlerQuestionModify",
                   {Text(u"@InterviewHandlerObjectId", h), Int(u"@QuestionNumber", 1), Text(u"@VoiceFile", u"q1.wav")})
                  .ok);
  EXPECT_EQ(column("VoiceFile"), "q1.wav");
  EXPECT_EQ(column("IsActive"), "0");
  ASSERT_TRUE(Call(u"zyp_InterviewHandlerQuestionModify",
                   {Text(u"@InterviewHandlerObjectId", h), Int(u"@QuestionNumber", 1), Null(u"@VoiceFile")})
                  .ok);
  EXPECT_EQ(column("VoiceFile"), "NULL");

  ExpectRefused(Call(u"zyp_InterviewHandlerQuestionModify",
                     {Text(u"@InterviewHandlerObjectId", h), Int(u"@QuestionNumber", 999), Int(u"@IsActive", 1)}),
                50004, "no such question");
  ExpectRefused(
      Call(u"zyp_InterviewHandlerQuestionModify", {Text(u"@InterviewHandlerObjectId", h), Int(u"@IsActive", 1)}), 50003,
      "no number");
}

TEST_F(HandlerProcedures, GreetingStreamFileSetModifyDelete) {
  const std::string handler = Value("SELECT CallHandlerObjectId FROM vw_Greeting ORDER BY CallHandlerObjectId");
  const std::u16string h = ToU16(handler);
  const std::string where = " FROM vw_GreetingStreamFile WHERE CallHandlerObjectId = '" + handler +
                            "' AND GreetingType = 'Busy' AND LanguageCode = 1036";
  auto key = [&] {
    return std::vector<In>{Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"busy"),
                           Int(u"@LanguageCode", 1036)};
  };
  auto with = [](std::vector<In> params, In more) {
    params.push_back(std::move(more));
    return params;
  };

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileSet", with(key(), Text(u"@StreamFile", u"busy-fr.wav"))).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr.wav");
  EXPECT_EQ(Value("SELECT GreetingType" + where), "Busy");  // the greeting's own spelling
  // Set again names the same row: its file is replaced, no second row.
  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileSet", with(key(), Text(u"@StreamFile", u"busy-fr2.wav"))).ok);
  EXPECT_EQ(Value("SELECT COUNT(*)" + where), "1");
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr2.wav");

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileModify", with(key(), Text(u"@StreamFile", u"busy-fr3.wav"))).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr3.wav");
  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileModify", key()).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr3.wav");

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileDelete", key()).ok);
  EXPECT_EQ(Value("SELECT COUNT(*)" + where), "0");
  ExpectRefused(Call(u"zyp_GreetingStreamFileDelete", key()), 50004, "delete twice");
  ExpectRefused(Call(u"zyp_GreetingStreamFileModify", with(key(), Text(u"@StreamFile", u"x.wav"))), 50004,
                "modify a deleted row");

  ExpectRefused(Call(u"zyp_GreetingStreamFileSet", {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"Bsy"),
                                                    Int(u"@LanguageCode", 1036), Text(u"@StreamFile", u"x.wav")}),
                50004, "misspelt type");
  ExpectRefused(Call(u"zyp_GreetingStreamFileSet", key()), 50003, "no file");
  ExpectRefused(
      Call(u"zyp_GreetingStreamFileDelete", {Text(u"@CallHandlerObjectId", h), Text(u"@GreetingType", u"Busy")}), 50003,
      "no language");
  EXPECT_EQ(Value("SELECT COUNT(*)" + where), "0");
}

}  // namespace
}  // namespace zy::testbed
