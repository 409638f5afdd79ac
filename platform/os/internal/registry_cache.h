// Inside the registry: what lets a process answer repeated reads of an unchanged store without a
// SQLite transaction, while any process's committed change is seen by the very next read anywhere.
//
// Beside the store lives a small file, `<store>-gen`, that every process using the store maps. It
// names the store file it belongs to (device and inode) and holds two marks. A writer, holding
// SQLite's write lock (so writers of one store file take turns), sets `begun` one past `ended`,
// commits or rolls back, then sets `ended` to the same number. A reader loads `ended`, then `begun`,
// with no system call:
//  - equal, and the mark its cache was filled under: the cache answers;
//  - equal, another mark: the cache is emptied and refilled from SQLite under the new mark (read after
//    the mark was loaded, so a commit landing meanwhile moves the mark again and empties it next time);
//  - unequal (a write under way, or a writer that died between the two): SQLite answers, nothing is kept.
//    The next writer puts the marks right, as it holds the write lock.
// The file names the store file, so a store file removed and made again is a new store: a process
// still holding the old file sees a foreign name and reads SQLite only. A mark file that cannot be made
// or mapped turns the cache off; every read then goes to SQLite. One that holds something else (or is
// cut short) is claimed afresh by the next process that opens the store for writing. The mark
// file lives as long as the store file, as SQLite's own -shm file does: removed alone while processes
// use the store, processes that mapped the old one no longer see the others' writes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/internal/registry_store.h"

namespace zy {

class RegGeneration {
 public:
  RegGeneration() = default;
  RegGeneration(const RegGeneration&) = delete;
  RegGeneration& operator=(const RegGeneration&) = delete;
  ~RegGeneration();

  // Maps `<storePath>-gen` for the store file (dev, ino), making or taking it over as needed.
  void Open(const std::string& storePath, dev_t dev, ino_t ino);
  // The settled mark, or nothing while a write is under way, or when there is no usable mark file.
  std::optional<uint64_t> Settled() const;
  // Around a write transaction, between taking SQLite's write lock and committing or rolling back.
  void Begin();
  void End();

  struct Shared;

 private:
  bool Ours() const;
  Shared* shared_ = nullptr;
  bool writable_ = false;
  uint64_t dev_ = 0, ino_ = 0;
  uint64_t pending_ = 0;
  bool writing_ = false;
};

// The answers of earlier reads, all under one mark; guarded by the store's lock.
class RegReadCache {
 public:
  // True when the cache may answer or be filled now; empties it when the mark moved.
  bool Usable(const RegGeneration& gen);
  void Clear();

  const std::pair<DWORD, int64_t>* Key(int64_t base, const std::u16string& foldedPath) const;
  void PutKey(int64_t base, std::u16string foldedPath, DWORD err, int64_t id);
  const std::pair<DWORD, RegValue>* Value(int64_t key, const std::u16string& foldedName) const;
  void PutValue(int64_t key, std::u16string foldedName, DWORD err, const RegValue& v);
  // A key's change counters, as the change notifications look at them every few milliseconds.
  const RegVersions* Versions(int64_t key) const;
  void PutVersions(int64_t key, const RegVersions& v);

 private:
  void MakeRoom();
  std::optional<uint64_t> mark_;
  size_t bytes_ = 0;
  std::map<std::pair<int64_t, std::u16string>, std::pair<DWORD, int64_t>> keys_;
  std::map<std::pair<int64_t, std::u16string>, std::pair<DWORD, RegValue>> values_;
  std::map<int64_t, RegVersions> versions_;
};

}  // namespace zy
