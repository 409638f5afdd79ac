/*
 * Answers the Win32 questions about computer name, user, system version and network group from the
 * registry and the host system. Helpers gather the facts as UTF-16 text, trying the registry first
 * for the computer and domain names when a machine root is found. The exported calls then copy a
 * text into the caller's buffer, or build one heap block that the caller gives back to
 * NetApiBufferFree.
 */
#include "platform/os/machine_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/machine_root.h"
#include "platform/os/internal/registry_internal.h"

namespace zy {
namespace {

// Asks twice, first for type and byte size, then for the data. A missing key, another type or a
// failed read all give an empty string, which callers take as the sign to fall back.
std::u16string ReadRegString(const char16_t* path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::u16string out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2) {
    std::u16string buf(size / 2, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) ==
        ERROR_SUCCESS) {
      buf.resize(size / 2);
      // Cuts at the first null: "ABC" stored in 8 bytes gives 4 units, of which 3 are kept.
      // Without a null the whole text stays.
      out = buf.substr(0, buf.find(u'\0'));
    }
  }
  RegCloseKey(key);
  return out;
}

std::u16string ComputerName() {
  std::u16string name;
  std::string root;
  if (TryMachineRoot(root)) {
    name = ReadRegString(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName");
  }
  if (name.empty()) {
    char host[256] = {};
    // One byte less than the zeroed buffer, so the name ends in a null even when it is cut short.
    gethostname(host, sizeof host - 1);
    std::string h(host);
    name = ToU16(h.substr(0, h.find('.')));
  }
  // Only ASCII letters are raised. A host called "build7.example.org" has been cut at the dot by
  // now and becomes "BUILD7".
  for (auto& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  return name;
}

// Goes by the effective user id; the USER variable counts only when that id has no passwd entry.
std::u16string UserName() {
  if (passwd* pw = getpwuid(geteuid())) return ToU16(pw->pw_name);
  if (const char* u = std::getenv("USER")) return ToU16(u);
  return u"unknown";
}

// Each strtoul leaves p at the first character it could not use, and the next part is read only if
// that is a dot. "6.8.0-45" gives 6, 8, 0; "6.1-rc3" gives 6, 1 and a build of 0. All three stay 0
// if uname fails.
void KernelVersion(DWORD& major, DWORD& minor, DWORD& build) {
  major = minor = build = 0;
  utsname u{};
  if (uname(&u) != 0) return;
  char* p = u.release;
  major = static_cast<DWORD>(std::strtoul(p, &p, 10));
  if (*p == '.') minor = static_cast<DWORD>(std::strtoul(p + 1, &p, 10));
  if (*p == '.') build = static_cast<DWORD>(std::strtoul(p + 1, &p, 10));
}

// One heap block holding a structure and the texts it points to, freed in one go.
template <class T>
class Block {
 public:
  // Measures the structure plus each text with its terminator: "bob" adds 8 bytes. Pass every text
  // that will be put, since put() does not check for room.
  explicit Block(const std::vector<std::u16string>& texts) {
    size_t size = sizeof(T);
    for (const auto& t : texts) size += (t.size() + 1) * sizeof(char16_t);
    base_ = static_cast<uint8_t*>(std::calloc(1, size));
    next_ = base_ + sizeof(T);
  }
  T* get() { return reinterpret_cast<T*>(base_); }
  LMSTR put(const std::u16string& t) {
    auto* p = reinterpret_cast<char16_t*>(next_);
    std::memcpy(p, t.c_str(), (t.size() + 1) * sizeof(char16_t));
    next_ += (t.size() + 1) * sizeof(char16_t);
    return p;
  }
  // Ownership passes to the caller here; the class has no destructor that would free the block.
  LPBYTE release() { return base_; }

 private:
  uint8_t* base_;
  uint8_t* next_;
};

}  // namespace


std::u16string MachineDomain() {
  std::string root;
  if (TryMachineRoot(root)) {
    std::u16string d = ReadRegString(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Domain");
    if (!d.empty()) return d;
  }
  char nis[256] = {};
  // Linux reports "(none)" when no domain name is set, so that counts as no answer.
  if (getdomainname(nis, sizeof nis - 1) == 0 && nis[0] != 0 && std::strcmp(nis, "(none)") != 0) {
    return ToU16(nis);
  }
  return u"WORKGROUP";
}

bool IsLocalMachineName(std::u16string_view name) {
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  // Folded to upper case, hence the upper-case constants; "\\build7" is compared as "BUILD7".
  std::u16string n = FoldName(name);
  if (n.empty() || n == u"." || n == u"LOCALHOST" || n == u"127.0.0.1") return true;
  if (n == ComputerName()) return true;
  // ComputerName() may come from the registry or be shortened, so the full host name is compared
  // as well.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return n == FoldName(ToU16(host));
}

}  // namespace zy

template <class Ch>
static BOOL CopyComputerName(const std::basic_string<Ch>& name, Ch* buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size counts characters. For "BUILD7" a size of 6 fails and is set to the 7 needed with the
  // terminator; a size of 7 succeeds and is set to 6, without it.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Ch));
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) { return CopyComputerName(zy::ComputerName(), buffer, size); }
// Converted to UTF-8 first, so the size counts bytes and can exceed the wide form's count.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  return CopyComputerName(zy::ToU8(zy::ComputerName()), buffer, size);
}

template <class Ch>
static BOOL CopyUserName(const std::basic_string<Ch>& name, Ch* buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Unlike the computer name, success also reports the terminator: for "bob" a size of 3 fails,
  // and both outcomes set it to 4. The error code differs too.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Ch));
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) { return CopyUserName(zy::UserName(), buffer, size); }
BOOL GetUserNameA(LPSTR buffer, LPDWORD size) { return CopyUserName(zy::ToU8(zy::UserName()), buffer, size); }

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // The size must match exactly, so a caller has to fill it in beforehand, and a longer variant of
  // the structure is refused.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  zy::KernelVersion(info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  zy::KernelVersion(info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

// Returns its error code directly and does not set the last error itself. A null or empty server
// name means this machine; a name that is not local is refused.
NET_API_STATUS NetWkstaGetInfo(LMSTR serverName, DWORD level, LPBYTE* buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  if (serverName && *serverName && !zy::IsLocalMachineName(serverName)) return ERROR_BAD_NETPATH;
  DWORD major = 0, minor = 0, build = 0;
  zy::KernelVersion(major, minor, build);
  std::u16string computer = zy::ComputerName(), group = zy::MachineDomain(), lanroot = u"";
  if (level == 100) {
    // The same texts are measured here and put below; the braces evaluate the put() calls from
    // left to right.
    zy::Block<WKSTA_INFO_100> b({computer, group});
    *b.get() = WKSTA_INFO_100{PLATFORM_ID_NT, b.put(computer), b.put(group), major, minor};
    *buffer = b.release();
    return NERR_Success;
  }
  if (level == 102) {
    zy::Block<WKSTA_INFO_102> b({computer, group, lanroot});
    *b.get() = WKSTA_INFO_102{PLATFORM_ID_NT, b.put(computer), b.put(group), major, minor, b.put(lanroot), 1};
    *buffer = b.release();
    return NERR_Success;
  }
  return ERROR_INVALID_LEVEL;
}

NET_API_STATUS NetWkstaUserGetInfo(LMSTR, DWORD level, LPBYTE* buffer) {
  if (!buffer) return ERROR_INVALID_PARAMETER;
  // The computer's own name serves as both logon domain and logon server.
  std::u16string user = zy::UserName(), domain = zy::ComputerName(), others = u"", server = zy::ComputerName();
  if (level == 0) {
    zy::Block<WKSTA_USER_INFO_0> b({user});
    b.get()->wkui0_username = b.put(user);
    *buffer = b.release();
    return NERR_Success;
  }
  if (level == 1) {
    zy::Block<WKSTA_USER_INFO_1> b({user, domain, others, server});
    *b.get() = WKSTA_USER_INFO_1{b.put(user), b.put(domain), b.put(others), b.put(server)};
    *buffer = b.release();
    return NERR_Success;
  }
  return ERROR_INVALID_LEVEL;
}

// Matches the calloc in Block: structure and texts share one allocation, so one free releases
// both, and null is accepted.
NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  std::free(buffer);
  return NERR_Success;
}
