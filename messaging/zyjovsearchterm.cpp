/*
 * Builds the terms that describe which messages of a folder are wanted. Each constructor settles a
 * query kind and fills the value list by position, and the ad-hoc setters later swap single
 * positions. The values sit in counted holders, so copying a term copies the list but shares the
 * VARIANTs. A change therefore puts a new holder into the slot and never writes into a shared one.
 */
#include "messaging/zyjovsearchterm.h"

#include "messaging/zyjovframe.h"
#include "messaging/zyjovnames.h"
#include "messaging/zyjovlog.h"

namespace {
constexpr const char16_t* kSource = u".\\ZyJovSearchTerm";

// A new VT_BSTR holder of `text`; a failed allocation is thrown as E_OUTOFMEMORY.
TZyJovCountedPtr<VARIANT> TextValue(const std::u16string& text) {
  auto holder = zy::jov::MakeCounted<VARIANT>();
  VARIANT* v = holder.Get();
  VariantInit(v);
  // The length is passed, so embedded null characters survive and an empty text still gives a
  // non-null BSTR. The type is set only once the string exists; a throw leaves the holder with a
  // VT_EMPTY value.
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (s == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  v->vt = VT_BSTR;
  v->bstrVal = s;
  return holder;
}
}  // namespace

CZyJovSearchTerm::CZyJovSearchTerm() : CZyJovSearchTerm(u"<default> ALL", 0, 0, 0) {}

CZyJovSearchTerm::CZyJovSearchTerm(std::u16string name, LONG kind, LONG seenFilter, LONG seenValue)
    : m_strName(std::move(name)), m_lKind(kind), m_lSeenFilter(seenFilter), m_lSeenValue(seenValue), m_fTrash(0) {}

CZyJovSearchTerm::CZyJovSearchTerm(CZyJovMessage::Header header, const std::u16string& value)
    : CZyJovSearchTerm(u"Search-by-Header", -1, 0, 0) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovSearchTerm::CZyJovSearchTerm<header>");
  // A header other than these two keeps kind -1, and its value is stored all the same.
  if (header == CZyJovMessage::HDR_SENDER) m_lKind = zy::jov::kSearchBySender;
  else if (header == CZyJovMessage::HDR_CALLER_ANI) m_lKind = zy::jov::kSearchByCallerAni;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    m_vValues.push_back(TextValue(value));
  });
}

CZyJovSearchTerm::CZyJovSearchTerm(CZyJovMessage::Header header1, const std::u16string& value1,
                                   CZyJovMessage::Header header2, const std::u16string& value2)
    : CZyJovSearchTerm(u"Search-by-Two-Headers", -1, 0, 0) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovSearchTerm::CZyJovSearchTerm<header,header>");
  const std::u16string* sender = nullptr;
  const std::u16string* ani = nullptr;
  // Either order is accepted and sorted into sender first: (CALLER_ANI "x", SENDER "y") gives the
  // values y, x.
  if (header1 == CZyJovMessage::HDR_SENDER && header2 == CZyJovMessage::HDR_CALLER_ANI) {
    sender = &value1;
    ani = &value2;
  } else if (header1 == CZyJovMessage::HDR_CALLER_ANI && header2 == CZyJovMessage::HDR_SENDER) {
    sender = &value2;
    ani = &value1;
  }
  // Any other pair, two SENDER headers included, ends here with kind -1 and no values. Both
  // pointers are set together, so one test covers them.
  if (sender == nullptr) return;
  m_lKind = zy::jov::kSearchBySenderAndAni;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    m_vValues.push_back(TextValue(*sender));
    m_vValues.push_back(TextValue(*ani));
  });
}

CZyJovSearchTerm::CZyJovSearchTerm(const CZyJovSearchTerm& other) = default;

CZyJovSearchTerm::CZyJovSearchTerm(const CZyJovSearchTerm& other, bool trash) : CZyJovSearchTerm(other) {
  m_fTrash = trash ? 1 : 0;
}

CZyJovSearchTerm& CZyJovSearchTerm::operator=(const CZyJovSearchTerm& other) = default;

CZyJovSearchTerm::~CZyJovSearchTerm() = default;

void CZyJovSearchTerm::ReplaceValue(size_t index, VARIANT& value) {
  auto holder = zy::jov::MakeCounted<VARIANT>();  // empty until it takes what `value` holds
  *holder.Get() = value;
  // The bitwise copy above has taken over any BSTR, so the source is blanked without being freed;
  // VariantClear would free what the new holder now owns. The caller's value is emptied even when
  // the index is out of range.
  VariantInit(&value);
  if (index < m_vValues.size()) m_vValues[index] = std::move(holder);
}

CZyJovAdHocSearchTerm::CZyJovAdHocSearchTerm() : CZyJovSearchTerm(u"ADHOC", zy::jov::kSearchAdHoc, 0, 0) {
  // Slots 0 to 4 are importance, sensitivity, message type, seen and sender. The setters address
  // them by these numbers, and whereSender does so without a range check, so all five must exist.
  for (int i = 0; i < 5; ++i) m_vValues.push_back(TextValue(u"*"));
}

CZyJovAdHocSearchTerm::CZyJovAdHocSearchTerm(const CZyJovAdHocSearchTerm& other) = default;
CZyJovAdHocSearchTerm& CZyJovAdHocSearchTerm::operator=(const CZyJovAdHocSearchTerm& other) = default;
CZyJovAdHocSearchTerm::~CZyJovAdHocSearchTerm() = default;

namespace {
VARIANT ShortValue(int32_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  // VT_I2 keeps 16 bits, so the enum values passed in have to fit a SHORT.
  v.iVal = static_cast<SHORT>(n);
  return v;
}
}  // namespace

void CZyJovAdHocSearchTerm::whereImportance(CZyJovMessage::ImportanceValue value) {
  VARIANT v = ShortValue(value);
  ReplaceValue(0, v);
}

void CZyJovAdHocSearchTerm::whereSensitivity(CZyJovMessage::SensitivityValue value) {
  VARIANT v = ShortValue(value);
  ReplaceValue(1, v);
}

void CZyJovAdHocSearchTerm::whereMsgType(CZyJovMessage::MsgTypeValue value) {
  VARIANT v = ShortValue(value);
  ReplaceValue(2, v);
}

void CZyJovAdHocSearchTerm::whereSeen(bool seen) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = seen ? VARIANT_TRUE : VARIANT_FALSE;
  ReplaceValue(3, v);
}

void CZyJovAdHocSearchTerm::whereSender(std::u16string sender) {
  // The new holder is complete before the slot is touched, so a failed allocation leaves the old
  // sender criterion in place.
  TZyJovCountedPtr<VARIANT> holder = TextValue(sender);
  m_vValues[4] = std::move(holder);
}
