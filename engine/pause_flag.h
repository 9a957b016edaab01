#pragma once

#include <atomic>
#include <mutex>
#include <vector>

// The pause switch of a recording, set on the GUI thread and read by the
// capture loop, that also tells when it was set. A loop that a busy machine
// schedules late sees a change only when it next looks, possibly tens of
// milliseconds later, and may miss a short pause (or a short stretch between
// two pauses) altogether; with the moments of the changes it cuts the paused
// spans out of the recording exactly where the user made them.
//
// Thread-safe: any thread may set and read it; one reader takes the changes.
class PauseFlag {
 public:
  // One setting of the switch: paused or not from clock time `t`
  // (platform::monotonic_seconds()) on.
  struct Change {
    double t = 0.0;
    bool paused = false;
  };
  // What the reader finds: the changes since its last look, in order, and
  // the state after them.
  struct Reading {
    std::vector<Change> changes;
    bool paused = false;
  };

  // Sets the switch now; a setting that changes nothing is no change.
  PauseFlag& operator=(bool paused);
  // The state as it is.
  operator bool() const { return state_.load(); }
  bool load() const { return state_.load(); }
  // The state, for readers that keep a reference to a flag.
  const std::atomic<bool>& state() const { return state_; }

  // Takes the changes made since the last call, with the state after them.
  Reading take();

 private:
  std::mutex mutex_;
  std::atomic<bool> state_{false};
  std::vector<Change> changes_;
};
