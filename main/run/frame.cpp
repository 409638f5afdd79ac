/*
 * Copies the rows of a source query into a table of the backup database, column by column. A step
 * describes its table in a RowCopy, whose column list is built with the small maker functions, and
 * CopyRows opens both sides, walks the rows and stores them. Nearly every action goes through the
 * StepGuard on its own, so one failed column or row leaves a log line and the copy carries on. An
 * empty source either ends the copy with a warning or ends the program.
 */
#include "main/run/frame.h"

#include <chrono>
#include <thread>

#include "main/run/field_readers.h"
#include "main/run/logging.h"

namespace zy::mainrun {

StepGuard::StepGuard(frmMain& form, std::string procedure, FailureMarker marker, std::string owner)
    : form_(form), procedure_(std::move(procedure)), marker_(marker), owner_(std::move(owner)) {}

// With marker Error, procedure P, owner O and about_ "x", the line reads "(error) <text> in
// procedure P of O (x)"; any other marker starts it with "Error ".
std::string StepGuard::FailureLine(const RunError& e) const {
  return std::string(marker_ == FailureMarker::Error ? "(error) " : "Error ") + ErrorText(e) + " in procedure " +
         procedure_ + " of " + owner_ + (about_.empty() ? "" : " (" + about_ + ")");
}

void StepGuard::Fail(const RunError& e) { modLogging::LogMessage(form_, FailureLine(e), true, true, false, false); }

static ColumnMap Map(std::string target, MapKind kind, std::string source) {
  ColumnMap m;
  m.target = std::move(target);
  m.kind = kind;
  m.source = std::move(source);
  return m;
}
ColumnMap Copy(std::string t, std::string s) { return Map(std::move(t), MapKind::Copy, std::move(s)); }
ColumnMap TextOrEmpty(std::string t, std::string s) { return Map(std::move(t), MapKind::TextOrEmpty, std::move(s)); }
ColumnMap IfNotNull(std::string t, std::string s) { return Map(std::move(t), MapKind::IfNotNull, std::move(s)); }
ColumnMap Constant(std::string t, Var v) {
  ColumnMap m = Map(std::move(t), MapKind::Constant, "");
  m.constant = std::move(v);
  return m;
}
// The function is kept in the map and runs again for each row, so whatever it captures by
// reference must outlive the copy.
ColumnMap Computed(std::string t, std::function<Var(SourceRecordset&)> f) {
  ColumnMap m = Map(std::move(t), MapKind::Computed, "");
  m.compute = std::move(f);
  return m;
}
ColumnMap Audio(std::string t, std::function<std::string(SourceRecordset&)> f) {
  ColumnMap m = Map(std::move(t), MapKind::Audio, "");
  m.audio = std::move(f);
  return m;
}

namespace {

void SystemRowSleep(frmMain&, int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
RowSleep g_rowSleep = SystemRowSleep;

}  // namespace

// A null pointer puts the real sleep back.
void SetRowSleepForTest(RowSleep sleep) { g_rowSleep = sleep != nullptr ? sleep : SystemRowSleep; }

// With the default of 10 ms, 1,000 rows add at least 10 seconds. Events are handled even when the
// pause is 0.
void RowPause(frmMain& form) {
  g_rowSleep(form, form.lRowPauseMs);
  // The window stays live through steps that copy many rows between two logged lines.
  Module1::DoEvents(form);
}

namespace {

[[noreturn]] void NoTable() { throw RunFailure(91, "Object variable or With block variable not set"); }

// The columns of one row. Without a target (its table could not be opened) every column's write
// fails on its own and gives its own failure line, as each statement of the row does.
void CopyColumnsTo(StepGuard& g, SourceRecordset& src, TargetTable* dst, const std::vector<ColumnMap>& columns) {
  auto set = [&](const std::string& column, const VARIANT& value) {
    if (dst == nullptr) NoTable();
    dst->SetValue(column, value);
  };
  // set(column, src.Value(from)) without a copy of the value: the source is read first all the same.
  auto copy = [&](const std::string& column, const std::string& from) {
    // Reading the source first lets a bad source column report its own error instead of the
    // missing table.
    if (dst == nullptr) {
      (void)src.Cell(from);
      NoTable();
    }
    dst->CopyValue(column, src, from);
  };
  for (const ColumnMap& c : columns) {
    // An empty source name means that the source column is called like the target.
    const std::string& from = c.source.empty() ? c.target : c.source;
    switch (c.kind) {
      case MapKind::Copy: g.Do([&] { copy(c.target, from); }); break;
      case MapKind::TextOrEmpty:
        g.Do([&] { set(c.target, Module1::TextOrEmpty(g.form(), src, from).get()); });
        break;
      case MapKind::IfNotNull:
        // A null source value leaves the target column unset in the new row.
        if (g.Test([&] { return !src.IsNull(from); })) g.Do([&] { copy(c.target, from); });
        break;
      case MapKind::Constant: g.Do([&] { set(c.target, *c.constant.get()); }); break;
      case MapKind::Computed: g.Do([&] { set(c.target, *c.compute(src).get()); }); break;
      case MapKind::Audio: {
        std::string path;
        // An empty path means there is nothing to pack; a failure while computing it skips the
        // packing too.
        if (g.Do([&] { path = c.audio(src); }) && !path.empty()) Module1::PackWAVFile(g.form(), path, dst, c.target);
        break;
      }
    }
  }
}

}  // namespace

void CopyColumns(StepGuard& g, SourceRecordset& src, TargetTable& dst, const std::vector<ColumnMap>& columns) {
  CopyColumnsTo(g, src, &dst, columns);
}

// Returns only for WarnAndReturn. The other two cases need no break because EndRunByStep does not
// return; its flag says whether the message is already in the log.
void EmptySource(StepGuard& g, EmptyReaction reaction, const std::string& message) {
  frmMain& form = g.form();
  switch (reaction) {
    case EmptyReaction::WarnAndReturn:
      if (!message.empty()) modLogging::LogMessage(form, message);
      return;
    case EmptyReaction::FatalLogged:
      modLogging::LogMessage(form, message);
      Module1::EndRunByStep(form, message, true);
    case EmptyReaction::FatalReported:
      Module1::ReportError(form, message, false);
      Module1::EndRunByStep(form, message, false);
  }
}

// Returns the number of rows whose Update succeeded: 5 rows with one failed Update give 4. A row
// with a failed column still counts if it is stored. If the target could not be opened, the rows
// are still walked, each logs its failures, and the result is 0.
int32_t CopyRows(StepGuard& g, const RowCopy& spec) {
  frmMain& form = g.form();
  std::unique_ptr<TargetTable> target;
  auto openTarget = [&] {
    g.Do([&] {
      if (!form.dbBackup) NoTable();
      target = form.dbBackup->OpenRecordset(spec.table);
    });
  };
  if (spec.openTargetFirst) openTarget();

  SourceRecordset src;
  g.Do([&] { src.Open(spec.sql, form.strDirectoryConnectionString); });
  auto close = [&] {
    auto closeOne = [&](auto&& f) {
      // Quiet closing swallows RunFailure only; other exceptions pass through.
      if (spec.quietClose) {
        try {
          f();
        } catch (const RunFailure&) {
        }
      } else {
        g.Do(f);
      }
    };
    closeOne([&] { src.Close(); });
    if (target) closeOne([&] { target->Close(); });
  };

  if (g.Test([&] { return src.IsEmpty(); })) {
    if (spec.onEmpty == EmptyReaction::WarnAndReturn) {
      EmptySource(g, spec.onEmpty, spec.emptyMessage);
      close();
      return 0;
    }
    // Both sides are closed first, since EmptySource ends the program for the remaining reactions.
    close();
    EmptySource(g, spec.onEmpty, spec.emptyMessage);
  }
  // A count of 42 with the text " rows" is logged as "42 rows" after seven spaces.
  if (!spec.countText.empty())
    g.Do([&] { modLogging::LogMessage(form, "      " + (" " + std::to_string(src.RecordCount())) + spec.countText); });
  if (!spec.openTargetFirst) openTarget();

  int32_t stored = 0;
  g.Do([&] { src.MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = src.IsEOF(); })) break;  // a failing end test ends the loop
    if (atEnd) break;
    if (!spec.currentObjectColumn.empty())
      g.Do([&] { form.SetCurrentObject(src.Text(spec.currentObjectColumn)); });
    if (spec.beforeRow) spec.beforeRow(g, src);
    g.Do([&] {
      if (!target) NoTable();
      target->AddNew();
    });
    CopyColumnsTo(g, src, target.get(), spec.columns);
    // This hook and beforeStore need an open target, while beforeRow runs without one.
    if (spec.afterColumns && target) spec.afterColumns(g, src, *target);
    std::optional<std::string> storedLine;
    // The line is composed while the row is still pending, but logged only once Update has
    // succeeded.
    if (spec.beforeStore && target) storedLine = spec.beforeStore(g, src, *target);
    if (g.Do([&] {
          if (!target) NoTable();
          target->Update();
        })) {
      // Counted before logging, so a failed log write does not lose the row from the result.
      ++stored;
      if (storedLine) g.Do([&] { modLogging::LogMessage(form, *storedLine); });
    }
    if (!g.Do([&] { src.MoveNext(); })) break;  // moving on failed: never spin on the same row
    if (spec.pause) RowPause(form);
  }
  close();
  return stored;
}

}  // namespace zy::mainrun
