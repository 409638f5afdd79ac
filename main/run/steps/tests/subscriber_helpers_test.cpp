// The pieces of the user and list steps that stand on their own: the PIN hash text, the count text
// and the private member kinds.
#include <gtest/gtest.h>

#include "main/run/steps/step_text.h"
#include "main/run/steps/subscriber_steps.h"

using namespace zy::mainrun;
using namespace zy::mainrun::steps;

namespace {

TEST(SubscriberHelpers, CountTextHasTheSignPlace) {
  EXPECT_EQ(Str(12), " 12");
  EXPECT_EQ(Str(0), " 0");
  EXPECT_EQ(Str(-3), "-3");
  EXPECT_EQ("      " + Str(12) + " MWI device records found", "       12 MWI device records found");
}

TEST(SubscriberHelpers, HashTextIsTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(HashText({}), "");
  EXPECT_EQ(HashText({0x00, 0x0A, 0xAB, 0xFF, 0x10}), "000AABFF10");
  std::vector<uint8_t> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<uint8_t>(i * 13);
  EXPECT_EQ(HashText(twenty).size(), 40u);
  EXPECT_EQ(HashText(std::vector<uint8_t>(16, 1)).size(), 32u);
}

TEST(SubscriberHelpers, PrivateMemberKindsInTestOrder) {
  const std::pair<const char*, int16_t> expected[] = {{"MemberUserObjectID", 102},
                                                      {"MemberContactObjectID", 104},
                                                      {"MemberDistributionListObjectID", 2},
                                                      {"MemberPersonalContactObjectID", 103},
                                                      {"MemberPersonalGroupObjectID", 64}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(kPrivateMemberKinds[i].column, expected[i].first);
    EXPECT_EQ(kPrivateMemberKinds[i].code, expected[i].second);
    // Every lookup binds the id; none ends in a quote waiting for a pasted value.
    if (kPrivateMemberKinds[i].lookupSql) {
      EXPECT_NE(std::string(kPrivateMemberKinds[i].lookupSql).find("=?"), std::string::npos);
    }
  }
  EXPECT_EQ(kPrivateMemberKinds[3].lookupSql, nullptr);
}

}  // namespace
