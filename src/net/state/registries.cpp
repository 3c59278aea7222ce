// The write-through clock that the connections playing one name share.
#include "net/state/registries.hpp"

namespace orvel::net {

bool PersistClock::choose(TimePoint now, std::chrono::steady_clock::duration interval) noexcept {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t wait = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
  std::int64_t last = last_.load(std::memory_order_relaxed);
  // Another connection of the name may choose at the same moment: one of
  // the two exchanges wins, and the other looks again.
  for (;;) {
    if (last != never && at - last < wait) return false;
    if (last_.compare_exchange_weak(last, at, std::memory_order_relaxed)) return true;
  }
}

}  // namespace orvel::net
