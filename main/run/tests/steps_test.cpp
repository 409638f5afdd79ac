#include "main/run/steps.h"

#include <gtest/gtest.h>

#include "main/run/settings.h"

namespace zy::mainrun {
namespace {

TEST(Steps, TableHoldsTheTwentyTwoStepsInOrder) {
  const auto steps = StandardSteps();
  ASSERT_EQ(steps.size(), 22u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].n, static_cast<int>(i + 1));
    EXPECT_EQ(steps[i].label.rfind("[" + std::to_string(i + 1) + " of 22] ", 0), 0u) << steps[i].label;
  }
  EXPECT_EQ(steps[11].label, "[12 of 22] Export Susbscribers");
  // The run clears the current object before every step but 1 to 5 and 8.
  for (const auto& s : steps)
    EXPECT_EQ(s.clearsCurrentObject, !(s.n <= 5 || s.n == 8)) << s.n;
  EXPECT_EQ(steps[18].skipLine, "      Skipping export of personal distribution list data");
  EXPECT_EQ(steps[21].skipLine, "      User opted not to export subscriber voice messages");
}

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
