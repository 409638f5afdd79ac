/*
 * Exports the notification devices in three stages: the general device rows through a loop written
 * out here, then four type-specific tables through CopyRows, and last the notification rules
 * through ExportNotifierRules. The stages share one StepGuard, which reports a failing action and
 * lets the next one run. Order matters, because an empty general device query ends the step before
 * the later stages are reached.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/step_text.h"
#include "platform/base/text.h"

namespace zy::mainrun {

using namespace steps;
namespace {

// One entry drives one CopyRows call. A further device type needs only another entry, as long as
// its view and its table use the same column names.
struct TypeSection {
  const char* heading;
  const char* sql;
  const char* table;
  std::vector<const char*> columns;  // same names in the view and the table, in write order
};

// These queries take active devices only, while the general query also takes inactive ones that
// have a phone number or an SMTP address. An inactive pager with a number therefore appears in
// NotificationDevices but not in ZEM_NotificationDevicePager.
const TypeSection kTypeSections[] = {
    {"      Exporting data from NotificationDeviceConversation",
     "SELECT * FROM vw_NotificationDeviceConversation WHERE Active=1",
     "ZEM_NotificationDeviceConversation",
     {"AfterDialDigits", "BusyRetryInterval", "Conversation", "DetectTransferLoop", "DeviceName", "DialDelay",
      "DisplayName", "MaxBody", "MaxSubject", "MediaSwitchObjectID", "ObjectID", "PhoneNumber", "PromptForID",
      "RetriesOnBusy", "RetriesOnRNA", "RingsToWait", "RNARetryInterval", "SubscriberObjectID",
      "TransmitForcedAuthorizationCode", "Undeletable", "WaitConnect"}},
    {"      Exporting data from NotificationDevicePager",
     "SELECT * FROM vw_NotificationDevicePager WHERE Active=1",
     "ZEM_NotificationDevicePager",
     {"AfterDialDigits", "BusyRetryInterval", "DeviceName", "DialDelay", "DisplayName", "MaxBody", "MaxSubject",
      "MediaSwitchObjectID", "ObjectID", "PhoneNumber", "RetriesOnBusy", "RetriesOnRNA", "RingsToWait",
      "RNARetryInterval", "SendCallerID", "SendCount", "SubscriberObjectID", "TransmitForcedAuthorizationCode",
      "Undeletable", "WaitConnect"}},
    {"      Exporting data from NotificationDeviceSMS",
     "SELECT * FROM vw_NotificationDeviceSMS WHERE Active=1",
     "ZEM_NotificationDeviceSMS",
     {"DeviceName", "DisplayName", "MaxBody", "MaxSubject", "ObjectID", "RecipientAddress", "SendCallerID",
      "SendCount", "SenderAddress", "SMPPProviderObjectID", "StaticText", "SubscriberObjectID", "Undeletable"}},
    {"      Exporting data from NotificationDeviceSMTP",
     "SELECT * FROM vw_NotificationDeviceSMTP WHERE Active=1",
     "ZEM_NotificationDeviceSMTP",
     {"DeviceName", "DisplayName", "MaxBody", "MaxSubject", "ObjectID", "PhoneNumber", "SendCallerID", "SendCount",
      "SendPCALink", "SMTPAddress", "StaticText", "SubscriberObjectID", "Undeletable"}},
};

// "NotificationDevices": backup column and the device view's column, in write order.
const std::pair<const char*, const char*> kDeviceColumns[] = {
    {"Alias", "DeviceName"},
    {"DetectTransferLoop", "DetectTransferLoop"},
    {"DeviceActive", "Active"},
    {"DeviceAfterDialDigits", "AfterDialDigits"},
    {"DeviceBusyRetryInterval", "BusyRetryInterval"},
    {"DeviceDialDelay", "DialDelay"},
    {"DeviceDeliveryConversation", "Conversation"},
    {"DevicePhoneNumber", "PhoneNumber"},
    {"DevicePromptForID", "PromptForID"},
    {"DeviceRetriesOnBusy", "RetriesOnBusy"},
    {"DeviceRetriesOnRNA", "RetriesonRNA"},
    {"DeviceRingsToWait", "RingsToWait"},
    {"DeviceRNARetryInterval", "RNARetryInterval"},
    {"DeviceSendCallerID", "SendCallerID"},
    {"DeviceSendCount", "SendCount"},
    {"DeviceSendPCALink", "SendPCALink"},
    {"DeviceSMTPAddress", "SMTPAddress"},
    {"DeviceStaticText", "StaticText"},
    {"DeviceType", "Type"},
    {"DeviceWaitConnect", "WaitConnect"},
    {"MaxBody", "MaxBody"},
    {"MaxSubject", "MaxSubject"},
    {"MediaSwitchObjectID", "MediaSwitchObjectId"},
    {"ParentObjectID", "SubscriberObjectID"},
};

constexpr const char* kNoDevices =
    "      No active notification devices or devices with phone numbers or email addresses configured for them "
    "found";

}  // namespace

void ExportNotificationDevices(frmMain& form) {
  // Its failures are counted like every other step's: a value not stored or a table missing from
  // the template must not end as a clean run.
  StepGuard g(form, "ExportNotificationDevices");
  auto log = [&](const std::string& text) { g.Do([&] { modLogging::LogMessage(form, text); }); };

  // Device section: its own loop, since an empty result ends the whole step.
  {
    SourceRecordset rs;
    g.Do([&] {
      // Active devices are taken whatever else they hold; an inactive one needs a phone number or
      // an SMTP address that is not Null.
      rs.Open("SELECT * FROM vw_NotificationDevice WHERE Active=1 or (vw_notificationdevice.PhoneNumber IS NOT "
              "NULL) or (vw_notificationdevice.SMTPAddress IS NOT NULL)",
              form.strDirectoryConnectionString);
    });
    // A failure while closing is swallowed, so it is neither logged nor counted against the step.
    auto quietClose = [&](auto&& f) {
      try {
        f();
      } catch (const RunFailure&) {
      }
    };
    // A failing test counts as empty, so the step also ends here when the result cannot be
    // examined.
    if (g.Test([&] { return rs.IsEmpty(); })) {
      log(kNoDevices);
      quietClose([&] { rs.Close(); });
      return;
    }
    g.Do([&] {
      modLogging::LogMessage(form, "      " + Str(rs.RecordCount()) + " active notification devices found - exporting");
    });

    // Stays null when the backup database is absent or the table cannot be opened. The loop still
    // runs, and the failures are reported row by row.
    std::unique_ptr<TargetTable> t;
    g.Do([&] {
      if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
      t = form.dbBackup->OpenRecordset("NotificationDevices");
    });
    std::vector<ColumnMap> columns;
    // The pairs hold the backup column first, the order Copy expects: DeviceName from the view
    // goes to Alias.
    for (const auto& [target, source] : kDeviceColumns) columns.push_back(Copy(target, source));
    // Raises a failure the guard can report where a null pointer would otherwise be dereferenced.
    auto table = [&]() -> TargetTable& {
      if (!t) throw RunFailure(91, "Object variable or With block variable not set");
      return *t;
    };

    g.Do([&] { rs.MoveFirst(); });
    for (;;) {
      // Starts as true and is only trusted when the read succeeds; a failing end test leaves the
      // loop.
      bool atEnd = true;
      if (!g.Do([&] { atEnd = rs.IsEOF(); })) break;
      if (atEnd) break;
      // A device without a name is no failure: its line shows the name as empty.
      g.Do([&] {
        modLogging::LogMessage(form, "        Device=" + (rs.IsNull("DeviceName") ? std::string() : ShownText(rs.Text("DeviceName"))));
      });
      g.Do([&] { table().AddNew(); });
      // CopyColumns takes a reference, so it must be skipped when the table is not open; AddNew
      // and Update go through table() and report that themselves.
      if (t) CopyColumns(g, rs, *t, columns);
      g.Do([&] { table().Update(); });
      // If the cursor cannot move on, the loop has to stop, or it would store the same device
      // again and again.
      if (!g.Do([&] { rs.MoveNext(); })) break;
      RowPause(form);
    }
    quietClose([&] { rs.Close(); });
    if (t) quietClose([&] { t->Close(); });
  }

  // Per-type sections: each runs whatever became of the one before it.
  for (const TypeSection& s : kTypeSections) {
    log(s.heading);
    // Built anew for each section, so the columns of one type do not pile up in the next.
    RowCopy spec;
    spec.sql = s.sql;
    spec.table = s.table;
    spec.emptyMessage = "      no active entries found";
    spec.countText = " active entries found - exporting.";
    spec.pause = true;
    for (const char* c : s.columns) spec.columns.push_back(Copy(c));
    CopyRows(g, spec);
  }

  // Comes last and borrows this step's guard, so failures in the rules are handled like those of
  // the devices.
  ExportNotifierRules(g);
}

}  // namespace zy::mainrun
