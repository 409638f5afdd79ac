/*
 * Reads fields of a source row with a fallback for Null and failures, and packs files into binary
 * fields of the backup database. The readers turn a RunFailure into a message and a substitute
 * value, so one bad field does not stop the row. Packing runs through shared checks of length,
 * target and database size before bytes are appended to a row that the caller has already put in
 * edit or add mode and must update itself. PackLogFile joins the pieces: it opens the row, zips
 * the log to a file beside it, packs that file and commits the row.
 */
#include "main/run/field_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <vector>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace zy::mainrun::Module1 {
namespace {

void Log(frmMain& form, const std::string& text) { modLogging::LogMessage(form, text, true, true, false, false); }

std::string Upper(std::string s) {
  // The cast matters because toupper is undefined for negative values, which bytes above 127 are
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

void ReportAvoidNull(frmMain& form, const RunFailure& f) {
  ReportError(form, "Error " + ErrorText(f.error()) + " in procedure strAvoidNull of Module Module1", false);
}

// No unpaired surrogate: the text's round trip through UTF-8 gives it back unchanged.
bool WellFormed(BSTR b) {
  // A null BSTR has length 0 and so counts as well formed.
  const UINT n = SysStringLen(b);
  for (UINT i = 0; i < n; ++i) {
    const char16_t u = b[i];
    if (u < 0xD800 || u > 0xDFFF) continue;
    // Refuses a low half that stands first, a high half at the end, and a high half with no low
    // half after it: D83D DE00 passes, D83D 0041 does not. The end is tested before the next unit
    // is read.
    if (u > 0xDBFF || i + 1 == n || b[i + 1] < 0xDC00 || b[i + 1] > 0xDFFF) return false;
    // Steps over the low half, which on its own would be refused in the next round.
    ++i;
  }
  return true;
}

}  // namespace

std::string strAvoidNull(frmMain& form, SourceRecordset& rs, const std::string& field) {
  try {
    Var v = rs.Value(field);
    if (v.IsNull()) return std::string();
    return v.ToText();
  } catch (const RunFailure& f) {
    ReportAvoidNull(form, f);
    return std::string();
  }
}

// Takes one of three ways: a well-formed text is pointed to without a copy, Null becomes an empty
// text, and the rest goes through the same conversion as strAvoidNull. Malformed text takes the
// last way because the conversion may change it.
TextOrEmpty::TextOrEmpty(frmMain& form, SourceRecordset& rs, const std::string& field) {
  try {
    const VARIANT& v = rs.Cell(field);
    if (v.vt == VT_BSTR && WellFormed(v.bstrVal)) {
      // Points into the recordset's own cell, so this object must not be used after the source
      // moves to another row.
      held_ = &v;
      return;
    }
    if (v.vt == VT_NULL) {
      own_ = Var::Text(std::string());
      return;
    }
    Var copy;
    VariantCopy(copy.get(), &v);  // as SourceRecordset::Value copies it
    own_ = Var::Text(copy.ToText());
  } catch (const RunFailure& f) {
    ReportAvoidNull(form, f);
    own_ = Var::Text(std::string());
  }
}

std::optional<int16_t> iAvoidNull(frmMain& form, SourceRecordset& rs, const std::string& field) {
  try {
    Var v = rs.Value(field);
    if (v.IsNull()) return 0;
    // The number itself or nothing: a fraction is not rounded, and a text must be a number whole.
    VARIANT number;
    VariantInit(&number);
    // Converting to a double first keeps the fraction visible; a direct conversion to 16 bits
    // would round it away.
    const HRESULT hr = VariantChangeType(&number, v.get(), 0, VT_R8);
    if (FAILED(hr)) ThrowConversionFailure(hr);
    const double d = number.dblVal;
    // Written as a negated equality because NaN is unequal to itself and so fails here too. 12.5
    // is a type mismatch, while 40000 passes this test and overflows at the next; infinity also
    // ends there.
    if (!(d == std::trunc(d))) throw RunFailure(kErrTypeMismatch, "Type mismatch");  // a fraction or NaN
    if (d < INT16_MIN || d > INT16_MAX) throw RunFailure(kErrOverflow, "Overflow");
    return static_cast<int16_t>(d);
  } catch (const RunFailure& f) {
    Log(form, "(error) " + ErrorText(f.error()) + " in procedure iAvoidNull of Module Module1");
    return std::nullopt;
  }
}

int16_t iGetObjectIDType(frmMain&, const std::string& conversationName, int16_t action) {
  if (action != 2) return 0;
  // The names are compared in capitals, so "phGreeting" with action 2 gives 3.
  const std::string name = Upper(conversationName);
  if (name == "PHTRANSFER") return 3;
  if (name == "PHGREETING") return 3;
  if (name == "AD") return 6;
  if (name == "PHINTERVIEW") return 5;
  return 0;
}

namespace {

constexpr const char* kTooShortLine =
    "(error) WAV file referenced in PackWAV file is less than 100 bytes long which cannot be a valid message.  "
    "Skipping pack.";
constexpr const char* kNoRecordsetLine = "(error) rsDBHandle passed into PackWAVFile is invalid";

// The packer's refusals of a length under 100 bytes and of no recordset, logged; true when refused.
bool PackRefused(frmMain& form, bool tooShort, const TargetTable* target) {
  // Length comes first, so a short file with no recordset logs just the length line. Callers run
  // this check before they use `target`.
  if (tooShort) {
    Log(form, kTooShortLine);
    return true;
  }
  if (target == nullptr) {
    Log(form, kNoRecordsetLine);
    return true;
  }
  return false;
}

void LogPackFailure(frmMain& form, const RunFailure& f) {
  Log(form, "(error) " + ErrorText(f.error()) + " in procedure PackWAVFile of Module Module1");
}

// Adds the one file to the new archive `za` and writes it; "" when written, else the zip library's
// error text. `za` is gone afterwards.
std::string AddAndWrite(zip_t* za, const std::string& sourcePath) {
  std::string lastError;
  // Start 0 and length -1 take the whole file. The library reads it when the archive is closed, so
  // the file must stay in place until then.
  zip_source_t* src = zip_source_file(za, sourcePath.c_str(), 0, -1);
  bool added = false;
  if (src != nullptr) {
    const std::string entry = fs::path(sourcePath).filename().string();
    added = zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
    // The library takes a name as UTF-8 only without control characters and invalid bytes; any other
    // name (an alias holding ESC, a byte of no encoding) is stored as its bytes are, unchanged.
    if (!added && zip_error_code_zip(zip_get_error(za)) == ZIP_ER_INVAL) {
      // A failed add leaves `src` with this function, so the same source can be offered again once
      // the error is cleared.
      zip_error_clear(za);
      added = zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW) >= 0;
    }
    // A successful add hands the source to the archive; freeing it then would release it twice.
    if (!added) zip_source_free(src);
  }
  if (!added) {
    // The text belongs to `za`, so it is copied before the archive is discarded.
    lastError = zip_strerror(za);
    zip_discard(za);
  } else if (zip_close(za) != 0) {
    lastError = zip_strerror(za);
    // A failed close leaves the archive open, and it still has to be released.
    zip_discard(za);
  }
  return lastError;
}

std::string ZipErrorText(zip_error_t* ze) {
  // Copied first, because zip_error_fini frees the text that the library returned.
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

bool ZipSourceMissing(frmMain& form, const std::string& sourcePath) {
  if (FileExists(sourcePath)) return false;
  Log(form, "(error) packing up file:" + ShownText(sourcePath) + ", file not found on hard drive in bZipFile function in Module1");
  return true;
}

bool ZipResult(frmMain& form, const std::string& sourcePath, const std::string& lastError) {
  if (lastError.empty()) return true;
  Log(form, "(error) packing up file:" + ShownText(sourcePath) + ", error=" + lastError + " - in bZipFile function in Module1");
  return false;
}

}  // namespace

std::string SizeRefusal(uint64_t length, uint64_t databaseBytes, const std::string& path) {
  if (length > kMaxValueBytes) {
    return "(error) WAV file referenced in PackWAV file holds " + std::to_string(length) +
           " bytes, more than the 1 GB (" + std::to_string(kMaxValueBytes) +
           " bytes) one value of the backup database can hold.  Skipping pack: " + ShownText(path);
  }
  // A long value fills whole pages of which the page header takes a little; a few more pages of
  // room for the row and the usage map.
  constexpr uint64_t kPage = 4096, kPerPage = 4000;
  // For 10,000 bytes the division gives 2, plus 4 makes 6 pages, so 24,576 bytes are reckoned. The
  // limit on `length` above keeps the sum below from overflowing.
  const uint64_t grows = (length / kPerPage + 4) * kPage;
  if (databaseBytes + grows > kMaxFileBytes) {
    return "(error) WAV file referenced in PackWAV file (" + std::to_string(length) +
           " bytes) would take the backup database past its 2 GB (" + std::to_string(kMaxFileBytes) +
           " bytes) limit.  Skipping pack: " + path;
  }
  return std::string();
}

std::string NotAudioRefusal(const std::string& path) {
  return "(error) WAV file referenced in PackWAV file does not begin with a RIFF WAVE header, so it is no audio "
         "file.  Skipping pack: " + ShownText(path);
}

bool PackOpenFile(frmMain& form, int fd, const std::string& path, TargetTable* target, const std::string& field,
                  std::optional<uint64_t> knownLength, bool audioOnly) {
  struct stat st {};
  // A caller that gives the length has already checked the file, so fstat is skipped. A descriptor
  // of -1, from an open that failed, is refused here with the logged line.
  if (fd < 0 || (!knownLength && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))) {
    Log(form, "(error) path to WAV file passed in to PackWAVFile routine does not exist.  Skipping pack");
    return false;
  }
  const uint64_t length = knownLength ? *knownLength : static_cast<uint64_t>(st.st_size);
  // Must stand before the size check, which uses `target`.
  if (PackRefused(form, length < 100, target)) return false;
  // A file the backup database cannot hold would fail part way and cost the whole row.
  const std::string tooLarge = SizeRefusal(length, target->DatabaseFileBytes(), path);
  if (!tooLarge.empty()) {
    Log(form, tooLarge);
    return false;
  }
  try {
    // Read in blocks of many chunks (one read for a usual audio file), appended chunk by chunk; a
    // file that ends early gets the whole chunks read before its end, as reading chunk by chunk.
    constexpr uint64_t kBlock = 64 * uint64_t(kPackChunk);
    // At most 64 chunks of 5000, that is 320,000 bytes; a smaller file gets a buffer of its own
    // size.
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kBlock, length)));
    target->ReserveChunks(field, length);
    uint64_t position = 0;
    while (position < length) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), length - position));
      size_t got = 0;
      bool ended = false;
      while (got < want) {
        // pread takes its own position, so packing starts at the file's first byte wherever the
        // descriptor stands. A short read is continued by the loop.
        const ssize_t r = ::pread(fd, block.data() + got, want - got, static_cast<off_t>(position + got));
        if (r < 0 && errno == EINTR) continue;
        // A read error is treated like an early end: both lead to the failure thrown below.
        if (r <= 0) {
          ended = true;
          break;
        }
        got += static_cast<size_t>(r);
      }
      // Checked on the bytes that are packed, so the file cannot change in between. Both plain and
      // encrypted recordings are RIFF WAVE files.
      if (audioOnly && position == 0 &&
          (got < 12 || std::memcmp(block.data(), "RIFF", 4) != 0 || std::memcmp(block.data() + 8, "WAVE", 4) != 0)) {
        Log(form, NotAudioRefusal(path));
        return false;
      }
      for (size_t at = 0; at < want; at += kPackChunk) {
        const size_t n = std::min<size_t>(kPackChunk, want - at);
        // With 12,000 bytes wanted and 11,000 read, the chunks at 0 and 5000 are appended; the
        // last, 2000 bytes from 10,000, is incomplete and left out.
        if (at + n > got) break;
        target->AppendChunk(field, block.data() + at, n);
      }
      // Thrown after the append, so the field may already hold part of the file when false is
      // returned.
      if (ended) throw RunFailure(62, "Input past end of file");
      position += want;
    }
  } catch (const RunFailure& f) {
    LogPackFailure(form, f);
    return false;
  }
  return true;
}

// Returns nothing, so a caller learns of a refusal or failure from the log alone.
void PackBytes(frmMain& form, const std::vector<uint8_t>& bytes, TargetTable* target, const std::string& field) {
  if (PackRefused(form, bytes.size() < 100, target)) return;
  const std::string tooLarge = SizeRefusal(bytes.size(), target->DatabaseFileBytes(), "the message archive");
  if (!tooLarge.empty()) {
    Log(form, tooLarge);
    return;
  }
  try {
    target->AppendChunk(field, bytes.data(), bytes.size());
  } catch (const RunFailure& f) {
    LogPackFailure(form, f);
  }
}

bool PackWAVFile(frmMain& form, const std::string& path, TargetTable* target, const std::string& field) {
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; PackOpenFile then
  // refuses it as no regular file.
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool packed = PackOpenFile(form, fd, path, target, field);
  if (fd >= 0) ::close(fd);
  return packed;
}

bool bZipFile(frmMain& form, const std::string& sourcePath, const std::string& archivePath) {
  if (ZipSourceMissing(form, sourcePath)) return false;
  std::error_code ec;
  if (fs::exists(archivePath, ec)) fs::remove(archivePath, ec);

  int err = 0;
  zip_t* za = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_error_t ze;
    // zip_open gives a bare code, which is wrapped in an error object to get its text.
    zip_error_init_with_code(&ze, err);
    return ZipResult(form, sourcePath, ZipErrorText(&ze));
  }
  return ZipResult(form, sourcePath, AddAndWrite(za, sourcePath));
}

bool bZipFileToMemory(frmMain& form, const std::string& sourcePath, std::vector<uint8_t>* archive) {
  // Emptied before the first check, so no earlier content is left when the source is missing.
  archive->clear();
  if (ZipSourceMissing(form, sourcePath)) return false;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (buffer == nullptr) return ZipResult(form, sourcePath, ZipErrorText(&ze));
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  if (za == nullptr) {
    // The archive takes over the buffer only when it opens; after a failure it is still ours to
    // free.
    zip_source_free(buffer);
    return ZipResult(form, sourcePath, ZipErrorText(&ze));
  }
  zip_error_fini(&ze);
  // This second reference is the one released at the end. Without it AddAndWrite would free the
  // buffer together with the archive, and the reads below would use freed memory.
  zip_source_keep(buffer);  // the archive's bytes stay after the archive is written and closed
  std::string lastError = AddAndWrite(za, sourcePath);
  if (lastError.empty()) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_open(buffer) != 0) {
      lastError = zip_error_strerror(zip_source_error(buffer));
    } else {
      // The size is used only when the library marks it as valid.
      if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
        archive->resize(static_cast<size_t>(st.size));
        const zip_int64_t n = zip_source_read(buffer, archive->data(), archive->size());
        // A short read counts as a failure too, so a cut-off archive is not handed on.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) lastError = zip_error_strerror(zip_source_error(buffer));
      } else {
        lastError = zip_error_strerror(zip_source_error(buffer));
      }
      zip_source_close(buffer);
    }
  }
  zip_source_free(buffer);
  if (!lastError.empty()) archive->clear();
  return ZipResult(form, sourcePath, lastError);
}

// The log file should be closed before this call, as RunExport does, so that its last lines are in
// the zipped copy.
bool PackLogFile(frmMain& form, std::string* report) {
  // A later report replaces an earlier one, so the caller gets the last.
  auto Report = [&](const std::string& text) {
    ReportError(form, text, false);
    if (report != nullptr) *report = text;
  };
  std::unique_ptr<TargetTable> rs;
  bool stored = false;
  const std::string archive = form.log.strLogFilePath + ".ZIP";
  // Each statement as the program runs it: a failure is reported and the next one follows.
  auto Statement = [&](auto&& f) {
    try {
      f();
      return true;
    } catch (const RunFailure& e) {
      Report("Error " + ErrorText(e.error()) + " in procedure PackLogFile of Module Module1");
      return false;
    }
  };
  Statement([&] {
    // A missing database takes the same path as a failed open: reported, with `rs` left null.
    if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
    rs = form.dbBackup->OpenRecordset("VersionInfo");
  });
  if (!rs) return false;
  int32_t rows = 0;
  // A count that fails leaves `rows` at 0 and so ends in the refusal below.
  Statement([&] { rows = rs->RecordCount(); });
  if (rows == 0) {
    Report("Unable to open the VersionInfo table in the backup MDB file to pack the log file.");
    return false;
  }
  Statement([&] { rs->MoveFirst(); });
  // Without a row in edit mode there is nothing to append to or update, so this failure ends the
  // work.
  if (!Statement([&] { rs->Edit(); })) return false;
  if (!bZipFile(form, form.log.strLogFilePath, archive)) {
    Report("(error) zipping up log file:" + form.log.strLogFilePath);
    try {
      // Gives up the pending edit; a failure here adds nothing to the report already made.
      rs->CancelUpdate();
    } catch (const RunFailure&) {
    }
    return false;
  }
  const bool packed = PackWAVFile(form, archive, rs.get(), "LogFileZIP");
  // The row is updated even when packing failed, but the log counts as stored only if both
  // succeeded.
  if (Statement([&] { rs->Update(); })) stored = packed;
  Statement([&] { rs->Close(); });
  std::error_code ec;
  fs::remove(archive, ec);
  // PackWAVFile logs its refusals without filling the report, so the caller would otherwise get
  // false with no reason.
  if (!stored && report != nullptr && report->empty()) *report = "(error) the zipped log could not be stored in VersionInfo";
  return stored;
}

}  // namespace zy::mainrun::Module1
