// The engine's life and its files: the diagnostic file (opened on the first line, cycled to a new
// made name at the statement limit, rewound in recycling mode, optionally held open after it is
// replaced) and the data file.
#include <cerrno>

#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"
#include "platform/os/sync.h"

CQeLogMgr::CQeLogMgr() {
  lineBuffer_.reserve(4096);
  PublishMasks();
  LoadSettings();
}

CQeLogMgr::~CQeLogMgr() { Shutdown(); }

void CQeLogMgr::Shutdown() {
  StopBackgroundThread();
  {
    // The process is ending: a file opened by a late line is not announced, since the registry and
    // the event log of the platform may already be gone.
    CQeAutoLock engine(this, TRUE);
    recordNewFiles_ = FALSE;
    eventOnNewFiles_ = FALSE;
  }
  {
    CQeTracedLock association(&associationLock_, TRUE, nullptr);
    associations_.clear();
    anyAssociation_.store(false);
  }
  CloseAll();
}

// A made name is a file of this process's own: a name another process took a moment before (both
// found it free in the same second) is never opened, let alone emptied; the next free name is made.
std::unique_ptr<qelog::LogFile> CQeLogMgr::CreateMadeFile(const char16_t* prefix, const std::u16string& previous,
                                                          std::u16string& path) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path = MakeFileName(prefix, previous);
    if (auto file = qelog::LogFile::Create(zy::ToU8(path))) return file;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

HRESULT CQeLogMgr::OpenDiagnosticFile(const WCHAR* name, BOOL truncate) {
  try {
    CQeAutoLock engine(this, TRUE);
    if (recycling_) return E_LOGMGR_NOOPENDUETORECYCLING;
    const bool made = name == nullptr;
    std::u16string path = made ? std::u16string() : std::u16string(name);
    auto file = made ? CreateMadeFile(u"diag", diagFileName_.Value(), path)
                     : qelog::LogFile::Open(zy::ToU8(path), truncate);
    if (!file) return E_LOGMGR_OPENFAILED;
    madeName_ = made ? TRUE : FALSE;
    statementCount_ = 0;
    if (diagStatusLines_) WriteStatusLine(file.get(), 0, TRUE, FALSE);
    CloseDiagnosticFile();
    diagFile_ = std::move(file);
    diagFileName_.Set(path);
    AnnounceNewDiagnosticFile();
    if (notifyEvent_ != nullptr) SetEvent(notifyEvent_);
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::OpenDataFile(const WCHAR* name, BOOL truncate) {
  try {
    CQeAutoLock engine(this, TRUE);
    const bool made = name == nullptr;
    std::u16string path = made ? std::u16string() : std::u16string(name);
    auto file = made ? CreateMadeFile(u"data", dataFileName_.Value(), path)
                     : qelog::LogFile::Open(zy::ToU8(path), truncate);
    if (!file) return E_LOGMGR_OPENFAILED;
    if (dataStatusLines_) WriteStatusLine(file.get(), 1, TRUE, FALSE);
    CloseDataFile();
    dataFile_ = std::move(file);
    dataFileName_.Set(path);
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::CloseDiagnosticFile() {
  CQeAutoLock engine(this, TRUE);
  if (!diagFile_) return S_OK;
  if (diagStatusLines_) WriteStatusLine(diagFile_.get(), 0, FALSE, FALSE);
  if (heldFile_) {
    heldCount_ = 0;
    heldFile_.reset();
  }
  if (!holdPrevious_ || recycling_) {
    diagFile_.reset();
  } else {
    heldFile_ = std::move(diagFile_);
    heldCount_ = statementCount_;
  }
  diagFile_.reset();
  statementCount_ = 0;
  return S_OK;
}

HRESULT CQeLogMgr::CloseDataFile() {
  CQeAutoLock engine(this, TRUE);
  if (!dataFile_) return S_OK;
  if (dataStatusLines_) WriteStatusLine(dataFile_.get(), 1, FALSE, FALSE);
  dataFile_.reset();
  return S_OK;
}

void CQeLogMgr::CloseHeld() {
  heldFile_.reset();
  heldCount_ = 0;
}

HRESULT CQeLogMgr::CloseAll() {
  try {
    CQeAutoLock engine(this, TRUE);
    CloseDataFile();
    CloseDiagnosticFile();
    CloseHeld();
    notifyEvent_ = nullptr;
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::RecycleDiagFile(BOOL recycle) {
  try {
    CQeAutoLock engine(this, TRUE);
    if (recycle && !recycling_) {
      recycleLimit_ = statementCount_ + heldCount_;
      CloseHeld();
    }
    recycling_ = recycle ? TRUE : FALSE;
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::EnsureDiagnosticFile() {
  if (diagFile_) return S_OK;
  return OpenDiagnosticFile(nullptr, TRUE);
}

void CQeLogMgr::CountStatement() {
  ++statementCount_;
  if (recycling_) {
    if (statementCount_ >= recycleLimit_ && diagFile_) {
      diagFile_->Rewind();
      if (diagStatusLines_) WriteStatusLine(diagFile_.get(), 0, FALSE, TRUE);
      statementCount_ = 0;
    }
    return;
  }
  if (madeName_ && maxStatements_ != 0 && statementCount_ >= maxStatements_) OpenDiagnosticFile(nullptr, TRUE);
}
