// For tests: what a setter of one of the layer's process-wide seams (a clock, time limits, the retry
// thread's start) hands back. It puts the seam's earlier state back when it goes, on every way out of
// a test, a failed assertion included. The setters are not exported: the tests link the layer's objects.
#pragma once

#include <functional>
#include <utility>

namespace zy::mal {

class [[nodiscard]] SeamRestorer {
 public:
  explicit SeamRestorer(std::function<void()> restore) : restore_(std::move(restore)) {}
  SeamRestorer(SeamRestorer&& other) noexcept : restore_(std::exchange(other.restore_, nullptr)) {}
  SeamRestorer(const SeamRestorer&) = delete;
  SeamRestorer& operator=(const SeamRestorer&) = delete;
  SeamRestorer& operator=(SeamRestorer&&) = delete;
  ~SeamRestorer() {
    if (restore_) restore_();
  }

 private:
  std::function<void()> restore_;
};

}  // namespace zy::mal
