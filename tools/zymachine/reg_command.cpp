// zymachine reg: import, export, query, add, delete.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/registry_text.h"
#include "tools/zymachine/commands.h"

namespace zymachine {
namespace {

// Prints the Win32 code, with the registry layer's own detail when it has one, and gives the
// failure exit code, so a caller can report and return in one statement.
int Fail(const std::string& what, DWORD code) {
  std::string detail = zy::RegistryErrorText();
  std::fprintf(stderr, "ERROR: %s (error %u)%s%s\n", what.c_str(), code, detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

struct TypeName {
  const char* name;
  DWORD type;
};
// Read both ways: query turns a stored type into its name, and add turns the /t argument, in
// exactly this spelling, into a type.
constexpr TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},     {"REG_DWORD", REG_DWORD}, {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_QWORD", REG_QWORD},
};

std::string NameOfType(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_0x" + std::to_string(type);
}

std::u16string Utf16Of(const std::vector<BYTE>& data) {
  std::u16string s;
  for (size_t i = 0; i + 1 < data.size(); i += 2) s += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return s;
}

// Text and numbers are shown in their own form only when the size fits the type; other data falls
// through to the hexadecimal digits at the end. A REG_DWORD of the three bytes 01 02 03 thus
// prints 010203.
std::string Show(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
    std::u16string s = Utf16Of(data);
    // Cut at the first NUL, so the terminator and what follows it are not printed; without one,
    // find gives npos and the whole string is kept.
    return zy::ToU8(s.substr(0, s.find(u'\0')));
  }
  if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
    std::u16string s = Utf16Of(data);
    while (!s.empty() && s.back() == 0) s.pop_back();
    std::string out;
    // With the closing NULs gone, those left part the strings and are written as the two
    // characters \0, which is also the default separator of reg add.
    for (char c : zy::ToU8(s)) out += c == 0 ? std::string("\\0") : std::string(1, c);
    return out;
  }
  if (type == REG_DWORD && data.size() == 4) {
    // Least significant byte first: 2A 00 00 00 gives 0x2a. The top byte is cast to DWORD before
    // the shift, as 0x80 or more shifted by 24 does not fit a signed int.
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24));
    return buf;
  }
  if (type == REG_QWORD && data.size() == 8) {
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | data[i];
    std::snprintf(buf, sizeof buf, "0x%llx", v);
    return buf;
  }
  std::string out;
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Gives 0, or the exit code with the error already printed, so callers pass a nonzero result
// straight on. The handle is the caller's to close; each one puts it in a UniqueKey.
int OpenKey(const std::string& path, HKEY& key, bool create) {
  HKEY root = nullptr;
  std::u16string sub;
  if (!zy::SplitRegPath(zy::ToU16(path), root, sub)) {
    std::fprintf(stderr, "ERROR: unknown root key in %s\n", path.c_str());
    return 1;
  }
  DWORD e = create ? RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                   : RegOpenKeyExW(root, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (e == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
    return 1;
  }
  return e ? Fail("cannot open " + path, e) : 0;
}

// Asks for the size first, then for the bytes. The error goes to err and not to stderr, because
// ShowKey words a missing value differently from other failures.
bool ReadValue(HKEY key, const std::u16string& name, DWORD& type, std::vector<BYTE>& data, DWORD& err) {
  DWORD size = 0;
  if ((err = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size))) return false;
  data.assign(size, 0);
  if ((err = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size))) return false;
  data.resize(size);
  return true;
}

void PrintValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : zy::ToU8(name).c_str(), NameOfType(type).c_str(),
              Show(type, data).c_str());
}

int ShowKey(const std::string& keyPath, bool oneValue, std::u16string name) {
  zy::UniqueKey key;
  if (int rc = OpenKey(keyPath, *key.put(), false)) return rc;
  std::u16string path = zy::RegKeyPath(key.get());
  DWORD type = 0, err = 0;
  std::vector<BYTE> data;
  if (oneValue) {
    if (!ReadValue(key.get(), name, type, data, err)) {
      key.reset();
      if (err == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
        return 1;
      }
      return Fail("cannot read the value", err);
    }
    char16_t stored[16384];  // shown as the value was spelt when it was made
    // The query above matches a name in any case but does not give back its spelling, so the names
    // are listed until one compares equal.
    for (DWORD i = 0;; ++i) {
      // Set anew on each pass: the call takes the buffer's room from chars and overwrites it with
      // the length of the name.
      DWORD chars = 16384;
      if (RegEnumValueW(key.get(), i, stored, &chars, nullptr, nullptr, nullptr, nullptr)) break;
      if (zy::RegNamesEqual(std::u16string(stored, chars), name)) {
        name.assign(stored, chars);
        break;
      }
    }
    // The key's name heads its value only once there is one: a missing value leaves stdout empty.
    std::printf("%s\n", zy::ToU8(path).c_str());
    PrintValue(name, type, data);
    return 0;
  }
  std::printf("%s\n", zy::ToU8(path).c_str());
  char16_t buf[16384];
  for (DWORD i = 0;; ++i) {
    DWORD chars = 16384, size = 0;
    if (RegEnumValueW(key.get(), i, buf, &chars, nullptr, &type, nullptr, &size)) break;
    std::u16string n(buf, chars);
    if (ReadValue(key.get(), n, type, data, err)) PrintValue(n, type, data);
  }
  // The blank line parts the subkeys from the values and is printed only when there is a first
  // subkey.
  bool first = true;
  for (DWORD i = 0;; ++i) {
    DWORD chars = 256;
    if (RegEnumKeyExW(key.get(), i, buf, &chars, nullptr, nullptr, nullptr, nullptr)) break;
    if (first) std::printf("\n");
    first = false;
    std::printf("%s\\%s\n", zy::ToU8(path).c_str(), zy::ToU8(std::u16string(buf, chars)).c_str());
  }
  return 0;
}

// reg query KEY [/v NAME | /ve | NAME]
Work Query(const std::vector<std::string>& a) {
  // An empty name stands for the key's default value, so /ve only has to leave name as it is. A
  // lone /v is refused because its name is missing.
  if (a.empty() || a.size() > 3) return {};
  const bool oneValue = a.size() > 1;
  std::u16string name;
  if (a.size() == 3) {
    if (a[1] != "/v") return {};
    name = zy::ToU16(a[2]);
  } else if (a.size() == 2) {
    if (a[1] == "/v") return {};
    if (a[1] != "/ve") name = zy::ToU16(a[1]);
  }
  return [a, oneValue, name] { return ShowKey(a[0], oneValue, name); };
}

// Low byte first, the reverse of Utf16Of. No terminator is added; MakeData puts the NULs in before
// the call.
std::vector<BYTE> Utf16Bytes(const std::u16string& s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}

bool MakeData(DWORD type, const std::string& text, const std::string& separator, std::vector<BYTE>& out) {
  out.clear();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      out = Utf16Bytes(zy::ToU16(text) + u'\0');
      return true;
    case REG_MULTI_SZ: {
      std::u16string all;
      size_t start = 0;
      // Each piece gets its own NUL and the list one more: a\0b with the default separator becomes
      // a, NUL, b, NUL, NUL, ten bytes. Empty text skips the loop and leaves the closing NUL
      // alone.
      while (!text.empty() && start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        all += zy::ToU16(text.substr(start, end - start)) + u'\0';
        start = end + separator.size();
      }
      out = Utf16Bytes(all + u'\0');
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      if (text.empty()) return false;
      char* end = nullptr;
      // Base 0 lets the prefix choose: 42 and 0x2a are the same number, and 010 is 8. The number
      // must end where the text ends, so 42x is refused.
      unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      if (*end != 0 || (type == REG_DWORD && v > 0xFFFFFFFFull)) return false;
      for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
      return true;
    }
    default:  // hexadecimal digits, two per byte
      if (text.size() % 2) return false;
      for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        // Cut out so that strtol cannot read past two digits: 0aff gives 0A, then FF.
        std::string pair = text.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != 0) return false;
        out.push_back(static_cast<BYTE>(v));
      }
      return true;
  }
}

Work Add(const std::vector<std::string>& a) {
  if (a.empty()) return {};
  // An empty name is the default value, so /d without /v writes that one. Without /v, /ve and /d
  // only the key is made.
  std::string typeName = "REG_SZ", data, separator = "\\0";
  std::u16string name;
  bool hasValue = false;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    // Takes the argument after the option and moves i past it. When there is none, the option's
    // branch fails, no later one matches, and the last test makes it a usage error.
    auto next = [&](std::string& into) {
      if (i + 1 >= a.size()) return false;
      into = a[++i];
      return true;
    };
    std::string v;
    if (o == "/v" && next(v)) {
      name = zy::ToU16(v);
      hasValue = true;
    } else if (o == "/ve") {
      name.clear();
      hasValue = true;
    } else if (o == "/t" && next(typeName)) {
    } else if (o == "/d" && next(data)) {
      hasValue = true;
    } else if (o == "/s" && next(separator)) {
    } else if (o != "/f") {
      return {};
    }
  }
  // REG_NONE is 0, so 0 could not mean that no type was found.
  DWORD type = 0xFFFFFFFF;
  for (const auto& t : kTypes) {
    if (typeName == t.name) type = t.type;
  }
  if (type == 0xFFFFFFFF) {
    std::fprintf(stderr, "ERROR: unknown type %s\n", typeName.c_str());
    return {};
  }
  std::vector<BYTE> bytes;
  if (hasValue && !MakeData(type, data, separator, bytes)) {
    std::fprintf(stderr, "ERROR: the data does not fit the type %s\n", typeName.c_str());
    return {};
  }
  return [path = a[0], hasValue, name, type, bytes] {
    zy::UniqueKey key;
    if (int rc = OpenKey(path, *key.put(), true)) return rc;
    DWORD e = hasValue ? RegSetValueExW(key.get(), name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) : 0;
    key.reset();
    return e ? Fail("cannot write the value", e) : 0;
  };
}

// What goes: the key with everything below it, one value, or the key's values while the key and
// its subkeys stay.
enum class Deleted { kTree, kValue, kAll };

int DeleteIn(const std::string& path, Deleted what, const std::u16string& name) {
  if (what == Deleted::kTree) {
    HKEY root = nullptr;
    std::u16string sub;
    // A root key alone, such as HKLM, leaves sub empty and is refused, so that a delete cannot be
    // aimed at a whole root.
    if (!zy::SplitRegPath(zy::ToU16(path), root, sub) || sub.empty()) {
      std::fprintf(stderr, "ERROR: %s cannot be deleted\n", path.c_str());
      return 1;
    }
    DWORD e = RegDeleteTreeW(root, sub.c_str());
    if (e == ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
      return 1;
    }
    return e ? Fail("cannot delete " + path, e) : 0;
  }
  zy::UniqueKey key;
  if (int rc = OpenKey(path, *key.put(), false)) return rc;
  DWORD e = 0;
  if (what == Deleted::kValue) {
    e = RegDeleteValueW(key.get(), name.c_str());
  } else {
    char16_t n[16384];
    DWORD chars = 16384;
    // Index 0 each time: once a value is deleted the next one moves down to it, and counting up
    // would pass over values. A failed delete ends the loop through e, or the same value would
    // come up again and again.
    while (!e && RegEnumValueW(key.get(), 0, n, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      e = RegDeleteValueW(key.get(), n);
      chars = 16384;
    }
  }
  key.reset();
  if (e == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
    return 1;
  }
  return e ? Fail("cannot delete the value", e) : 0;
}

// /f is accepted and changes nothing, as no question is asked. Of several among /v, /ve and /va
// the last one decides.
Work Delete(const std::vector<std::string>& a) {
  if (a.empty()) return {};
  Deleted what = Deleted::kTree;
  std::u16string name;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "/v" && i + 1 < a.size()) {
      what = Deleted::kValue;
      name = zy::ToU16(a[++i]);
    } else if (a[i] == "/ve") {
      what = Deleted::kValue;
      name.clear();
    } else if (a[i] == "/va") {
      what = Deleted::kAll;
    } else if (a[i] != "/f") {
      return {};
    }
  }
  return [path = a[0], what, name] { return DeleteIn(path, what, name); };
}

int ImportFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ERROR: cannot read %s\n", file.c_str());
    return 1;
  }
  std::stringstream s;
  s << in.rdbuf();
  std::string error;
  if (DWORD e = zy::ImportRegText(s.str(), &error)) return Fail(file + ": " + error, e);
  return 0;
}

int ExportKey(const std::string& keyPath, const std::string* file) {
  std::string text;
  // The text is made in full before the output file is opened and truncated, so a failed export
  // leaves an existing file as it was.
  DWORD e = zy::ExportRegText(zy::ToU16(keyPath), text);
  if (e == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
    return 1;
  }
  if (e) return Fail("cannot export " + keyPath, e);
  if (file == nullptr) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.good()) {
    std::fprintf(stderr, "ERROR: cannot write %s\n", file->c_str());
    return 1;
  }
  return 0;
}

Work Import(const std::vector<std::string>& a) {
  if (a.size() != 1) return {};
  return [file = a[0]] { return ImportFile(file); };
}

Work Export(const std::vector<std::string>& a) {
  if (a.empty() || a.size() > 2) return {};
  // The lambda holds its own copy of a, and the pointer to a[1] points into that copy, so it is
  // good for the whole call.
  return [a] { return ExportKey(a[0], a.size() == 2 ? &a[1] : nullptr); };
}

}  // namespace

Work RegCommand(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  // This vector is gone when the function returns, while the work runs later from main; the
  // subcommands therefore capture what they need by value.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& sub = args[0];
  if (sub == "import") return Import(rest);
  if (sub == "export") return Export(rest);
  if (sub == "query") return Query(rest);
  if (sub == "add") return Add(rest);
  if (sub == "delete") return Delete(rest);
  return {};
}

}  // namespace zymachine
