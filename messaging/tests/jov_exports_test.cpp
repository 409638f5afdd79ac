// The walk of the export program through libJov.so's exports alone: a back end built outside the
// library on its exported classes, the inbox by name, a message set, and each message's id read from
// the object; type information crosses the boundary.
#include <gtest/gtest.h>

#include <typeinfo>

#include "messaging/tests/jov_test_backend.h"

using namespace jovtest;

namespace {

CZyVrelID Number(uint32_t n) { return CZyVrelID(n); }

TEST(JovExports, TheExportProgramsWalkThroughTheExportedClasses) {
  TestSession session;
  TestMailbox mailbox(&session);
  mailbox.Inbox().ids = {Number(7), Number(8)};
  CZyJovMailbox* box = &mailbox;
  CZyJovFolder* inbox = nullptr;
  ASSERT_EQ(box->GetFolder(CZyJovMailbox::INBOX, &inbox), S_OK);
  CZyJovMessageSet set;
  ASSERT_EQ(inbox->GetMessages(set), S_OK);
  std::vector<uint32_t> numbers;
  while (CZyJovServerMessage* m = set.Next()) {
    uint32_t n = 0;
    m->GetID().AsLong(n);
    numbers.push_back(n);
    CZyJovPart* part = m;
    EXPECT_NE(dynamic_cast<CZyJovServerMessage*>(part), nullptr);
    EXPECT_EQ(part->GetContentType(), CZyJovPart::CONTENT_MESSAGE);
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(CZyJovFolder::SRCH_ALL.GetName(), u"ALL");
  EXPECT_EQ(CZyJovQuota::UNLIMITED, -1);
  const auto& first = *set.AsVector()[0];
  EXPECT_EQ(typeid(first), typeid(TestMessage));
}

}  // namespace
