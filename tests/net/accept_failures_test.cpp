// Runs of failed accepts: which failures and recoveries are reported, and
// the counts they carry.
#include "net/transport/accept_failures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvel::net {
namespace {

using Kind = AcceptFailureRun::Report::Kind;
using std::chrono::seconds;

TEST(AcceptFailureRun, ReportsARunAsItStartsOncePerIntervalAndWhenItEnds) {
  struct Step {
    std::optional<seconds> failed_at;  // none: an accept succeeds
    std::optional<AcceptFailureRun::Report> report;
  };
  const std::vector<Step> steps = {
      {std::nullopt, std::nullopt},  // success without a run: nothing
      {seconds(0), AcceptFailureRun::Report{Kind::started, 1}},
      {seconds(1), std::nullopt},
      {seconds(59), std::nullopt},
      {seconds(60), AcceptFailureRun::Report{Kind::lasting, 4}},
      {seconds(119), std::nullopt},
      {seconds(120), AcceptFailureRun::Report{Kind::lasting, 6}},
      {std::nullopt, AcceptFailureRun::Report{Kind::ended, 6}},
      {std::nullopt, std::nullopt},
      // A new run counts from one, and its interval from its own start.
      {seconds(130), AcceptFailureRun::Report{Kind::started, 1}},
      {seconds(180), std::nullopt},
      {seconds(190), AcceptFailureRun::Report{Kind::lasting, 3}},
      {std::nullopt, AcceptFailureRun::Report{Kind::ended, 3}},
  };
  AcceptFailureRun run;
  const AcceptFailureRun::Clock::time_point start{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    EXPECT_EQ(step.failed_at ? run.failed(start + *step.failed_at) : run.succeeded(), step.report);
  }
}

}  // namespace
}  // namespace orvel::net
