#include "platform/ado/internal/sqlite_list.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ado/internal/text_fold.h"
#include "platform/ado/internal/tsql_translate.h"

namespace zy::ado::sqlite {

struct ValueList {
  // A row: a case form of a text value (`end` the byte after which its range ends), or a value that
  // is not text (`end` 0), by the value's place in `values`.
  struct Row {
    uint32_t value = 0;
    char end = 0;
    std::string form;
  };
  std::vector<SqlValue> values;
  std::vector<Row> rows;
  std::vector<uint32_t> others;  // the rows of the values that are not text
  // Built by the first probe: the rows of each text value by its key (fold::Key).
  mutable std::once_flag keyed;
  mutable std::unordered_multimap<std::u32string, uint32_t> byKey;

  const std::unordered_multimap<std::u32string, uint32_t>& ByKey() const {
    std::call_once(keyed, [this] {
      byKey.reserve(rows.size());
      for (uint32_t r = 0; r < rows.size(); ++r)
        if (rows[r].end != 0) byKey.emplace(fold::Key(values[rows[r].value].s), r);
    });
    return byKey;
  }
};

SqlValue ValueListOf(std::vector<SqlValue> values) {
  auto list = std::make_shared<ValueList>();
  list->values = std::move(values);
  for (uint32_t v = 0; v < list->values.size(); ++v) {
    SqlValue& value = list->values[v];
    if (value.type != SQLITE_TEXT) {
      list->others.push_back(static_cast<uint32_t>(list->rows.size()));
      list->rows.push_back({v, 0, {}});
      continue;
    }
    value.s.resize(tsql::WithoutTrailingBlanks(value.s).size());
    // The forms of its beginning, past the limit, hold at least its first letter's: a seek from an
    // empty beginning would read the whole index.
    fold::CaseForms cf = fold::FormsOf(value.s, fold::kMaxCaseForms, true);
    const char end = cf.length == value.s.size() ? '!' : '\xFF';
    for (std::string& form : cf.forms) list->rows.push_back({v, end, std::move(form)});
  }
  SqlValue out;
  out.type = kValueList;
  out.list = std::move(list);
  return out;
}

namespace {

enum Column { kLo, kHi, kValue, kList, kProbe };
enum Plan { kWhole, kProbed, kNoList };

struct Cursor : sqlite3_vtab_cursor {
  std::shared_ptr<const ValueList> list;
  std::vector<uint32_t> probed;  // the rows a probe gives, in order
  bool probing = false;
  size_t at = 0;
  std::string end;  // the text of the last zy_hi of a text row

  size_t Count() const { return probing ? probed.size() : list ? list->rows.size() : 0; }
  const ValueList::Row& Current() const { return list->rows[probing ? probed[at] : at]; }
};

void Result(sqlite3_context* ctx, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, v.i); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, v.d); break;
    case SQLITE_TEXT: sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_result_blob(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
  }
}

// Where the range that holds exactly `v` among the values of its kind ends.
void ResultPast(sqlite3_context* ctx, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      if (v.i < std::numeric_limits<sqlite3_int64>::max()) sqlite3_result_int64(ctx, v.i + 1);
      else sqlite3_result_double(ctx, std::numeric_limits<double>::infinity());
      break;
    case SQLITE_FLOAT:
      // Every text sorts after every number.
      if (std::isinf(v.d) && v.d > 0) sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
      else sqlite3_result_double(ctx, std::nextafter(v.d, std::numeric_limits<double>::infinity()));
      break;
    case SQLITE_BLOB: {
      // The bytes and a zero byte, made in SQLite's own room (NULL when it has none).
      auto* past = static_cast<char*>(sqlite3_malloc64(v.s.size() + 1));
      if (past == nullptr) return sqlite3_result_error_nomem(ctx);
      std::memcpy(past, v.s.data(), v.s.size());
      past[v.s.size()] = '\0';
      sqlite3_result_blob64(ctx, past, v.s.size() + 1, sqlite3_free);
      break;
    }
    default: sqlite3_result_null(ctx); break;
  }
}

int Connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(zy_lo, zy_hi, zy_value, zy_list HIDDEN, zy_probe HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  *out = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (*out == nullptr) return SQLITE_NOMEM;
  **out = sqlite3_vtab{};
  sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  sqlite3_free(vtab);
  return SQLITE_OK;
}

// The list is required; a probe, where the statement gives one, narrows the rows to a few.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int list = -1, probe = -1;
  bool unusable = false;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == kList) {
      if (c.usable) list = i;
      else unusable = true;
    } else if (c.iColumn == kProbe && c.usable) {
      probe = i;
    }
  }
  if (list < 0) {
    if (unusable) return SQLITE_CONSTRAINT;
    // A plan the planner weighs but never takes while another gives the list; run, it fails.
    info->idxNum = kNoList;
    info->estimatedCost = 1e18;
    return SQLITE_OK;
  }
  info->aConstraintUsage[list].argvIndex = 1;
  info->aConstraintUsage[list].omit = 1;
  if (probe >= 0) {
    // The rows it gives may match; the statement's own comparisons decide.
    info->aConstraintUsage[probe].argvIndex = 2;
    info->aConstraintUsage[probe].omit = 1;
    info->idxNum = kProbed;
    info->estimatedCost = 1;
    info->estimatedRows = 1;
  } else {
    info->estimatedCost = 20;
    info->estimatedRows = 20;
  }
  return SQLITE_OK;
}

// SQLite holds the cursor from Open to Close.
int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  try {
    *out = std::make_unique<Cursor>().release();
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

int Close(sqlite3_vtab_cursor* cursor) {
  const std::unique_ptr<Cursor> ended(static_cast<Cursor*>(cursor));
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
  auto* cursor = static_cast<Cursor*>(base);
  if (idxNum == kNoList) {
    sqlite3_free(base->pVtab->zErrMsg);
    base->pVtab->zErrMsg = sqlite3_mprintf("zy_list takes a list of values");
    return SQLITE_ERROR;
  }
  cursor->at = 0;
  cursor->probing = false;
  cursor->probed.clear();
  auto* held = argc > 0 ? static_cast<std::shared_ptr<const ValueList>*>(sqlite3_value_pointer(argv[0], kValueListPointer))
                        : nullptr;
  cursor->list = held != nullptr ? *held : nullptr;
  if (!cursor->list || idxNum != kProbed || argc < 2 || sqlite3_value_type(argv[1]) != SQLITE_TEXT) return SQLITE_OK;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::string_view probe(text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  try {  // nothing thrown crosses into SQLite
    const auto [from, to] = cursor->list->ByKey().equal_range(fold::Key(tsql::WithoutTrailingBlanks(probe)));
    for (auto it = from; it != to; ++it) cursor->probed.push_back(it->second);
    cursor->probed.insert(cursor->probed.end(), cursor->list->others.begin(), cursor->list->others.end());
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  cursor->probing = true;
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
  ++static_cast<Cursor*>(cursor)->at;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) {
  auto* cursor = static_cast<Cursor*>(base);
  return cursor->at >= cursor->Count();
}

int ColumnValue(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
  auto* cursor = static_cast<Cursor*>(base);
  const ValueList::Row& row = cursor->Current();
  const SqlValue& value = cursor->list->values[row.value];
  switch (column) {
    case kLo:
      if (row.end != 0) sqlite3_result_text(ctx, row.form.data(), static_cast<int>(row.form.size()), SQLITE_TRANSIENT);
      else Result(ctx, value);
      break;
    case kHi:
      if (row.end == 0) {
        ResultPast(ctx, value);
        break;
      }
      try {
        cursor->end.assign(row.form);
        cursor->end += row.end;
      } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
        break;
      }
      sqlite3_result_text(ctx, cursor->end.data(), static_cast<int>(cursor->end.size()), SQLITE_TRANSIENT);
      break;
    case kValue: Result(ctx, value); break;
    default: sqlite3_result_null(ctx); break;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(static_cast<Cursor*>(base)->at);
  return SQLITE_OK;
}

const sqlite3_module kModule = {
    /* iVersion */ 0,
    /* xCreate */ nullptr,  // eponymous only: no CREATE VIRTUAL TABLE
    /* xConnect */ Connect,
    /* xBestIndex */ BestIndex,
    /* xDisconnect */ Disconnect,
    /* xDestroy */ nullptr,
    /* xOpen */ Open,
    /* xClose */ Close,
    /* xFilter */ Filter,
    /* xNext */ Next,
    /* xEof */ Eof,
    /* xColumn */ ColumnValue,
    /* xRowid */ Rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace

void RegisterValueLists(sqlite3* db) { sqlite3_create_module_v2(db, "zy_list", &kModule, nullptr, nullptr); }

}  // namespace zy::ado::sqlite
