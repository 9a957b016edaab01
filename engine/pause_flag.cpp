#include "engine/pause_flag.h"

#include "platform/clock.h"

PauseFlag& PauseFlag::operator=(bool paused) {
  std::lock_guard lock(mutex_);
  if (state_.load() == paused) return *this;
  // Noted and set under the lock: a reader finds the change and the state
  // together, never one without the other.
  changes_.push_back({platform::monotonic_seconds(), paused});
  state_.store(paused);
  return *this;
}

PauseFlag::Reading PauseFlag::take() {
  std::lock_guard lock(mutex_);
  Reading r;
  r.changes.swap(changes_);
  r.paused = state_.load();
  return r;
}
