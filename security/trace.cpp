// The library's trace: one object per process, shared by reference count, configured by "trace.ini" in
// the machine root (section TRACE: Level 0..9, OutputTo empty / Console / COMn). Every failure of the
// library writes its lines here; a host can take them over with its own callbacks.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/os/debug_output.h"
#include "platform/os/machine_root.h"
#include "security/local_file.h"
#include "security/sealtone.h"

namespace {

// Keeps a single reference-counted trace object for the process and routes lines through it. The
// output calls turn a handle into the live object, take its lock, ask whether the level is enabled
// and only then write, through the host's callbacks if set, else to the debugger or the console.
// TraceInit reads output and level from the ini file when it makes the object, and TraceSetLevel
// writes a new level back. One global lock covers the pointer and the count, the object's own lock
// the buffer and the callbacks.
constexpr DWORD kVersion = 0x100;
constexpr int kOutDebugger = 1;
constexpr int kOutConsole = 8;
constexpr size_t kLineBuffer = 1024;

struct TraceObject {
  DWORD version = kVersion;
  HINSTANCE module = nullptr;
  // Atomic because TraceSetLevel stores it and TraceGetLevel loads it without taking the object's
  // lock.
  std::atomic<int> level{0};
  int output = kOutDebugger;
  SEALTONE_TRACE_ISENABLED isEnabled = nullptr;  // nullptr: the object's own level decides
  SEALTONE_TRACE_WRITE write = nullptr;          // nullptr: the object's own output
  DWORD context = 0;
  int refs = 1;
  // Recursive because TraceOutput and TracePrintf already hold it when IsEnabled locks it again on
  // the same thread.
  std::recursive_mutex lock;  // guards the line buffer and the callbacks while a line is written
  std::string buffer;
};

std::mutex g_objectLock;  // guards g_trace and the reference count
TraceObject* g_trace = nullptr;

// An empty result means that there is no machine root: ReadKey then gives its fallback and
// WriteKey fails.
std::string IniPath() {
  std::string root;
  if (!zy::TryMachineRoot(root)) return {};
  return root + "/trace.ini";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // A blank string has no first character to keep and must leave before the length is computed.
  // For " a b ", b is 1 and e is 3, so three characters from index 1 remain: "a b".
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

constexpr size_t kMaxIni = 1 << 16;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::vector<uint8_t> bytes;
  if (!zy::sealtone::ReadRegularFile(path, kMaxIni, bytes)) return lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A key of section TRACE, as the profile functions find it (names in any case).
std::string ReadKey(const std::string& key, const std::string& fallback) {
  const std::string path = IniPath();
  if (path.empty()) return fallback;
  bool inSection = false;
  for (const std::string& raw : ReadLines(path)) {
    const std::string line = Trim(raw);
    if (!line.empty() && line.front() == '[') {
      inSection = Lower(line) == "[trace]";
    } else if (inSection) {
      const size_t eq = line.find('=');
      // The first match wins, and only the first '=' splits the line, so "a=b=c" gives key "a" the
      // value "b=c".
      if (eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key)) return Trim(line.substr(eq + 1));
    }
  }
  return fallback;
}

bool WriteKey(const std::string& key, const std::string& value) {
  const std::string path = IniPath();
  if (path.empty()) return false;
  std::vector<std::string> lines = ReadLines(path);
  // -1 means no TRACE section yet, a value from 0 up is the index of its header line, and -2 means
  // that the key was replaced in place and nothing needs inserting.
  int section = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (!line.empty() && line.front() == '[') {
      // The next header ends the section, so a key of the same name further down in another
      // section is not touched.
      if (section >= 0) break;
      if (Lower(line) == "[trace]") section = static_cast<int>(i);
    } else if (section >= 0) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key)) {
        lines[i] = key + "=" + value;
        section = -2;
        break;
      }
    }
  }
  if (section == -1) {
    lines.push_back("[TRACE]");
    lines.push_back(key + "=" + value);
  } else if (section >= 0) {
    // The section exists without the key: with its header at index 2 the new line goes in at index
    // 3, directly below it.
    lines.insert(lines.begin() + section + 1, key + "=" + value);
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const int fd = zy::sealtone::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  const bool ok = zy::sealtone::WriteAll(fd, text.data(), text.size());
  // The close comes first in the expression so that the descriptor is released even after a failed
  // write; an error from either one makes the result false.
  return ::close(fd) == 0 && ok;
}

// Text that is no number, or one too big for an int, makes stoi throw and gives 0, as does a value
// out of range such as "12". Trailing text is ignored: "3x" gives 3.
int ParseLevel(const std::string& text) {
  try {
    const int v = std::stoi(text);
    return v >= 0 && v <= 9 ? v : 0;
  } catch (...) {
    return 0;
  }
}

TraceObject* Resolve(HTRACE ctx);

// An object at level 2 passes lines of level 1 and 2. At level 0 nothing passes, and a line of
// level 0 or below is refused at any setting.
BOOL DefaultIsEnabled(TraceObject* t, int level) { return level > 0 && level <= t->level; }

int DefaultWrite(TraceObject* t, const char* text) {
  if (t->output != kOutConsole) {
    OutputDebugStringA(text);
    return 0;
  }
  if (std::fputs(text, stdout) < 0) return -1;
  std::fflush(stdout);
  return 0;
}

// A host's callback decides alone: the object's own level is not consulted while one is set.
BOOL IsEnabled(TraceObject* t, int level) {
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  return t->isEnabled ? t->isEnabled(t->context, level, 0, 0) : DefaultIsEnabled(t, level);
}

int Write(TraceObject* t, int level, const char* text) {
  return t->write ? t->write(t->context, level, text, 0, 0) : DefaultWrite(t, text);
}

// The process's trace object for ctx: a handle is followed only while it is the live object (one
// released for the last time, or never handed out, gives nothing); NULL makes the object on first use.
TraceObject* Resolve(HTRACE ctx) {
  {
    std::lock_guard<std::mutex> guard(g_objectLock);
    if (ctx != nullptr) return ctx == g_trace ? g_trace : nullptr;
    if (g_trace != nullptr) return g_trace;
  }
  // The scope above must have ended, since TraceInit locks the same non-recursive mutex. The
  // address of self serves only as the non-null module that TraceInit demands.
  static int self;
  TraceInit(kVersion, &self);
  std::lock_guard<std::mutex> guard(g_objectLock);
  // Still null if TraceInit refused the OutputTo value.
  return g_trace;
}

}  // namespace

HTRACE TraceInit(DWORD version, HINSTANCE module) {
  if (version != kVersion || module == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_objectLock);
  // A later caller shares the object as it stands: its module is not stored and the ini file is
  // not read again.
  if (g_trace != nullptr) {
    ++g_trace->refs;
    return g_trace;
  }
  const std::string output = ReadKey("OutputTo", "");
  int kind;
  const std::string lower = Lower(output);
  if (lower.empty()) {
    kind = kOutDebugger;
  } else if (lower == "console") {
    kind = kOutConsole;
  } else if (lower.size() == 4 && lower.compare(0, 3, "com") == 0 && lower[3] >= '0' && lower[3] <= '9') {
    // "COM3" is accepted but goes to the debugger output like an empty value.
    kind = kOutDebugger;
  } else {
    // No trace object exists yet, so the complaint goes to stderr. g_trace stays null, and the
    // next call reads the ini file again.
    std::fprintf(stderr, "Unknown trace OutputTo (%s)\n", output.c_str());
    return nullptr;
  }
  auto* t = new TraceObject;
  t->module = module;
  t->output = kind;
  t->level = ParseLevel(ReadKey("Level", "0"));
  t->buffer.reserve(kLineBuffer);
  g_trace = t;
  return t;
}

int TraceTerm(HTRACE ctx) {
  std::lock_guard<std::mutex> guard(g_objectLock);
  TraceObject* t = g_trace;
  if (t == nullptr || ctx != t) return -1;  // not the live object: released already, or never ours
  if (--t->refs > 0) return 0;
  g_trace = nullptr;
  { std::lock_guard<std::recursive_mutex> inside(t->lock); }  // let a writer finish its line
  delete t;
  return 0;
}

BOOL TraceLevelIsEnabled(HTRACE ctx, int level) {
  TraceObject* t = Resolve(ctx);
  return t ? IsEnabled(t, level) : FALSE;
}

int TraceGetLevel(HTRACE ctx) {
  TraceObject* t = Resolve(ctx);
  return t ? t->level.load() : -1;
}

int TraceOutput(HTRACE ctx, int level, const char* text) {
  TraceObject* t = Resolve(ctx);
  if (t == nullptr || text == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  // A disabled level counts as success, so 0 does not prove that a line was written.
  if (!IsEnabled(t, level)) return 0;
  return Write(t, level, text) == 0 ? 0 : -1;
}

int TracePrintf(HTRACE ctx, int level, const char* format, ...) {
  TraceObject* t = Resolve(ctx);
  if (t == nullptr || format == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  if (!IsEnabled(t, level)) return 0;
  va_list args;
  va_start(args, format);
  const bool ok = zy::VFormatTo(t->buffer, format, args);
  va_end(args);
  if (!ok) return -1;
  // Cuts the line to 1023 characters, which with the terminating zero fill 1024 bytes; a newline
  // at the end of a longer line is lost.
  if (t->buffer.size() >= kLineBuffer) t->buffer.resize(kLineBuffer - 1);
  return Write(t, level, t->buffer.c_str()) == 0 ? 0 : -1;
}

int TraceSetCallback(HTRACE ctx, DWORD context, SEALTONE_TRACE_ISENABLED isEnabled, SEALTONE_TRACE_WRITE write, DWORD,
                     DWORD) {
  TraceObject* t = Resolve(ctx);
  if (t == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  // The callbacks are set as a pair: if either is null, both are removed and the object's own
  // level and output apply again.
  if (isEnabled == nullptr || write == nullptr) {
    t->isEnabled = nullptr;
    t->write = nullptr;
    t->context = 0;
  } else {
    t->isEnabled = isEnabled;
    t->write = write;
    t->context = context;
  }
  return 0;
}

int TraceSetLevel(HTRACE ctx, int level) {
  TraceObject* t = Resolve(ctx);
  if (t == nullptr) return -1;
  // -1 goes back to the level in the ini file, or 0 without one, and writes nothing.
  if (level == -1) {
    t->level = ParseLevel(ReadKey("Level", "0"));
    return 0;
  }
  if (level < 0 || level > 9) return -1;
  t->level = level;
  WriteKey("Level", std::to_string(level));
  // The new level already applies here, so after a change to 0 this line is dropped unless a
  // callback lets it through.
  TracePrintf(t, 1, "TraceLevel=%d\n", level);
  return 0;
}
