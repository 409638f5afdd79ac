// Steps 10 and 11: the users' own call handlers (bPrimary) or all the others, each with its greeting
// administrators and, when the option is set, its recorded voice name. No handler of the kind asked
// for ends the program.
#include <memory>
#include <optional>

#include "main/run/data.h"
#include "main/run/field_readers.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/settings.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_support.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/text.h"

namespace zy::mainrun {
namespace {

constexpr const char* kPrimaryQuery =
    "SELECT vw_CallHandlerPrimary.* FROM vw_CallHandlerPrimary INNER JOIN vw_Subscriber ON "
    "vw_CallHandlerPrimary.ObjectID=vw_Subscriber.CallHandlerObjectID";
constexpr const char* kNonPrimaryQuery = "SELECT * FROM vw_CallHandlerNonPrimary";
// The handler's id is bound, never pasted into the text.
constexpr const char* kPolicyQuery =
    "SELECT vw_policy.* FROM vw_Policy INNER JOIN vw_role ON vw_role.objectid=vw_policy.roleobjectid WHERE "
    "RoleName='Greeting Administrator' AND vw_policy.targetHandlerObjectId=?";
constexpr const char* kNoHandlers =
    "No call handlers returned from local Orvane/Tessary database.  Exiting application.";
constexpr int32_t kObjectNotSet = 91;
constexpr const char* kObjectNotSetText = "Object variable or With block variable not set";

TargetTable& Need(const std::unique_ptr<TargetTable>& t) {
  if (!t) throw RunFailure(kObjectNotSet, kObjectNotSetText);
  return *t;
}

// A bit column reads as a Boolean; a template is one whose flag is set.
bool IsTemplate(const Var& v) {
  if (v.IsNull()) return false;
  if (v.type() == VT_BOOL) return v.get()->boolVal != VARIANT_FALSE;
  return v.ToI4() == 1;
}

// The handler's greeting administrators: the first one in the handler's row, and all of them in
// ZEM_CallHandlerOwners when there is more than one.
void ExportAdministrators(frmMain& form, StepGuard& g, SourceRecordset& handler, TargetTable* row,
                          SourceRecordset& policy) {
  g.Do([&] {
    const std::string id = handler.Text("ObjectID");
    policy.Open(kPolicyQuery, form.strDirectoryConnectionString, {Var::Text(id)});
  });
  if (g.Test([&] { return policy.RecordCount() >= 1; })) {
    g.Do([&] { policy.MoveFirst(); });
    g.Do([&] {
      if (row == nullptr) throw RunFailure(kObjectNotSet, kObjectNotSetText);
      row->SetValue("AdministratorObjectID", policy.Value("UserObjectID"));
    });
    g.Do([&] {
      if (row == nullptr) throw RunFailure(kObjectNotSet, kObjectNotSetText);
      row->SetValue("AdministratorObjectIDType", Var::I4(102));
    });
    if (g.Test([&] { return policy.RecordCount() > 1; })) {
      std::unique_ptr<TargetTable> owners;
      g.Do([&] {
        if (!form.dbBackup) throw RunFailure(kObjectNotSet, kObjectNotSetText);
        owners = form.dbBackup->OpenRecordset("ZEM_CallHandlerOwners");
      });
      g.Do([&] { policy.MoveFirst(); });
      for (;;) {
        bool atEnd = true;
        if (!g.Do([&] { atEnd = policy.IsEOF(); }) || atEnd) break;
        g.Do([&] { Need(owners).AddNew(); });
        g.Do([&] { Need(owners).SetValue("CallHandlerObjectID", handler.Value("ObjectID")); });
        g.Do([&] { Need(owners).SetValue("UserObjectID", policy.Value("UserObjectID")); });
        g.Do([&] { Need(owners).Update(); });
        if (!g.Do([&] { policy.MoveNext(); })) break;
      }
      g.Do([&] { Need(owners).Close(); });
    }
  }
  g.Do([&] { policy.Close(); });
}

constexpr steps::StreamFileText kVoiceNameText = {"voice name for call handler",
                                                  "(error) voice name for call handler not found at path=",
                                                  "     voice name exported to blob:"};

// The voice name, when the option asks for it and the handler has one. Gives the success line to
// write once the row is stored.
std::optional<std::string> ExportVoiceName(frmMain& form, StepGuard& g, SourceRecordset& src, TargetTable* row) {
  if (form.options.chkIncludeHandlerVoiceNames != kChecked) {
    modLogging::LogMessage(form, "      Skipping voice name");
    return std::nullopt;
  }
  if (g.Test([&] { return src.IsNull("VoiceName"); })) {
    modLogging::LogMessage(form, "     No voice name recorded for this handler");
    return std::nullopt;
  }
  std::string name;
  g.Do([&] { name = src.Text("VoiceName"); });
  const steps::StreamPack pack = steps::PackStreamFile(g, name, row, "VoiceName", kVoiceNameText);
  if (pack.outcome == steps::StreamPack::Outcome::NotFound)
    modLogging::LogMessage(form, "    StreamPath property set to:" + ShownText(steps::TrimBlanks(name)));
  return pack.SuccessLine(kVoiceNameText);
}

void ExportHandler(frmMain& form, StepGuard& g, SourceRecordset& src, const std::unique_ptr<TargetTable>& handlers,
                   SourceRecordset& policy) {
  if (g.Test([&] { return IsTemplate(src.Value("IsTemplate")); })) return;

  std::string name = "{Empty}";
  g.Do([&] { name = src.Text("DisplayName"); });
  form.SetCurrentObject(name);
  modLogging::LogMessage(form, "   Text Name=" + ShownText(name));
  modLogging::LogMessage(form, "      Exporting Base Handler Data");
  g.Do([&] { Need(handlers).AddNew(); });
  modLogging::LogMessage(form, "     Starting top level items");

  TargetTable* row = handlers.get();
  auto copy = [&](const std::vector<ColumnMap>& columns) {
    if (row != nullptr) {
      CopyColumns(g, src, *row, columns);
    } else {
      for (size_t i = 0; i < columns.size(); ++i) g.Do([&] { throw RunFailure(kObjectNotSet, kObjectNotSetText); });
    }
  };
  // The column tables are made once, not for every handler.
  static const std::vector<ColumnMap> kAfterMessage = {
      Copy("AfterMessageAction", "AfterMessage_Action"),
      TextOrEmpty("AfterMessageConversation", "AfterMessage_TargetConversation"),
      TextOrEmpty("AfterMessageObjectID", "AfterMessage_TargetHandlerObjectID")};
  static const std::vector<ColumnMap> kTopLevel = {
      TextOrEmpty("DTMFAccessID"), Copy("EditMsg"), Copy("IsPrimary"), Copy("Language"), Copy("MaxMsgLen"),
      Copy("MediaSwitchObjectID"), Copy("ObjectID"), Copy("OneKeyDelay")};
  static const std::vector<ColumnMap> kLast = {
      Copy("ScheduleObjectName", "ScheduleSetObjectID"), Copy("SendUrgentMsg"), Copy("TextName", "DisplayName"),
      Copy("TimeZone"), Copy("Undeletable"), Copy("UseCallLanguage"), Copy("UseDefaultLanguage")};
  copy(kAfterMessage);
  // Computed first, stored in its own operation; a failed computation leaves the column unset.
  std::optional<int16_t> type;
  g.Do([&] {
    const std::string conversation = Module1::strAvoidNull(form, src, "AfterMessage_TargetConversation");
    type = Module1::iGetObjectIDType(form, conversation, src.Value("AfterMessage_Action").ToI2());
  });
  if (type) g.Do([&] { Need(handlers).SetValue("AfterMessageObjectIDType", Var::I2(*type)); });
  copy(kTopLevel);

  if (g.Test([&] { return !src.IsNull("Recipient_SubscriberObjectID"); })) {
    g.Do([&] { Need(handlers).SetValue("RecipientObjectID", src.Value("Recipient_SubscriberObjectID")); });
    g.Do([&] { Need(handlers).SetValue("RecipientObjectIDType", Var::I4(1)); });
  } else if (g.Test([&] { return !src.IsNull("Recipient_DistributionListObjectID"); })) {
    g.Do([&] { Need(handlers).SetValue("RecipientObjectID", src.Value("Recipient_DistributionListObjectID")); });
    g.Do([&] { Need(handlers).SetValue("RecipientObjectIDType", Var::I4(2)); });
  } else {
    g.Do([&] {
      modLogging::LogMessage(
          form, "(warning) call handler has NULL recipient- display name=" + ShownText(src.Text("DisplayName")));
    });
  }

  ExportAdministrators(form, g, src, row, policy);

  copy(kLast);

  const std::optional<std::string> voiceName = ExportVoiceName(form, g, src, row);

  // The voice name and the handler are reported only once the row is stored.
  if (g.Do([&] { Need(handlers).Update(); })) {
    if (voiceName) modLogging::LogMessage(form, *voiceName);
    modLogging::LogMessage(form, "     Record complete.\r\n");
  }
}

}  // namespace

void ExportCallHandlers_ZEM(frmMain& form, bool bPrimary) {
  StepGuard g(form, "ExportCallHandlers_ZEM");
  std::unique_ptr<TargetTable> handlers;
  g.Do([&] {
    if (!form.dbBackup) throw RunFailure(kObjectNotSet, kObjectNotSetText);
    handlers = form.dbBackup->OpenRecordset("CallHandlers");
  });
  modLogging::LogMessage(form, "Recordsets open for call handler export");

  SourceRecordset src;
  SourceRecordset policy;  // reopened for every handler, set up once
  g.Do([&] { src.Open(bPrimary ? kPrimaryQuery : kNonPrimaryQuery, form.strDirectoryConnectionString); });
  auto closeQuietly = [&] {
    try {
      src.Close();
    } catch (const RunFailure&) {
    }
    try {
      if (handlers) handlers->Close();
    } catch (const RunFailure&) {
    }
    try {
      policy.Close();
    } catch (const RunFailure&) {
    }
  };
  if (g.Test([&] { return src.IsEmpty(); })) {
    closeQuietly();
    EmptySource(g, EmptyReaction::FatalReported, steps::FatalMessage(form, EmptyReaction::FatalReported, kNoHandlers));
  }

  g.Do([&] { src.MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = src.IsEOF(); }) || atEnd) break;  // a failing end test ends the loop
    ExportHandler(form, g, src, handlers, policy);
    if (!g.Do([&] { src.MoveNext(); })) break;
    RowPause(form);  // also after a skipped template
  }
  closeQuietly();
}

}  // namespace zy::mainrun
