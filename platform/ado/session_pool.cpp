/*
 * Keeps idle sessions for reuse, grouped by a digest of the connection text, credentials and
 * timeouts. Give resets a session and stores it with the time; Take hands back the one stored
 * last, once it has proved still current. mu_ guards the idle lists and the idle time. Sessions to
 * be dropped are moved to a local vector under the lock and closed after it is released, so a slow
 * close does not hold up other callers. Expiry happens as Take, Give and SetIdleTime sweep.
 */
#include "platform/ado/internal/session_pool.h"

#include "platform/ado/internal/secret_digest.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"

namespace zy::ado {

namespace {

constexpr size_t kMaxIdlePerKey = 16;

// Call it without mu_ held. Each close has its own try, so one failure does not keep the rest
// open.
void CloseAll(std::vector<std::unique_ptr<Session>>& sessions) {
  for (auto& s : sessions) {
    try {
      s->Close();
    } catch (...) {
      // a session that fails to close is dropped all the same
    }
  }
  sessions.clear();
}

}  // namespace

SessionPool& SessionPool::Instance() {
  static SessionPool pool;
  return pool;
}

std::string SessionPool::KeyOf(std::u16string_view connectionText, std::u16string_view userId, std::u16string_view password,
                               LONG connectTimeout, LONG commandTimeout) {
  // The material holds the password: one buffer, sized once (no copy left behind by a growth) and
  // wiped after use.
  std::string material;
  // A UTF-16 unit needs at most three bytes of UTF-8; the 64 covers the four zero bytes and the
  // two timeouts.
  material.reserve(3 * (connectionText.size() + userId.size() + password.size()) + 64);
  material += zy::ToU8(connectionText);
  for (auto part : {userId, password}) {
    // The zero byte keeps the fields apart: user "ab" with password "c" must not give the key of
    // "a" with "bc".
    material.push_back('\0');
    std::string text = zy::ToU8(part);
    material += text;
    SecureWipe(text.data(), text.size());
  }
  material += '\0' + std::to_string(connectTimeout) + '\0' + std::to_string(commandTimeout);
  return Sha256OfSecret(material);
}

// The caller holds mu_. Survivors move to the front in their old order, so each list stays oldest
// first.
void SessionPool::SweepLocked(Clock::time_point now, std::vector<std::unique_ptr<Session>>& expired) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    size_t keep = 0;
    for (auto& idle : list) {
      if (now - idle.since >= idleTime_)
        expired.push_back(std::move(idle.session));
      else
        list[keep++] = std::move(idle);
    }
    list.resize(keep);
    // No empty list may stay in the map: Take calls back() on whatever list it finds.
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
}

std::unique_ptr<Session> SessionPool::Take(const std::string& key) {
  if (key.empty()) return nullptr;
  // Each round removes one session from the list, so stale ones are used up until a current one
  // turns up or the key has none.
  for (;;) {
    std::vector<std::unique_ptr<Session>> closing;
    std::unique_ptr<Session> taken;
    {
      std::lock_guard lock(mu_);
      SweepLocked(Clock::now(), closing);
      auto it = idle_.find(key);
      if (it != idle_.end()) {
        taken = std::move(it->second.back().session);
        it->second.pop_back();
        if (it->second.empty()) idle_.erase(it);
      }
    }
    CloseAll(closing);
    if (!taken) return nullptr;
    bool current = false;
    try {
      current = taken->StillCurrent();
    } catch (...) {
    }
    if (current) return taken;
    closing.push_back(std::move(taken));
    CloseAll(closing);
  }
}

void SessionPool::Give(const std::string& key, std::unique_ptr<Session> session) {
  if (!session) return;
  std::vector<std::unique_ptr<Session>> closing;
  bool reset = false;
  if (!key.empty()) {
    try {
      reset = session->Reset();
    } catch (...) {
    }
  }
  // A session that was not reset, or that came with an empty key, is closed and never pooled.
  if (!reset) {
    closing.push_back(std::move(session));
    CloseAll(closing);
    return;
  }
  {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    SweepLocked(now, closing);
    // An idle time of zero or less turns pooling off.
    if (idleTime_.count() <= 0) {
      closing.push_back(std::move(session));
    } else {
      auto& list = idle_[key];
      list.push_back({std::move(session), now});
      // The seventeenth session pushes out the oldest, at the front.
      if (list.size() > kMaxIdlePerKey) {
        closing.push_back(std::move(list.front().session));
        list.erase(list.begin());
      }
    }
  }
  CloseAll(closing);
}

void SessionPool::SetIdleTime(std::chrono::milliseconds idle) {
  std::vector<std::unique_ptr<Session>> closing;
  {
    std::lock_guard lock(mu_);
    idleTime_ = idle;
    // A shorter time applies at once to sessions already idle.
    SweepLocked(Clock::now(), closing);
  }
  CloseAll(closing);
}

size_t SessionPool::IdleCount() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [key, list] : idle_) n += list.size();
  return n;
}

}  // namespace zy::ado
