// Memory-backed sections as POSIX shared memory objects. See file_mapping.h for the naming and the
// lifetime rules; the holders' locks are flock()s on the objects, and every look at them (open,
// fresh start, removal) happens under one gate object per ZY_SHM_PREFIX, one process at a time.
#include "platform/os/file_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/text.h"
#include "platform/os/machine_root.h"
#include "platform/os/internal/kernel_object.h"

namespace zy {
namespace {

// ZY_SHM_PREFIX, or "zy.".
std::string BasePrefix() {
  const char* p = std::getenv("ZY_SHM_PREFIX");
  return EscapeFileName(p && *p ? p : "zy.");
}

// Named mutexes and events live in the machine root; the sections they guard belong to it too, or
// two machine roots on one computer (runs side by side) would share a section under two locks. The
// default prefix names the root by a hash of its real path.
std::string Prefix() {
  if (const char* p = std::getenv("ZY_SHM_PREFIX"); p && *p) return BasePrefix();
  std::string root;
  if (!TryMachineRoot(root)) return "zy.";
  char real[PATH_MAX];
  if (realpath(root.c_str(), real) != nullptr) root = real;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
  char tag[24];
  std::snprintf(tag, sizeof tag, "zy.%016llx.", static_cast<unsigned long long>(hash));
  return tag;
}

// The open gate, locked; closing it unlocks. One for all machine roots: it only orders the looks.
std::string GateName() { return "/" + BasePrefix() + "gate"; }

class Gate {
 public:
  explicit Gate(const std::string& name) {
    fd_ = shm_open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~Gate() {
    if (fd_ >= 0) close(fd_);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One open description per object and process, shared by its handles and views; its end lets go.
struct Backing {
  std::string objectName;  // empty for an unnamed section
  std::string gateName;    // the gate of the prefix it was opened under
  int fd = -1;
  ~Backing() {
    if (objectName.empty()) {
      close(fd);
      return;
    }
    Gate gate(gateName);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(objectName.c_str());  // nobody else holds it
    close(fd);
  }
};

class Section : public KernelObject {
 public:
  explicit Section(std::shared_ptr<Backing> b) : backing(std::move(b)) {}
  bool TryAcquire(bool&) override { return false; }
  std::shared_ptr<Backing> backing;
};

struct View {
  size_t length;
  std::shared_ptr<Backing> backing;
};

struct State {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<Backing>> open;  // guarded by mu
  std::map<uintptr_t, View> views;                      // guarded by mu
};

State& state() {
  static auto* s = new State;  // never destroyed: views may be unmapped during static destruction
  return *s;
}

// The views a SIGBUS may hit, in a table the signal handler reads without a lock. A slot goes
// free -> claimed (being filled) -> active -> (fixing -> lost) -> retiring (being unmapped) -> free.
enum SlotState : int { kFree, kClaimed, kActive, kFixing, kLost, kRetiring };
struct GuardSlot {
  std::atomic<int> state{kFree};
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<int> prot{0};
};
constexpr size_t kGuardSlots = 1024;
GuardSlot g_guard[kGuardSlots];
std::atomic<uint64_t> g_lostViews{0};
struct sigaction g_previousBus;

void PassOn(int sig, siginfo_t* info, void* context) {
  if (g_previousBus.sa_flags & SA_SIGINFO) {
    if (g_previousBus.sa_sigaction != nullptr) g_previousBus.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previousBus.sa_handler == SIG_DFL || g_previousBus.sa_handler == SIG_IGN) {
    // The fault comes back when the access is retried, and then ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
    return;
  }
  g_previousBus.sa_handler(sig);
}

// Async-signal-safe: atomics and mmap only.
void OnBusError(int sig, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_guard) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state != kActive && state != kFixing && state != kLost) continue;
    const uintptr_t base = slot.base.load(std::memory_order_relaxed);
    if (at < base || at - base >= slot.length.load(std::memory_order_relaxed)) continue;
    if (state == kActive && slot.state.compare_exchange_strong(state, kFixing, std::memory_order_acq_rel)) {
      void* fixed = mmap(reinterpret_cast<void*>(base), slot.length.load(std::memory_order_relaxed),
                         slot.prot.load(std::memory_order_relaxed), MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fixed == MAP_FAILED) {
        slot.state.store(kActive, std::memory_order_release);
        break;
      }
      g_lostViews.fetch_add(1, std::memory_order_acq_rel);
      slot.state.store(kLost, std::memory_order_release);
      return;  // the access is retried on the zero pages
    }
    while (slot.state.load(std::memory_order_acquire) == kFixing) {  // another thread is replacing it
    }
    if (slot.state.load(std::memory_order_acquire) == kLost) return;
    break;
  }
  PassOn(sig, info, context);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousBus);
  });
}

void Guard(void* view, size_t length, int prot) {
  InstallBusHandler();
  for (GuardSlot& slot : g_guard) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    slot.base.store(reinterpret_cast<uintptr_t>(view), std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.prot.store(prot, std::memory_order_relaxed);
    slot.state.store(kActive, std::memory_order_release);
    return;
  }  // more views than slots: this one is not guarded
}

GuardSlot* GuardOf(const void* view) {
  const auto base = reinterpret_cast<uintptr_t>(view);
  for (GuardSlot& slot : g_guard) {
    const int state = slot.state.load(std::memory_order_acquire);
    if ((state == kActive || state == kFixing || state == kLost) &&
        slot.base.load(std::memory_order_relaxed) == base) {
      return &slot;
    }
  }
  return nullptr;
}

// Before the view is unmapped: the handler no longer looks at it (waiting out a replacement).
void Unguard(const void* view) {
  GuardSlot* slot = GuardOf(view);
  if (slot == nullptr) return;
  for (;;) {
    int state = slot->state.load(std::memory_order_acquire);
    if (state == kFixing) continue;
    if (slot->state.compare_exchange_weak(state, kRetiring, std::memory_order_acq_rel)) break;
  }
  slot->base.store(0, std::memory_order_relaxed);
  slot->state.store(kFree, std::memory_order_release);
}

SIZE_T SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<SIZE_T>(st.st_size) : 0;
}

// Opens (or with `create`, creates) the named object for this process. `existed` tells whether
// another holder had it.
std::shared_ptr<Backing> OpenNamed(std::u16string_view name, bool create, SIZE_T size, bool& existed) {
  const std::string object = SharedMemoryObjectName(name);
  if (object.size() > 250) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (auto held = s.open[object].lock()) {
    existed = true;
    return held;
  }
  const std::string gateName = GateName();
  Gate gate(gateName);
  if (!gate.ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int fd = shm_open(object.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(zy::Win32FromErrno(errno, zy::FileCall::kOpen, ERROR_ACCESS_DENIED));
    return nullptr;
  }
  const bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (alone && !create) {  // left behind by processes that are gone: it no longer exists
    shm_unlink(object.c_str());
    close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (alone) {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      shm_unlink(object.c_str());
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    flock(fd, LOCK_SH);
  } else if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  existed = !alone;
  auto b = std::make_shared<Backing>();
  b->objectName = object;
  b->gateName = gateName;
  b->fd = fd;
  s.open[object] = b;
  return b;
}

}  // namespace

std::string SharedMemoryObjectName(std::u16string_view name) { return "/" + Prefix() + ObjectFileName(name); }

bool ViewLost(LPCVOID view) {
  const GuardSlot* slot = GuardOf(view);
  return slot != nullptr && slot->state.load(std::memory_order_acquire) != kActive;
}

uint64_t LostViewCount() { return g_lostViews.load(std::memory_order_acquire); }

SIZE_T FileMappingSize(HANDLE mapping) {
  auto section = ObjectAs<Section>(mapping);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return SizeOf(section->backing->fd);
}

}  // namespace zy

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  const SIZE_T size = (static_cast<SIZE_T>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (file != INVALID_HANDLE_VALUE || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<zy::Backing> backing;
  bool existed = false;
  if (name == nullptr || *name == 0) {
    int fd = memfd_create("section", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    backing = std::make_shared<zy::Backing>();
    backing->fd = fd;
  } else {
    backing = zy::OpenNamed(name, true, size, existed);
    if (!backing) return nullptr;
  }
  HANDLE h = zy::MakeHandle(std::make_shared<zy::Section>(std::move(backing)));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto backing = zy::OpenNamed(name, false, 0, existed);
  if (!backing) return nullptr;
  return zy::MakeHandle(std::make_shared<zy::Section>(std::move(backing)));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto section = zy::ObjectAs<zy::Section>(mapping);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const SIZE_T offset = (static_cast<SIZE_T>(offsetHigh) << 32) | offsetLow;
  const SIZE_T size = zy::SizeOf(section->backing->fd);
  if (offset % static_cast<SIZE_T>(sysconf(_SC_PAGESIZE)) != 0 || offset >= size ||
      (bytes != 0 && bytes > size - offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const SIZE_T length = bytes != 0 ? bytes : size - offset;
  const int prot = (access & (FILE_MAP_WRITE | 0x000F0000)) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = mmap(nullptr, length, prot, MAP_SHARED, section->backing->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  zy::Guard(p, length, prot);
  zy::State& s = zy::state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.views[reinterpret_cast<uintptr_t>(p)] = zy::View{length, section->backing};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  zy::View view;
  {
    zy::State& s = zy::state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.views.find(reinterpret_cast<uintptr_t>(address));
    if (it == s.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    s.views.erase(it);
  }
  zy::Unguard(address);
  munmap(const_cast<void*>(address), view.length);
  return TRUE;  // the backing lets go here, outside the lock, when this was its last holder
}
