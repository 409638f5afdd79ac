// Step 22: the loop over the users whose messages are backed up.
#include "main/run/data.h"
#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/orvane_messages.h"
#include "main/run/steps.h"
#include "platform/base/text.h"

namespace zy::mainrun {

void ExportSubscriberMessages_Orvane(frmMain& form) {
  StepGuard g(form, "ExportSubscriberMessages_Orvane");
  if (form.bSilentMode) g.Do([&] { form.objEventLog().WriteEvent(kEventMessageBackupBegins); });
  g.Do([&] { modOrvaneMessages::StartNewMessageFile(form); });

  SourceRecordset rs;
  // Read whole: the loop waits on the export program for every user and holds no read meanwhile.
  g.Do([&] {
    rs.Open("SELECT DisplayName, ObjectID, Alias FROM vw_Subscriber", form.strDirectoryConnectionString,
            SourceRecordset::Rows::Whole);
  });
  g.Do([&] { rs.MoveFirst(); });
  for (;;) {
    bool eof = true;
    if (!g.Do([&] { eof = rs.IsEOF(); }) || eof) break;
    std::string name = "{Empty}";
    g.Do([&] { name = rs.Value("DisplayName").ToText(); });
    g.Do([&] { form.SetCurrentObject(name); });
    // A Null alias or object id fails before the call starts: the user is skipped, and the failure
    // line names the user.
    std::string objectIdText = "Null";
    g.Do([&] {
      if (!rs.IsNull("ObjectID")) objectIdText = rs.Value("ObjectID").ToText();
    });
    g.About("subscriber DisplayName=" + ShownText(name) + ", ObjectID=" + ShownText(objectIdText));
    g.Do([&] {
      std::string alias = rs.Value("Alias").ToText();
      const std::string objectId = rs.Value("ObjectID").ToText();
      modOrvaneMessages::ExportMessages(form, alias, objectId);
    });
    g.About("");
    g.Do([&] { rs.MoveNext(); });
    RowPause(form);
  }
  if (form.bSilentMode) g.Do([&] { form.objEventLog().WriteEvent(kEventMessageBackupEnds); });
  try {
    rs.Close();
  } catch (...) {
  }
}

void AddMessageSteps(std::vector<ExportStep>& steps) {
  for (ExportStep& s : steps)
    if (s.n == 22) s.proc = ExportSubscriberMessages_Orvane;
}

}  // namespace zy::mainrun
