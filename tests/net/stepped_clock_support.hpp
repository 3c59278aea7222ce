// A task clock that a test steps: every pause of the server's periodic
// broadcasts and timed actions waits until the test releases a pause of its
// length, and the clock's time moves on by that length as it ends. Nothing
// sleeps, and the time the server reads is exactly the pauses released.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "net/world_time/task_clock.hpp"

namespace orvel::net::testing {

class SteppedClock {
 public:
  SteppedClock();

  // For ServerSettings::task_clock; it shares this clock's state.
  TaskClock task_clock() const;

  // Waits until a pause of `length` is waiting, moves the time on by it and
  // ends that pause; false at the wait limit.
  bool release(std::chrono::nanoseconds length);
  // Waits until `count` pauses are waiting; their lengths, shortest first
  // (fewer at the wait limit).
  std::vector<std::chrono::nanoseconds> waiting(std::size_t count) const;

  // What the clock's copies and its pauses share.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvel::net::testing
