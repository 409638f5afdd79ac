#include <gtest/gtest.h>

#include <map>
#include <type_traits>

#include "platform/base/ole_owners.h"
#include "platform/base/owner.h"

namespace {

std::map<int, int> g_closed;  // value -> times closed

struct CountTraits {
  using Value = int;
  static int Invalid() noexcept { return 0; }
  static bool Valid(int v) noexcept { return v != 0; }
  static void Close(int v) noexcept { ++g_closed[v]; }
};
using Counted = zy::Owner<CountTraits>;

static_assert(!std::is_copy_constructible_v<Counted> && !std::is_copy_assignable_v<Counted>);
static_assert(std::is_nothrow_move_constructible_v<Counted> && std::is_nothrow_move_assignable_v<Counted>);
static_assert(!std::is_copy_constructible_v<zy::UniqueVariant> && !std::is_copy_constructible_v<zy::UniqueBstr>);

TEST(Owner, EveryWayOutClosesEachValueExactlyOnce) {
  g_closed.clear();
  {
    Counted empty;
    EXPECT_FALSE(empty);
    Counted a(1);
    Counted b(std::move(a));  // moved: only b closes 1
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Counted c(2);
    c = std::move(b);  // 2 closed now, 1 moves on
    EXPECT_EQ(g_closed[2], 1);
    auto& self = c;
    c = std::move(self);  // a move into itself keeps the value
    EXPECT_EQ(c.get(), 1);
    c.reset(3);  // 1 closed
    EXPECT_EQ(g_closed[1], 1);
    int* out = c.put();  // 3 closed, then written as an out-parameter
    EXPECT_EQ(g_closed[3], 1);
    *out = 4;
    Counted d(5);
    EXPECT_EQ(d.release(), 5);  // the caller's now: never closed here
  }
  EXPECT_EQ(g_closed, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

// The real kinds under ASan: a second free or a leak fails the test.
TEST(Owner, AutomationValuesAreFreedOnce) {
  zy::UniqueBstr s = zy::UniqueBstr::Copy(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(s.view(), std::u16string_view(u"a\0b", 3));
  zy::UniqueBstr t(std::move(s));
  EXPECT_TRUE(s.view().empty());
  SysReAllocString(t.put(), u"again");  // put() freed the old one
  EXPECT_EQ(t.view(), u"again");

  zy::UniqueVariant v;
  EXPECT_EQ(v->vt, VT_EMPTY);
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(u"text");
  zy::UniqueVariant w(std::move(v));
  EXPECT_EQ(v->vt, VT_EMPTY);
  EXPECT_EQ(w->vt, VT_BSTR);
  VARIANT raw = w.release();  // the caller clears it
  EXPECT_EQ(w->vt, VT_EMPTY);
  zy::UniqueVariant back(raw);
  zy::UniqueVariant copy;
  copy->vt = VT_BSTR;
  copy->bstrVal = SysAllocString(u"old");
  ASSERT_EQ(VariantCopy(copy.put(), back.get()), S_OK);  // "old" cleared, then written
  EXPECT_EQ(std::u16string_view(copy->bstrVal), u"text");

  SAFEARRAYBOUND bound{3, 0};
  zy::UniqueSafeArray a(SafeArrayCreate(VT_BSTR, 1, &bound));
  ASSERT_TRUE(a);
  LONG i = 1;
  zy::UniqueBstr x = zy::UniqueBstr::Copy(u"x");
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, x.get()), S_OK);  // the array keeps its own copy
  zy::UniqueSafeArray b;
  b = std::move(a);
  EXPECT_FALSE(a);
}

}  // namespace
