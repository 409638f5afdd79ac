/*
 * Tests the wrappers that hold an array inside a VARIANT: CQeBstrArray, which adds and reads texts
 * in sequence, and CQeVariantArray and CQeBstrVariantArray, which give indexed access to elements.
 * CQeBstrArray reports errors as HRESULT return values, while the indexed wrappers throw them.
 * Much of the checking concerns ownership: which calls copy an array, which share it, and who may
 * free it.
 */
#include "common/qevariantarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives NULL a visible text of its own, so that a NULL element and a zero-length one do not
// compare as equal.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u"<null>"; }

std::vector<std::u16string> ReadAll(CQeBstrArray& a) {
  std::vector<std::u16string> out;
  // The count itself is not needed; the call comes first so that reading starts at the first
  // element, even if the array was read to its end before.
  a.GetCount();
  BSTR s = nullptr;
  while (SUCCEEDED(a.GetNext(&s))) out.push_back(Text(s));
  // The failing GetNext that ends the loop has set s to NULL, so this frees nothing in the normal
  // case.
  SysFreeString(s);
  return out;
}

TEST(QeBstrArrayTest, BuildAndRead) {
  CQeBstrArray empty;
  // 8200 is 0x2008: VT_ARRAY (0x2000) combined with VT_BSTR (8). Even an empty array carries its
  // full type.
  EXPECT_EQ(empty.GetVariant().vt, 8200);
  EXPECT_EQ(empty.GetCount(), 0);
  BSTR s = SysAllocString(u"stale");
  EXPECT_EQ(empty.GetNext(&s), E_FAIL);
  EXPECT_EQ(s, nullptr);

  // The typed NULL ends the argument list and is not stored, hence two elements from three
  // arguments.
  CQeBstrArray ab(u"a", u"b", static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(ab.GetCount(), 2);
  EXPECT_EQ(ab.GetNext(&s), S_OK);
  EXPECT_EQ(Text(s), u"a");
  EXPECT_EQ(ab.GetNext(&s), S_OK);
  EXPECT_EQ(Text(s), u"b");
  EXPECT_EQ(ab.GetNext(&s), E_FAIL);
  EXPECT_EQ(s, nullptr);
  LONG index = -1;
  EXPECT_EQ(ab.GetNext(&s, &index), E_FAIL);

  EXPECT_EQ(ab.Add(static_cast<const WCHAR*>(nullptr)), E_FAIL);
  // Narrow text is read as UTF-8: the two bytes become the single character U+00E4.
  EXPECT_EQ(ab.Add("\xC3\xA4"), S_OK);
  // The largest 32-bit value shows that the number is formatted as unsigned; as signed it would
  // read -1.
  EXPECT_EQ(ab.Add(static_cast<ULONG>(4294967295u)), S_OK);
  EXPECT_EQ(ReadAll(ab), (std::vector<std::u16string>{u"a", u"b", u"\u00e4", u"4294967295"}));

  CQeBstrArray copy;
  copy = ab;
  EXPECT_EQ(copy.GetCount(), 4);
  VARIANT dest;
  VariantInit(&dest);
  EXPECT_EQ(copy.CopyTo(&dest), S_OK);
  // The second copy appends to what the first one left in dest: 4 + 4 = 8 elements.
  EXPECT_EQ(copy.CopyTo(&dest), S_OK);
  CQeBstrArray fromDest(dest);
  EXPECT_EQ(fromDest.GetCount(), 8);
  VariantClear(&dest);
  VARIANT wrongType;
  VariantInit(&wrongType);
  wrongType.vt = VT_ARRAY | VT_I4;
  wrongType.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  // Both directions refuse an array whose elements are not BSTR.
  EXPECT_EQ(copy.CopyTo(&wrongType), E_FAIL);
  EXPECT_EQ(copy.AppendVariant(wrongType), E_FAIL);
  VariantClear(&wrongType);

  // After Clear(1) the object takes no more elements: Add fails instead of starting a new array.
  copy.Clear(1);
  EXPECT_EQ(copy.GetCount(), 0);  // a count, never a failure code
  EXPECT_EQ(copy.Add(u"x"), E_FAIL);
}

// NULL and zero-length elements are copied as they are: which of the two an array holds is its own.
TEST(QeBstrArrayTest, NullElementsStayNull) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_ARRAY | VT_BSTR;
  source.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
  LONG at = 0;
  BSTR a = SysAllocString(u"a"), empty = SysAllocString(u"");
  // SafeArrayPutElement stores a copy of the string, so both originals are freed below.
  SafeArrayPutElement(source.parray, &at, a);
  at = 2;
  SafeArrayPutElement(source.parray, &at, empty);  // element 1 stays NULL
  SysFreeString(a);
  SysFreeString(empty);
  CQeBstrArray read(source);
  // The source is cleared before anything is read, so the wrapper must hold copies of its own.
  VariantClear(&source);
  EXPECT_EQ(ReadAll(read), (std::vector<std::u16string>{u"a", u"<null>", u""}));
  VARIANT dest;
  VariantInit(&dest);
  EXPECT_EQ(read.CopyTo(&dest), S_OK);
  CQeBstrArray copied(dest);
  VariantClear(&dest);
  EXPECT_EQ(ReadAll(copied), (std::vector<std::u16string>{u"a", u"<null>", u""}));
  LONG first = 0;
  // SetAt accepts NULL and stores it as such, whereas Add refuses it.
  EXPECT_EQ(copied.SetAt(nullptr, &first), S_OK);
  EXPECT_EQ(ReadAll(copied), (std::vector<std::u16string>{u"<null>", u"<null>", u""}));
}

TEST(QeBstrArrayTest, LookupClearMatchingAndLowerBounds) {
  // Lookup treats the array as name and value in turn. Asking for "value1" fails because only the
  // even positions are matched as names.
  CQeBstrArray pairs(u"name1", u"value1", u"name2", u"value2", static_cast<const WCHAR*>(nullptr));
  BSTR value = nullptr;
  EXPECT_EQ(pairs.Lookup(u"name2", &value), S_OK);
  EXPECT_EQ(Text(value), u"value2");
  EXPECT_EQ(pairs.Lookup(u"value1", &value), E_FAIL);
  EXPECT_EQ(value, nullptr);

  CQeBstrArray xs(u"x", u"y", u"x", static_cast<const WCHAR*>(nullptr));
  // Matching elements become zero-length texts and are not removed, so the others keep their
  // index.
  EXPECT_EQ(xs.ClearMatching(u"x"), S_OK);
  EXPECT_EQ(ReadAll(xs), (std::vector<std::u16string>{u"", u"y", u""}));

  VARIANT fromOne;
  VariantInit(&fromOne);
  fromOne.vt = VT_ARRAY | VT_BSTR;
  // One element with lower bound 1. AppendVariant refuses it and leaves the target empty.
  fromOne.parray = SafeArrayCreateVector(VT_BSTR, 1, 1);
  CQeBstrArray target;
  EXPECT_EQ(target.AppendVariant(fromOne), E_FAIL);
  EXPECT_EQ(target.GetCount(), 0);
  VariantClear(&fromOne);
}

TEST(QeVariantArrayTest, OwnedAndAttached) {
  CQeVariantArray owned(3, nullptr, FALSE, TRUE);
  EXPECT_EQ(owned.GetCount(), 3);
  owned.GetAt(2) = CQeString(u"last");
  EXPECT_EQ(owned.GetAt(2).vt, VT_BSTR);
  // The indexes just outside 0 to 2 on either side.
  for (LONG bad : {-1L, 3L}) {
    try {
      owned.GetAt(bad);
      ADD_FAILURE();
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, E_INVALIDARG);
    }
  }
  CQeVariantArray none;
  EXPECT_THROW(none.GetAt(0), HRESULT);  // no elements

  CQeBstrArray texts(u"a", u"b", static_cast<const WCHAR*>(nullptr));
  // Copying the struct copies only the array pointer, so caller and texts share one array. texts
  // remains the owner, and caller must not be cleared.
  VARIANT caller = texts.GetVariant();
  {
    // Attaching keeps the shared array locked for access while the wrapper lives; its destructor
    // has to undo the lock but leave the elements alone.
    CQeBstrVariantArray attached(0, &caller, TRUE, FALSE);
    EXPECT_EQ(attached.GetCount(), 2);
    EXPECT_EQ(Text(attached.GetAt(1)), u"b");
  }
  EXPECT_EQ(caller.parray->cLocks, 0u);  // unaccessed, not cleared
  EXPECT_EQ(texts.GetCount(), 2);

  // A wrong element type is treated differently by mode: attaching gives an array without
  // elements, copying throws.
  CQeVariantArray wrongType(&caller, TRUE);
  EXPECT_EQ(wrongType.GetCount(), 0);
  try {
    CQeVariantArray copy(&caller, FALSE);
    ADD_FAILURE();
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_INVALIDARG);
  }

  CQeVariantArray out;
  // The pointer leads into the wrapper itself, for a callee to fill. Detach below hands over the
  // array without a copy, so only the wrapper frees it.
  VARIANT* slot = out.ResetForOutput();
  CQeVariant filled;
  filled.CreateVector(VT_VARIANT, 2, nullptr);
  *slot = filled.Detach();
  EXPECT_EQ(out.GetCount(), 2);
  // Needs no VariantInit because it is overwritten whole. It shares the array with out, so
  // clearing it would free the array twice.
  VARIANT shallow;
  out.GetVariantCopy(&shallow);
  EXPECT_EQ(shallow.parray, slot->parray);
}

}  // namespace

TEST(QeVariantArrayTest, SetCountKeepsWhatStaysAndEmptiesWhatIsNew) {
  CQeVariantArray values(2, nullptr, FALSE, TRUE);
  values.GetAt(0) = CQeString(u"first");
  values.GetAt(1) = CQeString(u"second");
  values.SetCount(4);
  ASSERT_EQ(values.GetCount(), 4);
  EXPECT_EQ(Text(values.GetAt(0).bstrVal), u"first");
  EXPECT_EQ(values.GetAt(3).vt, VT_EMPTY);
  values.SetCount(1);  // the second text is released (ASan sees a leak otherwise)
  ASSERT_EQ(values.GetCount(), 1);
  EXPECT_EQ(Text(values.GetAt(0).bstrVal), u"first");
  EXPECT_THROW(values.GetAt(1), HRESULT);
  values.SetCount(0);
  EXPECT_EQ(values.GetCount(), 0);

  // A variant of another type becomes an array; a text array's new elements are NULL texts.
  CQeVariantArray out;
  // Puts a plain number where an array belongs; SetCount must replace it with a variant array.
  VARIANT* slot = out.ResetForOutput();
  slot->vt = VT_I4;
  slot->lVal = 5;
  out.SetCount(3);
  EXPECT_EQ(out.GetCount(), 3);
  EXPECT_EQ(out.GetVariant()->vt, VT_ARRAY | VT_VARIANT);
  CQeBstrVariantArray texts(0, nullptr, FALSE, TRUE);
  texts.SetCount(2);
  ASSERT_EQ(texts.GetCount(), 2);
  EXPECT_EQ(texts.GetAt(1), nullptr);
}
