/*
 * Checks a record against a write plan, binds the plan's attributes as parameters, runs the stored
 * procedure and then brings the record's key and change flags up to date. An attribute index leads
 * through def_->attributes to a kind and a slot, and the kind decides which value array the slot
 * indexes; the checks, the log texts and the binding all go this way. Write runs its state checks
 * first, calls Bind just before the procedure, and alters the record only after the procedure has
 * succeeded.
 */
#include "directory/vrel_write.h"

#include <string>

#include "diagnostics/result_codes_named.h"
#include "directory/vrel_common.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_record.h"

namespace zy::vrel {
namespace {

// "@Name" to the column form the binders take ("Name").
const char16_t* Bare(const char16_t* parameter) { return parameter[0] == u'@' ? parameter + 1 : parameter; }

}  // namespace

bool Record::IsSet(int index) const {
  const AttributeDef& a = def_->attributes[index];
  switch (a.kind) {
    case Kind::kString: return !strings_[a.slot].empty();
    case Kind::kId: return ids_[a.slot].IsValid();
    case Kind::kBool: return true;
    case Kind::kLong:
    case Kind::kShort: return numbers_[a.slot] != -1;
    case Kind::kDate: return dates_[a.slot] != 0.0;
  }
  return false;
}

// A negative index gives empty text, so a plan whose message shows no attribute can carry -1.
std::u16string Record::Text(int index) const {
  if (index < 0) return u"";
  const AttributeDef& a = def_->attributes[index];
  switch (a.kind) {
    // A string not marked as shown comes back empty, which keeps its value out of the log lines
    // Write builds from this text.
    case Kind::kString: return a.shown ? strings_[a.slot] : u"";
    case Kind::kId: return ZyVrelIDAccess::Text(ids_[a.slot]);
    case Kind::kBool: return bools_[a.slot] ? u"True" : u"False";
    case Kind::kLong:
    case Kind::kShort: {
      std::string n = std::to_string(numbers_[a.slot]);
      return std::u16string(n.begin(), n.end());
    }
    case Kind::kDate: return VrelDateText(dates_[a.slot]);
  }
  return u"";
}

// Matches the column name, or the parameter name without its "@" when there is no column: "@Type"
// is found as "Type". The comparison is exact, case included, and the first match wins; -1 means
// no match.
int Record::IndexOf(const char16_t* column) const {
  for (uint16_t i = 0; i < def_->count; ++i) {
    const AttributeDef& a = def_->attributes[i];
    const char16_t* name = a.column != nullptr ? a.column : (a.parameter != nullptr ? Bare(a.parameter) : nullptr);
    if (name != nullptr && std::u16string_view(name) == column) return i;
  }
  return -1;
}

// Both index lists are walked until a negative entry, so each needs its -1 end. An index belongs
// in one list only: in both, it would be bound twice once its change flag is up.
void Record::Bind(const WritePlan& plan, CZyDbHelper& db) const {
  auto bind = [&](int16_t index, bool always) {
    const AttributeDef& a = def_->attributes[index];
    if (a.parameter == nullptr) return;
    const bool changed = always || changed_[static_cast<size_t>(index)] != 0;
    if (!changed) return;
    const char16_t* name = Bare(a.parameter);
    switch (a.kind) {
      case Kind::kString: CZyVrelCommon::SetStringData(db, name, strings_[a.slot], true, a.shown); break;
      case Kind::kId:
        if (!always && !ids_[a.slot].IsValid()) {
          // A cleared id: NULL tells the procedure to clear it (nothing would keep the old one).
          WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetIdData: Column: %s, Value: %s", name,
                     ZyVrelIDAccess::Text(ids_[a.slot]).c_str());
          std::u16string full;
          db.AddNullParameter(zy::ado::adBSTR, CZyVrelCommon::SpPrefixCat(full, name).c_str());
        } else {
          CZyVrelCommon::SetIdData(db, name, ids_[a.slot], true);
        }
        break;
      case Kind::kBool: CZyVrelCommon::SetBoolData(db, name, bools_[a.slot] != 0, true); break;
      case Kind::kLong: CZyVrelCommon::SetIntData(db, name, numbers_[a.slot], true); break;
      // Longs and shorts share numbers_, so a short is narrowed here and must already lie between
      // -32768 and 32767 to arrive unaltered.
      case Kind::kShort: CZyVrelCommon::SetShortData(db, name, static_cast<int16_t>(numbers_[a.slot]), true); break;
      case Kind::kDate: CZyVrelCommon::SetDateData(db, name, dates_[a.slot], true); break;
    }
  };
  for (const int16_t* i = plan.always; *i >= 0; ++i) bind(*i, true);
  if (plan.op == WriteOp::kDelete) return;
  for (const int16_t* i = plan.changed; *i >= 0; ++i) bind(*i, false);
}

HRESULT Record::Write(const WritePlan& plan, const void* self) {
  Trace trace(kFlagTrace, self, plan.label);
  // A plan without a key passes as if the key were set, so update, delete and validate are not
  // refused for it.
  const bool keySet = plan.key < 0 || IsSet(plan.key);
  // The state checks: nothing is sent for a record in the wrong state.
  if (plan.op == WriteOp::kCreate) {
    // A key that is already set refuses the create only when the procedure hands out the id.
    // Without an id output the caller may fill the key first.
    if (plan.idOutput != nullptr && plan.key >= 0 && IsSet(plan.key)) {
      WriteError(kFlagProcError, E_VREL_DATA_ALREADY_EXISTS, def_->source, __LINE__, plan.refused, Text(plan.refusedShown).c_str());
      return E_VREL_DATA_ALREADY_EXISTS;
    }
    for (const int16_t* i = plan.required; *i >= 0; ++i) {
      if (!IsSet(*i)) {
        WriteError(kFlagProcError, E_VREL_MISSING_REQ_DATA, def_->source, __LINE__, plan.missing, Text(plan.missingShown).c_str());
        return E_VREL_MISSING_REQ_DATA;
      }
    }
  } else {
    if (!keySet) {
      WriteError(kFlagProcError, E_VREL_INVALID_OBJECT, def_->source, __LINE__, plan.refused, Text(plan.refusedShown).c_str());
      return E_VREL_INVALID_OBJECT;
    }
    if (plan.op == WriteOp::kUpdate && !AnyChanged()) {
      WriteTrace(kFlagProcTrace, plan.unchanged, Text(plan.unchangedShown).c_str());
      return S_OK;
    }
    if (plan.op == WriteOp::kValidate) {
      for (const int16_t* i = plan.required; *i >= 0; ++i) {
        // The test is Changed, not IsSet: a required attribute that merely holds a value does not
        // satisfy a validate.
        if (!Changed(*i)) {
          WriteError(kFlagProcError, E_VREL_MISSING_REQ_DATA, def_->source, __LINE__, plan.missing, Text(plan.missingShown).c_str());
          return E_VREL_MISSING_REQ_DATA;
        }
      }
    }
  }

  HRESULT hr = S_OK;
  // The new id lands in a local first, so a failed create leaves the record's own key untouched.
  CZyVrelID newId;
  try {
    CZyDbHelper db;
    Bind(plan, db);
    const bool wantsId = plan.op == WriteOp::kCreate && plan.idOutput != nullptr;
    hr = CZyVrelCommon::ExecuteStoredProc(plan.procedure, db, wantsId ? plan.idOutput : nullptr,
                                          wantsId ? &newId : nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, plan.audit);
  } catch (...) {
    // A binder's failure to add a parameter: nothing ran.
    WriteError(kFlagProcError, E_VREL_CAUGHT_EXCEPTION, def_->source, __LINE__,
               u"%s: Caught exception while binding the parameters.", plan.label);
    return E_VREL_SP_EXEC_FAILURE;
  }
  if (FAILED(hr)) return hr;  // the record stays as it was, flags and all

  switch (plan.op) {
    case WriteOp::kCreate:
      // With an id output the key must be a kId attribute, because its slot is used directly as an
      // index into ids_.
      if (plan.idOutput != nullptr && plan.key >= 0) ids_[def_->attributes[plan.key].slot] = newId;
      ResetChanges();
      break;
    case WriteOp::kUpdate: ResetChanges(); break;
    case WriteOp::kDelete:
      // Emptying the key makes IsSet false, so a second delete or an update of this record is
      // refused with E_VREL_INVALID_OBJECT. A key of another kind keeps its value.
      if (plan.key >= 0 && def_->attributes[plan.key].kind == Kind::kId) ids_[def_->attributes[plan.key].slot] = CZyVrelID();
      ResetChanges();
      break;
    case WriteOp::kValidate: break;
  }
  return hr;
}

}  // namespace zy::vrel
