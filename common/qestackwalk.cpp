/*
 * Walks the calling thread's stack with the C++ unwinder and turns the addresses into text with
 * libdwfl. CollectCallStack gathers plain numbers and takes no lock here; the symbol look-ups
 * share one Dwfl session and hold its mutex. A look-up may replace the session, so module pointers
 * and names taken from it are used only while that mutex is held.
 */
#include "common/qestackwalk.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unwind.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

constexpr int kMaxFrames = 512;

// One libdwfl session over this process's modules, behind its lock.
class Symbols {
 public:
  static Symbols& Instance() {
    static auto* s = new Symbols;  // lives as long as the process: walks may run during exit
    return *s;
  }
  // To be held before Module is called and for as long as its result is used.
  std::mutex mu;

  // The module of an address; the session is made again once when the address lies in no module it
  // knows (a library loaded since).
  Dwfl_Module* Module(uint64_t address) {
    if (dwfl_ == nullptr) Report();
    Dwfl_Module* m = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    if (m == nullptr && dwfl_ != nullptr) {
      // Ends the old session, which makes every Dwfl_Module pointer taken from it invalid.
      Report();
      m = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
    }
    return m;
  }

 private:
  Symbols() = default;
  // Builds the session from scratch. On failure dwfl_ is left null, so the next call of Module
  // tries again.
  void Report() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    // libdwfl keeps the pointer to the callbacks, so they are members that live as long as the
    // session. The null path selects its default search.
    callbacks_.debuginfo_path = &debugPath_;
    dwfl_ = dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  Dwfl* dwfl_ = nullptr;
  Dwfl_Callbacks callbacks_{};
  char* debugPath_ = nullptr;
};

std::string BaseName(const char* path) {
  std::string s = path ? path : "";
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string Demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that is not mangled, such as "main", fails to demangle and is used as it stands.
  std::string out = status == 0 && d ? d : name;
  // __cxa_demangle allocates with malloc, so free and not delete; free accepts the null of a
  // failure.
  std::free(d);
  return out;
}

bool LineAt(Dwfl_Module* m, uint64_t address, std::u16string& file, DWORD& line) {
  Dwfl_Line* l = dwfl_module_getsrc(m, address);
  if (l == nullptr) return false;
  int lineNo = 0;
  const char* src = dwfl_lineinfo(l, nullptr, &lineNo, nullptr, nullptr, nullptr);
  if (src == nullptr || lineNo <= 0) return false;
  file = zy::ToU16(src);
  line = static_cast<DWORD>(lineNo);
  return true;
}

// The caller holds Symbols::mu. `file`, `line` and `displacement` are written only when a line is
// found.
bool LineFromAddressLocked(Dwfl_Module* m, uint64_t address, std::u16string& file, DWORD& line,
                           DWORD& displacement) {
  if (m == nullptr) return false;
  if (LineAt(m, address, file, line)) {
    displacement = 0;
    return true;
  }
  // Steps back byte by byte, so a line found three bytes earlier gives displacement 3. The test `i
  // <= address` keeps the subtraction from wrapping below zero.
  for (DWORD i = 1; i <= 99 && i <= address; ++i) {
    if (LineAt(m, address - i, file, line)) {
      displacement = i;
      return true;
    }
  }
  return false;
}

}  // namespace

void CollectCallStack(std::vector<uint64_t>& addresses, DWORD skip) {
  struct Walk {
    std::vector<uint64_t>* out;
    DWORD skip;
    int frame;
  } walk{&addresses, skip, 0};
  // The unwinder's first frame is this function's own: frame 0, never kept.
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* arg) -> _Unwind_Reason_Code {
        auto* w = static_cast<Walk*>(arg);
        // The cap counts the collector's frame and the skipped ones too: with skip 0 at most 511
        // addresses are kept.
        if (w->frame >= kMaxFrames) return _URC_END_OF_STACK;
        int n = w->frame++;
        uint64_t pc = _Unwind_GetIP(context);
        // With skip 2, frames 0, 1 and 2 are dropped and frame 3 is the first one kept. A zero
        // address is counted but not stored.
        if (n > static_cast<int>(w->skip) && pc != 0) w->out->push_back(pc);
        return _URC_NO_REASON;
      },
      &walk);
}

bool QeLineFromAddress(uint64_t address, std::u16string& file, DWORD& line, DWORD& displacement) {
  Symbols& s = Symbols::Instance();
  std::lock_guard<std::mutex> lock(s.mu);
  return LineFromAddressLocked(s.Module(address), address, file, line, displacement);
}

void FormatStackFrame(uint64_t address, CQeString& text) {
  std::u16string out = zy::FormatW(u"0x%016I64X ", address);
  Symbols& s = Symbols::Instance();
  std::lock_guard<std::mutex> lock(s.mu);
  Dwfl_Module* m = s.Module(address);
  const char* moduleFile = nullptr;
  if (m != nullptr) dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, &moduleFile, nullptr);
  const char* moduleName = m ? dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                             : nullptr;
  // The file's base name is preferred; libdwfl's module name stands in when it has no file path
  // for the module.
  if (m != nullptr) out += zy::ToU16(BaseName(moduleFile ? moduleFile : moduleName));
  else out += u"<unknown module>: ";
  out += u": ";
  GElf_Off offset = 0;
  GElf_Sym sym;
  const char* name = m ? dwfl_module_addrinfo(m, address, &offset, &sym, nullptr, nullptr, nullptr) : nullptr;
  if (name != nullptr) {
    out += zy::ToU16(Demangled(name));
    if (offset != 0) out += zy::FormatW(u" + %I64u bytes", static_cast<uint64_t>(offset));
    std::u16string file;
    DWORD line = 0, displacement = 0;
    // The mutex is already held here and is not recursive, so calling QeLineFromAddress instead
    // would lock it twice.
    if (LineFromAddressLocked(m, address, file, line, displacement)) {
      out += u"\r\n\t\t" + file + zy::FormatW(u", Line %u", line);
    }
  } else {
    out += u"<unknown symbol>";
  }
  text += CQeString(out.c_str(), static_cast<UINT>(out.size()));
}

void FormatCallStack(const std::vector<uint64_t>& addresses, CQeString& text, DWORD dropLast) {
  text.Empty();
  // Guards the unsigned subtraction: 10 addresses with dropLast 1 keep 9, while 1 address with
  // dropLast 3 keeps none.
  size_t keep = addresses.size() > dropLast ? addresses.size() - dropLast : 0;
  for (size_t i = 0; i < keep; ++i) {
    FormatStackFrame(addresses[i], text);
    text += CQeString(u"\r\n");
  }
}

CQeString& GetCallStackText(CQeString& text) {
  std::vector<uint64_t> addresses;
  CollectCallStack(addresses, 0);
  FormatCallStack(addresses, text, 1);
  return text;
}
