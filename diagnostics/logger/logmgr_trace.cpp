// Hidden trace (lines held in memory, the most recent up to a limit, written on commit), thread
// association (contexts a thread's lines carry) and the suppressed-thread set.
#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"

namespace {

// Keeps null apart from empty text, so a field the caller left out is null again when the record
// is written.
std::optional<std::u16string> Copy(const WCHAR* text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

const WCHAR* Text(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

// Both 0 and -1 stand for the calling thread.
DWORD ResolveThread(LONG threadId) {
  return threadId == 0 || threadId == -1 ? qelog::CurrentThreadId() : static_cast<DWORD>(threadId);
}

}  // namespace

HRESULT CQeLogMgr::StartHiddenTrace(ULONG maxLines) {
  CQeAutoLock engine(this, TRUE);
  // Cleared before the new limit is set, because clearing also puts the limit to 0. The engine
  // lock is taken again inside, so it has to be re-entrant.
  if (hiddenTraceOn_) ClearHiddenTrace();
  hiddenTraceOn_ = TRUE;
  hiddenTraceLimit_ = maxLines;
  return S_OK;
}

HRESULT CQeLogMgr::ClearHiddenTrace() {
  try {
    CQeAutoLock engine(this, TRUE);
    hiddenTrace_.clear();
    hiddenTraceLimit_ = 0;
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::StopHiddenTrace() {
  try {
    CQeAutoLock engine(this, TRUE);
    ClearHiddenTrace();
    hiddenTraceOn_ = FALSE;
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

// Runs under the engine lock held by WritePathLocked. Texts are copied because the caller's
// pointers need only last for the call, while a record waits for its commit.
void CQeLogMgr::Capture(const Line& line, DWORD threadId) {
  HiddenTraceRecord record;
  record.threadId = threadId;
  record.context1 = Copy(line.context1);
  record.source = Copy(line.source);
  record.handle = line.handle;
  record.flag = line.flag;
  record.number = line.number;
  if (line.strings != nullptr) record.strings = *line.strings;
  record.message = Copy(line.message);
  record.context2 = Copy(line.context2);
  // The new record goes in first, then the oldest leave until the limit holds: with a limit of 3,
  // a fourth line pushes out the first; with 0, the new line itself goes.
  hiddenTrace_.push_back(std::move(record));
  while (hiddenTrace_.size() > hiddenTraceLimit_) hiddenTrace_.pop_front();
}

HRESULT CQeLogMgr::CommitHiddenTrace() {
  try {
    CQeAutoLock engine(this, TRUE);
    const BOOL wasOn = hiddenTraceOn_;
    // Off while the list is walked: opening a file can announce it through LogApplicationEvent,
    // whose copy would otherwise be captured into this same list.
    hiddenTraceOn_ = FALSE;
    for (const HiddenTraceRecord& record : hiddenTrace_) {
      // A record that finds no open file is skipped, and the clear after the loop drops it.
      if (FAILED(EnsureDiagnosticFile())) continue;
      CountStatement();
      Line line;
      line.handle = record.handle;
      line.flag = record.flag;
      line.source = Text(record.source);
      line.number = record.number;
      line.strings = &record.strings;
      line.context1 = Text(record.context1);
      line.context2 = Text(record.context2);
      line.message = Text(record.message);
      WriteLineTo(diagFile_.get(), line, record.threadId);
    }
    hiddenTraceOn_ = wasOn;
    hiddenTrace_.clear();
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::AssociateThreadWithPortAndGuid(LONG threadId, const WCHAR* context1, const WCHAR* context2) {
  try {
    const DWORD id = ResolveThread(threadId);
    CQeTracedLock guard(&associationLock_, TRUE, nullptr);
    auto& entry = associations_[id];
    if (!entry) {
      entry = std::make_unique<ThreadContext>();
      entry->threadId = id;
    }
    entry->context1 = context1;
    entry->context2 = context2;
    anyAssociation_.store(true);
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::DisassociateThread(LONG threadId) {
  try {
    const DWORD id = ResolveThread(threadId);
    CQeTracedLock guard(&associationLock_, TRUE, nullptr);
    auto it = associations_.find(id);
    if (it != associations_.end()) {
      // The entry stays in the map with empty contexts, and a later association reuses it.
      it->second->context1.Empty();
      it->second->context2.Empty();
    }
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::SetThreadDiags(LONG threadId, BOOL enabled) {
  try {
    CQeAutoLock engine(this, TRUE);
    // Taken after the engine lock, the same order as in WritePathLocked; the reverse could
    // deadlock.
    CQeTracedLock guard(&suppressedLock_, TRUE, nullptr);
    if (enabled) suppressed_.erase(static_cast<DWORD>(threadId));
    else suppressed_.insert(static_cast<DWORD>(threadId));
    // Lets IsSuppressed answer without the lock while the set is empty.
    anySuppressed_.store(!suppressed_.empty());
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}
