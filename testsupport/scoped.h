// For tests: a seam of the system (a trace or diagnostic sink, the caller's identity, the clock) set for
// a scope and set back on every way out, a failed assertion's early return included, so that a test
// never leaves a destroyed sink or a false identity installed for the next one. Environment variables:
// testsupport/env.h.
#pragma once

#include <functional>
#include <utility>

namespace zy::testsupport {

// Runs `apply` now and `undo` when the scope ends.
class Scoped {
 public:
  Scoped(const std::function<void()>& apply, std::function<void()> undo) : undo_(std::move(undo)) { apply(); }
  ~Scoped() {
    if (undo_) undo_();
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  std::function<void()> undo_;
};

// The common case, a setter of one value: set(value) now, set(after) when the scope ends (after is
// the value that means "the real one", NULL for a sink or an identity).
template <class T>
class ScopedSetter {
 public:
  ScopedSetter(void (*set)(T), T value, T after = T{}) : set_(set), after_(after) { set_(value); }
  ~ScopedSetter() { set_(after_); }
  ScopedSetter(const ScopedSetter&) = delete;
  ScopedSetter& operator=(const ScopedSetter&) = delete;

 private:
  void (*set_)(T);
  T after_;
};

}  // namespace zy::testsupport
