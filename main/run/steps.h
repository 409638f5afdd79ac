// The table of the run's 22 export steps: number, label, gate and procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zy::mainrun {

class frmMain;
struct MainOptions;

// The check box (or pair) that must be checked for a step to run.
enum class StepGate {
  None,
  PrivateDLs,    // chkIncludeSubscriberPrivateDLs
  Greetings,     // chkIncludeSubscriberGreetings or chkIncludeHandlerGreetings
  DLMembership,  // chkIncludeDLMembershipInfo
  Messages,      // chkIncludeSubscriberMessages
};

struct ExportStep {
  int n = 0;
  std::string label;     // "[1 of 22] Export Routing Rules"
  StepGate gate = StepGate::None;
  std::string skipLine;  // logged in place of the call when the gate is not met
  // The step's procedure; empty while the step is not part of this build.
  std::function<void(frmMain&)> proc;
  // Whether the run clears lblCurrentObject before the step.
  bool clearsCurrentObject = true;
};

// Only the value 1 (checked) opens a gate; grayed counts as not checked.
bool GateOpen(StepGate gate, const MainOptions& options);

// The program's table, in the order the run calls the steps.
std::vector<ExportStep> StandardSteps();

// Logged after the label of a step that is not part of this build, so the log never claims a
// step ran; counted as a warning.
constexpr const char* kStepMissingLine = "(warning) this step is not part of this build; nothing was exported";

}  // namespace zy::mainrun
