/*
 * Holds the fixed table of export steps and the test that decides from the main window's check
 * boxes whether a step may run. StandardSteps gives each row a gate, and GateOpen judges that gate
 * against the options handed in. Neither keeps any state, so an answer reflects the boxes as they
 * stand at the call.
 */
#include "main/run/steps.h"

#include "main/run/settings.h"

namespace zy::mainrun {

bool GateOpen(StepGate gate, const MainOptions& o) {
  switch (gate) {
    case StepGate::None: return true;
    case StepGate::PrivateDLs: return o.chkIncludeSubscriberPrivateDLs == kChecked;
    // One checked box of the pair is enough: with subscriber greetings 0 and handler greetings 1,
    // step 20 is open.
    case StepGate::Greetings:
      return o.chkIncludeSubscriberGreetings == kChecked || o.chkIncludeHandlerGreetings == kChecked;
    case StepGate::DLMembership: return o.chkIncludeDLMembershipInfo == kChecked;
    case StepGate::Messages: return o.chkIncludeSubscriberMessages == kChecked;
  }
  // Reached only by a value outside the enumerators, which leaves the gate shut. Without a default
  // case, a compiler can warn when a new gate has no case here.
  return false;
}

// The values fill ExportStep in the order its fields are declared, so reordering those fields
// means reordering every row. Each procedure here is nullptr, which makes an empty std::function
// that throws when called; test it before the call. The step number and the total also stand
// inside the labels and must change with the rows.
std::vector<ExportStep> StandardSteps() {
  // The steps' procedures are added here by the steps themselves, in the run's fixed order.
  std::vector<ExportStep> t = {
      {1, "[1 of 22] Export Routing Rules", StepGate::None, "", nullptr, false},
      {2, "[2 of 22] Export Switch Information", StepGate::None, "", nullptr, false},
      {3, "[3 of 22] Export COS Information", StepGate::None, "", nullptr, false},
      {4, "[4 of 22] Export Locations", StepGate::None, "", nullptr, false},
      {5, "[5 of 22] Export Schedules", StepGate::None, "", nullptr, false},
      {6, "[6 of 22] Export Public Distribution Lists", StepGate::None, "", nullptr, true},
      {7, "[7 of 22] Export Interview Handlers", StepGate::None, "", nullptr, true},
      {8, "[8 of 22] Export Name Lookup Handlers", StepGate::None, "", nullptr, false},
      {9, "[9 of 22] Export Alternate Extensions", StepGate::None, "", nullptr, true},
      {10, "[10 of 22] Export Primary Call Handlers", StepGate::None, "", nullptr, true},
      {11, "[11 of 22] Export System Call Handlers", StepGate::None, "", nullptr, true},
      {12, "[12 of 22] Export Susbscribers", StepGate::None, "", nullptr, true},
      {13, "[13 of 22] Export Active Notification Devices", StepGate::None, "", nullptr, true},
      {14, "[14 of 22] Export Configured Menu Entry Keys", StepGate::None, "", nullptr, true},
      {15, "[15 of 22] Export Configured Greeting Rules", StepGate::None, "", nullptr, true},
      {16, "[16 of 22] Export Active Transfer Rules", StepGate::None, "", nullptr, true},
      {17, "[17 of 22] Export MWI Device Information", StepGate::None, "", nullptr, true},
      {18, "[18 of 22] Export Restriction Tables", StepGate::None, "", nullptr, true},
      {19, "[19 of 22] Export Private Distribution List Data", StepGate::PrivateDLs,
       "      Skipping export of personal distribution list data", nullptr, true},
      {20, "[20 of 22] Export Call Handler Greetings", StepGate::Greetings,
       "      User opted to not export subscriber or call handler greeting streams", nullptr, true},
      {21, "[21 of 22] Export Distribution List Membership", StepGate::DLMembership,
       "      User opted to not export distribution list membership details", nullptr, true},
      {22, "[22 of 22] Export Voice Messages", StepGate::Messages,
       "      User opted not to export subscriber voice messages", nullptr, true},
  };
  return t;
}

}  // namespace zy::mainrun
