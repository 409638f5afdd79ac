// Mutexes. A named mutex is a robust, recursive, process-shared pthread mutex in a file under
// <root>/mutex/, so that several processes share it and the kernel reports an owner that died
// (EOWNERDEAD, which a wait reports as WAIT_ABANDONED). The access list given to the call that makes
// a mutex is kept beside it (in the shared file for a named one, at most kMaxDacl bytes), for
// GetKernelObjectSecurity; a call that opens an existing mutex leaves the list as its maker gave it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/internal/kernel_object.h"
#include "platform/os/machine_root.h"
#include "platform/os/os_errors.h"
#include "platform/os/security.h"
#include "platform/os/sync.h"

namespace zy {
namespace {

constexpr uint32_t kMaxDacl = 4096;

struct SharedMutex {
  uint32_t magic;
  uint32_t ready;
  pthread_mutex_t mutex;
  uint32_t daclSize;  // 0: made without an access list
  uint8_t dacl[kMaxDacl];
};
constexpr uint32_t kMagic = 0x5A594D32;  // "ZYM2"

void InitMutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

class Mutex : public KernelObject {
 public:
  // An unnamed mutex of this process.
  explicit Mutex(std::vector<uint8_t> dacl) : own_(std::make_unique<pthread_mutex_t>()), ownDacl_(std::move(dacl)) {
    InitMutex(own_.get(), false);
    m_ = own_.get();
  }
  // A mutex mapped from its shared file.
  Mutex(SharedMutex* mapped, int fd) : mapped_(mapped), fd_(fd), m_(&mapped->mutex) {}
  ~Mutex() override {
    if (mapped_) munmap(mapped_, sizeof(SharedMutex));
    if (fd_ >= 0) close(fd_);  // drops this process's hold on the name
    if (own_) pthread_mutex_destroy(own_.get());
  }

  bool TryAcquire(bool& abandoned) override {
    int rc = pthread_mutex_trylock(m_);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(m_);
      abandonedPending_ = true;
      rc = 0;
    }
    if (rc != 0) return false;
    abandoned = abandonedPending_;
    return true;
  }
  // A wait-all that gives an abandoned mutex back keeps the abandonment for whoever takes it next.
  void Undo() override { pthread_mutex_unlock(m_); }
  void Commit() override { abandonedPending_ = false; }
  bool Polled() const override { return mapped_ != nullptr; }
  DWORD SecurityDacl(std::vector<uint8_t>& dacl) const override {
    if (!mapped_) {
      dacl = ownDacl_;
      return 0;
    }
    // The shared file is outside this process: its list is taken only when it is whole.
    dacl.assign(mapped_->dacl, mapped_->dacl + std::min(mapped_->daclSize, kMaxDacl));
    if (dacl.empty()) return 0;
    auto* acl = reinterpret_cast<PACL>(dacl.data());
    if (dacl.size() < sizeof(ACL) || acl->AclSize != dacl.size() || !IsValidAcl(acl)) {
      dacl.clear();
      return ERROR_INVALID_ACL;
    }
    return 0;
  }

  bool Release() {
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      const bool ok = pthread_mutex_unlock(m_) == 0;  // EPERM when this thread does not own it
      if (!ok) return false;
      WakeWaitersLocked(*this);
    }
    return true;
  }

 private:
  std::unique_ptr<pthread_mutex_t> own_;
  std::vector<uint8_t> ownDacl_;  // an unnamed mutex's
  SharedMutex* mapped_ = nullptr;
  int fd_ = -1;
  pthread_mutex_t* m_;
  bool abandonedPending_ = false;  // guarded by WaitLock()
};

// Maps the shared mutex of `name`; creates it when `create`, with `dacl` as its access list. `existed`
// tells whether it was there.
// Every process holding the mutex open keeps a shared flock on its file; whoever finds no other holder
// (an exclusive lock succeeds) starts it afresh, so a mutex lives as long as someone has it open, as
// on Windows, and a later run never sees a dead run's state.
std::shared_ptr<Mutex> MapNamed(std::u16string_view name, bool create, bool& existed,
                                const std::vector<uint8_t>& dacl = {}) {
  std::string dir;
  try {
    dir = EnsureMachineDir("mutex");
  } catch (const MachineRootError&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::string path = dir + "/" + ObjectFileName(name);
  // The look at the holders and a fresh start happen under a second lock, one process at a time.
  int gate = open((path + ".gate").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (gate < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  flock(gate, LOCK_EX);
  int fd = open(path.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0666);
  auto fail = [&](DWORD err) -> std::shared_ptr<Mutex> {
    if (fd >= 0) close(fd);
    close(gate);  // releases the gate lock
    SetLastError(err);
    return nullptr;
  };
  if (fd < 0) return fail(zy::Win32FromErrno(errno, zy::FileCall::kOpen, ERROR_ACCESS_DENIED));
  bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (alone && !create) return fail(ERROR_FILE_NOT_FOUND);
  if (!alone && flock(fd, LOCK_SH | LOCK_NB) != 0) return fail(ERROR_ACCESS_DENIED);
  if (alone && ftruncate(fd, sizeof(SharedMutex)) != 0) return fail(ERROR_DISK_FULL);
  void* p = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* shared = static_cast<SharedMutex*>(p);
  existed = !alone;
  if (alone) {
    std::memset(shared, 0, sizeof *shared);
    InitMutex(&shared->mutex, true);
    if (!dacl.empty()) std::memcpy(shared->dacl, dacl.data(), dacl.size());
    shared->daclSize = static_cast<uint32_t>(dacl.size());
    shared->magic = kMagic;
    shared->ready = 1;
    flock(fd, LOCK_SH);  // from now on, one holder among others
  } else if (shared->magic != kMagic || shared->ready != 1) {
    munmap(p, sizeof(SharedMutex));
    return fail(ERROR_INVALID_HANDLE);
  }
  close(gate);
  return std::make_shared<Mutex>(shared, fd);
}

// The access list of the descriptor in `attributes`; false, with the thread's error set, for a list
// that is not a valid one or does not fit the mutex's room for it.
bool DaclOf(const SECURITY_ATTRIBUTES* attributes, std::vector<uint8_t>& dacl) {
  dacl.clear();
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return true;
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (!present || list == nullptr) return true;
  if (!IsValidAcl(list)) {
    SetLastError(ERROR_INVALID_ACL);
    return false;
  }
  if (list->AclSize > kMaxDacl) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(list);
  dacl.assign(bytes, bytes + list->AclSize);
  return true;
}

HANDLE Create(const SECURITY_ATTRIBUTES* attributes, bool initialOwner, LPCWSTR name) {
  std::vector<uint8_t> dacl;
  if (!DaclOf(attributes, dacl)) return nullptr;
  std::shared_ptr<Mutex> m;
  bool existed = false;
  if (name == nullptr || *name == 0) {
    m = std::make_shared<Mutex>(std::move(dacl));
  } else {
    m = MapNamed(name, true, existed, dacl);
    if (!m) return nullptr;
  }
  if (initialOwner && !existed) {  // for a mutex that exists the flag is ignored, as on Windows
    std::lock_guard<std::mutex> lock(WaitLock());
    bool abandoned = false;
    if (m->TryAcquire(abandoned)) m->Commit();
  }
  HANDLE h = MakeHandle(m);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

std::string EscapeFileName(std::string_view bytes) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string ObjectFileName(std::u16string_view name) {
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  return EscapeFileName(ToU8(name));
}

}  // namespace zy

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  return zy::Create(attributes, initialOwner != FALSE, name);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  if (name == nullptr) return CreateMutexW(attributes, initialOwner, nullptr);
  std::u16string w = zy::ToU16(name);
  return CreateMutexW(attributes, initialOwner, w.c_str());
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto m = zy::MapNamed(name, false, existed);
  if (!m) return nullptr;
  return zy::MakeHandle(m);
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  if (name == nullptr) return OpenMutexW(access, inherit, nullptr);
  std::u16string w = zy::ToU16(name);
  return OpenMutexW(access, inherit, w.c_str());
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = zy::ObjectAs<zy::Mutex>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!m->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
