/*
 * Keeps a command's parameters and starts its execution. Parameters are shared objects in an
 * ordered list, found by position or by name, and a failed lookup throws adErrItemNotFound.
 * Execute hands the whole command to a new recordset, which does the work.
 */
#include "platform/ado/command.h"

#include "platform/ado/recordset.h"
#include "platform/base/wcase.h"

namespace zy::ado {

namespace {

// Drops at most one "@" from each side: "@Id" matches "id", but "@@Id" does not match "@Id".
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (!a.empty() && a[0] == u'@') a.remove_prefix(1);
  if (!b.empty() && b[0] == u'@') b.remove_prefix(1);
  return zy::EqualNoCase(a, b);
}

[[noreturn]] void NotFound() {
  throw ComError(adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

}  // namespace

Parameter::Parameter() { VariantInit(&value_); }
Parameter::~Parameter() { VariantClear(&value_); }

// Copies first and clears second, so a failed copy leaves the old value intact. The final
// assignment hands the copy's contents to value_, so copy must not be cleared as well.
void Parameter::SetValue(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, &v);
  if (FAILED(hr)) throw ComError(hr, u"The parameter value cannot be copied.");
  VariantClear(&value_);
  value_ = copy;
}

void Parameters::Append(std::shared_ptr<Parameter> p) {
  if (!p) throw ComError(adErrInvalidArgument, u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
  list_.push_back(std::move(p));
}

void Parameters::Delete(LONG index) {
  if (index < 0 || index >= Count()) NotFound();
  list_.erase(list_.begin() + index);
}

void Parameters::Delete(std::u16string_view name) {
  for (auto it = list_.begin(); it != list_.end(); ++it)
    if (SameName((*it)->Name, name)) {
      list_.erase(it);
      return;
    }
  NotFound();
}

std::shared_ptr<Parameter> Parameters::Item(LONG index) const {
  if (index < 0 || index >= Count()) NotFound();
  return list_[static_cast<size_t>(index)];
}

std::shared_ptr<Parameter> Parameters::Item(std::u16string_view name) const {
  for (const auto& p : list_)
    if (SameName(p->Name, name)) return p;
  NotFound();
}

std::shared_ptr<Command> Command::Create() { return std::shared_ptr<Command>(new Command()); }

// The parameter is not added to the command; the caller must pass it to Parameters().Append.
std::shared_ptr<Parameter> Command::CreateParameter(std::u16string_view name, DataTypeEnum type,
                                                    ParameterDirectionEnum direction, LONG size, const VARIANT* value) {
  auto p = std::make_shared<Parameter>();
  p->Name = name;
  p->Type = type;
  p->Direction = direction;
  p->Size = size;
  if (value) p->SetValue(*value);
  return p;
}

// shared_from_this needs an owning shared_ptr, which Create supplies.
std::shared_ptr<Recordset> Command::Execute(LONG* recordsAffected, LONG options) {
  auto rs = Recordset::Create();
  rs->CursorType = adOpenForwardOnly;
  rs->LockType = adLockReadOnly;
  return rs->ExecuteCommand(shared_from_this(), adOpenForwardOnly, options, recordsAffected);
}

}  // namespace zy::ado
