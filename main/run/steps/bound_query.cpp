/*
 * Runs a source query with bound values and hands out its rows one at a time. Open must come
 * first; after it the caller tests for the end, reads values and moves on, and Close drops the
 * recordset while the connection waits for the next Open. Calls into the data-access layer pass
 * through Ado, which turns their exceptions into RunFailure.
 */
#include "main/run/steps/bound_query.h"

#include <algorithm>

#include "main/run/vbrt.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/base/text.h"

namespace zy::mainrun::steps {
namespace {

constexpr int32_t kErrObjectClosed = static_cast<int32_t>(0x800A0E78);

template <class F>
auto Ado(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ado::ComError& e) {
    throw RunFailure(e.Error(), ToU8(e.Description()), "ADODB.Recordset");
  } catch (const RunFailure&) {
    // Passed on unchanged, so the closed-object failure raised by Impl::Open keeps its own number.
    throw;
  } catch (const std::exception& e) {
    throw RunFailure(static_cast<int32_t>(E_FAIL), e.what(), "ADODB.Recordset");
  }
}

ado::DataTypeEnum ParameterType(const Var& v) {
  switch (v.type()) {
    case VT_BSTR:
      return ado::adVarWChar;
    case VT_I2:
      return ado::adSmallInt;
    case VT_I4:
      return ado::adInteger;
    case VT_BOOL:
      return ado::adBoolean;
    default:
      return ado::adVariant;
  }
}

LONG ParameterSize(const Var& v) {
  if (v.type() != VT_BSTR) return 0;
  // The size counts characters, not bytes, and is at least 1 because ADO refuses a variable-length
  // parameter of size 0: "abc" gives 3, an empty text gives 1.
  return std::max<LONG>(1, static_cast<LONG>(SysStringLen(v.get()->bstrVal)));
}

}  // namespace

struct BoundQuery::Impl {
  std::shared_ptr<ado::Connection> conn;
  std::string connectionText;
  std::shared_ptr<ado::Recordset> rs;
  ado::Recordset& Open() const {
    if (!rs || rs->State() != ado::adStateOpen)
      throw RunFailure(kErrObjectClosed, "Operation is not allowed when the object is closed.", "ADODB.Recordset");
    return *rs;
  }
};

BoundQuery::BoundQuery() : impl_(std::make_unique<Impl>()) {}

// The recordset goes before the connection it was opened on. Failures are swallowed, since an
// exception leaving a destructor ends the program.
BoundQuery::~BoundQuery() {
  try {
    Close();
    if (impl_->conn && impl_->conn->State() == ado::adStateOpen) impl_->conn->Close();
  } catch (...) {
  }
}

void BoundQuery::Open(const std::string& sql, const std::string& connection, const std::vector<Var>& values) {
  Ado([&] {
    if (!impl_->conn || impl_->conn->State() != ado::adStateOpen || impl_->connectionText != connection) {
      impl_->conn = ado::Connection::Create();
      impl_->conn->Open(ToU16(connection));
      // Noted only after the connection has opened. If opening throws, the new connection is not
      // in the open state, so the next call makes another one.
      impl_->connectionText = connection;
    }
    auto cmd = ado::Command::Create();
    cmd->ActiveConnection = impl_->conn;
    cmd->CommandText = ToU16(sql);
    cmd->CommandType = ado::adCmdText;
    for (const Var& v : values)
      cmd->Parameters().Append(
          cmd->CreateParameter({}, ParameterType(v), ado::adParamInput, ParameterSize(v), v.get()));
    impl_->rs = ado::Recordset::Create();
    // Must be set before the recordset opens. A client-side cursor holds the fetched rows, which
    // lets RecordCount give their real number.
    impl_->rs->CursorLocation = ado::adUseClient;
    impl_->rs->Open(cmd, ado::adOpenKeyset, ado::adLockReadOnly);
    return 0;
  });
}

int32_t BoundQuery::RecordCount() const {
  return Ado([&] { return static_cast<int32_t>(impl_->Open().RecordCount()); });
}
bool BoundQuery::IsEOF() const {
  return Ado([&] { return impl_->Open().IsEOF(); });
}
void BoundQuery::MoveFirst() {
  Ado([&] {
    impl_->Open().MoveFirst();
    return 0;
  });
}
void BoundQuery::MoveNext() {
  Ado([&] {
    impl_->Open().MoveNext();
    return 0;
  });
}
Var BoundQuery::Value(const std::string& column) const {
  return Ado([&] {
    Var r;
    // The caller gets its own copy, which stays valid after MoveNext or Close.
    VariantCopy(r.get(), &impl_->Open().Fields().Item(ToU16(column)).Value());
    return r;
  });
}
void BoundQuery::Close() {
  if (!impl_->rs) return;
  // Taken out of impl_ before closing, so even when the close fails the query counts as closed and
  // a second Close does nothing.
  auto rs = std::move(impl_->rs);
  Ado([&] {
    if (rs->State() == ado::adStateOpen) rs->Close();
    return 0;
  });
}

}  // namespace zy::mainrun::steps
