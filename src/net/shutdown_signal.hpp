// The one-shot signal that starts the server's graceful stop.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvel::net {

// One-shot stop signal, fired from any thread (the console's stop command).
class ShutdownSignal {
 public:
  void fire();
  bool fired() const;
  // Blocks until fired.
  void wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable fired_cv_;
  bool fired_ = false;
};

}  // namespace orvel::net
