// The generic record engine: one attribute table per record class (generated from data/attributes.tsv)
// and one engine that holds, reads, copies, gets and sets the attributes through it. Each public
// record class is a thin typed wrapper around a Record.
//
// Promises: every attribute starts at its kind's default; a row is read column by column, a missing
// or mistyped column leaves that attribute at its default (with its lines) and never the record;
// a copy reads only the attributes a row fills, and only when the source's copy key is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/zydbhelper.h"
#include "directory/vrel_api.h"
#include "directory/zyvrelid.h"

namespace zy::vrel {

struct WritePlan;

enum class Kind : uint8_t { kString, kId, kBool, kLong, kShort, kDate };
enum class SetterMode : uint8_t { kTracked, kAssign, kNone };

struct AttributeDef {
  const char16_t* column;     // nullptr: an attribute that no row fills
  Kind kind;
  int32_t getId;              // -1: not readable
  int32_t setId;              // -1: not settable
  int32_t setId2;             // a second id that reaches the same attribute, or -1
  const char16_t* parameter;  // the procedure parameter, or nullptr
  bool shown;                 // false for credentials: never in a trace
  uint16_t slot;              // index in its kind's storage (short and long share one)
};

struct ClassDef {
  const char16_t* name;    // "CZyVrelSubscriber"
  const char16_t* source;  // ".\ZyVrelSubscriber"
  const AttributeDef* attributes;
  uint16_t count;
  uint16_t strings, ids, bools, numbers, dates;
  int16_t key1, key2;  // attribute indexes of the copy key (-1 none)
  SetterMode setters;
  // The class has a traced init() of default values: a row read and a copy start with it; the others
  // set the defaults untraced.
  bool hasInit;
  // Per family (string, id, bool, long, date): the member and words of the getter's and the setter's
  // invalid-attribute lines where the class has its own, else nullptr.
  const char16_t* getWords[5];
  const char16_t* setWords[5];
};

class ZY_VREL_API Record {
 public:
  explicit Record(const ClassDef& def);
  Record(const Record&) = default;
  Record& operator=(const Record&) = default;

  const ClassDef& Def() const { return *def_; }
  void Reset();
  // Reset as the first step of a read or a copy: the class's traced init() where it has one.
  void Initialise(const void* self);
  // `indexes`: each attribute's column place in the record set (Indexes), or NULL to look each up by name.
  void Read(ZyRecordsetPtr& rs, const void* self, const std::vector<int>* indexes = nullptr);
  static std::vector<int> Indexes(const ClassDef& def, ZyRecordsetPtr& rs);
  // Copies what a row fills, when the source's key is set; returns whether it copied.
  bool CopyFrom(const Record& source, const void* self);
  bool KeyIsSet() const;
  // Resets (Initialise), then takes every column of `other` that this class has under the same name and kind.
  void CopyColumns(const Record& other, const void* self);

  const std::u16string& GetString(int32_t id, const void* self) const;
  const CZyVrelID& GetId(int32_t id, const void* self) const;
  bool GetBool(int32_t id, const void* self) const;
  int32_t GetLong(int32_t id, const void* self) const;
  double GetDate(int32_t id, const void* self) const;

  void SetString(int32_t id, const std::u16string& value, const void* self);
  void SetId(int32_t id, const CZyVrelID& value, const void* self);
  void SetBool(int32_t id, bool value, const void* self);
  void SetLong(int32_t id, int32_t value, const void* self);
  void SetDate(int32_t id, double value, const void* self);

  bool AnyChanged() const;
  void ResetChanges();

  // Runs one write plan (vrel_write.h) and returns its result code.
  HRESULT Write(const WritePlan& plan, const void* self);
  // Binds the plan's parameters (not the audit component) on `db`.
  void Bind(const WritePlan& plan, CZyDbHelper& db) const;
  // The key is valid: an id that is not all zero, a text that is not empty, a number that is not -1.
  bool IsSet(int index) const;
  bool Changed(int index) const { return changed_[static_cast<size_t>(index)] != 0; }
  // The text of an attribute for a line: an id's braced form, a text as it is, a number in decimal.
  std::u16string Text(int index) const;
  // Direct access for the hand-written operations (a procedure's output into an attribute).
  int32_t& LongField(int index) { return numbers_[def_->attributes[index].slot]; }
  CZyVrelID& IdField(int index) { return ids_[def_->attributes[index].slot]; }
  uint8_t& BoolField(int index) { return bools_[def_->attributes[index].slot]; }
  const std::u16string& StringField(int index) const { return strings_[def_->attributes[index].slot]; }
  // The index of the attribute with this column name (or, for one no row fills, this parameter), -1 none.
  int IndexOf(const char16_t* column) const;

 private:
  int FindGet(Kind kind, int32_t id) const;
  int FindSet(Kind kind, int32_t id) const;

  const ClassDef* def_;
  std::vector<std::u16string> strings_;
  std::vector<CZyVrelID> ids_;
  std::vector<uint8_t> bools_;
  std::vector<int32_t> numbers_;
  std::vector<double> dates_;
  std::vector<uint8_t> changed_;  // per attribute
};

// Runs one select and fills `records`: T is a record class with a default constructor and
// VrelRecord(). The caller's vector is replaced only when the select ran; limit -1 means none.
template <class T>
HRESULT FindRecords(const ClassDef& def, const std::u16string& statement, const VARIANT& key1, const VARIANT& key2,
                    const VARIANT& key3, int32_t limit, std::vector<T>& records) {
  return RunFind(def, statement, key1, key2, key3, limit, [&](size_t count, ZyRecordsetPtr& rs) {
    std::vector<T> fresh(count);
    std::vector<int> indexes;
    if (count > 0) indexes = Record::Indexes(def, rs);
    for (size_t i = 0; i < count && !rs->IsEOF(); ++i) {
      fresh[i].VrelRecord().Read(rs, &fresh[i], &indexes);
      rs->MoveNext();
    }
    records.swap(fresh);
  });
}

// The select and its failure handling around `fill` (given the row count and the open rows).
template <class Fill>
HRESULT RunFind(const ClassDef& def, const std::u16string& statement, const VARIANT& key1, const VARIANT& key2,
                const VARIANT& key3, int32_t limit, Fill&& fill);

}  // namespace zy::vrel

#include "directory/vrel_record_find.h"
