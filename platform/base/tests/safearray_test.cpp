/*
 * Checks the SAFEARRAY functions: bounds and memory layout, index and argument errors, ownership
 * of string and variant elements, locking, resizing, copying and creation in two steps. Ownership
 * runs through most tests: an array stores copies of what is put in and hands out copies, so the
 * caller frees its own values and the array frees its elements. Temp and Array release what a test
 * creates, even when an ASSERT leaves it early, so a leak checker can judge the library calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/oleauto.h"

namespace {

std::u16string Text(BSTR s) { return std::u16string(s ? s : u"", SysStringLen(s)); }

// A system string for the length of one expression: elements are stored from real BSTRs.
struct Temp {
  BSTR s;
  explicit Temp(const OLECHAR* text) : s(SysAllocString(text)) {}
  ~Temp() { SysFreeString(s); }
  // For a string array SafeArrayPutElement takes the BSTR itself, not its address as for numbers,
  // so a Temp can be passed directly. It is freed once the statement ends, which works because the
  // array has made its own copy by then.
  operator void*() const { return s; }
};

// Destroys the array at the end of a test.
struct Array {
  // Must be set to null once a test has destroyed the array itself, or it would be destroyed
  // twice.
  SAFEARRAY* p;
  ~Array() {
    if (p) {
      // A locked array refuses to be destroyed, so a test that stopped between lock and unlock
      // would leak it.
      p->cLocks = 0;
      SafeArrayDestroy(p);
    }
  }
};

TEST(SafeArray, BoundsAndLayoutOfSeveralDimensions) {
  const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 10}};  // dimension 1: -1..1, dimension 2: 10..11
  Array a{SafeArrayCreate(VT_I4, 2, bounds)};
  ASSERT_NE(a.p, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a.p), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(a.p), 4u);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(a.p, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(a.p, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a.p, 1, &ub), S_OK);
  EXPECT_EQ(lb, -1);
  EXPECT_EQ(ub, 1);
  EXPECT_EQ(SafeArrayGetLBound(a.p, 2, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a.p, 2, &ub), S_OK);
  EXPECT_EQ(lb, 10);
  EXPECT_EQ(ub, 11);
  // Dimensions are numbered from 1, so 0 and 3 are both outside this array of two.
  EXPECT_EQ(SafeArrayGetLBound(a.p, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a.p, 3, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(a.p->rgsabound[0].lLbound, 10);  // stored last dimension first

  // Dimension 1 varies fastest: element (i, j) is at (i + 1) + 3 * (j - 10).
  for (LONG j = 10; j <= 11; ++j) {
    for (LONG i = -1; i <= 1; ++i) {
      const LONG idx[] = {i, j};
      // Gives the six cells six different values, so a wrong offset shows: (-1, 11) holds -89 and
      // lies at 0 + 3 * 1 = 3.
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(a.p, idx, &value), S_OK);
    }
  }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.p, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], -100 + 10);
  EXPECT_EQ(data[1], 10);
  EXPECT_EQ(data[3], -100 + 11);
  EXPECT_EQ(data[5], 100 + 11);
  EXPECT_EQ(SafeArrayUnaccessData(a.p), S_OK);
}

TEST(SafeArray, IndexOutOfBoundsIsBadIndex) {
  const SAFEARRAYBOUND bounds[] = {{3, -1}, {2, 10}};
  Array a{SafeArrayCreate(VT_BSTR, 2, bounds)};
  // The indexes have to be checked per dimension: {2, 10} works out to offset 3, which is inside
  // the block but belongs to (-1, 11).
  const LONG bad[][2] = {{-2, 10}, {2, 10}, {0, 9}, {0, 12}, {INT32_MIN, INT32_MAX}};
  for (const auto& idx : bad) {
    SCOPED_TRACE(std::to_string(idx[0]) + "," + std::to_string(idx[1]));
    void* p = nullptr;
    BSTR s = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(a.p, idx, &p), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(a.p, idx, &s), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(a.p, idx, Temp(u"x")), DISP_E_BADINDEX);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(s, nullptr);
  }
  Array v{SafeArrayCreateVector(VT_I4, 0, 0)};  // no elements: every index is out
  const LONG zero = 0;
  LONG out;
  EXPECT_EQ(SafeArrayGetElement(v.p, &zero, &out), DISP_E_BADINDEX);
}

TEST(SafeArray, BadArgumentsAreRejected) {
  const SAFEARRAYBOUND b{2, 0};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(15, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // Ten elements starting at INT32_MAX would need an upper bound that does not fit in a LONG.
  const SAFEARRAYBOUND wraps{10, INT32_MAX};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, &wraps), nullptr);
  LONG bound;
  const LONG idx = 0;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(nullptr, &idx, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayRedim(nullptr, &b), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  Array a{SafeArrayCreateVector(VT_I4, 0, 2)};
  EXPECT_EQ(SafeArrayPutElement(a.p, &idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnlock(a.p), E_UNEXPECTED);  // not locked
}

TEST(SafeArray, StringElementsAreCopiedNeverShared) {
  Array a{SafeArrayCreateVector(VT_BSTR, 1, 2)};
  const LONG first = 1, second = 2;
  BSTR mine = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(SafeArrayPutElement(a.p, &first, mine), S_OK);
  BSTR* cell;
  // Yields the address of the cell inside the array, not a copy, so it is valid just as long as
  // the array's data stays in place and must not be used to free the string.
  ASSERT_EQ(SafeArrayPtrOfIndex(a.p, &first, reinterpret_cast<void**>(&cell)), S_OK);
  EXPECT_NE(*cell, mine);  // the array keeps its own copy
  SysFreeString(mine);
  ASSERT_EQ(SafeArrayPutElement(a.p, &second, Temp(u"second")), S_OK);
  ASSERT_EQ(SafeArrayPutElement(a.p, &second, Temp(u"replaced")), S_OK);  // old one freed

  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a.p, &first, &out), S_OK);
  // Reading makes another copy, which the caller has to free.
  EXPECT_NE(out, *cell);
  EXPECT_EQ(Text(out), std::u16string(u"a\0b", 3));
  SysFreeString(out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.p, &copy), S_OK);
  // Takes over the destruction of the copy; the plain pointer is still used below.
  Array owned{copy};
  for (LONG i : {first, second}) {
    BSTR *x, *y;
    SafeArrayPtrOfIndex(a.p, &i, reinterpret_cast<void**>(&x));
    SafeArrayPtrOfIndex(copy, &i, reinterpret_cast<void**>(&y));
    EXPECT_NE(*x, *y);
    EXPECT_EQ(Text(*x), Text(*y));
  }
  SafeArrayDestroy(a.p);  // the copy lives on by itself
  a.p = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &second, &out), S_OK);
  EXPECT_EQ(Text(out), u"replaced");
  SysFreeString(out);
}

TEST(SafeArray, VariantElementsAreDeepCopies) {
  Array a{SafeArrayCreateVector(VT_VARIANT, 0, 2)};
  const LONG zero = 0, one = 1;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(SafeArrayPutElement(a.p, &zero, &v), S_OK);
  VARIANT* cell;
  SafeArrayPtrOfIndex(a.p, &zero, reinterpret_cast<void**>(&cell));
  EXPECT_NE(cell->bstrVal, v.bstrVal);
  // Frees the caller's string; cell still reads the array's own, which is compared further down.
  VariantClear(&v);

  VARIANT inner;  // an element that holds an array of its own
  VariantInit(&inner);
  inner.vt = VT_ARRAY | VT_BSTR;
  inner.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  SafeArrayPutElement(inner.parray, &zero, Temp(u"deep"));
  ASSERT_EQ(SafeArrayPutElement(a.p, &one, &inner), S_OK);
  // Destroys the inner array with its string, so what is read later must come from the copy made
  // by the put.
  VariantClear(&inner);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.p, &copy), S_OK);
  Array owned{copy};
  VARIANT out;
  ASSERT_EQ(SafeArrayGetElement(copy, &zero, &out), S_OK);
  EXPECT_EQ(Text(out.bstrVal), u"text");
  EXPECT_NE(out.bstrVal, cell->bstrVal);
  VariantClear(&out);
  VARIANT *orig, *dup;
  SafeArrayPtrOfIndex(a.p, &one, reinterpret_cast<void**>(&orig));
  SafeArrayPtrOfIndex(copy, &one, reinterpret_cast<void**>(&dup));
  // The copy goes all the way down: the nested arrays differ, and so do the strings inside them.
  ASSERT_NE(orig->parray, dup->parray);
  BSTR *s1, *s2;
  SafeArrayPtrOfIndex(orig->parray, &zero, reinterpret_cast<void**>(&s1));
  SafeArrayPtrOfIndex(dup->parray, &zero, reinterpret_cast<void**>(&s2));
  EXPECT_NE(*s1, *s2);
  EXPECT_EQ(Text(*s2), u"deep");
}

TEST(SafeArray, LockedArraysCannotBeDestroyedOrResized) {
  Array a{SafeArrayCreateVector(VT_I4, 0, 2)};
  void* data;
  // Access counts as a lock, and the explicit lock below adds a second. Both must be given back
  // before the array can be destroyed.
  ASSERT_EQ(SafeArrayAccessData(a.p, &data), S_OK);
  ASSERT_EQ(SafeArrayLock(a.p), S_OK);
  const SAFEARRAYBOUND b{4, 0};
  EXPECT_EQ(SafeArrayDestroy(a.p), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayRedim(a.p, &b), DISP_E_ARRAYISLOCKED);
  const LONG idx = 1;
  LONG value = 9;
  EXPECT_EQ(SafeArrayPutElement(a.p, &idx, &value), S_OK);  // elements stay writable
  EXPECT_EQ(SafeArrayUnlock(a.p), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a.p), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a.p), S_OK);
  a.p = nullptr;
}

TEST(SafeArray, RedimFreesDroppedElementsAndZeroesNewOnes) {
  Array a{SafeArrayCreateVector(VT_BSTR, 0, 3)};
  for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(a.p, &i, Temp(u"x"));
  const SAFEARRAYBOUND shorter{1, 0};
  ASSERT_EQ(SafeArrayRedim(a.p, &shorter), S_OK);  // the leak checker sees two freed strings
  const SAFEARRAYBOUND longer{4, 5};
  // Four elements from 5 give the bounds 5 to 8. Elements keep their place in memory, not their
  // index: the surviving "x" is still data[0], though its index is now 5.
  ASSERT_EQ(SafeArrayRedim(a.p, &longer), S_OK);
  LONG lb, ub;
  SafeArrayGetLBound(a.p, 1, &lb);
  SafeArrayGetUBound(a.p, 1, &ub);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 8);
  BSTR* data;
  SafeArrayAccessData(a.p, reinterpret_cast<void**>(&data));
  EXPECT_EQ(Text(data[0]), u"x");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(data[i], nullptr);
  SafeArrayUnaccessData(a.p);

  // Two dimensions: only the last one changes; whole columns go.
  const SAFEARRAYBOUND grid[] = {{2, 0}, {3, 0}};
  Array g{SafeArrayCreate(VT_I2, 2, grid)};
  const SAFEARRAYBOUND two{2, 0};
  ASSERT_EQ(SafeArrayRedim(g.p, &two), S_OK);
  SafeArrayGetUBound(g.p, 1, &ub);
  EXPECT_EQ(ub, 1);
  SafeArrayGetUBound(g.p, 2, &ub);
  EXPECT_EQ(ub, 1);
}

TEST(SafeArray, CopyDataNeedsTheSameShape) {
  Array a{SafeArrayCreateVector(VT_BSTR, 0, 2)};
  Array same{SafeArrayCreateVector(VT_BSTR, 0, 2)};
  // Same type and count as the source but a lower bound of 1, which is enough for the copy to be
  // refused.
  Array other{SafeArrayCreateVector(VT_BSTR, 1, 2)};
  const LONG zero = 0;
  SafeArrayPutElement(a.p, &zero, Temp(u"new"));
  SafeArrayPutElement(same.p, &zero, Temp(u"old"));  // replaced and freed
  EXPECT_EQ(SafeArrayCopyData(a.p, other.p), E_INVALIDARG);
  ASSERT_EQ(SafeArrayCopyData(a.p, same.p), S_OK);
  BSTR out;
  SafeArrayGetElement(same.p, &zero, &out);
  EXPECT_EQ(Text(out), u"new");
  SysFreeString(out);
  // A marker that is never followed; it shows that copying a null array succeeds and writes null
  // to the result.
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(SafeArray, TwoStepCreation) {
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &psa), S_OK);
  // Element size, features and bounds have to be set before SafeArrayAllocData, which works out
  // the size of the block from them.
  psa->cbElements = sizeof(BSTR);
  // Marks the elements as owned strings; the type check, the copying put and the freeing of the
  // data below rely on it.
  psa->fFeatures = FADF_BSTR;
  psa->rgsabound[0] = {2, 0};
  ASSERT_EQ(SafeArrayAllocData(psa), S_OK);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  const LONG one = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &one, Temp(u"y")), S_OK);
  // The data goes first, because the descriptor holds the pointer to it.
  EXPECT_EQ(SafeArrayDestroyData(psa), S_OK);  // frees the string
  EXPECT_EQ(SafeArrayDestroyDescriptor(psa), S_OK);
}

}  // namespace
