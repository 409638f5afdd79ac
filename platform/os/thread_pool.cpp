#include "platform/os/thread_pool.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zy {
namespace {

class Pool {
 public:
  PoolTask Run(LPTHREAD_START_ROUTINE procedure, void* argument) {
    if (procedure == nullptr) return 0;
    std::vector<std::thread> ended;
    PoolTask id = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      TakeEnded(ended);
      if (closed_ || running_ >= limit_) {
        id = 0;
      } else {
        id = ++last_;
        Task& task = tasks_[id];
        try {
          // The thread marks its end under the lock, so it cannot finish before its entry holds it.
          task.thread = std::thread([this, id, procedure, argument] { Body(id, procedure, argument); });
          ++running_;
        } catch (...) {
          tasks_.erase(id);
          id = 0;
        }
      }
    }
    for (auto& t : ended) t.join();
    return id;
  }

  bool Join(PoolTask id) {
    std::thread thread;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (id == 0 || id > last_) return false;
      auto it = tasks_.find(id);
      if (it == tasks_.end()) return true;  // ended and joined already
      if (it->second.thread.get_id() == std::this_thread::get_id()) return false;
      ended_.wait(guard, [&] {
        it = tasks_.find(id);
        return it == tasks_.end() || it->second.done;
      });
      if (it == tasks_.end()) return true;  // another waiter took it
      thread = std::move(it->second.thread);
      tasks_.erase(it);
    }
    thread.join();
    return true;
  }

  size_t SetLimit(size_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t old = limit_;
    limit_ = limit;
    return old;
  }

  size_t Running() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
  }

  // Refuses every later hand-over and joins every thread, waiting for the tasks still running. A task
  // that closes the pool itself (a procedure that ends the process) is neither waited for nor joined.
  void Close() {
    std::vector<std::thread> all;
    {
      std::unique_lock<std::mutex> guard(lock_);
      closed_ = true;
      const PoolTask self = TaskOfThisThread();
      const size_t stillMine = self != 0 && !tasks_[self].done ? 1 : 0;
      ended_.wait(guard, [&] { return running_ == stillMine; });
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->first == self) {
          ++it;
          continue;
        }
        all.push_back(std::move(it->second.thread));
        it = tasks_.erase(it);
      }
    }
    for (auto& t : all) {
      if (t.joinable()) t.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };

  void Body(PoolTask id, LPTHREAD_START_ROUTINE procedure, void* argument) {
    try {
      procedure(argument);
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(id);
    if (it != tasks_.end()) it->second.done = true;
    --running_;
    ended_.notify_all();
  }

  // Under the lock: the task that runs on the calling thread, or 0.
  PoolTask TaskOfThisThread() {
    for (auto& [id, task] : tasks_) {
      if (task.thread.get_id() == std::this_thread::get_id()) return id;
    }
    return 0;
  }

  // Under the lock: moves the threads of ended tasks out, to be joined outside it.
  void TakeEnded(std::vector<std::thread>& ended) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.done) {
        ended.push_back(std::move(it->second.thread));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex lock_;
  std::condition_variable ended_;
  std::map<PoolTask, Task> tasks_;  // guarded by lock_: every task not yet joined
  PoolTask last_ = 0;               // guarded by lock_
  size_t running_ = 0;              // guarded by lock_
  size_t limit_ = kDefaultPoolTaskLimit;  // guarded by lock_
  bool closed_ = false;             // guarded by lock_
};

// Never destroyed: a module may still hand over or join from its own static destructors after the
// pool has closed, and is then refused.
Pool& ThePool() {
  alignas(Pool) static unsigned char storage[sizeof(Pool)];
  static Pool* const pool = new (storage) Pool();
  return *pool;
}

// Made when the library loads; when it unloads, the pool closes and joins its threads.
struct CloseAtUnload {
  CloseAtUnload() { ThePool(); }
  ~CloseAtUnload() { ThePool().Close(); }
};
const CloseAtUnload g_closeAtUnload;

}  // namespace

PoolTask RunOnPoolThread(LPTHREAD_START_ROUTINE procedure, void* argument) {
  return ThePool().Run(procedure, argument);
}

bool JoinPoolTask(PoolTask task) { return ThePool().Join(task); }

size_t SetPoolTaskLimit(size_t limit) { return ThePool().SetLimit(limit); }

size_t RunningPoolTasks() { return ThePool().Running(); }

}  // namespace zy

int AssignToThread(LPTHREAD_START_ROUTINE procedure, void* argument) {
  return zy::RunOnPoolThread(procedure, argument) != 0 ? 1 : 0;
}
