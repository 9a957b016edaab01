#pragma once

#include <memory>
#include <mutex>
#include <utility>

// An object that one thread makes known to others: its owner publishes it
// (or none) and replaces it at any time; any thread takes what is published
// now and keeps it alive as long as it holds it.
//
// Thread-safe: the pointer is only touched under the lock, so a reader that
// gets the object also sees everything written to it before it was
// published. An object given up is released after the lock, so the last
// owner's destructor never runs under it.
template <class T>
class Published {
 public:
  Published() = default;
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  void publish(std::shared_ptr<T> value) { exchange(std::move(value)); }
  // Publishes `value` and returns what was published before.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    return value;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};
