// A run of failed accepts, reported without a log line per retry: the first
// failure of a run, then one line per report interval while the run lasts,
// then one line when an accept succeeds again, each with how many failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvel::net {

class AcceptFailureRun {
 public:
  using Clock = std::chrono::steady_clock;

  // Once a minute: a run that lasts is still seen, at 1/600 of its retries.
  static constexpr std::chrono::seconds default_report_interval{60};

  explicit AcceptFailureRun(Clock::duration report_interval = default_report_interval) noexcept
      : report_interval_(report_interval) {}

  struct Report {
    enum class Kind : std::uint8_t {
      started,  // the first failure of a run
      lasting,  // the run has gone on for another report interval
      ended,    // an accept succeeded after the run
    };
    Kind kind;
    // The failures of the run so far (all of them once it has ended).
    std::uint64_t failures;
    friend bool operator==(const Report&, const Report&) = default;
  };

  // A failed accept at `now`; the report to log, if one is due.
  std::optional<Report> failed(Clock::time_point now) noexcept;
  // A successful accept; the report of the run it ends, if there was one.
  std::optional<Report> succeeded() noexcept;

 private:
  Clock::duration report_interval_;
  std::uint64_t failures_ = 0;
  Clock::time_point last_report_{};
};

}  // namespace orvel::net
