/*
 * Exercises CQeVariant and CQeByteArray through small literal values and compares results with
 * numbers worked out by hand. The helpers at the top build one variant each, and the tests feed
 * these to assignment, Compare, HashKey and CompareArrays. Failures surface in the classes as a
 * thrown HRESULT, so the error cases catch that type and check its value. No state is shared
 * between tests.
 */
#include "common/qevariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

CQeVariant I4(LONG n) { return CQeVariant(n, VT_I4); }
// Assigns to an empty variant, so the double decides the type; a variant that already holds a BOOL
// or an ERROR can keep its own type instead.
CQeVariant R8(double d) {
  CQeVariant v;
  v = d;
  return v;
}
// The returned temporary owns the array, so a parray taken from it is valid only to the end of the
// full expression that made it.
CQeVariant Bytes(std::vector<BYTE> bytes, LONG lower = 0) {
  CQeVariant v;
  v.CreateVector(VT_UI1, static_cast<ULONG>(bytes.size()), bytes.data(), lower);
  return v;
}
CQeVariant Date(int year, int month, int day) {
  CQeVariant v;
  v = CQeDateTime(year, month, day, 0, 0, 0, 0);
  return v;
}
// Compare's magnitude is not fixed: two different types can give -5, two doubles -1. The table
// therefore checks signs only.
int Sign(int x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

TEST(QeVariantTest, ConstructionAndAssignment) {
  // NULL text and empty text both become VT_BSTR, but the first has a NULL bstrVal and the second
  // an allocated string of length 0.
  CQeVariant nullText(static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(nullText.vt, VT_BSTR);
  EXPECT_EQ(nullText.bstrVal, nullptr);
  CQeVariant emptyString{CQeString()};
  EXPECT_EQ(emptyString.vt, VT_BSTR);
  ASSERT_NE(emptyString.bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(emptyString.bstrVal), 0u);

  // A BOOL keeps its type when given an integer. Any value but 0 is stored as VARIANT_TRUE, so 5
  // and -3 read back as the same value.
  CQeVariant flag(true);
  flag = static_cast<LONG>(5);
  EXPECT_EQ(flag.vt, VT_BOOL);
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  flag = static_cast<SHORT>(-3);
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  flag = static_cast<SHORT>(0);
  EXPECT_EQ(flag.boolVal, VARIANT_FALSE);

  CQeVariant text(u"abc");
  text = static_cast<LONG>(5);  // the string is freed (ASan would see a leak)
  EXPECT_EQ(text.vt, VT_I4);
  EXPECT_EQ(text.lVal, 5);

  CQeVariant error(static_cast<LONG>(E_FAIL), VT_ERROR);
  error = static_cast<LONG>(7);
  EXPECT_EQ(error.vt, VT_ERROR);
  EXPECT_EQ(error.scode, 7);
  // The SHORT constructor honours VT_BOOL, turning 2 into VARIANT_TRUE, but a request for VT_I4
  // still yields VT_I2.
  EXPECT_EQ(CQeVariant(static_cast<SHORT>(2), VT_BOOL).boolVal, VARIANT_TRUE);
  EXPECT_EQ(CQeVariant(static_cast<SHORT>(2), VT_I4).vt, VT_I2);

  CQeVariant copy(text);
  copy = u"x";
  EXPECT_EQ(text.lVal, 5);

  // Ownership moves twice, from text to raw and from raw to back. Each source is left VT_EMPTY, so
  // the contents have one owner at a time and raw needs no clearing.
  VARIANT raw = text.Detach();
  EXPECT_EQ(text.vt, VT_EMPTY);
  CQeVariant back;
  back.Attach(raw);
  EXPECT_EQ(back.vt, VT_I4);
  EXPECT_EQ(raw.vt, VT_EMPTY);

  CQeVariant date;
  date = CQeDateTime(2004, 2, 29, 12, 0, 0, 0);
  EXPECT_EQ(date.vt, VT_DATE);
  // An OLE date counts days from 30 December 1899. 1 January 2004 is 37987, 29 February is 59 days
  // later, 38046, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(date.date, 38046.5);

  CQeVariant converted(u"42");
  converted.ChangeType(VT_I4);
  EXPECT_EQ(converted.lVal, 42);
  CQeVariant notANumber(u"x");
  try {
    notANumber.ChangeType(VT_I4);
    ADD_FAILURE();
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  }
  EXPECT_THROW(CQeVariant::Init(nullptr), HRESULT);
}

TEST(QeVariantTest, CompareAcrossTypes) {
  CQeVariant empty, emptyToo;
  CQeVariant err(static_cast<LONG>(1), VT_ERROR), err2(static_cast<LONG>(2), VT_ERROR);
  // Member a is a reference: brace initialisation keeps the temporaries bound to it alive as long
  // as the array, so the loop may use them.
  struct Case {
    const char* name;
    const CQeVariant& a;
    CQeVariant b;
    int want;  // the sign
  } cases[] = {
      {"R8 1.5 < 2.5", R8(1.5), R8(2.5), -1},
      {"I4 vs BSTR", I4(7), CQeVariant(u"x"), -1},
      {"abc vs ABD", CQeVariant(u"abc"), CQeVariant(u"ABD"), -1},
      {"ABC vs abc", CQeVariant(u"ABC"), CQeVariant(u"abc"), 0},
      {"prefix first", CQeVariant(u"ab"), CQeVariant(u"abc"), -1},
      {"NULL text vs empty", CQeVariant(static_cast<const WCHAR*>(nullptr)), CQeVariant(u""), 0},
      {"ERROR vs I4", err, I4(1), -1},
      {"I4 vs ERROR", I4(1), err, 1},
      {"ERROR vs ERROR", err, err2, 0},
      {"far-apart integers", I4(std::numeric_limits<LONG>::max()), I4(-2), 1},
      {"far-apart integers reversed", I4(std::numeric_limits<LONG>::min()), I4(1), -1},
      {"equal integers", I4(9), I4(9), 0},
      {"empty", empty, emptyToo, 0},
      {"bool", CQeVariant(false), CQeVariant(true), 1},
      {"dates", Date(2004, 1, 1), Date(2004, 1, 2), -1},
      {"same second", Date(2004, 1, 1), Date(2004, 1, 1), 0},
  };
  // Rows worth noting: an ERROR sorts before an I4 although VT_ERROR is the larger type number,
  // and false sorts after true because VARIANT_TRUE is -1. The far-apart integers would overflow
  // if they were subtracted in 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sign(c.a.Compare(c.b)), c.want);
    // Swapping the operands must flip the sign, otherwise sorting by Compare would be
    // inconsistent. Equal rows have no sign to flip.
    if (c.want != 0) {
      EXPECT_EQ(Sign(c.b.Compare(c.a)), -c.want);
    }
  }
  // For different types the result is the difference of the type numbers, VT_I4 (3) minus VT_BSTR
  // (8), whatever the values are.
  EXPECT_EQ(I4(7).Compare(CQeVariant(u"x")), 3 - 8);
  EXPECT_EQ(empty.Compare(empty), 0);
  CQeVariant cyA, cyB;
  CY small, large;
  // The difference of these two does not fit in 64 bits, so a subtraction would wrap and give the
  // wrong order.
  small.int64 = std::numeric_limits<LONGLONG>::min();
  large.int64 = std::numeric_limits<LONGLONG>::max();
  cyA = small;
  cyB = large;
  EXPECT_EQ(cyA.Compare(cyB), -1);
}

TEST(QeVariantTest, HashKeys) {
  CQeVariant i2(static_cast<SHORT>(-16), VT_I2);
  // The key is the value shifted right by four bits: -16 widens to 0xFFFFFFF0, and zeros come in
  // from the left.
  EXPECT_EQ(CQeVariant::HashKey(&i2), 0x0FFFFFFFu);
  auto hash = [](const CQeVariant& v) { return CQeVariant::HashKey(&v); };
  // The fraction is dropped before the shift: 100 / 16 gives 6.
  EXPECT_EQ(hash(R8(100.0)), 6u);
  EXPECT_EQ(hash(I4(0x100)), 0x10u);
  CQeVariant a(u"Same"), b(u"sAME");
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_EQ(CQeVariant::HashKey(&a), CQeVariant::HashKey(&b));  // equal texts, equal keys
  EXPECT_EQ(hash(R8(std::numeric_limits<double>::infinity())), 0u);
  // Both float sizes by one rule; a value past the 64-bit range (or NaN) hashes to 0, never trapping.
  EXPECT_EQ(hash(CQeVariant(100.0f)), 6u);
  // Floats go through a 64-bit integer: -32 ends in 0xFFFFFFE0 with ones above it, so the shift
  // brings ones into the low 32 bits. A 32-bit shift would give 0x0FFFFFFE.
  EXPECT_EQ(hash(CQeVariant(-32.0f)), 0xFFFFFFFEu);
  EXPECT_EQ(hash(CQeVariant(3e38f)), 0u);
  EXPECT_EQ(hash(CQeVariant(-3e38f)), 0u);
  EXPECT_EQ(hash(CQeVariant(std::numeric_limits<float>::quiet_NaN())), 0u);
  EXPECT_EQ(hash(R8(-1e300)), 0u);
  EXPECT_EQ(CQeVariant::HashKey(static_cast<DWORD>(0x120)), 0x12u);
}

TEST(QeVariantTest, CompareArrays) {
  // A NULL array compares as equal to anything, even to one with elements.
  EXPECT_EQ(CQeVariant::CompareArrays(nullptr, Bytes({1}).parray), 0);
  EXPECT_EQ(CQeVariant::CompareArrays(Bytes({1, 2, 3}).parray, Bytes({1, 2, 4}).parray), -1);
  // With equal leading bytes the shorter array sorts first, even when the extra byte is 0.
  EXPECT_EQ(CQeVariant::CompareArrays(Bytes({1, 2, 3}).parray, Bytes({1, 2, 3, 0}).parray), -1);
  // Lower bounds 0 and 5 make no difference; only the contents count.
  EXPECT_EQ(CQeVariant::CompareArrays(Bytes({1, 2, 3}, 0).parray, Bytes({1, 2, 3}, 5).parray), 0);
  EXPECT_TRUE(Bytes({4, 5}).IsEqual(Bytes({4, 5})));

  // Two 2 x 3 arrays that differ only in their last element: every element is compared.
  auto grid = [](BYTE last) {
    CQeVariant v;
    LONG counts[] = {2, 3};
    v.CreateArray(VT_UI1, 2, counts);
    void* data = nullptr;
    v.AccessData(&data);
    std::memset(data, 7, 6);
    static_cast<BYTE*>(data)[5] = last;
    // The access lock must be released before v goes away, since a locked safe array cannot be
    // destroyed.
    v.UnaccessData();
    return v;
  };
  EXPECT_EQ(CQeVariant::CompareArrays(grid(1).parray, grid(2).parray), -1);
  EXPECT_EQ(grid(1).Compare(grid(1)), 0);
}

TEST(QeVariantTest, ByteVectors) {
  CQeByteArray nine;
  for (int i = 0; i < 9; ++i) nine.SetAtGrow(i, static_cast<BYTE>(i + 1));
  // Starts with one byte more than the new contents, so a leftover tail would show in the count.
  CQeVariant v = Bytes(std::vector<BYTE>(10, 0xEE));
  v = nine;
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(v.GetVectorCount(), 9);
  EXPECT_TRUE(v.IsEqual(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})));

  CQeLongBinary block;
  block.memory.reset(new BYTE[3]{9, 8, 7});
  block.length = 3;
  CQeVariant text(u"replaced");
  text = block;
  EXPECT_TRUE(text.IsEqual(Bytes({9, 8, 7})));

  CQeVariant scalar;
  EXPECT_THROW(scalar.GetVectorCount(), HRESULT);  // no array held
  // Nine elements from lower bound 0 end at index 8, so 9 is the first bad one.
  LONG index = 9;
  BYTE out = 0;
  try {
    v.GetElement(&index, &out);
    ADD_FAILURE();
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, DISP_E_BADINDEX);
  }
}

TEST(QeByteArrayTest, GrowthAndEdits) {
  CQeByteArray a;
  // The first allocation is exact. Later growth adds an eighth of the size, at least 4 and at most
  // 1024: 100 + 12 = 112, 16 + 4 = 20, 20000 + 1024 = 21024.
  a.SetSize(10);
  EXPECT_EQ(a.GetCapacity(), 10);
  CQeByteArray b;
  b.SetSize(100);
  b.SetSize(101);
  EXPECT_EQ(b.GetCapacity(), 112);
  CQeByteArray c;
  c.SetSize(16);
  c.SetSize(17);
  EXPECT_EQ(c.GetCapacity(), 20);
  CQeByteArray d;
  d.SetSize(20000);
  d.SetSize(20001);
  EXPECT_EQ(d.GetCapacity(), 21024);

  CQeByteArray e;
  e.InsertAt(0, 1, 2);  // 1 1
  e.InsertAt(1, 5);     // 1 5 1
  CQeByteArray f;
  f.InsertAt(0, 9, 1);
  e.InsertAt(3, &f);  // 1 5 1 9
  // Append returns the index of the first added element, which is the old size.
  EXPECT_EQ(e.Append(f), 4);
  e.RemoveAt(0, 2);  // 1 9 9
  ASSERT_EQ(e.GetSize(), 3);
  EXPECT_EQ(e.GetAt(0), 1);
  EXPECT_EQ(e.GetAt(2), 9);
  // Source and target are the same array, so growing the buffer must not lose the bytes still to
  // be copied.
  e.Append(e);
  EXPECT_EQ(e.GetSize(), 6);
  for (int bad : {-1, 6}) {
    EXPECT_THROW(e.GetAt(bad), HRESULT);
    EXPECT_THROW(e.SetAt(bad, 0), HRESULT);
  }
  // Index 5 is valid, but two elements from there run past the size of 6.
  EXPECT_THROW(e.RemoveAt(5, 2), HRESULT);
  e.SetSize(0);
  EXPECT_EQ(e.GetData(), nullptr);
}

}  // namespace
