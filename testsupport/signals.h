// For tests: a thread's waits interrupted by a signal, again and again, as a program's timers and
// ending children interrupt them. The signal's handler is installed without SA_RESTART, so every
// system call it lands in ends with EINTR.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zy::testsupport {

// Sends SIGUSR2 to `target` every `every` from its making until it goes (the handler before it is
// put back then). Make it on the thread whose wait it interrupts.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target = pthread_self(),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, &before_);
    sender_ = std::thread([this, target, every] {
      while (!stop_.load()) {
        if (::pthread_kill(target, SIGUSR2) == 0) sent_.fetch_add(1);
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~SignalStorm() {
    stop_.store(true);
    sender_.join();
    ::sigaction(SIGUSR2, &before_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  int sent() const { return sent_.load(); }

 private:
  struct sigaction before_ {};
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread sender_;
};

}  // namespace zy::testsupport
