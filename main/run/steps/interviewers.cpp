// Step 7: interview handlers, then their active questions with the recorded question audio. Neither
// source is required: an empty one ends the step with a note.
#include <optional>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/text.h"

namespace zy::mainrun {
namespace {

constexpr steps::StreamFileText kQuestionText = {
    "voice name for interview handler question",
    "(error) voice name for interview handler question not found at path=",
    "         Interview question exported to blob:"};

// The question's recording, when it names one; a missing file is logged and the row keeps no audio.
// Gives the success line to write once the row is stored.
std::optional<std::string> PackQuestionAudio(StepGuard& g, SourceRecordset& src, TargetTable& dst) {
  // A failing read or test of the name counts as no recording.
  bool isNull = true;
  std::string name;
  g.Do([&] {
    const Var v = src.Value("VoiceFile");
    isNull = v.IsNull();
    if (!isNull) name = v.ToText();
  });
  if (isNull) return std::nullopt;
  const steps::StreamPack pack = steps::PackStreamFile(g, name, &dst, "Stream", kQuestionText);
  if (pack.outcome == steps::StreamPack::Outcome::NotFound) {
    steps::LogBuilt(g, [&] {
      return "    StreamPath property set to:" + ShownText(steps::TrimBlanks(src.Value("StreamPath").ToText()));
    });
  }
  return pack.SuccessLine(kQuestionText);
}

}  // namespace

void ExportInterviewers(frmMain& form) {
  StepGuard g(form, "ExportInterviewers");
  RowCopy handlers;
  handlers.sql = "select * FROM vw_InterviewHandler";
  handlers.table = "Interviewers";
  handlers.onEmpty = EmptyReaction::WarnAndReturn;
  handlers.emptyMessage = "No interview handlers found referenced by call handlers in the system";
  handlers.pause = true;
  handlers.quietClose = false;
  handlers.columns = {
      Copy("DisplayName"),
      Copy("ObjectID"),
      Copy("DTMFAccessID"),
      Copy("AfterMessageAction", "AfterMessage_Action"),
      Copy("AfterMessageConversation", "AfterMessage_TargetConversation"),
      Copy("AfterMessageObjectID", "AfterMessage_TargetHandlerObjectID"),
      Copy("Language"),
      Copy("SendUrgentMsg"),
  };
  handlers.afterColumns = [](StepGuard& guard, SourceRecordset& src, TargetTable& dst) {
    // A failing test counts as no list: the user recipient is stored.
    if (guard.Test([&] { return src.IsNull("Recipient_DistributionListObjectID"); })) {
      guard.Do([&] { dst.SetValue("RecipientObjectID", src.Value("Recipient_SubscriberObjectID")); });
      guard.Do([&] { dst.SetValue("RecipientObjectIDType", Var::I2(1)); });
    } else {
      guard.Do([&] { dst.SetValue("RecipientObjectID", src.Value("Recipient_DistributionListObjectID")); });
      guard.Do([&] { dst.SetValue("RecipientObjectIDType", Var::I2(2)); });
    }
  };
  // No handler: the step ends there and the questions are not looked at.
  bool sawHandler = false;
  handlers.beforeRow = [&sawHandler](StepGuard&, SourceRecordset&) { sawHandler = true; };
  CopyRows(g, handlers);
  if (!sawHandler) return;

  RowCopy questions;
  questions.sql = "select * FROM vw_InterviewHandlerQuestion WHERE IsActive='1'";
  questions.table = "InterviewQuestions";
  questions.onEmpty = EmptyReaction::WarnAndReturn;
  questions.emptyMessage = "No interview questions found in local system";
  questions.pause = true;
  questions.columns = {
      Computed("Alias",
               [](SourceRecordset& src) {
                 const Var n = src.Value("QuestionNumber");
                 return n.IsNull() ? Var::Null() : Var::Text(n.ToText());
               }),
      Copy("MaxMsgLength"),
      Copy("ParentObjectID", "InterviewHandlerObjectID"),
      Copy("StreamText"),
  };
  questions.beforeStore = PackQuestionAudio;
  CopyRows(g, questions);
}

}  // namespace zy::mainrun
