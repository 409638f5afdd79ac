// The procedures that change call handlers, greetings, transfer options, interview and directory
// handlers, called by name through the database client as the directory layer calls them, and
// read back through the views.
#include <gtest/gtest.h>

#include <functional>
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

In Param(const char16_t* name, DataTypeEnum type, VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return {name, v, type};
}
In Text(const char16_t* name, std::u16string_view text) {
  In p = Param(name, adBSTR, VT_BSTR);
  p.value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return p;
}
In Int(const char16_t* name, LONG x) {
  In p = Param(name, adInteger, VT_I4);
  p.value.lVal = x;
  return p;
}
In Null(const char16_t* name) { return Param(name, adInteger, VT_NULL); }
In Date(const char16_t* name, double date) {
  In p = Param(name, adDate, VT_DATE);
  p.value.date = date;
  return p;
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

// One value a procedure changes: its parameter, a value to send and how the view then shows it.
struct Change {
  const char* column;
  const char16_t* param;
  std::function<In()> make;
  std::string shown;
};

// A procedure that changes two columns of a row named by a key of two parts.
struct TwoColumns {
  const char16_t* procedure;
  std::string pick;  // selects the first key part of a row to change
  std::string row;   // "FROM <view> WHERE <second part> AND <first part> = ", the first part's value follows
  const char16_t* idParam;
  std::function<In()> part;        // the key's second part
  std::function<In()> noSuchPart;  // a second part that names no row
  Change first, second;            // the second is also cleared
};

std::vector<In> With(std::vector<In> params, In more) {
  params.push_back(std::move(more));
  return params;
}

// Each value sent alone changes only its own column, one sent as NULL clears it, and a key that
// names no row or lacks a part is refused.
TEST_F(HandlerProcedures, TwoColumnRowsChangeOnlyWhatIsSent) {
  const TwoColumns cases[] = {
      {u"zyp_GreetingModify",
       "SELECT CallHandlerObjectId FROM vw_Greeting ORDER BY CallHandlerObjectId",
       "FROM vw_Greeting WHERE GreetingType = 'Alternate' AND CallHandlerObjectId = ",
       u"@CallHandlerObjectId",
       [] { return Text(u"@GreetingType", u"alternate"); },
       [] { return Text(u"@GreetingType", u"Altrenate"); },
       {"PlayWhat", u"@PlayWhat", [] { return Int(u"@PlayWhat", 2); }, "2"},
       // 47120.5 is 2029-01-02 at noon; a NULL expiry: the greeting never expires.
       {"TimeExpires", u"@TimeExpires", [] { return Date(u"@TimeExpires", 47120.5); }, "2029-01-02 12:00:00.000"}},
      {u"zyp_TransferOptionModify",
       "SELECT CallHandlerObjectId FROM vw_TransferOption ORDER BY CallHandlerObjectId",
       "FROM vw_TransferOption WHERE TransferOptionType = 'Off Hours' AND CallHandlerObjectId = ",
       u"@CallHandlerObjectId",
       [] { return Text(u"@TransferOptionType", u"Off Hours"); },
       [] { return Text(u"@TransferOptionType", u"Weekends"); },
       {"Action", u"@Action", [] { return Int(u"@Action", 3); }, "3"},
       {"Extension", u"@Extension", [] { return Text(u"@Extension", u"4711"); }, "4711"}},
      {u"zyp_InterviewHandlerQuestionModify",
       "SELECT InterviewHandlerObjectId FROM vw_InterviewHandlerQuestion WHERE QuestionNumber = 1 "
       "AND VoiceFile IS NOT NULL ORDER BY InterviewHandlerObjectId",
       "FROM vw_InterviewHandlerQuestion WHERE QuestionNumber = 1 AND InterviewHandlerObjectId = ",
       u"@InterviewHandlerObjectId",
       [] { return Int(u"@QuestionNumber", 1); },
       [] { return Int(u"@QuestionNumber", 999); },
       {"IsActive", u"@IsActive", [] { return Int(u"@IsActive", 0); }, "0"},
       {"VoiceFile", u"@VoiceFile", [] { return Text(u"@VoiceFile", u"q1.wav"); }, "q1.wav"}},
  };
  for (const TwoColumns& c : cases) {
    SCOPED_TRACE(ToU8(c.procedure));
    const std::string id = Value(c.pick);
    auto key = [&] { return std::vector<In>{Text(c.idParam, ToU16(id)), c.part()}; };
    auto column = [&](const Change& v) {
      return Value(std::string("SELECT ") + v.column + " " + c.row + "'" + id + "'");
    };
    const std::string before = column(c.second);
    ASSERT_NE(before, "none");

    ASSERT_TRUE(Call(c.procedure, With(key(), c.first.make())).ok);
    EXPECT_EQ(column(c.first), c.first.shown);
    EXPECT_EQ(column(c.second), before);
    ASSERT_TRUE(Call(c.procedure, With(key(), c.second.make())).ok);
    EXPECT_EQ(column(c.second), c.second.shown);
    EXPECT_EQ(column(c.first), c.first.shown);
    ASSERT_TRUE(Call(c.procedure, With(key(), Null(c.second.param))).ok);
    EXPECT_EQ(column(c.second), "NULL");
    EXPECT_EQ(column(c.first), c.first.shown);

    ExpectRefused(Call(c.procedure, {Text(c.idParam, ToU16(id)), c.noSuchPart(), c.first.make()}), 50004,
                  "no such row");
    ExpectRefused(Call(c.procedure, {Text(c.idParam, kNoSuchId), c.part(), c.first.make()}), 50004, "no such id");
    ExpectRefused(Call(c.procedure, {Text(c.idParam, ToU16(id)), c.first.make()}), 50003, "a key part missing");
  }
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

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileSet", With(key(), Text(u"@StreamFile", u"busy-fr.wav"))).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr.wav");
  EXPECT_EQ(Value("SELECT GreetingType" + where), "Busy");  // the greeting's own spelling
  // Set again names the same row: its file is replaced, no second row.
  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileSet", With(key(), Text(u"@StreamFile", u"busy-fr2.wav"))).ok);
  EXPECT_EQ(Value("SELECT COUNT(*)" + where), "1");
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr2.wav");

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileModify", With(key(), Text(u"@StreamFile", u"busy-fr3.wav"))).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr3.wav");
  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileModify", key()).ok);
  EXPECT_EQ(Value("SELECT StreamFile" + where), "busy-fr3.wav");

  ASSERT_TRUE(Call(u"zyp_GreetingStreamFileDelete", key()).ok);
  EXPECT_EQ(Value("SELECT COUNT(*)" + where), "0");
  ExpectRefused(Call(u"zyp_GreetingStreamFileDelete", key()), 50004, "delete twice");
  ExpectRefused(Call(u"zyp_GreetingStreamFileModify", With(key(), Text(u"@StreamFile", u"x.wav"))), 50004,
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
