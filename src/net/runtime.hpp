// The network server's worker threads: one io_context per thread, so that
// each connection runs on one thread from its accept to its end and needs no
// lock or strand for its own state. Work is handed out in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace orvel::net {

// The processors this process may run on (its affinity mask, so `taskset`
// limits it); at least 1.
std::size_t processor_count() noexcept;

class Runtime {
 public:
  // `workers` threads (at least one), each running its own io_context until
  // the runtime stops.
  explicit Runtime(std::size_t workers = processor_count());
  // Stops the workers (see `stop`) and destroys the contexts.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  std::size_t size() const noexcept { return contexts_.size(); }
  boost::asio::io_context& context(std::size_t index) noexcept;
  // The workers in turn, from any thread.
  boost::asio::io_context& next_context() noexcept;

  // Stops every worker, waits for them, then destroys every task still
  // alive where it stands (no close frames, no clean-up of their own); the
  // contexts stay until the runtime is destroyed, so that objects such as
  // the registered outgoing queues may still be released between the two.
  // Idempotent; not to be called from a worker.
  void stop();

 private:
  struct Context;
  struct Worker;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace orvel::net
