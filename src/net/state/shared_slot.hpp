// A shared pointer that threads read and replace at once: a reader takes
// its own reference to the value as it stands, a writer puts another in its
// place. A lock of a few instructions guards the pointer while a reference
// is copied or swapped, never while a value is made or destroyed, and is
// released with release order, so a writer that takes it after a reader is
// ordered after that reader's copy.
//
// std::atomic<std::shared_ptr> in libstdc++ 12 has the same shape but
// releases its lock after a read with relaxed order: a writer that follows
// is then not ordered after the read, which the memory model calls a race
// and weakly ordered processors can make real (a reader pairing the new
// pointer with the old one's count).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "support/cpu_relax.hpp"

namespace orvel::net {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) noexcept : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const noexcept {
    const Guard guard(locked_);
    return value_;
  }

  // The value replaced is released once the lock is.
  void store(std::shared_ptr<T> value) noexcept {
    {
      const Guard guard(locked_);
      value_.swap(value);
    }
  }

  // When the slot still holds `expected` (the same object and owner), puts
  // `desired` in its place and returns true. Otherwise `expected` becomes
  // what the slot holds, and false is returned.
  bool compare_exchange(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) noexcept {
    std::shared_ptr<T> released;  // destroyed after the guard
    const Guard guard(locked_);
    if (value_ == expected && !value_.owner_before(expected) && !expected.owner_before(value_)) {
      value_.swap(desired);
      released = std::move(desired);
      return true;
    }
    released = std::exchange(expected, value_);
    return false;
  }

 private:
  class Guard {
   public:
    explicit Guard(std::atomic<bool>& locked) noexcept : locked_(locked) {
      int spins = 0;
      while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) {
          // The holder may have been put to sleep: let it run.
          if (++spins % 64 == 0) {
            std::this_thread::yield();
          } else {
            cpu_relax();
          }
        }
      }
    }
    ~Guard() { locked_.store(false, std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic<bool>& locked_;
  };

  mutable std::atomic<bool> locked_{false};
  std::shared_ptr<T> value_;
};

}  // namespace orvel::net
