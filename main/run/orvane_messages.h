// Message backup (step 22): each user's messages, written by the message export program into a work
// folder, stored zipped with their header fields in message backup databases of limited size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zy::mainrun {

class frmMain;
class BackupDatabase;
struct ExportStep;

// The step itself: the loop over the users of vw_Subscriber.
void ExportSubscriberMessages_Orvane(frmMain& form);

// Puts the step into the run's table (step 22).
void AddMessageSteps(std::vector<ExportStep>& steps);

namespace modOrvaneMessages {

// Settings under the program's settings key (REG_DWORD; missing or not above 0 gives the default).
constexpr const char* kRowLimitValue = "MessagesPerBackupFile";
constexpr int32_t kDefaultRowLimit = 3000;
// The export is stopped when it has written nothing for this long (not after a total time).
constexpr const char* kExportTimeoutValue = "JovExportTimeoutSeconds";
constexpr int32_t kDefaultExportTimeoutSeconds = 30 * 60;
// A run asked to stop (a stop signal) tells its export to end and gives it this long to end itself
// before it ends it.
constexpr uint32_t kExportStopGraceMs = 5000;

// Below the program folder.
constexpr const char* kWorkFolderName = "SubMsgTemp";
// Held (flock) by the run whose user's export uses the work folder and the diagnostics file.
constexpr const char* kWorkFolderLockName = "SubMsgTemp.lock";
// The launcher's descriptors besides its standard ones: the work folder's lock, held by the run's
// export as long as any of its processes lives; and a pipe that ends when the run does, at which the
// export ends itself. The run names the pipe's descriptor in the variable kExportLifePipeVariable: a
// pipe on that number that no run named (a launcher started by hand) is no run's.
constexpr int kExportTurnFd = 3;
constexpr int kExportStarterFd = 4;
constexpr const char* kExportLifePipeVariable = "ZY_EXPORT_LIFE_PIPE";
constexpr const char* kExportFolderName = "JovExport";
constexpr const char* kExportScriptName = "CallExport.sh";
constexpr const char* kDiagFileName = "JovExportDiag.txt";
constexpr const char* kTemplateName = "EmptyMessages.mdb";

// Closes the current message backup database (if any) and makes and opens the next one in the
// folder of strMessageDBPath. A database that cannot be opened ends the program.
void StartNewMessageFile(frmMain& form);

// Exports one user's messages and stores them. The export is asked for the alias as passed, as one
// argument whatever it holds (for an alias read with replacement characters, which the directory
// keeps as no valid text, the object id goes with it and the export takes the user by that id); the
// caller's alias is trimmed in place and stored trimmed (ToAlias). An
// alias the export cannot take (empty, or holding a "/" or a NUL) starts nothing. Whatever keeps a
// user's messages from being stored is an "(error)" line that names the user. When the user is done
// the work folder holds nothing but subfolders: what was stored, and what was skipped (a secure
// message, a file that could not be read or stored), is deleted. The work folder and the diagnostics
// file are held (kWorkFolderLockName) from their emptying to the last file stored, and by the export
// as long as any of its processes lives: a run of the same program folder for another server waits
// meanwhile, and says so. Where the lock cannot be had (a folder or a link of its name, a file system
// without locks) the work folder is not touched and the user's messages are not backed up (an error).
// A run asked to stop while the export runs ends the export (it is told as the run's end tells it,
// and ended after kExportStopGraceMs), leaves the work folder empty and no diagnostics file, and ends
// (Module1::DoEvents) with its stop's exit code.
void ExportMessages(frmMain& form, std::string& alias, const std::string& objectId);

// The text before the first "@" when it has at least two characters; otherwise "".
std::string strFetchAliasFromAddress_ZEM(frmMain& form, const std::string& address);

// The current message backup database; none before the step's first file. It stays open after the
// step until CloseMessageFile or the end of the program.
BackupDatabase* dbMessages();
// Closes the current message backup database and syncs its file and folder. Throws RunFailure when
// its pages could not be written or synced; with nothing open it does nothing.
void CloseMessageFile();

// The fixed pauses around making a message file (after closing one, after the template's copy, around
// a roll-over) go through this. The run keeps the system's sleep; a benchmark of the storing alone
// puts a no-op in its place. Returns the one it replaces.
using FilePause = void (*)(uint32_t milliseconds);
FilePause SetFilePause(FilePause pause);

}  // namespace modOrvaneMessages

}  // namespace zy::mainrun
