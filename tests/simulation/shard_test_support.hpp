// Helpers of the shard and handle tests: a small world, calls spawned on a
// caller's io_context with their outcome kept, and a gate that holds the
// shard inside its first command, and a capture of log lines.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <exception>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "simulation/simulation_handle.hpp"
#include "world/world.hpp"

namespace orvel::simulation::testing {

// The world "local": 2 x 2 chunks of 4 tiles, no chunk, tree or character.
world::World small_world();

// What one call gave its caller, once its coroutine has ended.
template <class T>
struct Finished {
  bool done = false;
  std::optional<ShardResult<T>> result;  // none when the call threw
  std::exception_ptr exception;
};

template <class T>
void spawn(boost::asio::io_context& caller, ShardCall<T> call, Finished<T>& into) {
  boost::asio::co_spawn(caller, std::move(call), [&into](std::exception_ptr e, ShardResult<T> result) {
    into.done = true;
    if (e) {
      into.exception = e;
    } else {
      into.result = std::move(result);
    }
  });
}

// The same, stopped by `signal`.
template <class T>
void spawn(boost::asio::io_context& caller, ShardCall<T> call, Finished<T>& into,
           boost::asio::cancellation_signal& signal) {
  boost::asio::co_spawn(caller, std::move(call),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&into](std::exception_ptr e,
                                                                                   ShardResult<T> result) {
                          into.done = true;
                          if (e) {
                            into.exception = e;
                          } else {
                            into.result = std::move(result);
                          }
                        }));
}

// Holds the shard's thread inside the first command that passes it, until
// released; released with a fault, that command throws as a fatal fault
// would.
class Gate {
 public:
  // In the probe, on the shard's thread.
  void pass();
  // On the test's thread: returns once the shard is held.
  void wait_until_held();
  void release(bool with_fault = false);

 private:
  std::atomic<bool> first_{true};
  std::promise<void> held_;
  std::promise<bool> released_;
};

// Captures the log lines written while it lives, without their time, at
// the default filter and without colours.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // The lines so far, each without its time.
  std::vector<std::string> lines() const;
  // The lines holding every one of the parts.
  std::vector<std::string> matching(std::initializer_list<std::string_view> parts) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace orvel::simulation::testing
