#include "testbed/registry_facts.h"

#include <cstdio>
#include <map>

namespace zy::testbed {

std::vector<RegFact> ServerRegistryFacts(const std::filesystem::path& installFolder) {
  using T = RegFact::Type;
  return {
      {kServerKey, "MajorVersion", T::Dword, "", 1},
      {kServerKey, "MinorVersion", T::Dword, "", 2},
      {kServerKey, "ReleaseVersion", T::Dword, "", 1},
      {kServerKey, "BuildVersion", T::Dword, "", 37},
      {kServerKey, "InstalledFolderPath", T::Sz, installFolder.string(), 0},
      {kServerKey, "DirectoryDatabaseServer", T::Sz, "localhost", 0},
      {kServerKey, "DirectoryDatabaseName", T::Sz, "OrvaneDirDb", 0},
  };
}

std::string RegFileText(const std::vector<RegFact>& facts) {
  std::map<std::string, std::vector<const RegFact*>> byKey;
  std::vector<std::string> order;
  for (const auto& f : facts) {
    if (!byKey.count(f.key)) order.push_back(f.key);
    byKey[f.key].push_back(&f);
  }
  auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const auto& key : order) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const RegFact* f : byKey[key]) {
      text += quote(f->name) + "=";
      if (f->type == RegFact::Type::Dword) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", f->dword);
        text += buf;
      } else {
        text += quote(f->text);
      }
      text += "\r\n";
    }
  }
  return text;
}

}  // namespace zy::testbed
