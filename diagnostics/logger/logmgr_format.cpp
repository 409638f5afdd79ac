// The text of diagnostic lines, status lines and data records, and the fallback file.
//
// A diagnostic line: time,source,number,thread,context1,context2,component,flag[,message | ,string...]
// ending in CR LF. Converted fields (contexts, message, strings) are UTF-8 with commas, CRs and LFs
// made blanks and double quotes made apostrophes, so the commas between fields are the only ones in a
// line.
//
// A field's limits count characters, as a one-byte code page's 2,046-byte field would hold them: its
// bytes are what the UTF-8 conversion of those characters takes, so text outside ASCII is never lost
// for want of bytes. A message, context or insertion string of up to 2,045 characters is written
// whole, a longer one is cut to its first 1,024; a data field keeps up to 2,046 characters and a
// longer one is noted as too long. A cut never splits a surrogate pair.
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/logger/logger_env.h"
#include "diagnostics/logger/logmgr_text.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"

namespace qelog {

namespace {

constexpr size_t kFieldCharacters = 2046;  // with the terminator
constexpr size_t kCutCharacters = 1024;

// ASCII text is narrowed unit by unit; one unit of 0x80 or above sends the whole text through the
// converter instead.
void AppendUtf8(std::string& out, std::u16string_view s) {
  bool ascii = true;
  for (char16_t c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    const size_t at = out.size();
    out.resize(at + s.size());
    for (size_t i = 0; i < s.size(); ++i) out[at + i] = static_cast<char>(s[i]);
  } else {
    out += zy::ToU8(s);
  }
}

}  // namespace

// Runs on converted bytes. In UTF-8 the bytes of a character outside ASCII are all 0x80 or above,
// so these comparisons never hit part of one, and the length does not change.
void CleanField(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == ',' || p[i] == '\r' || p[i] == '\n') p[i] = ' ';
    else if (p[i] == '"') p[i] = '\'';
  }
}

// For a count of 1,024, a high surrogate at index 1,023 would lose its partner, so only 1,023
// units are kept.
std::u16string_view FirstCharacters(std::u16string_view s, size_t count) {
  if (count >= s.size()) return s;
  if (count > 0 && s[count - 1] >= 0xD800 && s[count - 1] <= 0xDBFF) --count;  // half a pair stays out
  return s.substr(0, count);
}

// Narrows the caller's view in place and leaves the text behind it alone. False makes
// WriteDataRecord log a note; the field is still written from the narrowed view.
bool FitDataField(std::u16string_view& s) {
  if (s.size() + 1 <= kFieldCharacters) return true;
  s = FirstCharacters(s, kFieldCharacters);
  return false;
}

// Null or empty text adds nothing, leaving an empty field between the caller's commas.
HRESULT AppendConvertedField(std::string& out, const WCHAR* text) {
  if (text == nullptr || *text == 0) return S_OK;
  std::u16string_view s(text);
  if (s.size() + 1 > kFieldCharacters) s = FirstCharacters(s, kCutCharacters);
  const size_t at = out.size();
  AppendUtf8(out, s);
  // Cleaning starts at the old end of the line; starting earlier would blank the commas that
  // already separate fields.
  CleanField(out.data() + at, out.size() - at);
  return S_OK;
}

// A 64-bit number takes at most 20 characters with its sign, so 24 always suffice. to_chars writes
// no terminator, hence the explicit end.
void AppendNumber(std::string& out, long long n) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

// Keeps the last two digits, with a leading zero: 7 gives "07".
void AppendTwo(std::string& out, int n) {
  out.push_back(static_cast<char>('0' + (n / 10) % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

void AppendDateTime(std::string& out, const SYSTEMTIME& t) {
  AppendNumber(out, t.wYear);
  out.push_back('-');
  AppendTwo(out, t.wMonth);
  out.push_back('-');
  AppendTwo(out, t.wDay);
  out.push_back(' ');
  AppendTwo(out, t.wHour);
  out.push_back(':');
  AppendTwo(out, t.wMinute);
  out.push_back(':');
  AppendTwo(out, t.wSecond);
}

// Anything but a one-dimensional array of BSTRs counts as no strings. The elements still belong to
// the caller's array: they are not to be freed and last only as long as it does.
LONG StringCount(const VARIANT* strings, BSTR** elements) {
  *elements = nullptr;
  if (strings == nullptr || strings->vt != (VT_ARRAY | VT_BSTR) || strings->parray == nullptr ||
      strings->parray->cDims != 1) {
    return 0;
  }
  const long long count = strings->parray->rgsabound[0].cElements;
  *elements = static_cast<BSTR*>(strings->parray->pvData);
  // Held to the largest LONG, so a huge array cannot turn into a negative count.
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(count);
}

std::string FallbackFilePath() {
  std::string root;
  if (!zy::TryMachineRoot(root)) return {};
  const std::string folder = root + "/logmgr";
  // A folder that already exists is no failure here; the checks below decide whether it may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st{};
  // Only a folder of our own that no one else may enter; never follow a link planted in its place.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // Group and other permissions are taken away: mode 0755 leaves 055 under the mask, so the folder
  // is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return folder + "/BadLog.txt";
}

HRESULT WriteFallbackEntry(const std::string& text) {
  const std::string path = FallbackFilePath();
  if (path.empty()) return E_FAIL;
  // O_APPEND puts each entry at the current end of the file, whoever wrote last, and O_NOFOLLOW
  // makes the open fail if the name is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return E_FAIL;
  ::flock(fd, LOCK_EX);  // one writer at a time, across processes
  const Clock now = Now();
  DATE date = 0;
  std::string line;
  // If the time cannot be converted to text, the entry is still written and simply starts with " -
  // ".
  if (SystemTimeToVariantTime(&now.utc, &date)) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_DATE;
    in.date = date;
    if (SUCCEEDED(VariantChangeType(&out, &in, 0, VT_BSTR))) line = zy::ToU8(out.bstrVal ? out.bstrVal : u"");
    VariantClear(&out);
  }
  line += " - ";
  line += text;
  line += "\r\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  // A partial write counts as failure too; closing the descriptor has already released the lock.
  return ok ? S_OK : E_FAIL;
}

}  // namespace qelog

using qelog::AppendConvertedField;
using qelog::AppendNumber;

// Call with the engine lock held, as lastStamp_ is shared by all lines. A second line in the same
// millisecond is moved on by one, so 10:15:30:007 is followed by 10:15:30:008.
void CQeLogMgr::AppendTimeStamp(std::string& out) {
  const qelog::Clock now = qelog::Now();
  int stamp[4] = {now.local.wHour, now.local.wMinute, now.local.wSecond, now.local.wMilliseconds};
  if (std::memcmp(stamp, lastStamp_, sizeof stamp) == 0) stamp[3] += 1;  // 999 becomes 1000
  std::memcpy(lastStamp_, stamp, sizeof stamp);
  qelog::AppendTwo(out, stamp[0]);
  out.push_back(':');
  qelog::AppendTwo(out, stamp[1]);
  out.push_back(':');
  qelog::AppendTwo(out, stamp[2]);
  out.push_back(':');
  // Pads to three digits: 7 gets two zeros, 42 one, and 1000 none.
  if (stamp[3] < 100) out.push_back('0');
  if (stamp[3] < 10) out.push_back('0');
  AppendNumber(out, stamp[3]);
}

// Builds the line in the shared lineBuffer_ under the engine lock and hands it to the file in a
// single write. Callers such as CloseDiagnosticFile already hold that lock, so it must stay
// re-entrant.
HRESULT CQeLogMgr::WriteLineTo(qelog::LogFile* file, const Line& line, DWORD threadId) {
  CQeAutoLock engine(this, TRUE);
  if (diskFull_.load() && suppressOnDiskFull_.load()) return 39;  // the system's disk-full number
  if (!enabled_) return E_LOGMGR_NOTENABLED;
  if (file == nullptr) return E_LOGMGR_NULLFILEPTR;
  if (!file->IsOpen()) return E_LOGMGR_FILENOTOPEN;

  const WCHAR* context1 = line.context1;
  const WCHAR* context2 = line.context2;
  // Declared outside the block below because context1 and context2 go on pointing to their text
  // after the association lock is released.
  CQeString associated1, associated2;
  // Only a null context is filled from the thread's association; an empty string counts as given.
  // Testing anyAssociation_ first spares the association lock while no thread has one.
  if ((context1 == nullptr || context2 == nullptr) && anyAssociation_.load()) {
    CQeTracedLock association(&associationLock_, TRUE, nullptr);
    auto it = associations_.find(threadId);
    if (it != associations_.end()) {
      if (context1 == nullptr) {
        associated1 = it->second->context1;
        context1 = associated1.GetSafeText();
      }
      if (context2 == nullptr && !it->second->context2.IsEmpty()) {
        associated2 = it->second->context2;
        context2 = associated2.GetSafeText();
      }
    }
  }

  std::string& out = lineBuffer_;
  out.clear();
  AppendTimeStamp(out);
  out.push_back(',');
  // FormatLine takes "**" as the sign that the message text is in the line itself and needs no
  // module.
  if (line.source != nullptr) out += zy::ToU8(line.source);
  else out += "**";
  out.push_back(',');
  AppendNumber(out, line.number);
  out.push_back(',');
  AppendNumber(out, static_cast<LONG>(threadId));
  out.push_back(',');

  HRESULT last = S_OK;
  if (context1 != nullptr) {
    const size_t at = out.size();
    last = AppendConvertedField(out, context1);
    if (FAILED(last)) out.resize(at);
  }
  out.push_back(',');
  if (context2 != nullptr) {
    const size_t at = out.size();
    last = AppendConvertedField(out, context2);
    if (FAILED(last)) out.resize(at);
  }
  out.push_back(',');
  // Component names come from the published snapshot, so no grid lock is needed here; a handle
  // outside it is written as -1.
  const MaskSnapshot* grid = masks_.load(std::memory_order_acquire);
  if (line.handle >= 0 && static_cast<size_t>(line.handle) < grid->names.size()) out += grid->names[line.handle];
  else out += "-1";
  out.push_back(',');
  AppendNumber(out, line.flag);

  HRESULT result = S_OK;
  // A message takes precedence: when there is one, the strings are not looked at.
  if (line.message != nullptr) {
    const size_t at = out.size();
    out.push_back(',');
    last = AppendConvertedField(out, line.message);
    if (FAILED(last)) out.resize(at);
  } else {
    BSTR* elements = nullptr;
    const LONG count = qelog::StringCount(line.strings, &elements);
    // With 129 strings, for example, none is written, but the line up to its flag still goes to
    // the file before the error is returned.
    if (count < 0 || count > 128) {
      result = E_LOGMGR_MAXBSTRS;
    } else if (SUCCEEDED(last)) {
      for (LONG i = 0; i < count; ++i) {
        const size_t at = out.size();
        out.push_back(',');
        last = AppendConvertedField(out, elements[i]);
        if (FAILED(last)) {
          out.resize(at);
          break;
        }
      }
    }
  }
  out += "\r\n";
  const bool written = file->Write(out);
  if (FAILED(result)) return result;
  if (FAILED(last)) return last;
  if (!written) {
    qelog::WriteFallbackEntry(std::to_string(file->State()));
    return E_LOGMGR_FILEIO;  // the line is not in the file: say so
  }
  return S_OK;
}

// The file is passed in because OpenDiagnosticFile writes the "opened" line to the new file before
// it becomes diagFile_.
HRESULT CQeLogMgr::WriteStatusLine(qelog::LogFile* file, int kind, BOOL opened, BOOL recycled) {
  if (file == nullptr) return E_LOGMGR_NULLFILEPTR;
  const qelog::Clock now = qelog::Now();
  // The data file's status line is put together here, with -1 as its second field, which makes
  // FormatLine return it unchanged.
  if (kind == 1) {
    CQeAutoLock engine(this, TRUE);
    if (!enabled_) return S_OK;  // with writing off, not even a status line
    std::string out;
    qelog::AppendDateTime(out, now.utc);
    out += ",-1,-1,data";
    out += opened == 1 ? " Data file opened " : " Data file closed ";
    qelog::AppendDateTime(out, now.utc);
    out += "\r\n";
    file->Write(out);
    return S_OK;
  }
  std::string when;
  qelog::AppendDateTime(when, now.local);
  const char* word = opened ? "opened" : recycled ? "recycled" : "closed";
  const std::u16string message = u"diag file " + zy::ToU16(word) + u" " + zy::ToU16(when);
  Line status;
  // Empty rather than null, so WriteLineTo does not put the calling thread's association into a
  // status line.
  status.context1 = u"";
  status.context2 = u"";
  status.message = message.c_str();
  // WriteLineTo does not count statements, so CountStatement can write its "recycled" line without
  // calling itself again.
  WriteLineTo(file, status, qelog::CurrentThreadId());
  return S_OK;
}

HRESULT CQeLogMgr::WriteDataRecord(qelog::LogFile* file, const WCHAR* source, LONG number, const VARIANT& strings) {
  CQeAutoLock engine(this, TRUE);
  if (!enabled_) return E_LOGMGR_NOTENABLED;
  if (file == nullptr) return E_LOGMGR_NULLFILEPTR;
  if (!file->IsOpen()) return E_LOGMGR_FILENOTOPEN;

  const qelog::Clock now = qelog::Now();
  // A local string, not lineBuffer_: the note logged in the loop below is a line of its own, and
  // WriteLineTo clears lineBuffer_ for each line.
  std::string out;
  // A record sent to the diagnostic file carries local time like the lines around it; in any other
  // file it carries UTC.
  qelog::AppendDateTime(out, file == diagFile_.get() ? now.local : now.utc);
  out.push_back(',');
  if (source != nullptr) out += zy::ToU8(source);
  out.push_back(',');
  AppendNumber(out, number);

  BSTR* elements = nullptr;
  const LONG count = qelog::StringCount(&strings, &elements);
  // Too many strings leave a record of time, source and number only, and the caller gets the
  // error.
  if (count < 0 || count > 128) {
    out += "\r\n";
    file->Write(out);
    return E_LOGMGR_MAXBSTRS;
  }
  for (LONG i = 0; i < count; ++i) {
    // A null element becomes an empty field, so the fields after it keep their positions.
    std::u16string_view text = elements[i] ? std::u16string_view(elements[i]) : std::u16string_view();
    if (!qelog::FitDataField(text)) {  // the field keeps what fits
      const std::u16string note = u"Insufficient buffer size in event log field -- msgid: " +
                                  zy::ToU16(std::to_string(number));
      WriteDiagnostic(QE_DIAG_ALWAYS, QE_DIAG_ALWAYS, note.c_str(), -1, nullptr);
    }
    std::string field = zy::ToU8(text);
    qelog::CleanField(field.data(), field.size());
    out.push_back(',');
    out += field;
  }
  out += "\r\n";
  if (!file->Write(out)) {
    // The failure and the stream's state go to the fallback file, since this file has just refused
    // a write.
    qelog::WriteFallbackEntry("pofs->good() failed: rdstate is: " + std::to_string(file->State()));
    return E_LOGMGR_FILEIO;
  }
  return S_OK;
}
