// Counter objects in shared memory: mapping an object's section, claiming and releasing this
// process's block, and the counter operations.
//
// A process's block is found by its name, as the collector shows it, but a block is taken over only
// from this process or from one that has ended; blocks of ended processes go back to the free list
// at the next claim. Every offset in a section is checked before it is followed (perf_section.h).
//
// Counter operations take no lock: each marks the object it is inside in a slot of its thread, and a
// view is unmapped only once no thread is inside it any more. The fence that orders a thread's mark
// before its look at the view is paid by the rare release (a process-wide membarrier), not by every
// counter operation; without membarrier each operation fences. A section that another process cut
// short under this one is lost (the platform turns its view into private pages): the operation that
// finds it reports event 1008 and maps the object again.
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "diagnostics/perf_counters.h"
#include "diagnostics/perf_internal.h"
#include "diagnostics/perf_section.h"
#include "platform/base/text.h"
#include "platform/os/file_mapping.h"
#include "platform/os/os_owners.h"
#include "platform/os/process.h"
#include "platform/os/sync.h"

namespace qeperf {
namespace {

constexpr DWORD kMutexWait = 60000;
constexpr DWORD kMaxAlternates = 64;

// What a counter operation reads without a lock: published once view and block are in place.
struct Live {
  uint32_t* slots;
  Layout layout;
  const void* view;
  std::atomic<uint64_t> lostSeen;  // the platform's count of lost views when this one was last found whole
};

struct ObjectState {
  CQeCriticalSection lock;
  // Guarded by lock:
  zy::UniqueHandle section;
  HANDLE mutex = nullptr;  // stays open once made
  uint8_t* view = nullptr;
  size_t viewSize = 0;
  uint32_t block = 0;  // offset of this process's block, 0: none
  std::unique_ptr<Live> current;
  // Read by the counter operations without the lock:
  std::atomic<Live*> live{nullptr};
  std::atomic<int> users{0};  // operations inside `live` of threads without a slot of their own
};

ObjectState g_objects[kObjectCount];

// Which object a thread's counter operation is inside: one slot per thread (a cache line each, so
// that threads do not contend), taken at its first operation and given back when it ends.
struct alignas(64) InsideSlot {
  std::atomic<const ObjectState*> object{nullptr};
  std::atomic<bool> taken{false};
};
constexpr size_t kInsideSlots = 512;
InsideSlot g_inside[kInsideSlots];

// The calling thread's slot, taken at its first counter operation and given back when it ends; null
// when every slot is taken (the thread then counts in the object's `users`).
thread_local InsideSlot* t_inside = nullptr;
thread_local bool t_insideTried = false;

void GiveBack(void* slot) {
  auto* s = static_cast<InsideSlot*>(slot);
  s->object.store(nullptr, std::memory_order_release);
  s->taken.store(false, std::memory_order_release);
}

// Gives a thread's slot back when the thread ends; deleted when the library is unloaded, so that no
// thread then calls into code that is gone.
struct SlotKey {
  SlotKey() { made = pthread_key_create(&key, GiveBack) == 0; }
  ~SlotKey() {
    if (made) pthread_key_delete(key);
    made = false;
  }
  pthread_key_t key{};
  bool made = false;
} g_slotKey;

InsideSlot* TakeSlot() {
  t_insideTried = true;
  if (!g_slotKey.made) return nullptr;
  for (InsideSlot& s : g_inside) {
    bool free = false;
    if (s.taken.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      if (pthread_setspecific(g_slotKey.key, &s) != 0) {
        s.taken.store(false, std::memory_order_release);
        return nullptr;
      }
      return t_inside = &s;
    }
  }
  return nullptr;
}

// A child of fork has only the forking thread: what other threads were inside is not its own, and a
// release there (at its exit, say) must not wait for them.
struct ForgetOthersInChild {
  ForgetOthersInChild() {
    pthread_atfork(nullptr, nullptr, [] {
      for (ObjectState& st : g_objects) st.users.store(0, std::memory_order_relaxed);
      for (InsideSlot& s : g_inside) s.object.store(nullptr, std::memory_order_relaxed);
    });
  }
} g_forgetOthersInChild;

// Thrown inside the claim and the mapping; reported as event 1016.
struct SectionFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::u16string SectionName(uint32_t object, DWORD alternate) {
  std::u16string name = std::u16string(u"Global\\") + Object(object).service + u"_PERF_DATA";
  if (alternate > 0) name += u"_" + zy::ToU16(std::to_string(alternate));
  return name;
}

bool Taken(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

bool ProcessEnded(DWORD pid) {
  const zy::UniqueHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p) return true;
  return WaitForSingleObject(p.get(), 0) != WAIT_TIMEOUT;
}

// Whether the release can fence every thread of the process (membarrier, registered once).
bool AsymmetricFence() {
  static const bool registered =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

// A counter operation's hold on the live view (none when nothing is published).
class Use {
 public:
  explicit Use(ObjectState& st) : st_(st) {
    slot_ = t_inside != nullptr ? t_inside : t_insideTried ? nullptr : TakeSlot();
    if (slot_ != nullptr && slot_->object.load(std::memory_order_relaxed) == nullptr) {
      if (AsymmetricFence()) {
        slot_->object.store(&st_, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the release's membarrier orders it
      } else {
        slot_->object.exchange(&st_, std::memory_order_seq_cst);
      }
    } else {
      slot_ = nullptr;
      st_.users.fetch_add(1, std::memory_order_seq_cst);
    }
    live_ = st_.live.load(std::memory_order_seq_cst);
  }
  ~Use() {
    if (slot_ != nullptr) slot_->object.store(nullptr, std::memory_order_release);
    else st_.users.fetch_sub(1, std::memory_order_release);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Live* get() const { return live_; }

 private:
  ObjectState& st_;
  InsideSlot* slot_;
  Live* live_;
};

// Whether another process cut the section short under this view (one load while nothing was lost).
bool Lost(Live& live) {
  const uint64_t count = zy::LostViewCount();
  if (count == live.lostSeen.load(std::memory_order_relaxed)) return false;
  if (zy::ViewLost(live.view)) return true;
  live.lostSeen.store(count, std::memory_order_relaxed);
  return false;
}

// With the object's lock held: nothing is published any more and no operation is inside the view.
void Retract(ObjectState& st) {
  st.live.store(nullptr, std::memory_order_seq_cst);
  if (AsymmetricFence()) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  for (const InsideSlot& s : g_inside) {
    while (s.object.load(std::memory_order_seq_cst) == &st) std::this_thread::yield();
  }
  while (st.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void Unmap(ObjectState& st) {
  Retract(st);
  st.current.reset();
  if (st.view) UnmapViewOfFile(st.view);
  st.section.reset();
  st.view = nullptr;
  st.viewSize = 0;
  st.block = 0;
}

void Publish(ObjectState& st, const Layout& layout) {
  st.current = std::make_unique<Live>();
  st.current->slots = reinterpret_cast<uint32_t*>(st.view + st.block + kSlots);
  st.current->layout = layout;
  st.current->view = st.view;
  st.current->lostSeen.store(zy::LostViewCount(), std::memory_order_relaxed);
  st.live.store(st.current.get(), std::memory_order_seq_cst);
}

// Maps the object's section (with its lock held). Returns 0, or the event id of what failed; 1015
// when an alternate section was taken.
DWORD MapSection(uint32_t object, const Layout& layout) {
  ObjectState& st = g_objects[object];
  Unmap(st);
  const std::u16string mutexName = std::u16string(u"Global\\") + Object(object).service + u"_PERF_DATA_MUTEX";
  if (!st.mutex) st.mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.c_str());
  if (!st.mutex) st.mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (!st.mutex) return 1013;
  if (!Taken(WaitForSingleObject(st.mutex, kMutexWait))) return 1014;

  DWORD result = 0;
  try {
    const std::u16string objectKey = std::u16string(kVariablesKey) + u"\\" + Object(object).service;
    DWORD alternate = 0;
    bool fromRegistry = RegReadDword(objectKey, u"Alternate Shared Memory Count", alternate) && alternate > 0;
    if (!fromRegistry) alternate = 0;
    std::u16string name;
    for (;;) {
      if (alternate > kMaxAlternates) throw SectionFault("no alternate section left");
      name = SectionName(object, alternate);
      st.section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, layout.mappingSize, name.c_str()));
      const bool existed = st.section && GetLastError() == ERROR_ALREADY_EXISTS;
      if (!st.section) {
        result = 1007;
        break;
      }
      if (!existed && fromRegistry && alternate > 0) {  // the alternate the registry names is gone
        st.section.reset();
        alternate = 0;
        fromRegistry = false;
        RegRemoveValue(objectKey, u"Alternate Shared Memory Count");
        continue;
      }
      st.viewSize = zy::FileMappingSize(st.section.get());
      st.view = static_cast<uint8_t*>(MapViewOfFile(st.section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
      if (!st.view) {
        result = 1008;
        break;
      }
      SectionView section(st.view, st.viewSize);
      if (existed) {
        if (st.viewSize < kHeaderSize) {  // not a section of ours: refused, never followed
          result = 1008;
          break;
        }
        if (section.SlotCount() == layout.slotCount) {
          if (section.Check() != SectionView::kOk) {
            result = 1008;
            break;
          }
          break;  // the section of this layout
        }
        section.SetWord(kSlotCountField, kGivenUp);
        Unmap(st);
        ++alternate;
        RegWriteDword(objectKey, u"Alternate Shared Memory Count", alternate);
        result = 1015;
        fromRegistry = false;
        continue;
      }
      // A new section: an empty header and the 20 blocks chained into the free list.
      std::fill(st.view, st.view + st.viewSize, 0);
      section.SetWord(kInUseCount, 0);
      section.SetWord(kFirstInUse, 0);
      section.SetWord(kFirstFree, kHeaderSize);
      section.SetWord(kSlotCountField, layout.slotCount);
      for (uint32_t k = 0; k < kBlocks; ++k) {
        const uint32_t at = kHeaderSize + k * layout.blockSize;
        section.SetWord(at + kNext, k + 1 < kBlocks ? at + layout.blockSize : 0);
      }
      break;
    }
    if (result == 0 || result == 1015) {
      RegWriteString(objectKey + u"\\" + ProcessName(), u"Shared Memory Name", name);
    } else {
      Unmap(st);
    }
  } catch (...) {
    Unmap(st);
    result = 1016;
  }
  ReleaseMutex(st.mutex);
  return result;
}

// Unlinks `block` from the in-use list (checked) and pushes it on the free list, cleared.
void FreeBlock(SectionView& s, uint32_t block, const std::vector<uint32_t>& inUse) {
  uint32_t previous = 0;
  for (uint32_t b : inUse) {
    if (b == block) break;
    previous = b;
  }
  const uint32_t next = s.Word(block + kNext);
  if (previous == 0) s.SetWord(kFirstInUse, next);
  else s.SetWord(previous + kNext, next);
  std::fill(s.Bytes() + block + kOwnerPid, s.Bytes() + block + s.BlockSize(), 0);
  s.SetWord(block + kNext, s.Word(kFirstFree));
  s.SetWord(kFirstFree, block);
  const uint32_t count = s.Word(kInUseCount);
  s.SetWord(kInUseCount, count > 0 ? count - 1 : 0);
}

void CheckList(SectionView::Error e) {
  if (e != SectionView::kOk) throw SectionFault(SectionErrorText(e));
}

// Finds or takes this process's block (object mutex held). 0 when every block is in use.
uint32_t ClaimBlock(SectionView& s) {
  if (s.Check() != SectionView::kOk) throw SectionFault("section changed under the mutex");
  const DWORD self = GetCurrentProcessId();
  std::vector<uint32_t> inUse;
  CheckList(s.List(s.Word(kFirstInUse), inUse));
  for (uint32_t b : inUse) {
    const DWORD pid = s.Word(b + kOwnerPid);
    if (s.OwnerName(b) == std::u16string_view(ProcessName()).substr(0, kNameUnits - 1) && (pid == self || pid == 0)) {
      return b;
    }
  }
  std::vector<uint32_t> ended;  // blocks of processes that ended without releasing them
  for (uint32_t b : inUse) {
    const DWORD pid = s.Word(b + kOwnerPid);
    if (pid != 0 && pid != self && ProcessEnded(pid)) ended.push_back(b);
  }
  for (uint32_t b : ended) {
    FreeBlock(s, b, inUse);
    CheckList(s.List(s.Word(kFirstInUse), inUse));
  }
  const uint32_t block = s.Word(kFirstFree);
  if (block == 0) return 0;
  std::vector<uint32_t> free;
  CheckList(s.List(block, free));
  s.SetWord(kFirstFree, s.Word(block + kNext));
  s.SetWord(block + kNext, s.Word(kFirstInUse));
  s.SetWord(kFirstInUse, block);
  s.SetOwnerName(block, ProcessName());
  s.SetWord(kInUseCount, s.Word(kInUseCount) + 1);
  return block;
}

void ClearAll(uint32_t object, const Layout& layout, uint32_t* slots) {
  const ObjectDef& def = Object(object);
  const uint32_t now = NowSeconds();
  for (uint32_t c = 0; c < def.counterCount; ++c) {
    const CounterLayout& cl = layout.counters[c];
    for (uint32_t i = 0; i < cl.instances; ++i) ApplyClear(def.counters[c].kind, slots + SlotIndex(cl, i), now);
  }
}

HRESULT Init(uint32_t object) {
  if (object >= kObjectCount) return E_INVALIDARG;
  ObjectState& st = g_objects[object];
  CQeTracedLock guard(&st.lock, TRUE, u"InitPerformanceCounters");
  if (st.view && st.block) {
    if (!zy::ViewLost(st.view)) return 0;
    ReportObjectEvent(object, 1008, {u"1008"});  // cut short by another process: mapped again below
  }
  if (!RegKeyExists(ServiceKey(object) + u"\\Performance")) RegisterObject(object, RegistrationLanguage());
  const Layout layout = ComputeObjectLayout(object);
  Unmap(st);
  const DWORD mapped = MapSection(object, layout);
  if (mapped != 0) {
    if (mapped == 1015) ReportObjectEvent(object, mapped, {});
    else ReportObjectEvent(object, mapped, {zy::ToU16(std::to_string(mapped))});
    if (mapped != 1015) return 0;
  }
  if (!Taken(WaitForSingleObject(st.mutex, kMutexWait))) {
    ReportObjectEvent(object, 1014, {});
    return 1;
  }
  try {
    SectionView s(st.view, st.viewSize);
    st.block = ClaimBlock(s);
    if (st.block == 0) {
      ReportObjectEvent(object, 1018, {});
    } else {
      s.SetWord(st.block + kOwnerPid, GetCurrentProcessId());
      auto* slots = reinterpret_cast<uint32_t*>(st.view + st.block + kSlots);
      std::fill(slots, slots + layout.slotCount, 0);
      ClearAll(object, layout, slots);
      Publish(st, layout);
    }
  } catch (...) {
    st.block = 0;
    ReportObjectEvent(object, 1016, {});
  }
  ReleaseMutex(st.mutex);
  return 0;
}

// Applies a set to (counter, instance) of the live view and follows the links, each checked as a set
// of its own.
HRESULT SetIn(uint32_t object, Live& live, uint32_t counter, uint32_t instance, uint32_t value) {
  if (counter >= Object(object).counterCount) return E_INVALIDARG;
  const CounterLayout& cl = live.layout.counters[counter];
  if (cl.instances > 1 && instance >= cl.instances) return E_INVALIDARG;  // before anything is written
  const CounterDef& def = Object(object).counters[counter];
  if (value == 0xFFFFFFFFu && def.kind != 7) return 0;
  const uint32_t now = def.kind == 6 ? NowSeconds() : 0;
  ApplySet(def.kind, live.slots + SlotIndex(cl, instance), value, now);
  for (int8_t link : def.links) {
    if (link < 0) break;
    SetIn(object, live, static_cast<uint32_t>(link), instance, value);
  }
  return 0;
}

// Runs `apply` on the live view of the object; with `initialise`, maps the object first when it has
// no view or lost it, and once more when the view was lost while `apply` wrote into it.
template <class Apply>
HRESULT WithLive(uint32_t object, bool initialise, Apply apply) {
  ObjectState& st = g_objects[object];
  for (int pass = 0; pass < 2; ++pass) {
    {
      Use use(st);
      if (Live* live = use.get()) {
        const HRESULT hr = apply(*live);  // into private pages when the view was lost: done again below
        if (!Lost(*live)) return hr;
      }
    }
    if (!initialise || pass == 1) break;
    Init(object);
  }
  return E_INVALIDARG;
}

HRESULT Set(uint32_t object, uint32_t counter, uint32_t instance, uint32_t value) {
  if (object >= kObjectCount || counter >= Object(object).counterCount) return E_INVALIDARG;
  return WithLive(object, true, [&](Live& live) { return SetIn(object, live, counter, instance, value); });
}

// Clear and raw store: an instance up to the count is accepted for a one-instance counter.
template <class Store>
HRESULT StoreSlot(uint32_t object, uint32_t counter, uint32_t instance, bool initialise, Store store) {
  if (object >= kObjectCount || counter >= Object(object).counterCount) return E_INVALIDARG;
  return WithLive(object, initialise, [&](Live& live) -> HRESULT {
    const CounterLayout& cl = live.layout.counters[counter];
    if (instance > cl.instances || (cl.instances > 1 && instance == cl.instances)) return E_INVALIDARG;
    store(live.slots + SlotIndex(cl, instance));
    return S_OK;
  });
}

HRESULT Term(uint32_t object) {
  if (object >= kObjectCount) return 0;
  ObjectState& st = g_objects[object];
  CQeTracedLock guard(&st.lock, TRUE, u"TermPerformanceCounters");
  if (st.block && st.view && st.mutex && Taken(WaitForSingleObject(st.mutex, kMutexWait))) {
    Retract(st);
    SectionView s(st.view, st.viewSize);
    std::vector<uint32_t> inUse;
    if (s.Check() == SectionView::kOk && s.List(s.Word(kFirstInUse), inUse) == SectionView::kOk) {
      for (uint32_t b : inUse) {
        if (b == st.block) FreeBlock(s, b, inUse);
      }
    }
    ReleaseMutex(st.mutex);
  }
  Unmap(st);
  return 0;
}

// Library unload: every object's block goes back.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    for (uint32_t o = 0; o < kObjectCount; ++o) Term(o);
  }
} g_releaseAtUnload;

}  // namespace

Layout ComputeObjectLayout(uint32_t object) {
  CQeTracedLock guard(&g_objects[object].lock, TRUE, u"ComputeLayout");
  ReloadLists();
  return ComputeLayout(Object(object), ListCounts());
}

}  // namespace qeperf

using namespace qeperf;

extern "C" {

HRESULT QePerf_InitPerformanceCounters(DWORD object) {
  try {
    return Init(object);
  } catch (...) {
    return CaughtAt(424);
  }
}

HRESULT QePerf_SetPerformanceCounter(DWORD object, DWORD counter, DWORD instance, DWORD value) {
  try {
    return Set(object, counter, instance, value);
  } catch (...) {
    return CaughtAt(658);
  }
}

HRESULT QePerf_InitPerformanceCounter(DWORD object, DWORD counter, DWORD instance, DWORD value) {
  try {
    return StoreSlot(object, counter, instance, true,
                     [&](uint32_t* slot) { std::atomic_ref<uint32_t>(*slot).store(value, std::memory_order_relaxed); });
  } catch (...) {
    return CaughtAt(704);
  }
}

HRESULT QePerf_ClearPerformanceCounter(DWORD object, DWORD counter, DWORD instance) {
  try {
    return StoreSlot(object, counter, instance, false,
                     [&](uint32_t* slot) { ApplyClear(Object(object).counters[counter].kind, slot, NowSeconds()); });
  } catch (...) {
    return CaughtAt(658);
  }
}

HRESULT SetDwordCounter(DWORD counter, DWORD value) {
  QePerf_SetPerformanceCounter(3, counter, 0, value);
  return 0;
}

HRESULT QePerf_TermPerformanceCounters(DWORD object) {
  try {
    return Term(object);
  } catch (...) {
    return CaughtAt(518);
  }
}

}  // extern "C"
