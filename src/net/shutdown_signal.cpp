// The one-shot stop signal.
#include "net/shutdown_signal.hpp"

namespace orvel::net {

void ShutdownSignal::fire() {
  {
    const std::lock_guard lock(mutex_);
    fired_ = true;
  }
  // Notifying after the lock is released loses no wakeup, because wait rechecks fired_ under the
  // mutex and returns at once once it is set.
  fired_cv_.notify_all();
}

bool ShutdownSignal::fired() const {
  const std::lock_guard lock(mutex_);
  return fired_;
}

void ShutdownSignal::wait() const {
  std::unique_lock lock(mutex_);
  fired_cv_.wait(lock, [&] { return fired_; });
}

}  // namespace orvel::net
