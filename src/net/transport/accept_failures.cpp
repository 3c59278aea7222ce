// Counting a run of failed accepts.
#include "net/transport/accept_failures.hpp"

namespace orvel::net {

std::optional<AcceptFailureRun::Report> AcceptFailureRun::failed(Clock::time_point now) noexcept {
  ++failures_;
  // The first failure of a run is always reported and starts the interval clock.
  if (failures_ == 1) {
    last_report_ = now;
    return Report{Report::Kind::started, failures_};
  }
  // With the default 60 s, a failure 30 s after the last report stays silent; one at 61 s is
  // reported and restarts the interval.
  if (now - last_report_ < report_interval_) return std::nullopt;
  last_report_ = now;
  return Report{Report::Kind::lasting, failures_};
}

std::optional<AcceptFailureRun::Report> AcceptFailureRun::succeeded() noexcept {
  if (failures_ == 0) return std::nullopt;
  // The run's count is taken before the reset, so the ended report carries every failure.
  const Report ended{Report::Kind::ended, failures_};
  failures_ = 0;
  return ended;
}

}  // namespace orvel::net
