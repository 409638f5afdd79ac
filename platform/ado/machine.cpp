/*
 * Maps a connection string's server and database names to a folder and a file on this machine. A
 * server name is cut into host and instance, the host must mean this computer, and the instance is
 * looked up under the machine root; the database file is then looked up inside that folder. Both
 * lookups ignore case, and their failures become native server errors.
 */
#include "platform/ado/machine.h"

#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/os/machine_info.h"
#include "platform/os/machine_root.h"

namespace fs = std::filesystem;

namespace zy::ado {

fs::path MachineRoot() {
  std::string root;
  return zy::TryMachineRoot(root) ? fs::path(root) : fs::path();
}

std::u16string LocalComputerName() {
  WCHAR name[64] = {};
  DWORD size = 64;
  // On success the call sets `size` to the length without the terminating null, which the string
  // below relies on.
  if (!GetComputerNameW(name, &size)) return u"LOCALHOST";
  return std::u16string(name, size);
}

bool IsLocalHost(std::u16string_view host) {
  return host == u"." || EqualsNoCaseAscii(host, u"localhost") || EqualsNoCaseAscii(host, u"(local)") ||
         host == u"127.0.0.1" || EqualsNoCaseAscii(host, LocalComputerName());
}

// Tries the exact spelling first, so it wins over entries that differ only in case. Among several
// of those, directory order decides. An error while listing ends the search as if nothing matched.
std::optional<fs::path> FindEntryNoCase(const fs::path& dir, std::u16string_view name) {
  std::error_code ec;
  fs::path exact = dir / fs::path(zy::ToU8(name));
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (zy::EqualNoCase(zy::ToU16(it->path().filename().string()), name)) return it->path();
  }
  return std::nullopt;
}

// For example, "tcp:localhost\ABC,1433" loses its prefix and port, leaving host "localhost" and
// instance "ABC"; with no backslash the instance is MSSQLSERVER.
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
  // The name becomes one path component, so separators and the dot names, which would lead to
  // another folder, are refused.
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

// A bad name, a missing file and an entry that is not a regular file all give the same message.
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
