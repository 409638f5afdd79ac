// Field readers of a source row, the object type code of a routing target, and packing files into
// binary fields: audio files, and the zipped run log into "VersionInfo".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/run/value.h"
#include "platform/jet/types.h"

namespace zy::mainrun {

class frmMain;
class SourceRecordset;
class TargetTable;

namespace Module1 {

// The field as text; an empty text for Null. A failure is reported (not logged) and gives "".
std::string strAvoidNull(frmMain& form, SourceRecordset& rs, const std::string& field);
// Var::Text(strAvoidNull(form, rs, field)), with the same failure; a text the source holds is
// handed over as it is (it would come back unchanged from UTF-8), valid until the source moves.
class TextOrEmpty {
 public:
  TextOrEmpty(frmMain& form, SourceRecordset& rs, const std::string& field);
  const VARIANT& get() const { return held_ ? *held_ : *own_.get(); }

 private:
  const VARIANT* held_ = nullptr;
  Var own_;
};
// The field as a 16-bit integer; 0 for Null. A value that is not a whole number of 16 bits (a
// fraction, a number out of range, a text that is not wholly a number) is a failure: logged, and
// nothing is given, so that the caller stores Null rather than another number.
std::optional<int16_t> iAvoidNull(frmMain& form, SourceRecordset& rs, const std::string& field);
// 3 for PHTRANSFER and PHGREETING, 5 for PHINTERVIEW, 6 for AD, with action 2; 0 otherwise.
int16_t iGetObjectIDType(frmMain& form, const std::string& conversationName, int16_t action);

// Appends the file's bytes, in chunks of 5000, to the binary field of the pending row. Refusals (no
// file, under 100 bytes, more than the backup database can hold, no recordset) and failures are
// logged as errors. True when the field received the whole file.
bool PackWAVFile(frmMain& form, const std::string& path, TargetTable* target, const std::string& field);
// The same for a file already open for reading (packed from its start); `path` names it in the lines.
// `length` is the file's size when the caller has already found it to be a regular file. With
// `audioOnly` a file that does not begin with a RIFF WAVE header (a recording, plain or encrypted)
// is refused like one under 100 bytes, and nothing of it is appended.
bool PackOpenFile(frmMain& form, int fd, const std::string& path, TargetTable* target, const std::string& field,
                  std::optional<uint64_t> length = std::nullopt, bool audioOnly = false);
// The refusal of a file that is no recording.
std::string NotAudioRefusal(const std::string& path);
constexpr size_t kPackChunk = 5000;

// What one value and one file of the backup database can hold.
constexpr uint64_t kMaxValueBytes = jet::kMaxLongValueBytes;
constexpr uint64_t kMaxFileBytes = jet::kMaxFileBytes;
// Why a file of `length` bytes cannot go into a database file of `databaseBytes` bytes: the refusal
// line, naming the limit and the file; empty when it fits.
std::string SizeRefusal(uint64_t length, uint64_t databaseBytes, const std::string& path);
// PackWAVFile for bytes already in memory (an archive made by bZipFileToMemory): the same refusals
// and lines, the bytes appended at once.
void PackBytes(frmMain& form, const std::vector<uint8_t>& bytes, TargetTable* target, const std::string& field);

// Writes a zip archive holding the one file. False after a logged line.
bool bZipFile(frmMain& form, const std::string& sourcePath, const std::string& archivePath);
// The same archive made in memory, for a caller that stores it at once rather than reading it back
// from a file. The same lines.
bool bZipFileToMemory(frmMain& form, const std::string& sourcePath, std::vector<uint8_t>* archive);

// Stores the zipped log in "LogFileZIP" of the first "VersionInfo" row of dbBackup. False when the
// log was not stored; *report then holds what was reported.
bool PackLogFile(frmMain& form, std::string* report = nullptr);

}  // namespace Module1
}  // namespace zy::mainrun
