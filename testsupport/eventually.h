// For tests: waiting for something another thread or process does. A test waits for the event it
// expects, never for a fixed time; a check that something did NOT happen waits for a later event that
// the same path makes observable (a reply to a later request, a later line in the same log), then
// looks.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace zy::testsupport {

// Polls `condition` (every millisecond at first, up to every 50) until it holds or `limit` passes:
// whether it held. The limit only bounds a failing test; a passing one returns as soon as it holds.
template <class Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace zy::testsupport
