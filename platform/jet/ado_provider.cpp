/*
 * Lets the ADO client run a small set of SQL statements on a Jet database file. OpenJetSession
 * opens the file named by the connection text, and the session's Execute tokenizes each statement
 * and picks a handler by its first keyword. SELECT hands back a row source that reads the table as
 * the client asks for rows; INSERT and DELETE change the table and flush before they return, so
 * there is nothing to roll back. Engine failures in these paths are turned into ComError with the
 * DAO number and text.
 */
#include "platform/jet/ado_provider.h"

#include <optional>

#include "platform/ado/provider.h"
#include "platform/base/text.h"
#include "platform/jet/dao.h"
#include "platform/jet/database.h"
#include "platform/jet/internal/sql_text.h"
#include "platform/jet/internal/variant_conv.h"

namespace zy::jet {

namespace {

using ado::ComError;
using sql::Keyword;
using sql::Parser;
using sql::Token;
using sql::Unsupported;

[[noreturn]] void DaoFail(LONG number, std::u16string_view arg = {}) {
  throw ComError(dao::DaoHResult(number), dao::DaoDescription(number, arg));
}

// Engine failures as the client reports them.
[[noreturn]] void Rethrow(const JetError& e, std::u16string_view arg = {}) { DaoFail(dao::DaoNumberFor(e.code()), arg); }

// ---- results

class TableRows : public ado::RowSource {
 public:
  // The row ids are listed once here, so rows appended later are not returned. The loop goes over
  // cols_, because the parameter cols has already been moved from.
  TableRows(Table* t, std::vector<size_t> cols) : table_(t), cols_(std::move(cols)), ids_(t->Rows()) {
    for (size_t c : cols_) {
      const ColumnDef& d = t->columns()[c];
      ado::ColumnInfo info;
      info.name = d.name;
      info.type = AdoType(d.type());
      // The unit depends on the type: characters for Text, 0 for the long value types, bytes for
      // the rest.
      info.definedSize = d.type() == ColumnType::Text ? d.textChars() : (IsLongValueType(d.type()) ? 0 : d.sizeBytes);
      info_.push_back(info);
    }
  }
  const std::vector<ado::ColumnInfo>& Columns() const override { return info_; }
  // The previous row's variants are cleared before the end test, so their strings are released on
  // the last call as well.
  bool Next(std::vector<VARIANT>& row) override {
    for (auto& v : row) VariantClear(&v);
    if (next_ >= ids_.size()) return false;
    std::vector<Value> vals;
    try {
      // next_ advances before Read can throw, so a call after a failure goes on with the following
      // row.
      vals = table_->Read(ids_[next_++]);
    } catch (const JetError& e) {
      Rethrow(e);
    }
    row.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) {
      VariantInit(&row[i]);
      // vals holds the whole row in table order and cols_ picks from it: SELECT c, a on a table
      // (a, b, c) gives cols_ {2, 0}, so row[0] comes from vals[2].
      HRESULT hr = ValueToVariant(table_->columns()[cols_[i]], vals[cols_[i]], &row[i]);
      if (FAILED(hr)) throw ComError(hr, u"Cannot read a column value");
    }
    return true;
  }

 private:
  static ado::DataTypeEnum AdoType(ColumnType t) {
    switch (t) {
      case ColumnType::Boolean: return ado::adBoolean;
      case ColumnType::Byte: return ado::adUnsignedTinyInt;
      case ColumnType::Integer: return ado::adSmallInt;
      case ColumnType::Long: return ado::adInteger;
      case ColumnType::Currency: return ado::adCurrency;
      case ColumnType::Single: return ado::adSingle;
      case ColumnType::Double: return ado::adDouble;
      case ColumnType::DateTime: return ado::adDate;
      case ColumnType::Text: return ado::adVarWChar;
      case ColumnType::Memo: return ado::adLongVarWChar;
      case ColumnType::Ole: return ado::adLongVarBinary;
    }
    // A type without a case above is reported as plain variable binary.
    return ado::adVarBinary;
  }
  // Borrowed from the session's database, so the rows must be read before the session closes.
  Table* table_;
  std::vector<size_t> cols_;
  std::vector<RowId> ids_;
  size_t next_ = 0;
  std::vector<ado::ColumnInfo> info_;
};

// Holds at most one row source and gives it away: the first NextRowSource call returns it and
// later ones return null, which ends the results. The affected count is -1 for SELECT.
class JetResults : public ado::Results {
 public:
  JetResults(std::unique_ptr<ado::RowSource> rows, LONG affected) : rows_(std::move(rows)), affected_(affected) {}
  std::unique_ptr<ado::RowSource> NextRowSource() override { return std::move(rows_); }
  LONG RecordsAffected() const override { return affected_; }

 private:
  std::unique_ptr<ado::RowSource> rows_;
  LONG affected_;
};

// ---- session

class JetSession : public ado::Session {
 public:
  explicit JetSession(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  std::unique_ptr<ado::Results> Execute(std::u16string_view sql, std::span<ado::BoundParameter> params,
                                        const ado::ExecOptions&) override {
    Require();
    Parser p{sql, sql::Tokenize(sql)};
    try {
      if (Keyword(p.Peek(), u"SELECT")) return Select(p);
      if (Keyword(p.Peek(), u"INSERT")) return Insert(p, params);
      if (Keyword(p.Peek(), u"DELETE")) return Delete(p);
    } catch (const JetError& e) {
      // The database path is passed along because several of the DAO messages quote a file name.
      Rethrow(e, db_->path().empty() ? u"" : ToU16(db_->path()));
    }
    Unsupported(sql);
  }

  std::unique_ptr<ado::Results> CallProcedure(std::u16string_view name, std::span<ado::BoundParameter>,
                                              const ado::ExecOptions&) override {
    Unsupported(name);
  }
  // Every statement is stored when it returns; a transaction only makes sure of that.
  void Begin() override { Require(); }
  void Commit() override {
    Require();
    db_->Flush();
  }
  void Rollback() override { throw ComError(E_FAIL, u"The Jet provider cannot roll back stored rows"); }
  // May be called twice, as the second call finds db_ empty. Afterwards Require makes the other
  // calls fail with a closed connection.
  void Close() override {
    if (db_) db_->Close();
    db_.reset();
  }

 private:
  void Require() const {
    if (!db_) throw ComError(E_FAIL, u"The connection is closed");
  }
  Table* TableNamed(const std::u16string& name) {
    Table* t = db_->GetTable(name);
    if (!t) DaoFail(dao::kErrTableNotFound, name);
    return t;
  }
  size_t ColumnNamed(Table* t, const std::u16string& name) {
    int i = t->ColumnIndex(name);
    if (i < 0) DaoFail(dao::kErrItemNotFound);
    return size_t(i);
  }

  // The column names come before the table in the text, so they are kept as strings and looked up
  // once FROM has named the table.
  std::unique_ptr<ado::Results> Select(Parser& p) {
    p.Expect(u"SELECT");
    std::vector<std::u16string> names;
    bool all = p.Punct(u"*");
    if (!all) {
      do names.push_back(p.Name());
      while (p.Punct(u","));
    }
    p.Expect(u"FROM");
    Table* t = TableNamed(p.Name());
    p.End();
    std::vector<size_t> cols;
    if (all) for (size_t i = 0; i < t->columns().size(); ++i) cols.push_back(i);
    else for (auto& n : names) cols.push_back(ColumnNamed(t, n));
    return std::make_unique<JetResults>(std::make_unique<TableRows>(t, std::move(cols)), -1);
  }

  // Values are converted into a full row in table order, and the row is appended only after the
  // whole statement has been parsed, so a bad value or a wrong count stores nothing.
  std::unique_ptr<ado::Results> Insert(Parser& p, std::span<ado::BoundParameter> params) {
    p.Expect(u"INSERT");
    p.Expect(u"INTO");
    Table* t = TableNamed(p.Name());
    std::vector<size_t> cols;
    if (p.Punct(u"(")) {
      do cols.push_back(ColumnNamed(t, p.Name()));
      while (p.Punct(u","));
      if (!p.Punct(u")")) Unsupported(p.sql);
    } else {
      for (size_t i = 0; i < t->columns().size(); ++i) cols.push_back(i);
    }
    p.Expect(u"VALUES");
    if (!p.Punct(u"(")) Unsupported(p.sql);
    std::vector<Value> row(t->columns().size());
    // Boolean columns that the statement does not name are stored as false; the others stay Null.
    for (size_t i = 0; i < t->columns().size(); ++i)
      if (t->columns()[i].type() == ColumnType::Boolean) row[i] = false;
    // k counts the values taken and so the target column; positional counts the client's
    // parameters used up by "?".
    size_t k = 0, positional = 0;
    do {
      if (k >= cols.size()) Unsupported(p.sql);
      const ColumnDef& c = t->columns()[cols[k]];
      const Token tok = p.Take();
      VARIANT v;
      VariantInit(&v);
      // src points at the local variant for a literal and at the client's own variant for a
      // parameter. Only the local one is cleared below, so the client keeps its value.
      const VARIANT* src = &v;
      if (tok.kind == Token::Param) {
        const ado::BoundParameter* bp = Find(params, tok.text, positional);
        if (!bp || !bp->value) throw ComError(E_FAIL, u"No value given for one or more required parameters.");
        src = bp->value;
      } else if (tok.kind == Token::Text) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(tok.text.data(), UINT(tok.text.size()));
      } else if (tok.kind == Token::Number) {
        v.vt = VT_R8;
        // Number literals travel as a double, and VariantToValue converts them to the column's
        // type.
        v.dblVal = std::stod(ToU8(tok.text));
      } else if (Keyword(tok, u"NULL")) {
        v.vt = VT_NULL;
      } else if (Keyword(tok, u"TRUE") || Keyword(tok, u"FALSE")) {
        v.vt = VT_BOOL;
        v.boolVal = Keyword(tok, u"TRUE") ? VARIANT_TRUE : VARIANT_FALSE;
      } else {
        Unsupported(p.sql);
      }
      LONG err = VariantToValue(c, *src, &row[cols[k]]);
      // Cleared before the error is looked at, because DaoFail throws and the literal's string
      // would leak.
      VariantClear(&v);
      if (err) DaoFail(err);
      ++k;
    } while (p.Punct(u","));
    // Too many values are caught at the top of the loop, too few here: (a, b) VALUES (1) ends with
    // k = 1 against 2 columns.
    if (!p.Punct(u")") || k != cols.size()) Unsupported(p.sql);
    p.End();
    t->Append(row);
    db_->Flush();
    return std::make_unique<JetResults>(nullptr, 1);
  }

  std::unique_ptr<ado::Results> Delete(Parser& p) {
    p.Expect(u"DELETE");
    p.Expect(u"FROM");
    Table* t = TableNamed(p.Name());
    // The statement has to be read to its end before the loop, since the loop deletes every row of
    // the table.
    p.End();
    LONG n = 0;
    for (RowId id : t->Rows()) {
      t->Delete(id);
      ++n;
    }
    db_->Flush();
    return std::make_unique<JetResults>(nullptr, n);
  }

  // "?" takes the next parameter in order; "@Name" the one of that name.
  static const ado::BoundParameter* Find(std::span<ado::BoundParameter> params, const std::u16string& name,
                                         size_t& positional) {
    // An empty name stands for "?". Return-value parameters carry output and are passed over: with
    // (return, A, B) the first "?" takes A and leaves positional at 2.
    if (name.empty()) {
      while (positional < params.size() && params[positional].direction == ado::adParamReturnValue) ++positional;
      return positional < params.size() ? &params[positional++] : nullptr;
    }
    for (auto& bp : params) {
      std::u16string_view n = bp.name;
      // The client may name its parameter with or without the "@", so it is dropped before the
      // comparison, which ignores ASCII case.
      if (!n.empty() && n[0] == u'@') n.remove_prefix(1);
      if (ado::EqualsNoCaseAscii(n, name)) return &bp;
    }
    return nullptr;
  }

  std::unique_ptr<Database> db_;
};

std::unique_ptr<ado::Session> OpenJetSession(const ado::ConnectionProperties& props) {
  std::optional<std::u16string> source = props.Get(u"Data Source");
  if (!source || source->empty()) throw ComError(E_FAIL, u"The connection text names no Data Source");
  std::string path;
  // A path that has no UTF-8 form cannot name a file, so it is reported as one that was not found.
  if (!Utf16ToUtf8(*source, path)) DaoFail(dao::kErrFileNotFound, *source);
  try {
    return std::make_unique<JetSession>(Database::Open(path));
  } catch (const JetError& e) {
    Rethrow(e, *source);
  }
}

}  // namespace

void RegisterJetOleDbProvider() {
  // Both the exact name and the wildcard lead to the same opener.
  ado::RegisterProvider(u"Microsoft.Jet.OLEDB.4.0", &OpenJetSession);
  ado::RegisterProvider(u"Microsoft.Jet.OLEDB.*", &OpenJetSession);
}

}  // namespace zy::jet
