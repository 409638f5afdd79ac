// Session pooling, as the data-access services pool provider sessions: a connection that is
// closed hands its session back; a later connection opened with the same connection text (the
// same login, the same time-outs) takes it instead of opening a new one.
//
// Promises:
//   - an idle session serves one connection at a time: it leaves the pool when taken and only
//     comes back when that connection closes;
//   - a session comes back only when its provider resets it (Session::Reset: open transaction
//     rolled back, temporary state dropped) and nothing else still reads from it; otherwise it
//     is closed;
//   - before an idle session is handed out again its provider checks that it may still serve
//     (Session::StillCurrent: the database file was not replaced); one that may not is closed;
//   - an idle session is closed after the idle time (60 s), and at most 16 are kept per text;
//   - the pool is safe to use from any thread; providers' sessions are used by one thread at a
//     time, and the hand-over goes through the pool's lock.
// The key is a digest of the text and the login overrides, so the pool keeps no password.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ado/provider.h"

namespace zy::ado {

class SessionPool {
 public:
  static SessionPool& Instance();

  // The pool key of a connection's effective properties.
  static std::string KeyOf(std::u16string_view connectionText, std::u16string_view userId, std::u16string_view password,
                           LONG connectTimeout, LONG commandTimeout);

  // An idle session opened with `key`, or nullptr.
  std::unique_ptr<Session> Take(const std::string& key);
  // A closing connection's session: reset and kept idle, or closed.
  void Give(const std::string& key, std::unique_ptr<Session> session);

  // For tests: the idle time (closing every idle session that passed it), and the idle count.
  void SetIdleTime(std::chrono::milliseconds idle);
  size_t IdleCount();

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Session> session;
    Clock::time_point since;
  };
  // Moves the sessions idle for too long into `expired`. Caller holds mu_.
  void SweepLocked(Clock::time_point now, std::vector<std::unique_ptr<Session>>& expired);

  std::mutex mu_;
  std::map<std::string, std::vector<Idle>> idle_;  // guarded by mu_; most recent last
  std::chrono::milliseconds idleTime_{60000};      // guarded by mu_
};

}  // namespace zy::ado
