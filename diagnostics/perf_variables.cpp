// Performance variables (the instance names of "Ports" and "Integrations", kept in the registry so
// that every process computes the same layout) and interval counters (the time between a start and
// an end under a caller's key, set into a counter).
#include <map>
#include <memory>

#include "common/qevariantarray.h"
#include "diagnostics/perf_counters.h"
#include "diagnostics/perf_internal.h"
#include "platform/base/format.h"
#include "platform/base/ole_owners.h"
#include "platform/base/wcase.h"

namespace qeperf {
namespace {

// Indexed by instance type, in step with g_lists, so the order must agree with kPorts and
// kIntegrations. Type 0 has no list, which is why the loops over types start at 1. The texts are
// also the registry value names, so changing one loses the list already stored under it.
const char16_t* const kTypeNames[3] = {nullptr, u"Ports", u"Integrations"};

CQeCriticalSection g_variablesLock;
std::vector<std::u16string> g_lists[3];  // guarded by g_variablesLock

struct Interval {
  std::u16string callerKey;
  DWORD object, counter, instance;
  SYSTEMTIME start;
};
CQeCriticalSection g_intervalLock;
std::map<std::u16string, std::unique_ptr<Interval>> g_intervals;  // guarded by g_intervalLock; ordered by code unit

// Reads back what SaveLists writes: "p1;p2;" gives p1 and p2. Two semicolons in a row give an
// empty name, so the later names keep their positions.
std::vector<std::u16string> Split(const std::u16string& text) {
  std::vector<std::u16string> names;
  size_t from = 0;
  for (size_t semi; (semi = text.find(u';', from)) != std::u16string::npos; from = semi + 1) {
    names.push_back(text.substr(from, semi - from));
  }
  return names;  // text after the last ";" is not a name
}

// Expects g_variablesLock to be held. Writes both lists from memory, so g_lists must already have
// its new content.
void SaveLists() {
  for (int t = 1; t <= 2; ++t) {
    std::u16string text;
    for (const auto& name : g_lists[t]) text += name + u";";
    RegWriteString(kVariablesKey, kTypeNames[t], text);
  }
}

// Builds the map key, for example "call7,2,5,0". The caller's key comes first because
// ClearIntervals compares the text before the first comma.
std::u16string MapKey(const WCHAR* key, DWORD object, DWORD counter, DWORD instance) {
  return zy::FormatW(u"%s,%d,%d,%d", key, object, counter, instance);
}

// The order of the tests matters: object is checked against kObjectCount before Object(object) is
// evaluated. The instance is not checked here.
bool BadInterval(DWORD object, DWORD counter, const WCHAR* key) {
  return key == nullptr || *key == 0 || object >= kObjectCount || counter >= Object(object).counterCount;
}

// Works in two steps: the new names are compared and stored under g_variablesLock, then, with the
// lock released, the objects whose layout depends on this type are registered again. A variant
// that is not a BSTR array ends in E_INVALIDARG with the lists untouched.
HRESULT RegisterVariable(DWORD type, VARIANT names) {
  if (type != kPorts && type != kIntegrations) return E_INVALIDARG;
  const bool isArray = names.vt == (VT_ARRAY | VT_BSTR);
  std::vector<std::u16string> fresh;
  if (isArray) {
    CQeBstrArray array;
    if (FAILED(array.AppendVariant(names))) return E_INVALIDARG;
    const LONG count = array.GetCount();
    for (LONG i = 0; i < count; ++i) {
      zy::UniqueBstr element;
      // GetNext gets a pointer to a copy, so nothing it writes there can move the loop.
      LONG index = i;
      if (FAILED(array.GetNext(element.put(), &index))) return E_INVALIDARG;
      // A null BSTR becomes an empty name instead of being dropped, which keeps the list as long
      // as the array.
      fresh.emplace_back(element ? element.get() : u"");
    }
  }
  {
    CQeTracedLock guard(&g_variablesLock, TRUE, u"Variables");
    std::u16string stored;
    if (RegReadString(kVariablesKey, kTypeNames[type], stored)) {
      if (!isArray) return E_INVALIDARG;
      const auto& held = g_lists[type];
      bool unchanged = held.size() == fresh.size();
      // Case and order are ignored: held p1, p2 against new P2, P1 counts as unchanged, and the
      // call then returns without a registry write or a registration.
      for (size_t i = 0; unchanged && i < held.size(); ++i) {
        bool found = false;
        for (const auto& name : fresh) found = found || zy::EqualNoCase(held[i], name);
        unchanged = found;
      }
      if (unchanged) return 0;
    }
    if (!isArray) return E_INVALIDARG;
    g_lists[type] = fresh;
    SaveLists();
  }
  // Registration takes object locks, which come before the variables lock.
  const uint32_t language = RegistrationLanguage();
  for (uint32_t o = 0; o < kObjectCount; ++o) {
    const ObjectDef& def = Object(o);
    for (uint32_t c = 0; c < def.counterCount; ++c) {
      // One counter of this type is enough; the break keeps an object with several from being
      // registered more than once.
      if (def.counters[c].instanceType == type) {
        RegisterObject(o, language);
        break;
      }
    }
  }
  return 0;
}

// A second start under the same key, object, counter and instance replaces the first record, so
// the end measures from the latest start. The set call runs with g_intervalLock held, so any lock
// it takes comes after that one.
HRESULT StartInterval(DWORD object, DWORD counter, DWORD instance, const WCHAR* key) {
  if (BadInterval(object, counter, key)) return E_INVALIDARG;
  const std::u16string mapKey = MapKey(key, object, counter, instance);
  // The clock is read under the lock: the C library's time-zone look-up behind the local time then
  // runs one thread at a time, which the thread checker can see.
  CQeTracedLock guard(&g_intervalLock, TRUE, u"Intervals");
  auto record = std::make_unique<Interval>(Interval{key, object, counter, instance, NowLocal()});
  g_intervals[mapKey] = std::move(record);
  if (Object(object).counters[counter].kind == 7) QePerf_SetPerformanceCounter(object, counter, instance, 1);
  return 0;
}

// An end without a start returns 0 and leaves the counter alone. The look-up is exact, case
// included, unlike the one in ClearIntervals.
HRESULT EndInterval(DWORD object, DWORD counter, DWORD instance, const WCHAR* key) {
  if (BadInterval(object, counter, key)) return E_INVALIDARG;
  CQeTracedLock guard(&g_intervalLock, TRUE, u"Intervals");
  const SYSTEMTIME end = NowLocal();
  auto it = g_intervals.find(MapKey(key, object, counter, instance));
  if (it == g_intervals.end()) return 0;
  const CounterDef& def = Object(object).counters[counter];
  const SYSTEMTIME& start = it->second->start;
  if (def.kind == 7) {
    // Takes back the 1 that StartInterval set: for kind 7 this value is the step down.
    QePerf_SetPerformanceCounter(object, counter, instance, 0xFFFFFFFFu);
  } else if (start.wYear == end.wYear && start.wMonth == end.wMonth && start.wDay == end.wDay &&
             start.wHour == end.wHour) {
    // Date and hour are equal here, so minutes and below give the whole difference. From
    // 10:05:58.900 to 10:06:01.150 it is (60 + 1 - 58) * 1000 + 150 - 900 = 2250 ms.
    const int64_t ms = ((int64_t{end.wMinute} - start.wMinute) * 60 + end.wSecond - start.wSecond) * 1000 +
                       end.wMilliseconds - start.wMilliseconds;
    // elapsed x 10^(-scale - 3): milliseconds for scale -3, whole seconds for scale 0.
    int64_t value = ms;
    // One of the two loops runs at most. With 2250 ms, scale -4 gives 22500, scale -3 leaves 2250
    // and scale 0 divides three times to 2.
    for (int e = -def.scale - 3; e > 0; --e) value *= 10;
    for (int e = -def.scale - 3; e < 0 && value != 0; ++e) value /= 10;
    QePerf_SetPerformanceCounter(object, counter, instance, static_cast<DWORD>(value));
  }
  g_intervals.erase(it);
  return 0;
}

// The map is ordered by code unit but keys are compared without case, so matches such as "Call7"
// and "call7" need not be neighbours and the whole map is walked. An end that comes later finds no
// start and returns 0.
HRESULT ClearIntervals(const WCHAR* key) {
  if (key == nullptr || *key == 0) return E_INVALIDARG;
  CQeTracedLock guard(&g_intervalLock, TRUE, u"Intervals");
  for (auto it = g_intervals.begin(); it != g_intervals.end();) {
    const std::u16string& mapKey = it->first;
    if (zy::EqualNoCase(std::u16string_view(mapKey).substr(0, mapKey.find(u',')), key)) it = g_intervals.erase(it);
    else ++it;
  }
  return 0;
}

}  // namespace

// A registry value that cannot be read empties its list, so names from an earlier load do not
// linger.
void ReloadLists() {
  CQeTracedLock guard(&g_variablesLock, TRUE, u"Variables");
  for (int t = 1; t <= 2; ++t) {
    std::u16string text;
    g_lists[t] = RegReadString(kVariablesKey, kTypeNames[t], text) ? Split(text) : std::vector<std::u16string>{};
  }
}

// Both sizes are taken under one lock and so belong to the same moment. Entry 0 stays 0 so that
// the array can be indexed by instance type.
std::array<uint32_t, 3> ListCounts() {
  CQeTracedLock guard(&g_variablesLock, TRUE, u"Variables");
  return {0, static_cast<uint32_t>(g_lists[1].size()), static_cast<uint32_t>(g_lists[2].size())};
}

// Returns a copy, which the caller can use after the lock is released. Other instance types give
// an empty list.
std::vector<std::u16string> ListNames(uint8_t instanceType) {
  CQeTracedLock guard(&g_variablesLock, TRUE, u"Variables");
  return instanceType == kPorts || instanceType == kIntegrations ? g_lists[instanceType] : std::vector<std::u16string>{};
}

}  // namespace qeperf

using namespace qeperf;

extern "C" {

// As in the other exports, the catch-all keeps exceptions from crossing the C boundary; CaughtAt
// supplies the result code instead.
HRESULT QePerf_RegisterPerformanceVariable(DWORD instanceType, VARIANT names) {
  try {
    return RegisterVariable(instanceType, names);
  } catch (...) {
    return CaughtAt(815);
  }
}

HRESULT QePerf_StartIntervalCounter(DWORD object, DWORD counter, DWORD instance, const WCHAR* key) {
  try {
    return StartInterval(object, counter, instance, key);
  } catch (...) {
    return CaughtAt(935);
  }
}

HRESULT QePerf_EndIntervalCounter(DWORD object, DWORD counter, DWORD instance, const WCHAR* key) {
  try {
    return EndInterval(object, counter, instance, key);
  } catch (...) {
    return CaughtAt(1043);
  }
}

HRESULT QePerf_ClearIntervalCounter(const WCHAR* key) {
  try {
    return ClearIntervals(key);
  } catch (...) {
    return CaughtAt(1095);
  }
}

}  // extern "C"
