/*
 * Holds one row of a class described by a ClassDef table, so that reading, copying, getting and
 * setting are loops over attribute definitions instead of code per class. An attribute's index
 * finds its definition and change flag, while its slot finds the value in the array for its kind;
 * the two must not be mixed up. Read fills the arrays from a record set, with the column places
 * that Indexes remembers per class under a lock. Getters and setters search the table by kind and
 * id, and log an id they cannot resolve. Records themselves take no lock.
 */
#include "directory/vrel_record.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "diagnostics/result_codes_named.h"

namespace zy::vrel {
namespace {

// An id counts as set when any of its 16 bytes is not zero.
bool IdSet(const CZyVrelID& id) {
  for (int i = 0; i < 16; ++i)
    if (id.Bytes()[i] != 0) return true;
  return false;
}

// The kinds a getter of `kind` reaches (the long getter also reaches 16-bit attributes).
bool Matches(Kind attribute, Kind asked) {
  // One-way: a request for kShort does not reach a kLong attribute. FindSet uses the same rule,
  // which is how SetLong comes to handle 16-bit attributes.
  return attribute == asked || (asked == Kind::kLong && attribute == Kind::kShort);
}

// Indexed by the numeric value of Kind, so it must follow that enum's order. Positions 3 and 4
// share family 3, and position 5 therefore uses family 4.
constexpr int kFamily[] = {0, 1, 2, 3, 3, 4};

const char16_t* GetWord(const ClassDef& def, Kind kind) {
  // The class's own wording wins; a NULL entry falls back to the general text below.
  if (const char16_t* own = def.getWords[kFamily[static_cast<int>(kind)]]) return own;
  switch (kind) {
    case Kind::kString: return u"GetStringAttribute: Invalid String Attribute";
    case Kind::kId: return u"GetIdAttribute: Invalid Id Attribute";
    case Kind::kBool: return u"GetBoolAttribute: Invalid Boolean Attribute";
    case Kind::kDate: return u"GetDateAttribute: Invalid Date Attribute";
    default: return u"GetLongAttribute: Invalid Long Attribute";
  }
}

// Works as GetWord does, but from the class's set wording. Neither text carries the id, which
// LogInvalid appends.
const char16_t* SetWord(const ClassDef& def, Kind kind) {
  if (const char16_t* own = def.setWords[kFamily[static_cast<int>(kind)]]) return own;
  switch (kind) {
    case Kind::kString: return u"SetStringAttribute: Cannot set invalid string attribute";
    case Kind::kId: return u"SetIdAttribute: Cannot set invalid Id attribute";
    case Kind::kBool: return u"SetBoolAttribute: Cannot set invalid Boolean attribute";
    case Kind::kDate: return u"SetDateAttribute: Cannot set invalid Date attribute";
    default: return u"SetLongAttribute: Cannot set invalid Long attribute";
  }
}

// Builds the format from the class name and the words, so neither may contain a "%". With id 7 a
// line reads "<name>::GetLongAttribute: Invalid Long Attribute: 7."
void LogInvalid(const ClassDef& def, int32_t flag, const char16_t* words, int32_t id) {
  // Tested before the strings are joined, so a disabled flag costs no allocation.
  if (!IsEnabled(flag)) return;
  std::u16string format = std::u16string(def.name) + u"::" + words + u": %d.";
  WriteError(flag, E_VREL_INVALID_ATTRIBUTE, def.source, __LINE__, format.c_str(), id);
}

// The getters return references, so the answer for an unknown id has to be an object that outlives
// the call.
const std::u16string kEmptyString;
const CZyVrelID kEmptyId;

// The column places of a class's attributes for the last column list its selects returned: a class's
// selects give the same columns every time, and an exact comparison of the names costs far less than
// matching them without regard to case. A view changed meanwhile gives another list, matched afresh.
struct IndexMemo {
  std::mutex mu;
  std::vector<std::u16string> columns;  // guarded by mu
  std::vector<int> indexes;             // guarded by mu
  // The descriptions `columns` were last seen in (held, so never another's at the same address):
  // the same object again needs no comparing of names. Guarded by mu.
  std::shared_ptr<const std::vector<zy::ado::ColumnInfo>> described;
};

// Gives the one memo of a class, keyed by the address of its ClassDef. The map's lock covers just
// the lookup; the reference stays good after it is released because the memo sits behind a
// unique_ptr, which a rehash does not move, and entries are not removed. The memo's contents need
// its own lock.
IndexMemo& MemoOf(const ClassDef& def) {
  static std::mutex mu;
  static auto* memos = new std::unordered_map<const ClassDef*, std::unique_ptr<IndexMemo>>;
  std::lock_guard<std::mutex> lock(mu);
  auto& memo = (*memos)[&def];
  if (!memo) memo = std::make_unique<IndexMemo>();
  return *memo;
}

bool SameColumns(zy::ado::Fields& fields, const std::vector<std::u16string>& columns) {
  // Without this test a record set with extra columns at its end would pass as the same list.
  if (static_cast<size_t>(fields.Count()) != columns.size()) return false;
  for (size_t i = 0; i < columns.size(); ++i)
    if (fields.Item(static_cast<LONG>(i)).Name() != columns[i]) return false;
  return true;
}

}  // namespace

// The statement goes in as an argument, not as part of the format, so a "%" in it is printed as it
// stands.
void LogFindException(const ClassDef& def, const std::u16string& statement) {
  std::u16string format = std::u16string(def.name) + u"::FindMatchingData: Caught exception while running query %s";
  WriteError(kFlagQueryError, E_VREL_CAUGHT_EXCEPTION, def.source, __LINE__, format.c_str(), statement.c_str());
}

// Keeps a pointer to `def`, which must outlive the record. Value arrays are sized by the count of
// each kind, but the change flags by the count of attributes. The starting values are the ones
// Reset restores.
Record::Record(const ClassDef& def)
    : def_(&def),
      strings_(def.strings),
      ids_(def.ids),
      bools_(def.bools, 0),
      numbers_(def.numbers, -1),
      dates_(def.dates, 0.0),
      changed_(def.count, 0) {}

void Record::Reset() {
  for (auto& s : strings_) s.clear();
  for (auto& id : ids_) id = CZyVrelID();
  std::fill(bools_.begin(), bools_.end(), 0);
  std::fill(numbers_.begin(), numbers_.end(), -1);
  std::fill(dates_.begin(), dates_.end(), 0.0);
  std::fill(changed_.begin(), changed_.end(), 0);
}

// Returns one column place per attribute, in attribute order. The memo is reused when it has an
// entry for each attribute and the columns are the same, either by the same description object or,
// failing that, by an exact comparison of names. A new memo has no indexes, so the first select
// fills it.
std::vector<int> Record::Indexes(const ClassDef& def, ZyRecordsetPtr& rs) {
  IndexMemo& memo = MemoOf(def);
  zy::ado::Fields& fields = rs->Fields();
  auto described = rs->DescribedColumns();
  std::lock_guard<std::mutex> lock(memo.mu);
  const bool same = memo.indexes.size() == def.count &&
                    ((described != nullptr && described == memo.described) || SameColumns(fields, memo.columns));
  if (!same) {
    std::vector<const char16_t*> names(def.count);
    // Attributes without a column keep their position here, so that Read can use the attribute
    // index directly.
    for (uint16_t i = 0; i < def.count; ++i) names[i] = def.attributes[i].column;
    memo.indexes = CZyVrelCommon::ColumnIndexes(rs, names);
    memo.columns.clear();
    for (LONG f = 0; f < fields.Count(); ++f) memo.columns.push_back(fields.Item(f).Name());
  }
  // Stored after a match by name too, so the next select with this description object skips the
  // comparison. A NULL description makes the next call compare names.
  memo.described = std::move(described);
  // The copy is made while the lock is still held, so another thread's refresh cannot alter the
  // caller's list.
  return memo.indexes;
}

// Empties the record, with entry and exit lines around it when the class has hasInit. `self` is
// just the address those lines show.
void Record::Initialise(const void* self) {
  if (!def_->hasInit) {
    Reset();
    return;
  }
  if (!IsEnabled(kFlagTrace)) {  // no label to build for a trace that writes nothing
    Reset();
    return;
  }
  const std::u16string label = std::u16string(def_->name) + u"::init()";
  Trace trace(kFlagTrace, self, label.c_str());
  Reset();
}

// Empties the record and then loads each attribute that has a column. `indexes` may be NULL;
// otherwise it needs an entry for every attribute, as Indexes returns.
void Record::Read(ZyRecordsetPtr& rs, const void* self, const std::vector<int>* indexes) {
  const std::u16string traced = std::u16string(def_->name) + u"::init(ZyRecordsetPtr)";
  Trace trace(kFlagTrace, self, traced.c_str());
  // The check line and the caught exception name the member without its argument.
  auto label = [this] { return std::u16string(def_->name) + u"::init"; };
  Initialise(self);
  try {
    for (uint16_t i = 0; i < def_->count; ++i) {
      const AttributeDef& a = def_->attributes[i];
      if (a.column == nullptr) continue;
      HRESULT hr = S_OK;
      // A column the record set lacks goes the long way, which logs it.
      int at = indexes != nullptr ? (*indexes)[i] : -1;
      switch (a.kind) {
        case Kind::kString: hr = CZyVrelCommon::GetStringData(rs, a.column, strings_[a.slot], a.shown, at); break;
        case Kind::kId: hr = CZyVrelCommon::GetIdData(rs, a.column, ids_[a.slot], at); break;
        // Flags are not stored as bool, so the reader cannot write into the slot and goes through
        // a local. The local is stored whatever the result, leaving false after a failed read.
        case Kind::kBool: {
          bool b = false;
          hr = CZyVrelCommon::GetBoolData(rs, a.column, b, at);
          bools_[a.slot] = b;
          break;
        }
        case Kind::kLong: hr = CZyVrelCommon::GetIntData(rs, a.column, numbers_[a.slot], at); break;
        // The 16-bit value is widened into the shared number array with its sign, so an empty -1
        // is still -1 there.
        case Kind::kShort: {
          int16_t n = -1;
          hr = CZyVrelCommon::GetShortData(rs, a.column, n, at);
          numbers_[a.slot] = n;
          break;
        }
        case Kind::kDate: hr = CZyVrelCommon::GetDateData(rs, a.column, dates_[a.slot], at); break;
      }
      // Read returns nothing, so a failed column shows through this call and the empty value in
      // its slot, not through a result to the caller.
      if (FAILED(hr)) CZyVrelCommon::CheckForError(label().c_str(), hr);
    }
  } catch (...) {
    // The exception ends here. Attributes loaded before it keep their values, and the later ones
    // stay empty from the reset.
    std::u16string format = label() + u": Caught exception while reading data from the record set.";
    WriteError(kFlagQueryError, E_VREL_CAUGHT_EXCEPTION, def_->source, __LINE__, format.c_str());
  }
}

// A negative key index means the class lacks that key, so a class with neither key counts as set.
// A key that is not an id is looked up in the number array, where -1 means unset; such a key must
// therefore be of a numeric kind.
bool Record::KeyIsSet() const {
  for (int16_t k : {def_->key1, def_->key2}) {
    if (k < 0) continue;
    const AttributeDef& a = def_->attributes[k];
    if (a.kind == Kind::kId) {
      if (!IdSet(ids_[a.slot])) return false;
    } else if (numbers_[a.slot] == -1) {
      return false;
    }
  }
  return true;
}

// Copies a record of the same class: this class's slots are used to index the source's arrays.
// False means that nothing was copied and this record was left as it was.
bool Record::CopyFrom(const Record& source, const void* self) {
  std::u16string label = std::u16string(def_->name) + u"::init(" + def_->name + u")";
  Trace trace(kFlagTrace, self, label.c_str());
  // Must come before Initialise, which would wipe the source when a record is copied onto itself.
  if (&source == this || !source.KeyIsSet()) return false;
  Initialise(self);
  // Only what a row fills travels; change flags never do.
  for (uint16_t i = 0; i < def_->count; ++i) {
    const AttributeDef& a = def_->attributes[i];
    // Attributes without a column are left at the empty value that Initialise gave them.
    if (a.column == nullptr) continue;
    switch (a.kind) {
      case Kind::kString: strings_[a.slot] = source.strings_[a.slot]; break;
      case Kind::kId: ids_[a.slot] = source.ids_[a.slot]; break;
      case Kind::kBool: bools_[a.slot] = source.bools_[a.slot]; break;
      case Kind::kLong:
      case Kind::kShort: numbers_[a.slot] = source.numbers_[a.slot]; break;
      case Kind::kDate: dates_[a.slot] = source.dates_[a.slot]; break;
    }
  }
  return true;
}

// Copies between different classes by matching column names, compared exactly, case included.
// Columns found on one side only stay empty here. `other` must be another record, since this one
// is emptied first, and no key is checked.
void Record::CopyColumns(const Record& other, const void* self) {
  Initialise(self);
  const ClassDef& from = *other.def_;
  for (uint16_t i = 0; i < def_->count; ++i) {
    const AttributeDef& a = def_->attributes[i];
    if (a.column == nullptr) continue;
    for (uint16_t k = 0; k < from.count; ++k) {
      const AttributeDef& b = from.attributes[k];
      if (b.column == nullptr || std::u16string_view(a.column) != b.column) continue;
      // Both numeric kinds live in the number arrays, so they may be copied into each other; other
      // kinds must be equal.
      bool numeric = (a.kind == Kind::kLong || a.kind == Kind::kShort) && (b.kind == Kind::kLong || b.kind == Kind::kShort);
      // The first column of that name decides: if its kind does not fit, the search stops and the
      // attribute stays empty.
      if (a.kind != b.kind && !numeric) break;
      switch (a.kind) {
        case Kind::kString: strings_[a.slot] = other.strings_[b.slot]; break;
        case Kind::kId: ids_[a.slot] = other.ids_[b.slot]; break;
        case Kind::kBool: bools_[a.slot] = other.bools_[b.slot]; break;
        case Kind::kLong: numbers_[a.slot] = other.numbers_[b.slot]; break;
        // Narrowed so that a 16-bit attribute never holds a wider number: 70000 becomes 4464,
        // while -1 stays -1.
        case Kind::kShort: numbers_[a.slot] = static_cast<int16_t>(other.numbers_[b.slot]); break;
        case Kind::kDate: dates_[a.slot] = other.dates_[b.slot]; break;
      }
      break;
    }
  }
}

// Returns the index of the first matching attribute, not its slot, or -1. The kind is part of the
// match, so one number can name both a text and a date attribute.
int Record::FindGet(Kind kind, int32_t id) const {
  for (uint16_t i = 0; i < def_->count; ++i) {
    const AttributeDef& a = def_->attributes[i];
    if (a.getId == id && Matches(a.kind, kind)) return i;
  }
  return -1;
}

int Record::FindSet(Kind kind, int32_t id) const {
  // With no setters in the class each id is unknown, so the set methods take their refusal path.
  if (def_->setters == SetterMode::kNone) return -1;
  for (uint16_t i = 0; i < def_->count; ++i) {
    const AttributeDef& a = def_->attributes[i];
    // Either set id reaches the attribute. An id of -1 is turned away, or it would match
    // attributes whose set ids are -1.
    if ((a.setId == id || a.setId2 == id) && id != -1 && Matches(a.kind, kind)) return i;
  }
  return -1;
}

// The reference points into this record, so a later set, read or reset changes what the caller
// sees through it.
const std::u16string& Record::GetString(int32_t id, const void*) const {
  int i = FindGet(Kind::kString, id);
  if (i < 0) {
    LogInvalid(*def_, kFlagInvalidGet, GetWord(*def_, Kind::kString), id);
    return kEmptyString;
  }
  return strings_[def_->attributes[i].slot];
}

const CZyVrelID& Record::GetId(int32_t id, const void*) const {
  int i = FindGet(Kind::kId, id);
  if (i < 0) {
    LogInvalid(*def_, kFlagInvalidGet, GetWord(*def_, Kind::kId), id);
    return kEmptyId;
  }
  return ids_[def_->attributes[i].slot];
}

// An unknown id gives false, which only the log line tells apart from a stored false.
bool Record::GetBool(int32_t id, const void*) const {
  int i = FindGet(Kind::kBool, id);
  if (i < 0) {
    LogInvalid(*def_, kFlagInvalidGet, GetWord(*def_, Kind::kBool), id);
    return false;
  }
  return bools_[def_->attributes[i].slot] != 0;
}

// Also serves 16-bit attributes, whose values were widened when stored. The scan after a failed
// lookup ignores the kind, so it catches ids listed without a column under a kind that is not
// numeric.
int32_t Record::GetLong(int32_t id, const void*) const {
  int i = FindGet(Kind::kLong, id);
  if (i < 0) {
    // An enumerated id that names no column answers -1 without a line.
    for (uint16_t k = 0; k < def_->count; ++k)
      if (def_->attributes[k].getId == id && def_->attributes[k].column == nullptr) return -1;
    LogInvalid(*def_, kFlagInvalidGet, GetWord(*def_, Kind::kLong), id);
    return -1;
  }
  return numbers_[def_->attributes[i].slot];
}

double Record::GetDate(int32_t id, const void*) const {
  int i = FindGet(Kind::kDate, id);
  if (i < 0) {
    LogInvalid(*def_, kFlagInvalidGet, GetWord(*def_, Kind::kDate), id);
    return 0.0;
  }
  return dates_[def_->attributes[i].slot];
}

// The value is stored by slot and the flag by attribute index. In kTracked mode the shared setter
// updates both; in any other setting mode the value is simply replaced and the flag is written
// back as it was.
void Record::SetString(int32_t id, const std::u16string& value, const void*) {
  int i = FindSet(Kind::kString, id);
  if (i < 0) return LogInvalid(*def_, kFlagInvalidSet, SetWord(*def_, Kind::kString), id);
  const AttributeDef& a = def_->attributes[i];
  // A local is needed because the shared setter takes a bool reference and the flags are stored as
  // bytes.
  bool changed = changed_[i];
  if (def_->setters == SetterMode::kTracked)
    CZyVrelCommon::SetStringAttribute(id, strings_[a.slot], value, changed, a.shown);
  else
    strings_[a.slot] = value;
  changed_[i] = changed;
}

void Record::SetId(int32_t id, const CZyVrelID& value, const void*) {
  int i = FindSet(Kind::kId, id);
  if (i < 0) return LogInvalid(*def_, kFlagInvalidSet, SetWord(*def_, Kind::kId), id);
  const AttributeDef& a = def_->attributes[i];
  bool changed = changed_[i];
  if (def_->setters == SetterMode::kTracked)
    CZyVrelCommon::SetIdAttribute(id, ids_[a.slot], value, changed);
  else
    ids_[a.slot] = value;
  changed_[i] = changed;
}

void Record::SetBool(int32_t id, bool value, const void*) {
  int i = FindSet(Kind::kBool, id);
  if (i < 0) return LogInvalid(*def_, kFlagInvalidSet, SetWord(*def_, Kind::kBool), id);
  const AttributeDef& a = def_->attributes[i];
  bool changed = changed_[i];
  // The stored value needs the same detour as the flag: out to a bool, through the setter, and
  // back.
  bool field = bools_[a.slot] != 0;
  if (def_->setters == SetterMode::kTracked)
    CZyVrelCommon::SetBoolAttribute(id, field, value, changed);
  else
    field = value;
  bools_[a.slot] = field;
  changed_[i] = changed;
}

void Record::SetLong(int32_t id, int32_t value, const void*) {
  int i = FindSet(Kind::kLong, id);
  if (i < 0) {
    // Reached when FindSet refused the id, for instance in a class without setters. The value is
    // dropped without a line or a change flag.
    for (uint16_t k = 0; k < def_->count; ++k)
      if (def_->attributes[k].setId == id && def_->attributes[k].column == nullptr) return;  // accepted, no column
    return LogInvalid(*def_, kFlagInvalidSet, SetWord(*def_, Kind::kLong), id);
  }
  const AttributeDef& a = def_->attributes[i];
  bool changed = changed_[i];
  if (a.kind == Kind::kShort) {
    // A 16-bit attribute keeps the low 16 bits.
    int16_t field = static_cast<int16_t>(numbers_[a.slot]);
    // For 40000 the low bits are 0x9C40, which is -25536 as a signed 16-bit number. That is what
    // gets stored, and what GetLong returns afterwards.
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
    if (def_->setters == SetterMode::kTracked)
      CZyVrelCommon::SetShortAttribute(id, field, low, changed);
    else
      field = low;
    numbers_[a.slot] = field;
  } else if (def_->setters == SetterMode::kTracked) {
    // A 32-bit attribute has the array's own type, so the setter can work on the slot directly.
    CZyVrelCommon::SetIntAttribute(id, numbers_[a.slot], value, changed);
  } else {
    numbers_[a.slot] = value;
  }
  changed_[i] = changed;
}

void Record::SetDate(int32_t id, double value, const void*) {
  int i = FindSet(Kind::kDate, id);
  if (i < 0) return LogInvalid(*def_, kFlagInvalidSet, SetWord(*def_, Kind::kDate), id);
  const AttributeDef& a = def_->attributes[i];
  bool changed = changed_[i];
  if (def_->setters == SetterMode::kTracked)
    CZyVrelCommon::SetDateAttribute(id, dates_[a.slot], value, changed);
  else
    dates_[a.slot] = value;
  changed_[i] = changed;
}

// Flags are raised by setters in kTracked mode and cleared by Read and both copies, so a freshly
// loaded record reports no change.
bool Record::AnyChanged() const {
  for (uint8_t c : changed_)
    if (c) return true;
  return false;
}

// Clears the flags and keeps the values, where Reset clears both.
void Record::ResetChanges() { std::fill(changed_.begin(), changed_.end(), 0); }

}  // namespace zy::vrel
