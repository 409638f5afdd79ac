/*
 * Pins down the table that StandardSteps returns and the rule by which GateOpen lets an optional
 * step run. The first test compares the table entry by entry with a copy written out here, so a
 * change to a label, gate or skip line has to be made in both places. The second sets the check
 * boxes of a MainOptions and asks for each gate in turn.
 */
#include "main/run/steps.h"

#include <gtest/gtest.h>

#include <iterator>

#include "main/run/settings.h"

namespace zy::mainrun {
namespace {

TEST(Steps, TableHoldsTheTwentyTwoStepsInOrder) {
  // Each label whole, as the window shows it and the log keeps it; the gated steps' skip lines.
  const struct {
    const char* label;
    StepGate gate;
    // The line for a step whose gate is closed, empty for steps without a gate. The six leading
    // blanks are part of the text compared.
    const char* skipLine;
  } expected[] = {
      {"[1 of 22] Export Routing Rules", StepGate::None, ""},
      {"[2 of 22] Export Switch Information", StepGate::None, ""},
      {"[3 of 22] Export COS Information", StepGate::None, ""},
      {"[4 of 22] Export Locations", StepGate::None, ""},
      {"[5 of 22] Export Schedules", StepGate::None, ""},
      {"[6 of 22] Export Public Distribution Lists", StepGate::None, ""},
      {"[7 of 22] Export Interview Handlers", StepGate::None, ""},
      {"[8 of 22] Export Name Lookup Handlers", StepGate::None, ""},
      {"[9 of 22] Export Alternate Extensions", StepGate::None, ""},
      {"[10 of 22] Export Primary Call Handlers", StepGate::None, ""},
      {"[11 of 22] Export System Call Handlers", StepGate::None, ""},
      {"[12 of 22] Export Susbscribers", StepGate::None, ""},
      {"[13 of 22] Export Active Notification Devices", StepGate::None, ""},
      {"[14 of 22] Export Configured Menu Entry Keys", StepGate::None, ""},
      {"[15 of 22] Export Configured Greeting Rules", StepGate::None, ""},
      {"[16 of 22] Export Active Transfer Rules", StepGate::None, ""},
      {"[17 of 22] Export MWI Device Information", StepGate::None, ""},
      {"[18 of 22] Export Restriction Tables", StepGate::None, ""},
      {"[19 of 22] Export Private Distribution List Data", StepGate::PrivateDLs,
       "      Skipping export of personal distribution list data"},
      {"[20 of 22] Export Call Handler Greetings", StepGate::Greetings,
       "      User opted to not export subscriber or call handler greeting streams"},
      {"[21 of 22] Export Distribution List Membership", StepGate::DLMembership,
       "      User opted to not export distribution list membership details"},
      {"[22 of 22] Export Voice Messages", StepGate::Messages,
       "      User opted not to export subscriber voice messages"},
  };
  const auto steps = StandardSteps();
  // Stops the test on a different count, since the loop uses the index of one table in the other.
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < steps.size(); ++i) {
    // Step numbers start at 1, so the entry at index 0 is step 1.
    EXPECT_EQ(steps[i].n, static_cast<int>(i + 1));
    EXPECT_EQ(steps[i].label, expected[i].label);
    EXPECT_EQ(steps[i].gate, expected[i].gate) << expected[i].label;
    EXPECT_EQ(steps[i].skipLine, expected[i].skipLine) << expected[i].label;
  }
  // The run clears the current object before every step but 1 to 5 and 8.
  for (const auto& s : steps) EXPECT_EQ(s.clearsCurrentObject, !(s.n <= 5 || s.n == 8)) << s.n;
}

// A grayed box counts as not checked, so the private list gate stays closed. The greetings gate
// depends on two boxes and one checked box is enough: it opens with handler greetings checked and
// subscriber greetings not, and closes once the handler box is grayed too.
TEST(Steps, GatesOpenOnlyOnChecked) {
  MainOptions o;
  o.chkIncludeSubscriberPrivateDLs = kGrayed;
  o.chkIncludeSubscriberGreetings = kUnchecked;
  o.chkIncludeHandlerGreetings = kChecked;
  o.chkIncludeDLMembershipInfo = kUnchecked;
  o.chkIncludeSubscriberMessages = kChecked;
  EXPECT_TRUE(GateOpen(StepGate::None, o));
  EXPECT_FALSE(GateOpen(StepGate::PrivateDLs, o));
  EXPECT_TRUE(GateOpen(StepGate::Greetings, o));
  EXPECT_FALSE(GateOpen(StepGate::DLMembership, o));
  EXPECT_TRUE(GateOpen(StepGate::Messages, o));
  o.chkIncludeHandlerGreetings = kGrayed;
  EXPECT_FALSE(GateOpen(StepGate::Greetings, o));
}

}  // namespace
}  // namespace zy::mainrun
