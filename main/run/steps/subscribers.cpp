/*
 * Copies each row of the subscriber view into a pending row of the backup's Subscribers table and
 * stores it. Two column tables drive the ordinary fields through one writer, while the PIN
 * credential and the recorded name have writers of their own that work on the same pending row.
 * The order matters: AddNew opens the row, the writers fill it, Update stores it, and only then
 * are the success lines logged. Nearly every action goes through the step guard, so one failed
 * column or user does not stop those that follow.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/field_readers.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/text.h"

namespace zy::mainrun {

using namespace steps;
namespace {

constexpr const char* kProcedure = "ExportSubscribers_ZEM";

// How a column of "Subscribers" gets its value.
enum class Src {
  Copy,      // the named source column unchanged
  TextName,  // the user's text name as read at the start of the row
  ExitType,  // object type code of the exit target
  Int16,     // the source column through iAvoidNull
  Text,      // the source column through strAvoidNull
  One,       // the 16-bit integer 1
};

// Names as strings made once, not for every user's every column.
struct Col {
  // The column written in the backup row. `source` names the view's column and is left empty for
  // the kinds that do not use it.
  std::string target;
  std::string source;
  Src kind;
};

// Columns 1 to 46, in the order they are written.
const Col kBaseColumns[] = {
    {"AddressMode", "AddressMode", Src::Copy},
    {"AddressAfterRecord", "AddressAfterRecord", Src::Copy},
    {"Alias", "Alias", Src::Copy},
    {"AudioSpeed", "Speed", Src::Copy},
    {"AudioVolume", "Volume", Src::Copy},
    {"BillingID", "BillingID", Src::Copy},
    {"CallHandlerObjectID", "CallHandlerObjectID", Src::Copy},
    {"ClockMode", "ClockMode", Src::Copy},
    {"ConfirmDeleteDeletedMessage", "ConfirmDeleteDeletedMessage", Src::Copy},
    {"ConfirmDeleteMessage", "ConfirmDeleteMessage", Src::Copy},
    {"ConfirmDeleteMultipleMessages", "ConfirmDeleteMultipleMessages", Src::Copy},
    {"ConversationName", "ConversationName", Src::Copy},
    {"COSObjectID", "COSObjectID", Src::Copy},
    {"DisplayName", "", Src::TextName},
    {"DTMFAccessID", "DTMFAccessID", Src::Copy},
    {"EnableMsgLocator", "EnableMessageLocator", Src::Copy},
    {"EnAltGreetDontRingPhone", "EnAltGreetDontRingPhone", Src::Copy},
    {"EnAltGreetPreventMsg", "EnAltGreetPreventMsg", Src::Copy},
    {"EnAltGreetPreventSkip", "EnAltGreetPreventSkip", Src::Copy},
    {"ExitAction", "Exit_Action", Src::Copy},
    {"ExitConversation", "Exit_TargetConversation", Src::Copy},
    {"ExitObjectID", "Exit_TargetHandlerObjectID", Src::Copy},
    {"ExitObjectIDType", "", Src::ExitType},
    {"FirstDigitTimeout", "FirstDigitTimeout", Src::Int16},
    {"FirstName", "FirstName", Src::Copy},
    {"GreetByName", "GreetByName", Src::Copy},
    {"InterDigitDelay", "InterDigitDelay", Src::Int16},
    {"IsClockMode24Hour", "IsClockMode24Hour", Src::Copy},
    {"IsSetForVMEnrollment", "IsSetForVMEnrollment", Src::Copy},
    {"JumptoMessagesOnLogin", "JumpToMessagesOnLogin", Src::Copy},
    {"Language", "Language", Src::Copy},
    {"LastName", "LastName", Src::Copy},
    {"ListInDirectory", "ListInDirectory", Src::Copy},
    {"LocationObjectID", "LocationObjectID", Src::Copy},
    {"MediaSwitchObjectID", "MediaSwitchObjectID", Src::Copy},
    {"MessageTypeMenu", "MessageTypeMenu", Src::Copy},
    {"NewMailUser", "IsSetForVMEnrollment", Src::Copy},
    {"ZEM_NewMessageStackOrder", "NewMessageStackOrder", Src::Copy},
    {"ZEM_NewMessageSortOrder", "NewMessageSortOrder", Src::Copy},
    {"ObjectID", "ObjectID", Src::Copy},
    {"PromptSpeed", "PromptSpeed", Src::Copy},
    {"PromptVolume", "PromptVolume", Src::Copy},
    {"RepeatMenu", "RepeatMenu", Src::Int16},
    {"RouteNDRToSender", "RouteNDRToSender", Src::Copy},
    {"ZEM_SavedMessageStackOrder", "SavedMessageStackOrder", Src::Copy},
    {"ZEM_SavedMessageSortOrder", "SavedMessageSortOrder", Src::Copy},
};

// Columns 52 to 78, written after the credential columns.
const Col kSettingColumns[] = {
    {"SayAltGreetWarning", "SayAltGreetWarning", Src::Copy},
    {"SayANI", "SayANI", Src::Copy},
    {"SayCopiedNames", "SayCopiedNames", Src::Copy},
    {"SayDistributionList", "SayDistributionList", Src::Copy},
    {"SayMsgNumber", "SayMsgNumber", Src::Copy},
    {"SaySender", "SaySender", Src::Copy},
    {"SaySenderExtension", "SaySenderExtension", Src::Copy},
    {"SayTimestampAfter", "SayTimestampAfter", Src::Copy},
    {"SayTimeStampBefore", "SayTimestampBefore", Src::Copy},
    {"SayTotalNew", "SayTotalNew", Src::Copy},
    {"SayTotalNewEmail", "SayTotalNewEmail", Src::Copy},
    {"SayTotalNewFax", "SayTotalNewFax", Src::Copy},
    {"SayTotalNewVoice", "SayTotalNewVoice", Src::Copy},
    {"SayTotalReceipts", "SayTotalReceipts", Src::Copy},
    {"SayTotalSaved", "SayTotalSaved", Src::Copy},
    {"SendBroadcastMsg", "SendBroadcastMsg", Src::Copy},
    {"SkipPasswordForknownDevice", "SkipPasswordForKnownDevice", Src::Copy},
    {"SMTPAddress", "SMTPAddress", Src::Text},
    {"Speed", "Speed", Src::Copy},
    {"SubscriberType", "", Src::One},
    {"TimezoneID", "TimeZone", Src::Copy},
    {"Undeletable", "Undeletable", Src::Copy},
    {"UpdateBroadcastMsg", "UpdateBroadcastMsg", Src::Copy},
    {"UseBriefPrompts", "UseBriefPrompts", Src::Copy},
    {"UseVUI", "UseVUI", Src::Copy},
    {"VoiceNameRequired", "VoiceNameRequired", Src::Copy},
    {"Volume", "Volume", Src::Copy},
};

// Each kind does its work in a single guarded action, so a column that fails is dealt with alone
// and the caller goes on to the next one. A new kind needs its own case here, since there is no
// default.
void WriteColumn(StepGuard& g, SourceRecordset& rs, TargetTable& t, const Col& c, const std::string& textName) {
  frmMain& form = g.form();
  switch (c.kind) {
    case Src::Copy: g.Do([&] { t.CopyValue(c.target, rs, c.source); }); break;
    case Src::TextName: g.Do([&] { t.SetValue(c.target, Var::Text(textName)); }); break;
    case Src::ExitType:
      // Derived from two source columns, not copied. If either read or the conversion to 16 bits
      // throws, SetValue is not reached and the target column stays unset.
      g.Do([&] {
        const std::string conversation = Module1::strAvoidNull(form, rs, "Exit_TargetConversation");
        const int16_t action = rs.Value("Exit_Action").ToI2();
        t.SetValue(c.target, Var::I2(Module1::iGetObjectIDType(form, conversation, action)));
      });
      break;
    case Src::Int16:
      g.Do([&] {
        const std::optional<int16_t> n = Module1::iAvoidNull(form, rs, c.source);
        // A missing number is written as an explicit Null and not as 0, so it can still be told
        // apart from a real zero in the source.
        t.SetValue(c.target, n ? Var::I2(*n) : Var::Null());
      });
      break;
    case Src::Text: g.Do([&] { t.SetValue(c.target, Module1::TextOrEmpty(form, rs, c.source).get()); }); break;
    case Src::One: g.Do([&] { t.SetValue(c.target, Var::I2(1)); }); break;
  }
}

// The bytes of a byte-array value; anything else is the runtime's type mismatch.
std::vector<uint8_t> ByteArray(const Var& v) {
  const VARIANT* p = v.get();
  // The type must match exactly: a Null, a string or an array held by reference carries another vt
  // and is turned away before parray is used.
  if (p->vt != (VT_ARRAY | VT_UI1) || p->parray == nullptr) throw RunFailure(kErrTypeMismatch, "Type mismatch");
  // These starting bounds describe an empty array, the case that returns early below without
  // locking the data.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(p->parray, 1, &lo);
  SafeArrayGetUBound(p->parray, 1, &hi);
  std::vector<uint8_t> out;
  if (hi < lo) return out;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(p->parray, &data))) throw RunFailure(kErrTypeMismatch, "Type mismatch");
  const auto* b = static_cast<const uint8_t*>(data);
  // Both bounds are inclusive: 0 to 19 gives 19 - 0 + 1 = 20 bytes. The copy has to be made before
  // the unlock, because `b` points into the array's own storage.
  out.assign(b, b + (hi - lo + 1));
  SafeArrayUnaccessData(p->parray);
  return out;
}

// Columns 47 to 51 from the user's one phone-PIN credential row.
void WriteCredential(StepGuard& g, SourceRecordset& cred, TargetTable& t, const Var& objectId) {
  frmMain& form = g.form();
  auto log = [&](const std::string& text) { g.Do([&] { modLogging::LogMessage(form, text); }); };
  // The user's id is bound, never pasted into the query's text.
  g.Do([&] {
    cred.Open("SELECT * FROM vw_Credential WHERE UserObjectID=? AND CredentialType=4",
              form.strDirectoryConnectionString, {objectId});
  });
  // No row and several rows are treated alike: the five PW columns are left unset, and the user is
  // still exported with the rest of its data.
  if (g.Test([&] { return cred.RecordCount() != 1; })) {
    log("(error) could not find VM credential row for this subscriber - continuing with export but this is a "
        "problem that should be investigated.");
  } else {
    // The flags are copied one guarded action at a time, so one that cannot be read does not cost
    // the others or the hash below.
    g.Do([&] { t.SetValue("PWCantChange", cred.Value("CantChange")); });
    g.Do([&] { t.SetValue("PWDoesntExpire", cred.Value("DoesntExpire")); });
    g.Do([&] { t.SetValue("PWLocked", cred.Value("Locked")); });
    g.Do([&] { t.SetValue("PWMustChange", cred.Value("CredMustChange")); });
    if (g.Test([&] { return cred.Value("Credentials").IsNull(); })) {
      log("(warning) TUI PW credentials property is NULL for this subscriber");
    } else {
      std::string hash;
      g.Do([&] { hash = HashText(ByteArray(cred.Value("Credentials"))); });
      // Two digits per byte make 40 characters a 20-byte value; 16 bytes would give 32 and be
      // skipped. An empty array, or a conversion that failed above, leaves `hash` empty and ends
      // here too, so PWDTMF is written only at full length.
      if (g.Test([&] { return hash.size() != 40; })) {
        log("(warning) DTMF password for this subscriber did not hash to 40 characters - skipping PW for this user.");
      } else {
        g.Do([&] { t.SetValue("PWDTMF", Var::Text(hash)); });
      }
    }
  }
  // The recordset is shared by all users. No branch above returns early, so every path comes
  // through this close before the next user's query is opened.
  g.Do([&] { cred.Close(); });
}

constexpr StreamFileText kVoiceNameText = {"voice name for subscriber",
                                           "(error) voice name for subscriber not found at path=",
                                           "      voice name exported to blob:"};

// Gives the success line to write once the row is stored.
std::optional<std::string> WriteVoiceName(StepGuard& g, SourceRecordset& rs, TargetTable& t) {
  frmMain& form = g.form();
  auto log = [&](const std::string& text) { g.Do([&] { modLogging::LogMessage(form, text); }); };
  // Any option value other than kChecked leaves the column unset and looks up no file.
  if (!g.Test([&] { return form.options.chkIncludeSubscriberVoiceNames == kChecked; })) {
    log("      Skipping voice name");
    return std::nullopt;
  }
  // Tested before the text is read, so a user who never recorded a name gets a plain notice and
  // not a file-not-found error.
  if (g.Test([&] { return rs.IsNull("VoiceName"); })) {
    log("      No voice name recorded for this subscriber");
    return std::nullopt;
  }
  std::string name;
  // If this read fails, `name` stays empty and the lookup below still runs with the empty name.
  g.Do([&] { name = TrimBlanks(rs.Text("VoiceName")); });
  const StreamPack pack = PackStreamFile(g, name, &t, "VoiceName", kVoiceNameText);
  // Adds the bare name as the directory holds it, without the folder, next to the path that
  // PackStreamFile has logged. The other outcomes get no such line.
  if (pack.outcome == StreamPack::Outcome::NotFound) log("    StreamPath property set to:" + ShownText(name));
  // Holds a line only for the Packed outcome. The row is still pending here, so the caller keeps
  // the line back until Update has succeeded.
  return pack.SuccessLine(kVoiceNameText);
}

}  // namespace

// Looks up the high four bits and then the low four bits of each byte: 0x0A gives "0A" and 0xF3
// gives "F3". Leading zeros are kept, so the text is exactly twice as long as the input, which the
// 40-character test of the credential depends on.
std::string steps::HashText(const std::vector<uint8_t>& bytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

void ExportSubscribers_ZEM(frmMain& form) {
  // Every failure of every user is logged and counted: a quiet policy after the first stored user
  // would hide failures of all the others.
  StepGuard g(form, kProcedure);
  auto log = [&](const std::string& text) { g.Do([&] { modLogging::LogMessage(form, text); }); };

  std::unique_ptr<TargetTable> t;
  g.Do([&] {
    // Raised as an ordinary run failure so that the guard handles it, where following the null
    // pointer would not be recoverable.
    if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
    t = form.dbBackup->OpenRecordset("Subscribers");
  });
  SourceRecordset rs;
  SourceRecordset cred;  // the credential look-up, set up once for all users
  g.Do([&] { rs.Open("SELECT * FROM vw_Subscriber", form.strDirectoryConnectionString); });

  if (g.Test([&] { return rs.IsEmpty(); })) {
    Module1::ReportError(form, kNoSubscribers, false);
    Module1::EndRunByStep(form, kNoSubscribers, false);
  }

  // When the table could not be opened, `t` stays null and the loop still walks the users. AddNew
  // and Update then fail through this check for each of them, the writers are skipped, and no user
  // is logged as complete.
  auto needTable = [&]() -> TargetTable& {
    if (!t) throw RunFailure(91, "Object variable or With block variable not set");
    return *t;
  };

  g.Do([&] { rs.MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = rs.IsEOF(); })) break;  // a failing end test ends the loop
    if (atEnd) break;

    // The placeholder remains when the name cannot be read, and is then what the log, the current
    // object and the DisplayName column show for this user.
    std::string textName = "{Empty}";
    g.Do([&] { textName = rs.Text("DisplayName"); });
    g.Do([&] { form.SetCurrentObject(textName); });
    g.Do([&] {
      modLogging::LogMessage(form, "   Text Name=" + ShownText(textName) + ", Alias=" + ShownText(rs.Text("Alias")));
    });
    log("      Exporting Base User Data");

    g.Do([&] { needTable().AddNew(); });
    std::optional<std::string> voiceName;
    if (t) {
      for (const Col& c : kBaseColumns) WriteColumn(g, rs, *t, c, textName);
      Var objectId;
      // Read separately from the ObjectID column copied above, because the credential query needs
      // the value itself to bind.
      g.Do([&] { objectId = rs.Value("ObjectID"); });
      WriteCredential(g, cred, *t, objectId);
      for (const Col& c : kSettingColumns) WriteColumn(g, rs, *t, c, textName);
      voiceName = WriteVoiceName(g, rs, *t);
    }
    // A row that could not be stored is not reported as complete, nor its voice name as exported.
    if (g.Do([&] { needTable().Update(); })) {
      if (voiceName) log(*voiceName);
      log("      User Complete.\r\n");
    }

    // A failed move has to end the loop: going round again on the same row could export the same
    // user without end.
    if (!g.Do([&] { rs.MoveNext(); })) break;
    RowPause(form);
  }

  // A RunFailure from either close is dropped without being logged, as each row was already stored
  // by its own Update. The two blocks are separate so that a failure to close the view does not
  // keep the table from being closed.
  try {
    rs.Close();
  } catch (const RunFailure&) {
  }
  try {
    if (t) t->Close();
  } catch (const RunFailure&) {
  }
}

}  // namespace zy::mainrun
