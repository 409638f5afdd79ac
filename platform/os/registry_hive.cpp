// Hive files: a saved key is its .reg text. A file is read into a staging key first, so that a file
// that is not a saved tree (or is cut short) fails before the key it was meant for is touched.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/base/text.h"
#include "platform/os/internal/registry_internal.h"
#include "platform/os/registry_text.h"

namespace {

LSTATUS ReadFile(LPCWSTR file, std::string& text) {
  std::ifstream in(zy::ToU8(file), std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return ERROR_SUCCESS;
}

// Applies the saved tree to a staging key and drops it again: the text's own check.
LSTATUS CheckTree(const std::string& text) {
  static std::atomic<unsigned> counter{0};
  std::u16string stage = u"SYSTEM\\ZyHiveStaging\\" + zy::ToU16(std::to_string(getpid()) + "." +
                                                              std::to_string(counter.fetch_add(1)));
  HKEY staging = nullptr;
  if (LSTATUS e = RegCreateKeyW(HKEY_LOCAL_MACHINE, stage.c_str(), &staging)) return e;
  LSTATUS e = zy::ImportRegText(text, nullptr, staging);
  RegCloseKey(staging);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, stage.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\ZyHiveStaging");  // fails while another stage is in use
  return e;
}

}  // namespace

LSTATUS RegSaveKeyW(HKEY key, LPCWSTR file, const SECURITY_ATTRIBUTES*) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  std::string path = zy::ToU8(file);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
  std::u16string keyPath = zy::RegKeyPath(key);
  if (keyPath.empty()) return ERROR_INVALID_HANDLE;
  std::string text;
  if (DWORD e = zy::ExportRegText(keyPath, text)) return e;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out.good() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

LSTATUS RegRestoreKeyW(HKEY key, LPCWSTR file, DWORD) {
  if (!file) return ERROR_INVALID_PARAMETER;
  std::string text;
  if (LSTATUS e = ReadFile(file, text)) return e;
  if (LSTATUS e = CheckTree(text)) return e;
  // Restoring replaces what the key held.
  if (LSTATUS e = RegDeleteTreeW(key, nullptr)) return e;
  return zy::ImportRegText(text, nullptr, key);
}

LSTATUS RegLoadKeyW(HKEY key, LPCWSTR subKey, LPCWSTR file) {
  if (!subKey || !*subKey || !file) return ERROR_INVALID_PARAMETER;
  std::string text;
  if (LSTATUS e = ReadFile(file, text)) return e;
  if (LSTATUS e = CheckTree(text)) return e;
  HKEY target = nullptr;
  if (LSTATUS e = RegCreateKeyW(key, subKey, &target)) return e;
  LSTATUS e = zy::ImportRegText(text, nullptr, target);
  RegCloseKey(target);
  return e;
}

LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(key, subKey);
}

LSTATUS RegReplaceKeyW(HKEY key, LPCWSTR, LPCWSTR newFile, LPCWSTR) {
  // Takes effect at the next start on Windows; here there is no such start: accepted, nothing done.
  std::shared_ptr<zy::RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  return newFile ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}
