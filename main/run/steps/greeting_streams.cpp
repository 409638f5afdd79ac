// Step 20: the recorded greetings of the call handlers chosen by the two greeting options, each with
// the bytes of its WAV file.
#include <optional>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/settings.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/text.h"

namespace zy::mainrun {

// Turns the two greeting options into a filter on one query, then lets CopyRows drive the rows,
// with hooks that log the greeting and add its audio before the row is stored.
void ExportGreetingStreams(frmMain& form) {
  StepGuard g(form, "ExportGreetingStreams");
  const bool subscribers = form.options.chkIncludeSubscriberGreetings == kChecked;
  const bool handlers = form.options.chkIncludeHandlerGreetings == kChecked;
  // With both options off the step ends before a query is run or a table opened.
  if (!subscribers && !handlers) {
    modLogging::LogMessage(form, "      User opted to not backup andy greeting files");
    return;
  }
  RowCopy spec;
  // The join to the handler supplies IsPrimary for the filter and DisplayName for the log line.
  spec.sql =
      "SELECT vw_GreetingStreamFile.*, vw_CallHandler.IsPrimary, vw_CallHandler.DisplayName FROM "
      "vw_GreetingStreamFile INNER JOIN vw_CallHandler ON "
      "vw_GreetingStreamFile.CallHandlerObjectID=vw_CallHandler.ObjectID";
  // One option alone narrows the query to isPrimary 1 or 0; with both on, neither clause is added
  // and both kinds are taken. The leading blank keeps WHERE apart from the join's last column
  // name.
  if (subscribers && !handlers) spec.sql += " WHERE vw_CallHandler.isPrimary=1";
  if (!subscribers && handlers) spec.sql += " WHERE vw_CallHandler.isPrimary=0";
  spec.table = "ZEM_GreetingStreams";
  spec.onEmpty = EmptyReaction::WarnAndReturn;
  spec.emptyMessage = "      No greeting streams found for the selected criteria in the local database";
  spec.countText = " greeting streams to be exported";
  spec.pause = true;

  spec.beforeRow = [&](StepGuard& guard, SourceRecordset& src) {
    guard.Do([&] {
      modLogging::LogMessage(form, "    Greeting: " + ShownText(src.Text("GreetingType")) +
                                       " greeting handler display name=" + ShownText(src.Text("DisplayName")));
    });
  };
  spec.columns = {Copy("CallHandlerObjectID"), Copy("GreetingType"), Copy("LanguageCode")};
  spec.beforeStore = [](StepGuard& guard, SourceRecordset& src, TargetTable& dst) -> std::optional<std::string> {
    static constexpr steps::StreamFileText kText = {"stream file", "(error) stream file not found at path=",
                                                    "      Greeting exported to blob:"};
    // A Null name, or a failing test of it, means no audio to pack and no success line.
    if (guard.Test([&] { return src.IsNull("StreamFile"); })) return std::nullopt;
    std::string name;
    if (!guard.Do([&] { name = src.Text("StreamFile"); })) return std::nullopt;
    return steps::PackStreamFile(guard, name, &dst, "Greeting", kText).SuccessLine(kText);
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
