// The source side of the data: recordsets of the directory database through the data-access
// layer, opened the way every step opens them (see data.h for the two kinds).
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/run/data.h"
#include "main/run/vbrt.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace zy::mainrun {
namespace {

constexpr int32_t kErrObjectClosed = static_cast<int32_t>(0x800A0E78);  // operation not allowed when closed

template <class F>
auto Ado(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ado::ComError& e) {
    throw RunFailure(e.Error(), ToU8(e.Description()), "ADODB.Recordset");
  } catch (const RunFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw RunFailure(static_cast<int32_t>(E_FAIL), e.what(), "ADODB.Recordset");
  }
}

// The last source query that could not be opened (see LastSourceFailure); one thread runs the steps.
std::string g_lastSourceFailure;

// Runs an Open, keeping its failure's text as the cause an empty-source end names.
template <class F>
void Opening(F&& f) {
  try {
    Ado(std::forward<F>(f));
  } catch (const RunFailure& e) {
    g_lastSourceFailure = ErrorText(e.error());
    throw;
  }
}

Var Copied(const VARIANT& v) {
  Var r;
  VariantCopy(r.get(), &v);
  return r;
}

ado::DataTypeEnum ParameterType(const Var& v) {
  switch (v.type()) {
    case VT_BSTR: return ado::adVarWChar;
    case VT_I2: return ado::adSmallInt;
    case VT_I4: return ado::adInteger;
    case VT_BOOL: return ado::adBoolean;
    default: return ado::adVariant;
  }
}

LONG ParameterSize(const Var& v) {
  if (v.type() != VT_BSTR) return 0;
  return std::max<LONG>(1, static_cast<LONG>(SysStringLen(v.get()->bstrVal)));
}

// The open connection of a connection text, shared by every source recordset of this thread that
// names the text while any of them holds it. While a streamed recordset is open on it, the
// connection holds one read transaction, so a look-up run meanwhile reads in that snapshot on the
// same session instead of starting a read of its own for every row; the read ends when the last
// streamed recordset closes (a query read whole takes no part, so it holds no read). The connection
// closes with its last holder (its session goes back to the pool, which ends any read left); one
// that failed to open is never kept, so the next open of the text tries afresh. Per thread: a
// session serves one thread at a time.
struct SharedConnection {
  std::shared_ptr<ado::Connection> conn;
  int streaming = 0;   // streamed recordsets open on it
  bool began = false;  // their read transaction was begun

  static std::shared_ptr<SharedConnection> Of(const std::string& text) {
    thread_local std::unordered_map<std::string, std::weak_ptr<SharedConnection>> open;
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = open.find(text); it != open.end())
      if (auto shared = it->second.lock(); shared && shared->conn->State() == ado::adStateOpen) return shared;
    auto shared = std::make_shared<SharedConnection>();
    shared->conn = ado::Connection::Create();
    shared->conn->CursorLocation = ado::adUseClient;
    shared->conn->Open(ToU16(text));
    open[text] = shared;
    return shared;
  }

  // A transaction that cannot begin or end changes nothing the recordsets give: they read on
  // without it, each statement in its own read as before.
  void StreamOpened() {
    if (streaming++ > 0) return;
    try {
      conn->BeginTrans();
      began = true;
    } catch (...) {
    }
  }
  void StreamClosed() {
    if (--streaming > 0 || !began) return;
    began = false;
    try {
      conn->CommitTrans();
    } catch (...) {  // also reached from a destructor
    }
  }
};

}  // namespace

struct SourceRecordset::Impl {
  std::shared_ptr<SharedConnection> shared;  // with this thread's other recordsets of the text
  std::shared_ptr<ado::Connection> conn;     // shared->conn
  bool streaming = false;                    // counted in shared->streaming
  std::string connectionText;
  std::map<std::string, std::shared_ptr<ado::Command>> commands;  // look-ups on `conn`, by text
  std::shared_ptr<ado::Recordset> rs;
  bool streamed = false;
  bool moved = false;  // streamed: past the first row since the last (re)start
  std::u16string sql;  // streamed: for the count
  std::optional<int32_t> count;
  // Column positions by the names the step asks for: found once per set of columns, not once per value.
  std::unordered_map<std::string, LONG> ordinals;

  ado::Recordset& Open() const {
    if (!rs || rs->State() != ado::adStateOpen)
      throw RunFailure(kErrObjectClosed, "Operation is not allowed when the object is closed.", "ADODB.Recordset");
    return *rs;
  }

  // Never closes the connection itself: other recordsets may hold it too.
  void Connect(const std::string& text) {
    if (conn && conn->State() == ado::adStateOpen && connectionText == text) return;
    commands.clear();
    conn.reset();
    shared.reset();
    connectionText.clear();
    shared = SharedConnection::Of(text);
    conn = shared->conn;
    connectionText = text;
  }

  void EndStreaming() {
    if (!streaming) return;
    streaming = false;
    shared->StreamClosed();
  }

  ado::Command& CommandFor(const std::string& text, const std::vector<Var>& values) {
    std::shared_ptr<ado::Command>& cmd = commands[text];
    if (!cmd) {
      cmd = ado::Command::Create();
      cmd->ActiveConnection = conn;
      cmd->CommandText = ToU16KeepingBytes(text);
      cmd->CommandType = ado::adCmdText;
    }
    ado::Parameters& params = cmd->Parameters();
    bool same = params.Count() == static_cast<LONG>(values.size());
    for (size_t i = 0; same && i < values.size(); ++i)
      same = params.list()[i]->Type == ParameterType(values[i]);
    if (!same) {
      while (params.Count() > 0) params.Delete(0);
      for (const Var& v : values)
        params.Append(cmd->CreateParameter({}, ParameterType(v), ado::adParamInput, ParameterSize(v), v.get()));
    } else {
      for (size_t i = 0; i < values.size(); ++i) {
        params.list()[i]->Size = ParameterSize(values[i]);
        params.list()[i]->SetValue(*values[i].get());
      }
    }
    return *cmd;
  }

  // The columns a row asked for, in order: the next row asks for the same ones in the same order.
  std::vector<std::pair<std::string, LONG>> asked;
  size_t nextAsked = 0;
  static constexpr size_t kAsked = 256;

  const VARIANT& Cell(const std::string& column) {
    ado::Recordset& r = Open();
    if (nextAsked < asked.size() && asked[nextAsked].first == column)
      return r.Fields().Item(asked[nextAsked++].second).Value();
    const LONG index = Ordinal(r, column);
    if (nextAsked < kAsked) {
      if (nextAsked >= asked.size()) asked.resize(nextAsked + 1);
      asked[nextAsked++] = {column, index};
    }
    return r.Fields().Item(index).Value();
  }

  LONG Ordinal(ado::Recordset& r, const std::string& column) {
    auto it = ordinals.find(column);
    if (it == ordinals.end()) {
      const std::u16string name = ToU16(column);
      ado::Fields& fields = r.Fields();
      LONG index = -1;
      for (LONG i = 0; i < fields.Count() && index < 0; ++i)
        if (EqualNoCase(fields.Item(i).Name(), name)) index = i;
      if (index < 0) (void)fields.Item(name);  // the layer's own not-found error
      it = ordinals.emplace(column, index).first;
    }
    return it->second;
  }

  // The column names the positions above were found in. A recordset opened again with the same
  // columns (a look-up run for every row) keeps them; any other set of columns forgets them.
  std::vector<std::u16string> positionsOf;
  void KeepPositionsIfSameColumns() {
    if (!rs || rs->State() != ado::adStateOpen) return;
    ado::Fields& fields = rs->Fields();
    bool same = static_cast<size_t>(fields.Count()) == positionsOf.size();
    for (LONG i = 0; same && i < fields.Count(); ++i) same = fields.Item(i).Name() == positionsOf[static_cast<size_t>(i)];
    if (same) return;
    ordinals.clear();
    asked.clear();
    positionsOf.clear();
    for (LONG i = 0; i < fields.Count(); ++i) positionsOf.push_back(fields.Item(i).Name());
  }

  void Reset() {
    nextAsked = 0;
    rs.reset();
    EndStreaming();
    streamed = false;
    moved = false;
    sql.clear();
    count.reset();
  }
};

SourceRecordset::SourceRecordset() : impl_(std::make_unique<Impl>()) {}
SourceRecordset::~SourceRecordset() {
  try {
    Close();
  } catch (...) {
  }
}

std::string LastSourceFailure() { return g_lastSourceFailure; }
void ForgetSourceFailure() { g_lastSourceFailure.clear(); }

void SourceRecordset::Open(const std::string& sql, const std::string& connection, Rows rows) {
  Opening([&] {
    impl_->Reset();
    impl_->Connect(connection);
    auto rs = ado::Recordset::Create();
    rs->CursorLocation = ado::adUseClient;
    const bool streamed = rows == Rows::Streamed;
    impl_->sql = ToU16KeepingBytes(sql);
    // Both kinds are keyset cursors, which the layer streams until something moves back; a
    // streamed recordset is never moved back, so its rows are never all held. A whole one is read
    // to its end at once, which ends its statement and so its read on the database.
    rs->Open(impl_->sql, impl_->conn, ado::adOpenKeyset, ado::adLockReadOnly, ado::adCmdUnspecified);
    if (!streamed && rs->State() == ado::adStateOpen) {
      rs->MoveLast();
      rs->MoveFirst();
    }
    impl_->rs = std::move(rs);
    impl_->streamed = streamed;
    impl_->KeepPositionsIfSameColumns();
    if (streamed) {
      impl_->streaming = true;
      impl_->shared->StreamOpened();
    }
    return 0;
  });
}

void SourceRecordset::Open(const std::string& sql, const std::string& connection, const std::vector<Var>& values) {
  Opening([&] {
    impl_->Reset();
    impl_->Connect(connection);
    ado::Command& cmd = impl_->CommandFor(sql, values);
    auto rs = ado::Recordset::Create();
    rs->CursorLocation = ado::adUseClient;
    rs->Open(cmd.shared_from_this(), ado::adOpenKeyset, ado::adLockReadOnly);
    impl_->rs = std::move(rs);
    impl_->KeepPositionsIfSameColumns();
    return 0;
  });
}

bool SourceRecordset::IsOpen() const { return impl_->rs && impl_->rs->State() == ado::adStateOpen; }

int32_t SourceRecordset::RecordCount() const {
  return Ado([&]() -> int32_t {
    ado::Recordset& rs = impl_->Open();
    if (!impl_->streamed) return static_cast<int32_t>(rs.RecordCount());
    if (impl_->count) return *impl_->count;
    if (!impl_->moved && rs.IsEOF()) return *(impl_->count = 0);
    // The layer reads the rows ahead to count them (kept aside for the moves that follow), in
    // this recordset's one pass through the query.
    impl_->count = static_cast<int32_t>(rs.RecordCount());
    return *impl_->count;
  });
}

bool SourceRecordset::IsEmpty() const {
  if (impl_->streamed && !impl_->count && !impl_->moved) return IsEOF();
  return RecordCount() < 1;
}

bool SourceRecordset::IsEOF() const {
  return Ado([&] { return impl_->Open().IsEOF(); });
}
void SourceRecordset::MoveFirst() {
  impl_->nextAsked = 0;
  Ado([&] {
    impl_->Open().MoveFirst();
    impl_->moved = false;
    return 0;
  });
}
void SourceRecordset::MoveNext() {
  impl_->nextAsked = 0;
  Ado([&] {
    impl_->moved = true;
    impl_->Open().MoveNext();
    return 0;
  });
}
Var SourceRecordset::Value(const std::string& column) const {
  return Ado([&] { return Copied(impl_->Cell(column)); });
}
const VARIANT& SourceRecordset::Cell(const std::string& column) const {
  return Ado([&]() -> const VARIANT& { return impl_->Cell(column); });
}
Var SourceRecordset::ValueAt(int32_t index) const {
  return Ado([&] { return Copied(impl_->Open().Fields().Item(static_cast<LONG>(index)).Value()); });
}
void SourceRecordset::Close() {
  if (!impl_->rs) return;
  auto rs = std::move(impl_->rs);
  const bool streaming = std::exchange(impl_->streaming, false);
  impl_->Reset();
  struct EndRead {
    Impl& impl;
    bool streaming;
    ~EndRead() {
      if (streaming) impl.shared->StreamClosed();
    }
  } endRead{*impl_, streaming};  // once the statement is closed, also when closing fails
  Ado([&] {
    if (rs->State() == ado::adStateOpen) rs->Close();
    return 0;
  });
}

}  // namespace zy::mainrun
