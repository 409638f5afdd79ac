// CZyDbHelper: commands, parameters, queries and stored procedures, with the retry rule.
#include <chrono>
#include <thread>

#include "common/zydbhelper.h"
#include "platform/base/ole_owners.h"
#include "platform/base/wcstr.h"

using namespace zy::ado;

namespace {

constexpr const WCHAR* kReturnName = u"Return";
// The pause before the second try; the third waits twice as long. A deadlock victim that runs again
// at once meets the same lock holders.
constexpr std::chrono::milliseconds kRetryPause{100};

// The result is a failure code for any caught error: a ComError that carries a success code
// becomes E_FAIL, so no catch block can report success.
HRESULT CaughtCode(const ComError& e) { return FAILED(e.Error()) ? e.Error() : E_FAIL; }

}  // namespace

// Makes the command once and keeps it, so parameters added before connecting are still there at
// the execute. Whatever is thrown while making it is reported as E_OUTOFMEMORY.
HRESULT CZyDbHelper::CreateCommand() {
  if (command_) return S_OK;
  try {
    command_ = Command::Create();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CZyDbHelper::PrepareCommand(bool namedParameters) {
  if (!command_) return E_UNEXPECTED;
  // The collection belongs to command_; this raw pointer stays good because CreateCommand never
  // replaces an existing command. It is set before the append because AppendParameter works
  // through it.
  if (parameters_ == nullptr) {
    parameters_ = &command_->Parameters();
    HRESULT hr = AppendParameter(nullptr, -1, kReturnName, adInteger, adParamReturnValue);
    if (FAILED(hr)) return hr;
  }
  command_->NamedParameters = namedParameters;
  return S_OK;
}

// Needs command_ and parameters_ set, which PrepareCommand sees to. Nothing thrown here passes to
// the caller; it comes back as a code.
HRESULT CZyDbHelper::AppendParameter(const VARIANT* value, LONG size, const WCHAR* name, DataTypeEnum type,
                                     ParameterDirectionEnum direction) {
  try {
    auto p = command_->CreateParameter();
    p->Type = type;
    p->Size = size;
    p->Direction = direction;
    // The return parameter only receives, so it is never given a value; for the others a null
    // pointer leaves the value unset.
    if (direction != adParamReturnValue && value != nullptr) p->SetValue(*value);
    if (name != nullptr) p->Name = name;
    parameters_->Append(std::move(p));
    return S_OK;
  } catch (const ComError& e) {
    return CaughtCode(e);
  } catch (...) {
    return E_FAIL;
  }
}

// On a fresh object the first call leaves two entries, "Return" at 0 and the new parameter at 1.
// After ClearParameters the new one lands at 0, and EnsureReturnParameter moves it behind "Return"
// before a procedure runs.
HRESULT CZyDbHelper::AddParameter(VARIANT* value, LONG size, const WCHAR* name, DataTypeEnum type,
                                  ParameterDirectionEnum direction) {
  HRESULT hr = CreateCommand();
  if (FAILED(hr)) return hr;
  // The last parameter added decides whether the command's parameters go by name.
  hr = PrepareCommand(name != nullptr);
  if (FAILED(hr)) return hr;
  return AppendParameter(value, size, name, type, direction);
}

// Derives the ADO type and size from the variant's own tag. A tag without a case goes as adVariant
// with size -1.
HRESULT CZyDbHelper::AddVariantParameter(VARIANT* value, const WCHAR* name) {
  if (value == nullptr) return E_POINTER;
  DataTypeEnum type = adVariant;
  LONG size = -1;
  switch (value->vt) {
    // A null says nothing of its column's type, so text is assumed; AddNullParameter lets the
    // caller name the type.
    case VT_NULL: type = adVarChar; break;
    case VT_I2: type = adSmallInt; break;
    case VT_I4: type = adInteger; break;
    case VT_DATE: type = adDate; break;
    case VT_BOOL: type = adBoolean; break;
    case VT_BSTR:
      if (value->bstrVal == nullptr) return E_INVALIDARG;
      type = adBSTR;
      size = static_cast<LONG>(SysStringLen(value->bstrVal));
      break;
    case VT_ARRAY | VT_UI1:
      type = adVarBinary;
      // The size is the element count of the first dimension, in bytes; a missing array or one
      // without dimensions counts as 0.
      size = value->parray != nullptr && value->parray->cDims > 0 ? static_cast<LONG>(value->parray->rgsabound[0].cElements) : 0;
      break;
    default: break;
  }
  return AddParameter(value, size, name, type, adParamInput);
}

// A null pointer is sent as a database NULL typed as a string, not refused; an empty string stays
// an empty string.
HRESULT CZyDbHelper::AddStringParameter(const WCHAR* value, const WCHAR* name) {
  zy::UniqueVariant v;
  LONG size = -1;
  if (value == nullptr) {
    v->vt = VT_NULL;
  } else {
    v->bstrVal = SysAllocString(value);
    if (v->bstrVal == nullptr) return E_OUTOFMEMORY;
    // Tagged only after the allocation succeeded, so the early return above never leaves a variant
    // that claims to hold a string.
    v->vt = VT_BSTR;
    size = static_cast<LONG>(zy::WcsLen(value));
  }
  HRESULT hr = AddParameter(v.get(), size, name, adBSTR, adParamInput);
  return hr;
}

HRESULT CZyDbHelper::AddNullParameter(DataTypeEnum type, const WCHAR* name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return AddParameter(&v, -1, name, type, adParamInput);
}

HRESULT CZyDbHelper::AddLongParameter(LONG value, const WCHAR* name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return AddParameter(&v, -1, name, adInteger, adParamInput);
}

HRESULT CZyDbHelper::ClearParameters() {
  HRESULT hr = CreateCommand();
  if (FAILED(hr)) return hr;
  try {
    Parameters& params = command_->Parameters();
    // Deleted from the end so that the remaining indexes do not shift. "Return" goes too.
    for (LONG i = params.Count() - 1; i >= 0; --i) params.Delete(i);
    // The result is ignored on purpose: without a connection it is E_UNEXPECTED, which is no
    // failure of clearing parameters.
    ClearErrors();
    return S_OK;
  } catch (const ComError& e) {
    return CaughtCode(e);
  } catch (...) {
    return E_FAIL;
  }
}

// The holder is emptied first, so after a failure it holds nothing rather than an earlier record
// set.
HRESULT CZyDbHelper::CreateRecordset(ZyRecordsetPtr& holder) {
  holder.reset();
  try {
    auto rs = Recordset::Create();
    rs->CursorLocation = adUseClient;
    rs->CacheSize = 50;
    rs->CursorType = adOpenForwardOnly;
    rs->LockType = adLockReadOnly;
    holder = ZyRecordsetPtr(std::move(rs));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

bool CZyDbHelper::IsRetryable(HRESULT hr, bool retryTimeout) {
  if (hr == DB_E_ABORTLIMITREACHED) return retryTimeout;
  // The client raises a numbered server error as its provider code; ADO's own form is E_FAIL.
  if (hr != E_FAIL && hr != ProviderError(native::kDeadlockVictim)) return false;
  // E_FAIL alone does not tell a deadlock, so the error list must confirm it. Only the first
  // failing entry counts: a deadlock listed behind another failure is not tried again.
  return GetProviderError() == ProviderError(native::kDeadlockVictim);
}

template <class Attempt>
void CZyDbHelper::WithRetries(bool retryTimeout, Attempt&& attempt) {
  // With 3 tries: the first failure waits 100 ms, the second 200 ms, the third is rethrown. Only a
  // thrown ComError leads to another try; a failure code returned by the attempt does not.
  for (int tries = 1;; ++tries) {
    try {
      attempt();
      return;
    } catch (const ComError& e) {
      if (tries >= kTries || !IsRetryable(e.Error(), retryTimeout)) throw;
    }
    std::this_thread::sleep_for(kRetryPause * tries);
  }
}

void CZyDbHelper::EnsureReturnParameter() {
  // "Return" goes first; after ClearParameters (or a query, which drops it) it is put back, so that
  // the return value is the procedure's own and never another parameter's value.
  if (parameters_->Count() > 0 && parameters_->Item(0)->Direction == adParamReturnValue) return;
  // Holds the parameters while the collection is emptied, then puts them back in their old order,
  // which unnamed ones need to match their "?". For example, [a, b] becomes [Return, a, b].
  std::vector<std::shared_ptr<Parameter>> rest(parameters_->list());
  for (LONG i = parameters_->Count() - 1; i >= 0; --i) parameters_->Delete(i);
  auto ret = command_->CreateParameter(kReturnName, adInteger, adParamReturnValue, -1);
  parameters_->Append(ret);
  for (auto& p : rest) parameters_->Append(std::move(p));
}

void CZyDbHelper::TakeReturnValue() {
  if (parameters_ == nullptr || parameters_->Count() == 0) return;
  zy::UniqueVariant v;
  // Entry 0 is the return parameter because Run called EnsureReturnParameter first. A value that
  // does not convert to a LONG leaves the earlier returnValue_ in place.
  if (SUCCEEDED(VariantChangeType(v.get(), &parameters_->Item(0)->Value(), 0, VT_I4))) returnValue_ = v->lVal;
}

// The shared path of queries and procedures: command, connection, error list, record set and
// parameters are made ready in turn, then the attempt runs. Only a thrown ComError fills `error`;
// other failures leave it untouched, so callers must go by the HRESULT.
template <class Attempt, class After>
HRESULT CZyDbHelper::Run(const WCHAR* text, CommandTypeEnum type, ZyRecordsetPtr* holder, ComError& error,
                         bool retryTimeout, Attempt&& attempt, After&& after) {
  try {
    if (text == nullptr) return E_POINTER;
    HRESULT hr = CreateCommand();
    if (FAILED(hr)) return hr;
    const bool procedure = type == adCmdStoredProc;
    if (procedure && parameters_ == nullptr) {
      hr = PrepareCommand(false);
      if (FAILED(hr)) return hr;
    }
    if (!command_->ActiveConnection) {
      hr = Connect(nullptr, nullptr, nullptr, nullptr);
      if (FAILED(hr)) return hr;
    }
    // Entries left from earlier work would otherwise be read below as this execute's failure.
    hr = ClearErrors();
    if (FAILED(hr)) return hr;
    if (holder != nullptr && !*holder) {
      hr = CreateRecordset(*holder);
      if (FAILED(hr)) return hr;
    }
    if (procedure) {
      EnsureReturnParameter();
    } else if (parameters_ != nullptr && parameters_->Count() > 0 &&
               parameters_->Item(0)->Direction == adParamReturnValue) {
      parameters_->Delete(0);  // a text has no return value
    }
    command_->CommandText = text;
    command_->CommandType = type;
    HRESULT result = S_OK;
    WithRetries(retryTimeout, [&] { result = attempt(); });
    const HRESULT provider = GetProviderError();
    // An attempt can return normally while the provider listed a failure; that failure wins. A
    // success code from the list is dropped, so an S_FALSE from the attempt survives.
    if (FAILED(provider)) result = provider;
    if (procedure && SUCCEEDED(result)) TakeReturnValue();
    after();
    return result;
  } catch (const ComError& e) {
    error = e;
    return CaughtCode(e);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CZyDbHelper::OpenRows(const WCHAR* text, CommandTypeEnum type, ZyRecordsetPtr& holder, ComError& error,
                              bool countWanted, LONG* recordCount, bool retryTimeout) {
  // ADO cannot count the rows of a forward-only cursor, so a wanted count needs the keyset one.
  const CursorTypeEnum cursor = countWanted ? adOpenKeyset : adOpenForwardOnly;
  return Run(
      text, type, &holder, error, retryTimeout,
      [&] {
        holder->Open(command_, cursor, adLockReadOnly, 0);
        return S_OK;
      },
      [&] {
        // The platform's first record set is already the first result with rows: statements without
        // rows ran on the way. None at all is a statement that ran and gave no rows, not a failure.
        if (recordCount != nullptr) *recordCount = holder->State() != adStateClosed ? holder->RecordCount() : 0;
      });
}

HRESULT CZyDbHelper::ExecuteQuery(const WCHAR* sqlText, ZyRecordsetPtr& holder, ComError& error, LONG* recordCount) {
  return OpenRows(sqlText, adCmdText, holder, error, recordCount != nullptr, recordCount, true);
}

HRESULT CZyDbHelper::ExecuteQuery(const WCHAR* sqlText, ZyRecordsetPtr& holder, LONG* recordCount) {
  // The thrown error's text is lost here; the code is still returned, and the connection's error
  // list can still be read.
  ComError dropped(S_OK, u"");
  return ExecuteQuery(sqlText, holder, dropped, recordCount);
}

HRESULT CZyDbHelper::ExecuteStoredProcQuery(const WCHAR* procedureName, ZyRecordsetPtr& holder, ComError& error,
                                            LONG* keysetWanted) {
  // keysetWanted only chooses the cursor; it receives nothing.
  return OpenRows(procedureName, adCmdStoredProc, holder, error, keysetWanted != nullptr, nullptr, false);
}

// No rows are asked for; if Execute hands back a record set all the same, the result is S_FALSE,
// still a success, so the return value is taken.
HRESULT CZyDbHelper::ExecuteStoredProc(const WCHAR* procedureName, ComError& error) {
  return Run(
      procedureName, adCmdStoredProc, nullptr, error, true,
      [&] { return command_->Execute(nullptr, adCmdStoredProc | adExecuteNoRecords) ? S_FALSE : S_OK; }, [] {});
}

HRESULT CZyDbHelper::ExecuteStoredProc(const WCHAR* procedureName) {
  ComError dropped(S_OK, u"");
  return ExecuteStoredProc(procedureName, dropped);
}

// Callers need to catch only ComError: an HRESULT thrown while copying the value is turned into
// one, and the client's own errors pass unchanged.
CQeVariant GetFieldValue(const ZyRecordsetPtr& recordset, const WCHAR* columnName) {
  if (!recordset || columnName == nullptr) throw ComError(E_POINTER, u"No record set or no column name.");
  const VARIANT& value = recordset->Fields().Item(columnName).Value();
  try {
    return CQeVariant(value);
  } catch (HRESULT hr) {
    throw ComError(hr, u"The field's value cannot be copied.");
  }
}
