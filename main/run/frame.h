// The frame every export step follows: a guard that turns each failing operation into one logged
// failure line and goes on, and the row copy from one source view into one backup table.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/value.h"
#include "main/run/vbrt.h"

namespace zy::mainrun {

// How a step's failure lines begin: "(error) " (counted as an error) or "Error " (not counted).
enum class FailureMarker { Error, Plain };

// One step's guard. Every operation runs through Do(); a failure writes
// "<marker><number> (<description>) in procedure <procedure> of <owner>" and Do() returns false;
// while the guard works on one object (About), " (<what>)" follows, so that the line names it.
// Only the end of the program (ProgramEnd) passes through.
class StepGuard {
 public:
  StepGuard(frmMain& form, std::string procedure, FailureMarker marker = FailureMarker::Error,
            std::string owner = "Form frmMain");

  template <class F>
  bool Do(F&& f) {
    try {
      f();
      return true;
    } catch (const ProgramEnd&) {
      throw;
    } catch (const RunFailure& e) {
      Fail(e.error());
    } catch (const std::exception& e) {
      Fail({kErrInternal, e.what(), "PelvastExportZem12"});
    }
    return false;
  }
  // A condition test: a failing test counts as passed (the guarded operations run).
  template <class F>
  bool Test(F&& f) {
    bool result = true;
    if (!Do([&] { result = f(); })) return true;
    return result;
  }

  void Fail(const RunError& e);
  std::string FailureLine(const RunError& e) const;
  // The object the next failure lines are about ("subscriber alias=bob"); empty for none.
  void About(std::string what) { about_ = std::move(what); }
  frmMain& form() { return form_; }
  const std::string& procedure() const { return procedure_; }

  static constexpr int32_t kErrInternal = 51;  // "Internal error"

 private:
  frmMain& form_;
  std::string procedure_;
  FailureMarker marker_;
  std::string owner_;
  std::string about_;
};

// The kinds of column mapping.
enum class MapKind { Copy, TextOrEmpty, IfNotNull, Constant, Computed, Audio };

struct ColumnMap {
  std::string target;
  MapKind kind = MapKind::Copy;
  std::string source;                                  // the source column; empty means the target's name
  Var constant;                                        // Constant
  std::function<Var(SourceRecordset&)> compute;        // Computed
  std::function<std::string(SourceRecordset&)> audio;  // Audio: the file's path ("" skips the column)
};

ColumnMap Copy(std::string target, std::string source = "");
ColumnMap TextOrEmpty(std::string target, std::string source = "");
ColumnMap IfNotNull(std::string target, std::string source = "");
ColumnMap Constant(std::string target, Var value);
ColumnMap Computed(std::string target, std::function<Var(SourceRecordset&)> compute);
ColumnMap Audio(std::string target, std::function<std::string(SourceRecordset&)> path);

// What a step does when its source has no row.
enum class EmptyReaction {
  WarnAndReturn,  // log the message, close the source, return
  FatalLogged,    // log the message, end the program
  FatalReported,  // report the message (a message box unless silent), end the program
};

struct RowCopy {
  std::string sql;
  std::string table;
  std::vector<ColumnMap> columns;
  EmptyReaction onEmpty = EmptyReaction::WarnAndReturn;
  std::string emptyMessage;  // no line when empty
  std::string countText;     // when set: "      " + " <count>" + countText after the count test
  bool pause = false;        // sleep lRowPauseMs after each row
  bool openTargetFirst = false;
  bool quietClose = true;  // failures while closing give no line
  // Shown in lblCurrentObject for each row (empty: not shown).
  std::string currentObjectColumn;
  // Per-row lines written before the new row is begun.
  std::function<void(StepGuard&, SourceRecordset&)> beforeRow;
  // Further work on the pending row, after the columns and before Update.
  std::function<void(StepGuard&, SourceRecordset&, TargetTable&)> afterColumns;
  // Work on the pending row after afterColumns whose line, if any, says it was stored: the line is
  // written only once the row's Update succeeded.
  std::function<std::optional<std::string>(StepGuard&, SourceRecordset&, TargetTable&)> beforeStore;
};

// Runs the frame for one source and one target; returns the number of rows stored.
int32_t CopyRows(StepGuard& guard, const RowCopy& spec);

// Sets the columns of the pending target row from the source row, each under the guard.
void CopyColumns(StepGuard& guard, SourceRecordset& source, TargetTable& target, const std::vector<ColumnMap>& columns);

// The empty-source reactions, for steps that build their own loops.
void EmptySource(StepGuard& guard, EmptyReaction reaction, const std::string& message);

// Sleeps lRowPauseMs milliseconds, then lets the window handle its pending events.
void RowPause(frmMain& form);

// RowPause's sleep, told the form and the pause it asks for: the system's sleep, or in a test a
// counter of the pauses that does not sleep.
using RowSleep = void (*)(frmMain& form, int32_t milliseconds);
// Puts `sleep` in place of the system's sleep; nullptr puts the system's back.
void SetRowSleepForTest(RowSleep sleep);

}  // namespace zy::mainrun
