#include "main/run/steps/tests/mdb_table.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zy::mainrun::steps::testing {
namespace {

constexpr char kDelimiter = '\x1f';
constexpr char kRowDelimiter = '\x1e';
constexpr char kQuote = '\x02';

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  ProgramResult r;
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Table ExportTable(const std::string& mdb, const std::string& table) {
  const ProgramResult r = RunProgram({"mdb-export", "-d", std::string(1, kDelimiter), "-R",
                                      std::string(1, kRowDelimiter), "-q", std::string(1, kQuote), "-b", "hex", "-D",
                                      "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", mdb, table});
  if (r.status != 0) throw std::runtime_error("mdb-export " + table + " failed: " + r.err);
  Table t;
  std::vector<std::string> lines = Split(r.out, kRowDelimiter);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    Row row;
    for (std::string& f : Split(lines[i], kDelimiter)) {
      if (f.empty()) {
        row.push_back(std::nullopt);  // an unquoted empty field: NULL
      } else if (f.size() >= 2 && f.front() == kQuote && f.back() == kQuote) {
        row.push_back(f.substr(1, f.size() - 2));
      } else {
        row.push_back(f);
      }
    }
    if (i == 0) {
      for (const Cell& c : row) t.columns.push_back(c.value_or(""));
    } else {
      t.rows.push_back(std::move(row));
    }
  }
  return t;
}

std::vector<std::string> ListTables(const std::string& mdb) {
  const ProgramResult r = RunProgram({"mdb-tables", "-1", mdb});
  if (r.status != 0) throw std::runtime_error("mdb-tables failed: " + r.err);
  std::vector<std::string> names = Split(r.out, '\n');
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}

Table QuerySqlite(const std::string& dbFile, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + dbFile);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("bad query: " + msg + ": " + sql);
  }
  Table t;
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) t.columns.push_back(sqlite3_column_name(st, i));
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        row.push_back(std::nullopt);
      } else {
        row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
      }
    }
    t.rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return t;
}

std::optional<std::string> FileHex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  char c;
  while (in.get(c)) {
    hex += digits[(static_cast<unsigned char>(c) >> 4) & 15];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::vector<Row> Sorted(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Show(const Row& row) {
  std::string s = "(";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) s += ", ";
    if (!row[i]) {
      s += "NULL";
    } else if (row[i]->size() > 80) {
      s += "'" + row[i]->substr(0, 40) + "...'(" + std::to_string(row[i]->size()) + ")";
    } else {
      s += "'" + *row[i] + "'";
    }
  }
  return s + ")";
}

}  // namespace zy::mainrun::steps::testing
