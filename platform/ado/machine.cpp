#include "platform/ado/machine.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace fs = std::filesystem;

namespace zy::ado {

fs::path MachineRoot() {
  const char* root = std::getenv("ZY_MACHINE_ROOT");
  return root ? fs::path(root) : fs::path();
}

// Switch to the platform's GetComputerNameW once it is there.
std::u16string LocalComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return u"LOCALHOST";
  std::u16string out = zy::ToU16(name);
  auto dot = out.find(u'.');
  if (dot != std::u16string::npos) out.resize(dot);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

bool IsLocalHost(std::u16string_view host) {
  return host == u"." || EqualsNoCaseAscii(host, u"localhost") || EqualsNoCaseAscii(host, u"(local)") ||
         host == u"127.0.0.1" || EqualsNoCaseAscii(host, LocalComputerName());
}

std::optional<fs::path> FindEntryNoCase(const fs::path& dir, std::u16string_view name) {
  std::error_code ec;
  fs::path exact = dir / fs::path(zy::ToU8(name));
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (zy::EqualNoCase(zy::ToU16(it->path().filename().string()), name)) return it->path();
  }
  return std::nullopt;
}

fs::path ResolveInstanceFolder(std::u16string_view server) {
  std::u16string s(server);
  if (s.size() > 4 && EqualsNoCaseAscii(std::u16string_view(s).substr(0, 4), u"tcp:")) s.erase(0, 4);
  auto comma = s.find(u',');
  if (comma != std::u16string::npos) s.resize(comma);
  auto slash = s.find(u'\\');
  std::u16string host = slash == std::u16string::npos ? s : s.substr(0, slash);
  std::u16string instance = slash == std::u16string::npos ? u"MSSQLSERVER" : s.substr(slash + 1);
  const std::u16string notFound = u"SQL Server does not exist or access denied: \"" + std::u16string(server) + u"\"";
  if (host.empty() || !IsLocalHost(host)) throw ComError::Native(native::kServerNotFound, notFound);
  if (instance.empty() || instance.find_first_of(u"\\/") != std::u16string::npos || instance == u"." ||
      instance == u"..")
    throw ComError::Native(native::kServerNotFound, notFound);
  fs::path root = MachineRoot();
  if (root.empty()) throw ComError::Native(native::kServerNotFound, notFound + u" (no machine root)");
  auto folder = FindEntryNoCase(root / "sql", instance);
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) throw ComError::Native(native::kServerNotFound, notFound);
  return *folder;
}

fs::path ResolveDatabaseFile(const fs::path& instance, std::u16string_view database) {
  const std::u16string msg = u"Cannot open database \"" + std::u16string(database) +
                             u"\" requested by the login. The login failed.";
  if (database.empty() || database.find_first_of(u"\\/") != std::u16string_view::npos)
    throw ComError::Native(native::kCannotOpenDatabase, msg);
  auto file = FindEntryNoCase(instance, std::u16string(database) + u".sqlite");
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) throw ComError::Native(native::kCannotOpenDatabase, msg);
  return *file;
}

}  // namespace zy::ado
