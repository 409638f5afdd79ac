// Registration of a performance object. There are no operating-system counter tables here: an
// object is registered by its service key's "Performance" values in the registry and by its two
// counter description files, which stay in the machine root's private folder
// "perflib/<service>/" (where the system's counter tables would have kept what they loaded); no
// command is run. Reset removes both.
#include <filesystem>
#include <fstream>

#include "common/zyregistry.h"
#include "diagnostics/perf_counters.h"
#include "diagnostics/perf_internal.h"
#include "diagnostics/perf_resources.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/os/machine_root.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

namespace qeperf {
namespace {

constexpr char16_t kResourceName[] = u"QeLogMgrSvrRes";

std::string PrivateFolder(uint32_t object) { return "perflib/" + zy::ToU8(Object(object).service); }

// The template's first "%s" replaced by the instance name; nothing else in an outside text is
// treated as a format.
std::u16string WithInstance(std::u16string text, const std::u16string& name) {
  if (size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, name);
  return text;
}

struct CounterTexts {
  std::u16string name, help;
};

// Every counter instance's texts from one catalogue, in layout order.
std::vector<CounterTexts> InstanceTexts(uint32_t object, const Layout& layout, const CQeResourceDll& texts) {
  const ObjectDef& def = Object(object);
  std::vector<CounterTexts> out;
  for (uint32_t c = 0; c < def.counterCount; ++c) {
    const CounterDef& counter = def.counters[c];
    const std::u16string name = texts.String(counter.nameId), help = texts.String(counter.helpId);
    const std::vector<std::u16string> names = ListNames(counter.instanceType);
    if (names.empty()) {
      out.push_back({name, help});
      continue;
    }
    for (uint32_t j = 0; j < layout.counters[c].instances && j < names.size(); ++j) {
      out.push_back({WithInstance(name, names[j]), WithInstance(help, names[j])});
    }
  }
  return out;
}

std::string Line(const std::u16string& text) { return zy::ToU8(text) + "\r\n"; }

}  // namespace

uint32_t RegistrationLanguage() {
  std::u16string text;
  if (!RegReadString(u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", u"Default", text) || text.empty()) return 9;
  uint32_t id = 0;
  for (char16_t c : text) {
    const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (digit < 0 || id > 0xFFFF) return 9;
    id = id * 16 + static_cast<uint32_t>(digit);
  }
  return id & 0x3FF;
}

std::u16string ObjectText(uint32_t object) {
  std::u16string display;
  CQeResourceDll local(kResourceName, RegistrationLanguage(), nullptr);
  if (local.LoadDLL()) display = local.String(Object(object).nameId);
  if (display.empty()) {
    CQeResourceDll english(kResourceName, 9, nullptr);
    if (english.LoadDLL()) display = english.String(Object(object).nameId);
  }
  if (display.size() > 255) display.resize(255);
  return display + u" (" + Object(object).service + u")";
}

HRESULT RegisterObject(uint32_t object, uint32_t language) {
  const ObjectDef& def = Object(object);
  CQeResourceDll english(kResourceName, 9, nullptr);
  if (!english.LoadDLL()) {
    ReportEvent(kError, 1017, {english.triedPath()});
    return E_FAIL;
  }
  CQeResourceDll local(kResourceName, language, nullptr);
  if (!local.LoadDLL()) ReportEvent(kWarning, 1021, {local.triedPath()});
  // Without the language's catalogue its lines carry the English texts.
  const CQeResourceDll& localTexts = local.loaded() ? local : english;
  const Layout layout = ComputeObjectLayout(object);

  std::string folder;
  try {
    folder = zy::EnsureMachineDir(PrivateFolder(object));
  } catch (const zy::MachineRootError&) {
    return E_FAIL;
  }
  const std::string symbolPath = folder + "/QeLogMgrPerfCtrs.h";
  const std::string counterPath = folder + "/QeLogMgrPerf.ini";

  const std::u16string performance = ServiceKey(object) + u"\\Performance";
  const std::u16string word = def.entryWord;
  RegWriteString(performance, u"Library", u"QeLogMgrPerf.dll");
  RegWriteString(performance, u"Open", u"Open" + word + u"PerformanceData");
  RegWriteString(performance, u"Collect", u"Collect" + word + u"PerformanceData");
  const HRESULT kept = RegWriteString(performance, u"Close", u"Close" + word + u"PerformanceData");

  const std::string service = zy::ToU8(def.service);
  {
    std::ofstream symbols(symbolPath, std::ios::binary | std::ios::trunc);
    if (!symbols) return kept;
    symbols << zy::FormatA("#define %s \t0\r\n", service.c_str());
    for (uint32_t k = 0; k < layout.counterInstances; ++k) {
      symbols << zy::FormatA("#define %s%d \t%d\r\n", service.c_str(), k, 2 + 2 * k);
    }
  }

  std::ofstream ini(counterPath, std::ios::binary | std::ios::trunc);
  if (ini) {
    const bool other = language != 9;
    const std::string L = zy::FormatA("%03x", language);
    const std::vector<CounterTexts> en = InstanceTexts(object, layout, english);
    const std::vector<CounterTexts> lo = InstanceTexts(object, layout, localTexts);
    ini << "[info]\r\n" << "drivername=" << service << "\r\n" << "symbolfile=" << symbolPath << "\r\n\r\n";
    ini << "[languages]\r\n009=English\r\n";
    if (other) ini << L << "=OS Language\r\n";
    ini << "\r\n[objects]\r\n";
    const std::u16string englishName = english.String(def.nameId);
    ini << "PERF_OBJECT_" << service << "_009_NAME=" << Line(englishName);
    if (other) ini << "PERF_OBJECT_" << service << "_" << L << "_NAME=" << Line(englishName);
    ini << "\r\n[text]\r\n";
    ini << service << "_009_NAME=" << Line(englishName);
    ini << service << "_009_HELP=" << Line(english.String(def.helpId));
    if (other) {
      ini << service << "_" << L << "_NAME=" << Line(localTexts.String(def.nameId));
      ini << service << "_" << L << "_HELP=" << Line(localTexts.String(def.helpId));
    }
    for (size_t k = 0; k < en.size(); ++k) {
      ini << service << k << "_009_NAME=" << Line(en[k].name);
      ini << service << k << "_009_HELP=" << Line(en[k].help);
      if (other && k < lo.size()) {
        ini << service << k << "_" << L << "_NAME=" << Line(lo[k].name);
        ini << service << k << "_" << L << "_HELP=" << Line(lo[k].help);
      }
    }
  }
  return kept;
}

}  // namespace qeperf

using namespace qeperf;

extern "C" {

HRESULT QePerf_RegisterPerformanceCounters(DWORD object) {
  try {
    if (object >= kObjectCount) return E_INVALIDARG;
    return RegisterObject(object, RegistrationLanguage());
  } catch (...) {
    return CaughtAt(194);
  }
}

HRESULT QePerf_ResetPerformanceCounters() {
  try {
    for (uint32_t o = 0; o < kObjectCount; ++o) {
      std::error_code ec;
      std::string root;
      if (zy::TryMachineRoot(root)) std::filesystem::remove_all(zy::MachinePath(PrivateFolder(o)), ec);
      if (RegKeyExists(ServiceKey(o))) RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKey(o).c_str());
    }
    return 0;
  } catch (...) {
    return CaughtAt(144);
  }
}

HRESULT QePerf_InitPerformanceCounterRegistry() {
  try {
    // Read and write for the account a registering service runs as, on the nine service keys and the
    // counter tables' key, their existing subkeys included; a missing key is made. Results are not
    // looked at: registration reports its own failures.
    constexpr DWORD kReadWrite = 0x2001F;
    std::vector<std::u16string> keys;
    for (uint32_t o = 0; o < kObjectCount; ++o) keys.push_back(ServiceKey(o));
    keys.push_back(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Perflib");
    for (const auto& key : keys)
      CZyRegistry::GrantKeyAccess(HKEY_LOCAL_MACHINE, key.c_str(), WinNetworkServiceSid, kReadWrite, TRUE);
    return 0;
  } catch (...) {
    return CaughtAt(104);
  }
}

}  // extern "C"
