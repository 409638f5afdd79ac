/*
 * Finds the loaded module this copy of the code lies in, by asking dladdr about one of its own
 * functions, and builds folder look-up, library loading and string look-up on the answer. String
 * tables enter a shared list when constructed and leave it when destroyed. QeLoadStringW searches
 * that list by module base address, and one mutex guards all three uses.
 */
#include "common/qemodule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Table {
  HINSTANCE module;
  // Borrowed, not copied: the array must outlive its registration.
  const QeStringResource* entries;
  size_t count;
};

struct Registry {
  std::mutex mu;
  std::vector<Table> tables;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: tables may unregister during static destruction
  return *r;
}

HINSTANCE ModuleOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

HINSTANCE QeThisModule() { return ModuleOf(reinterpret_cast<const void*>(&QeThisModule)); }

namespace {

std::string FindThisModuleFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&QeThisModule), &info) == 0) return {};
  std::string path = info.dli_fname ? info.dli_fname : "";
  char resolved[PATH_MAX];
  // The main program may be named as it was started; its real file is /proc/self/exe.
  if (path.find('/') == std::string::npos || realpath(path.c_str(), resolved) == nullptr) {
    // readlink writes no terminating NUL, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return {};
    resolved[n] = 0;
  }
  std::string full(resolved);
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

}  // namespace

std::string QeThisModuleFolder() {
  // A module's file does not move while it is loaded: found once (each load by name asks).
  static const std::string folder = FindThisModuleFolder();
  return folder;
}

void* QeLoadModuleByName(const char* name) {
  if (name == nullptr || *name == 0 || std::string(name).find('/') != std::string::npos) return nullptr;
  std::string folder = QeThisModuleFolder();
  if (folder.empty()) return nullptr;
  // The folder comes from a resolved path, so "abc" becomes an absolute ".../libabc.so" and dlopen
  // searches nowhere else.
  std::string path = folder + "/lib" + name + ".so";
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

CQeStringTable::CQeStringTable(const QeStringResource* entries, size_t count) : entries_(entries) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // The table belongs to the module whose memory holds the array, so no caller has to pass a
  // handle.
  r.tables.push_back({ModuleOf(entries), entries, count});
}

CQeStringTable::~CQeStringTable() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.tables.erase(std::remove_if(r.tables.begin(), r.tables.end(),
                                [this](const Table& t) { return t.entries == entries_; }),
                 r.tables.end());
}

int QeLoadStringW(HINSTANCE module, UINT id, WCHAR* buffer, int size) {
  if (buffer == nullptr || size < 1) return 0;
  if (module == nullptr) module = QeThisModule();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const Table& t : r.tables) {
    if (t.module != module) continue;
    for (size_t i = 0; i < t.count; ++i) {
      if (t.entries[i].id != id || t.entries[i].text == nullptr) continue;
      int n = 0;
      const WCHAR* s = t.entries[i].text;
      // One place is kept for the NUL: "Hello" with size 4 gives "Hel" and 3. A result of size - 1
      // is how CQeString::LoadString notices a possible cut.
      while (n < size - 1 && s[n] != 0) {
        buffer[n] = s[n];
        ++n;
      }
      buffer[n] = 0;
      return n;
    }
  }
  buffer[0] = 0;
  return 0;
}
