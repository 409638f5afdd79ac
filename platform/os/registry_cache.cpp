#include "platform/os/internal/registry_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace zy {

namespace {

constexpr uint64_t kMagic = 0x315247655279'5a00ULL;  // "zyReGR1" with a format byte
constexpr size_t kFileSize = 4096;
// Beyond this the cache starts afresh; a value larger than a quarter of it is never kept.
constexpr size_t kMaxBytes = 1 << 20;

}  // namespace

// The mark file's layout. Every field is read and written as a whole word by several processes.
struct RegGeneration::Shared {
  std::atomic<uint64_t> magic;
  std::atomic<uint64_t> dev;
  std::atomic<uint64_t> ino;
  std::atomic<uint64_t> begun;
  std::atomic<uint64_t> ended;
};
static_assert(sizeof(RegGeneration::Shared) <= kFileSize);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

RegGeneration::~RegGeneration() {
  if (shared_) munmap(shared_, kFileSize);
}

void RegGeneration::Open(const std::string& storePath, dev_t dev, ino_t ino) {
  dev_ = static_cast<uint64_t>(dev);
  ino_ = static_cast<uint64_t>(ino);
  const std::string path = storePath + "-gen";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  writable_ = fd >= 0;
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // One process at a time sizes and claims the file.
  flock(fd, writable_ ? LOCK_EX : LOCK_SH);
  struct stat st {};
  bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (sized && st.st_size < static_cast<off_t>(kFileSize)) sized = writable_ && ftruncate(fd, kFileSize) == 0;
  void* map = sized ? mmap(nullptr, kFileSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
  if (map != MAP_FAILED) {
    shared_ = static_cast<Shared*>(map);
    if (writable_ && !Ours()) {
      // A new file, one left by an earlier store file of this name, or one holding something else
      // (nobody uses that): claimed for this store file. The marks go on from where they were, or
      // start from the clock when there were none, equal, so nobody takes an old mark for a new one.
      const bool known = shared_->magic.load() == kMagic;
      const uint64_t next =
          known ? std::max(shared_->begun.load(), shared_->ended.load()) + 1
                : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) | 1;
      shared_->magic.store(0);
      shared_->dev.store(dev_);
      shared_->ino.store(ino_);
      shared_->begun.store(next);
      shared_->ended.store(next);
      shared_->magic.store(kMagic);
    }
    if (!Ours()) {  // not ours and not ours to claim: no cache
      munmap(map, kFileSize);
      shared_ = nullptr;
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
}

bool RegGeneration::Ours() const {
  return shared_->magic.load() == kMagic && shared_->dev.load() == dev_ && shared_->ino.load() == ino_;
}

std::optional<uint64_t> RegGeneration::Settled() const {
  if (!shared_ || !Ours()) return std::nullopt;
  const uint64_t ended = shared_->ended.load();
  const uint64_t begun = shared_->begun.load();
  if (begun != ended) return std::nullopt;
  return ended;
}

void RegGeneration::Begin() {
  writing_ = shared_ && writable_ && Ours();
  if (!writing_) return;
  pending_ = shared_->ended.load() + 1;
  shared_->begun.store(pending_);
}

void RegGeneration::End() {
  if (writing_) shared_->ended.store(pending_);
  writing_ = false;
}

bool RegReadCache::Usable(const RegGeneration& gen) {
  const std::optional<uint64_t> now = gen.Settled();
  if (now != mark_) {
    Clear();
    mark_ = now;
  }
  return now.has_value();
}

void RegReadCache::Clear() {
  keys_.clear();
  values_.clear();
  versions_.clear();
  bytes_ = 0;
}

void RegReadCache::MakeRoom() {
  if (bytes_ > kMaxBytes) Clear();
}

const std::pair<DWORD, int64_t>* RegReadCache::Key(int64_t base, const std::u16string& foldedPath) const {
  auto it = keys_.find(std::make_pair(base, foldedPath));
  return it == keys_.end() ? nullptr : &it->second;
}

void RegReadCache::PutKey(int64_t base, std::u16string foldedPath, DWORD err, int64_t id) {
  MakeRoom();
  bytes_ += 64 + foldedPath.size() * 2;
  keys_.insert_or_assign(std::make_pair(base, std::move(foldedPath)), std::make_pair(err, id));
}

const std::pair<DWORD, RegValue>* RegReadCache::Value(int64_t key, const std::u16string& foldedName) const {
  auto it = values_.find(std::make_pair(key, foldedName));
  return it == values_.end() ? nullptr : &it->second;
}

void RegReadCache::PutValue(int64_t key, std::u16string foldedName, DWORD err, const RegValue& v) {
  const size_t size = 96 + foldedName.size() * 2 + v.name.size() * 2 + v.data.size();
  if (size > kMaxBytes / 4) return;
  MakeRoom();
  bytes_ += size;
  values_.insert_or_assign(std::make_pair(key, std::move(foldedName)), std::make_pair(err, v));
}

const RegVersions* RegReadCache::Versions(int64_t key) const {
  auto it = versions_.find(key);
  return it == versions_.end() ? nullptr : &it->second;
}

void RegReadCache::PutVersions(int64_t key, const RegVersions& v) {
  MakeRoom();
  bytes_ += 64;
  versions_.insert_or_assign(key, v);
}

}  // namespace zy
