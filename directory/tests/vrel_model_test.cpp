// The record model on real rows: defaults, copying (only what a row fills, only from a record whose
// key is set, never the change flags), the setters' rules, and ids a class does not have.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"

namespace zy::vreltest {
namespace {

using DA = CZyVrelDataAccess;
using vrel::Kind;

// Checks how directory records behave in memory, starting from rows the shared test server holds.
// Loaded() picks a subscriber id with plain SQL and reads that row through the data access class;
// the tests then copy, set or query the loaded record, or a fresh one, and look at attribute
// values and change flags. Trace and error lines are caught by a CaptureSink, which has to exist
// before the call whose lines are wanted. The tests change records and not rows, so none depends
// on what another left behind.
class VrelModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }

  // The id comes from SQL and the record from the layer, so a fault in the lookup shows as a
  // failed expectation here. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value; if nothing was found, at(0) then throws instead of reading past the end.
  // The query has no ordering, so tests must not count on a particular subscriber.
  static CZyVrelSubscriber Loaded() {
    zy::sql::Stmt st(Db(), "select ObjectId from vw_Subscriber where DisplayName is not null limit 1");
    EXPECT_TRUE(st.step());
    std::u16string id = ToU16(st.text(0));
    std::vector<CZyVrelSubscriber> found;
    EXPECT_EQ(DA::FindSubscriberByObjectId(CZyVrelID(id), found), S_OK);
    EXPECT_EQ(found.size(), 1u);
    return found.at(0);
  }
};

TEST_F(VrelModel, EveryAttributeStartsAtItsDefault) {
  CZyVrelSubscriber s;
  const vrel::ClassDef& def = CZyVrelSubscriber::VrelClass();
  // Walks the class's own attribute table, so an attribute added there is covered without touching
  // this test. Numbers of both widths go through GetLong and default to -1, which keeps an unread
  // number apart from a stored 0; a false flag or a 0.0 date cannot be told from a stored one in
  // that way.
  for (uint16_t i = 0; i < def.count; ++i) {
    const vrel::AttributeDef& a = def.attributes[i];
    // A negative getId marks an attribute that has no readable id, so there is nothing to pass to
    // a getter.
    if (a.getId < 0) continue;
    const vrel::Record& r = s.VrelRecord();
    switch (a.kind) {
      case Kind::kString: EXPECT_EQ(r.GetString(a.getId, &s), u"") << a.getId; break;
      case Kind::kId: EXPECT_FALSE(r.GetId(a.getId, &s).IsValid()) << a.getId; break;
      case Kind::kBool: EXPECT_FALSE(r.GetBool(a.getId, &s)) << a.getId; break;
      case Kind::kLong:
      case Kind::kShort: EXPECT_EQ(r.GetLong(a.getId, &s), -1) << a.getId; break;
      case Kind::kDate: EXPECT_EQ(r.GetDate(a.getId, &s), 0.0) << a.getId; break;
    }
  }
  EXPECT_FALSE(s.CheckAttributeChanges());
}

TEST_F(VrelModel, CopyingCarriesRowsOnly) {
  CZyVrelSubscriber loaded = Loaded();
  ASSERT_TRUE(loaded.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).IsValid());
  const std::u16string name = loaded.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME);

  // A record without an id copies nothing.
  CZyVrelSubscriber target = loaded;
  // The source has no valid object id, so the assignment is a no-op and the target keeps the
  // loaded name. It follows that assigning a default record cannot be used to clear one.
  target = CZyVrelSubscriber();
  EXPECT_EQ(target.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME), name);

  // Attributes no row holds and change flags stay behind.
  loaded.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_TEMPLATE_ALIAS, u"template");
  loaded.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_DISPLAY_NAME, u"new name");
  ASSERT_TRUE(loaded.CheckAttributeChanges());
  CZyVrelSubscriber copy(loaded);
  // The new name was set by hand and not read, yet it is copied: what decides is whether a row can
  // fill the attribute, not where its present value came from. The change flag does not go with
  // it, so the copy counts as unchanged although it differs from the row.
  EXPECT_EQ(copy.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME), u"new name");
  EXPECT_FALSE(copy.CheckAttributeChanges());
  EXPECT_EQ(copy.VrelRecord().GetString(509, &copy), u"");  // not a readable id either: default

  // The braces matter: with parentheses this line would declare a function taking a function, not
  // construct a record.
  CZyVrelSubscriber fromNothing{CZyVrelSubscriber()};
  EXPECT_FALSE(fromNothing.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).IsValid());
}

// A copy of a loaded record is traced as its members run: the constructor or operator, the copy member
// and, inside it, the init() of default values of a class that has one (the subscriber alone).
TEST_F(VrelModel, ACopyTracesTheInitInsideIt) {
  const CZyVrelSubscriber loaded = Loaded();
  std::vector<CZyVrelUser> users;
  ASSERT_EQ(DA::FindUserByObjectId(loaded.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID), users), S_OK);
  ASSERT_EQ(users.size(), 1u);
  zy::sql::Stmt st(Db(), "select ObjectId from vw_DistributionList limit 1");
  ASSERT_TRUE(st.step());
  std::vector<CZyVrelDistributionList> lists;
  ASSERT_EQ(DA::FindDistributionListByObjectId(CZyVrelID(ToU16(st.text(0))), lists), S_OK);
  ASSERT_EQ(lists.size(), 1u);

  // The copies are returned as shared_ptr<void> so that records of different classes fit in one
  // table; the pointer still destroys each with its real type. The labels must match the trace
  // text exactly, since whole lines are compared below.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>()> copy;
    std::vector<std::string> entered;  // labels, outermost first
  } cases[] = {
      {"subscriber copied",
       [&] { return std::make_shared<CZyVrelSubscriber>(loaded); },
       {"CZyVrelSubscriber copy constructor", "CZyVrelSubscriber assignment operator",
        "CZyVrelSubscriber::init(CZyVrelSubscriber)", "CZyVrelSubscriber::init()"}},
      {"subscriber from a user",
       [&] { return std::make_shared<CZyVrelSubscriber>(users[0]); },
       {"CZyVrelSubscriber constructor using CZyVrelUser object", "CZyVrelSubscriber::init(CZyVrelUser)",
        "CZyVrelSubscriber::init()"}},
      {"list copied",
       [&] { return std::make_shared<CZyVrelDistributionList>(lists[0]); },
       {"CZyVrelDistributionList copy constructor", "CZyVrelDistributionList assignment operator",
        "CZyVrelDistributionList::init(CZyVrelDistributionList)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::shared_ptr<void> copy;
    {
      // The sink lives just for the copy. Its lines are taken out before the block ends, while the
      // copied record outlives the block, because its address is needed next and its destruction
      // must not add to the captured lines.
      CaptureSink sink({vrel::kFlagTrace});
      copy = c.copy();
      lines = sink.Lines();
    }
    // An object's trace lines start with the low 32 bits of its address as eight hex digits: an
    // object at 0x7f12a0b0c0d0 gives "a0b0c0d0 ". The address is known only once the copy exists,
    // so the expected lines are built afterwards.
    const std::string self = FormatA("%08x ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy.get())));
    std::vector<std::string> expected;
    for (const auto& label : c.entered) expected.push_back(self + label + " Enter\n");
    // The calls are nested, so they exit in reverse order of entry. For the list this makes six
    // lines: constructor, operator and init entered, then init, operator and constructor left.
    for (auto it = c.entered.rbegin(); it != c.entered.rend(); ++it) expected.push_back(self + *it + " Exit\n");
    std::vector<std::string> own;
    // Lines of other objects and lines without an address are dropped; what remains is compared in
    // full, so an extra, missing or reordered line fails the case.
    for (const auto& line : lines)
      if (line.rfind(self, 0) == 0) own.push_back(line);
    EXPECT_EQ(own, expected);
  }
}

TEST_F(VrelModel, SettersFollowTheirRules) {
  CZyVrelSubscriber s = Loaded();
  // A 16-bit attribute keeps the low 16 bits.
  s.SetLongAttribute(CZyVrelSubscriber::SUB_MOD_LONG_PROMPT_SPEED, 70000);
  // 70000 - 65536 = 4464, which is below 32768 and so stays positive when read back as a signed
  // 16-bit number.
  EXPECT_EQ(s.GetLongAttribute(CZyVrelSubscriber::SUB_LONG_PROMPT_SPEED), 4464);
  // Two settable ids reach one attribute.
  s.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_CONVERSATION_TUI_2, u"tui");
  EXPECT_EQ(s.GetStringAttribute(CZyVrelSubscriber::SUB_STR_CONVERSATION_TUI), u"tui");

  // The same value changes nothing; a value and back again stays changed.
  CZyVrelSubscriber t = Loaded();
  const std::u16string name = t.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME);
  t.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_DISPLAY_NAME, name);
  EXPECT_FALSE(t.CheckAttributeChanges());
  // Each setter compares with the value held at that moment, not with the one loaded. Both of
  // these calls therefore see a difference, and the second does not take back the flag the first
  // one raised; ResetAttributeChanges() does.
  t.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_DISPLAY_NAME, u"other");
  t.SetStringAttribute(CZyVrelSubscriber::SUB_MOD_STR_DISPLAY_NAME, name);
  EXPECT_TRUE(t.CheckAttributeChanges());
  t.ResetAttributeChanges();
  EXPECT_FALSE(t.CheckAttributeChanges());

  // A read-only record's setters assign.
  CZyVrelUser u;
  // The user record's setter takes the same id as its getter, where the subscriber has separate
  // SUB_MOD ids. Assigning a building does not make the record initialized, in contrast to the one
  // read from a row in SubscriberFromAUserRecord.
  u.SetStringAttribute(CZyVrelUser::USR_STR_BUILDING, u"B6");
  EXPECT_EQ(u.GetStringAttribute(CZyVrelUser::USR_STR_BUILDING), u"B6");
  EXPECT_EQ(u.GetStringAttribute(CZyVrelUser::USR_STR_BILLING_ID), u"");
  EXPECT_FALSE(u.IsInitialized());
}

// A row read is traced under the member that reads it.
TEST_F(VrelModel, RowReadTraceLabel) {
  // The record itself is not needed: the sink is in place first, and the read inside Loaded()
  // supplies the line.
  CaptureSink sink({vrel::kFlagTrace});
  Loaded();
  EXPECT_TRUE(sink.Has("CZyVrelSubscriber::init(ZyRecordsetPtr)"));
}

TEST_F(VrelModel, IdsAClassDoesNotHave) {
  CaptureSink sink({vrel::kFlagInvalidGet, vrel::kFlagInvalidSet, vrel::kFlagChangeTrace});
  CZyVrelSubscriber s;
  // The casts push numbers through the typed interface that the class does not accept for that
  // kind. A getter then answers the default of its kind and a setter drops the value without
  // raising a change flag; both write a line with the number.
  EXPECT_FALSE(s.GetBoolAttribute(static_cast<CZyVrelSubscriber::SUB_BOOL_PROP>(202)));
  EXPECT_EQ(s.GetLongAttribute(static_cast<CZyVrelSubscriber::SUB_LONG_PROP>(999)), -1);
  s.SetDateAttribute(static_cast<CZyVrelSubscriber::SUB_MOD_DATE_PROP>(999), 5.0);
  EXPECT_FALSE(s.CheckAttributeChanges());
  EXPECT_TRUE(sink.Has("CZyVrelSubscriber::GetBoolAttribute: Invalid Boolean Attribute: 202.\n on line"));
  EXPECT_TRUE(sink.Has("CZyVrelSubscriber::GetLongAttribute: Invalid Long Attribute: 999."));
  EXPECT_TRUE(sink.Has("CZyVrelSubscriber::SetDateAttribute: Cannot set invalid Date attribute: 999."));
  EXPECT_TRUE(sink.Has("of file .\\ZyVrelSubscriber: Error: 0x80046502 Description: E_VREL_INVALID_ATTRIBUTE"));

  // An enumerated id that names no column answers the default without a line.
  size_t before = sink.Lines().size();
  // Comparing the line count before and after proves silence, which a search for one text could
  // not. The sink already listens for invalid gets, so a line of that sort would have been
  // counted.
  CZyVrelPersonalDestinationGroup g;
  EXPECT_EQ(g.GetLongAttribute(CZyVrelPersonalDestinationGroup::PRDG_LONG_UNUSED), -1);
  EXPECT_EQ(sink.Lines().size(), before);

  // A credential is never shown when it changes.
  CZyVrelCredential c;
  // The change is still traced, with the attribute id but without the value. The loop then looks
  // through every captured line, so the text may not slip out through a different message either.
  c.SetStringAttribute(static_cast<CZyVrelCredential::CRDL_MOD_STR_PROP>(501), u"s3cret");
  EXPECT_TRUE(sink.Has("AttrId: 501. Value is confidential and not displayed"));
  for (const auto& line : sink.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
}  // namespace zy::vreltest

namespace zy::vreltest {
namespace {

TEST_F(VrelModel, SubscriberFromAUserRecord) {
  CZyVrelSubscriber loaded = Loaded();
  std::vector<CZyVrelUser> users;
  ASSERT_EQ(DA::FindUserByObjectId(loaded.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID), users), S_OK);
  ASSERT_EQ(users.size(), 1u);
  ASSERT_TRUE(users[0].IsInitialized());
  CZyVrelSubscriber s(users[0]);
  // What the two classes share, here name and object id, comes over from the user record; the next
  // checks show the flag and the volume standing at the defaults of a fresh subscriber, false and
  // -1. Filling a record this way is not a change, so no flag is raised.
  EXPECT_EQ(s.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME),
            users[0].GetStringAttribute(CZyVrelUser::USR_STR_DISPLAY_NAME));
  EXPECT_TRUE(s.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID) == loaded.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID));
  EXPECT_FALSE(s.GetBoolAttribute(CZyVrelSubscriber::SUB_BOOL_ENCRYPT_PRIVATE_MESSAGES));
  EXPECT_EQ(s.GetLongAttribute(CZyVrelSubscriber::SUB_LONG_VOLUME), -1);
  EXPECT_FALSE(s.CheckAttributeChanges());
  // From a user record without an id nothing changes.
  s = CZyVrelUser();
  EXPECT_TRUE(s.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).IsValid());
}

}  // namespace
}  // namespace zy::vreltest

namespace zy::vreltest {
namespace {

TEST_F(VrelModel, ClassesWithTheirOwnLineWords) {
  // The wording differs from class to class: the subscriber says "Long" where the mailbox map says
  // "Long/Integer", and the user says "DATE" in capitals. Merging these texts into one would break
  // the expectations, which is why the returned values are ignored here.
  CaptureSink sink({vrel::kFlagInvalidGet});
  CZyVrelUser u;
  u.GetDateAttribute(static_cast<CZyVrelUser::USR_DATE_PROP>(499));
  CZyVrelUserMailboxMap m;
  m.GetLongAttribute(static_cast<CZyVrelUserMailboxMap::UMMP_LONG_PROP>(399));
  CZyVrelSchedule s;
  s.GetIdAttribute(static_cast<CZyVrelSchedule::SKED_ID_PROP>(199));
  EXPECT_TRUE(sink.Has("CZyVrelUser::GetDateAttribute: Invalid DATE Attribute: 499."));
  EXPECT_TRUE(sink.Has("CZyVrelUserMailboxMap::GetLongAttribute: Invalid Long/Integer Attribute: 399."));
  EXPECT_TRUE(sink.Has("CZyVrelSchedule::GetIdAttribute: Invalid ObjectId Attribute: 199."));
}

}  // namespace
}  // namespace zy::vreltest

namespace zy::vreltest {
namespace {

// The named values of the greeting-type and transfer-option-type columns.
TEST(VrelConstants, GreetingAndTransferOptionTypes) {
  // The table holds the addresses of the constants, so it copies none of them, and the loop
  // compares contents. Two classes define their own constants with the same texts, and "Off Hours"
  // is written with a blank.
  const std::pair<const std::u16string*, const char16_t*> cases[] = {
      {&CZyVrelGreeting::GRTYPE_ALTERNATE, u"Alternate"}, {&CZyVrelGreeting::GRTYPE_BUSY, u"Busy"},
      {&CZyVrelGreeting::GRTYPE_ERROR, u"Error"},         {&CZyVrelGreeting::GRTYPE_INTERNAL, u"Internal"},
      {&CZyVrelGreeting::GRTYPE_OFF_HOURS, u"Off Hours"}, {&CZyVrelGreeting::GRTYPE_STANDARD, u"Standard"},
      {&CZyVrelGreeting::GRTYPE_HOLIDAY, u"Holiday"},     {&CZyVrelTransferOption::XOTYPE_ALTERNATE, u"Alternate"},
      {&CZyVrelTransferOption::XOTYPE_OFF_HOURS, u"Off Hours"},
      {&CZyVrelTransferOption::XOTYPE_STANDARD, u"Standard"},
  };
  for (const auto& [constant, value] : cases) EXPECT_EQ(*constant, value);
}

}  // namespace
}  // namespace zy::vreltest
