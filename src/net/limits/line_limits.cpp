// The process-wide limits of repeated log lines and their count line.
#include "net/limits/line_limits.hpp"

#include <string>

namespace orvel::net {

namespace {

constexpr std::string_view log_target = "orvel_net";

constexpr std::size_t index_of(LoggedLine line) noexcept { return static_cast<std::size_t>(line); }

// The table is indexed by kind: each row sits at its kind's place.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < line_kinds.size(); ++i) {
    if (index_of(line_kinds[i].line) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order());

}  // namespace

LineLimits::LineLimits() {
  for (std::size_t i = 0; i < line_kinds.size(); ++i) {
    limits_[i] = std::make_unique<log::RepeatLimit>(line_kinds[i].per_second);
  }
}

bool LineLimits::admit(LoggedLine line, Clock::time_point now) { return limits_[index_of(line)]->admit(now); }

std::vector<LineLimits::LeftOut> LineLimits::take_left_out(Clock::time_point now) {
  std::vector<LeftOut> left_out;
  for (std::size_t i = 0; i < line_kinds.size(); ++i) {
    if (const std::uint64_t count = limits_[i]->take_left_out(now); count != 0) {
      left_out.push_back(LeftOut{line_kinds[i].message, count});
    }
  }
  return left_out;
}

LineLimits& line_limits() {
  static LineLimits limits;
  return limits;
}

namespace {

// Whether a line of the kind is written now.
bool admit_line(const LineKind& kind) {
  if (!log::enabled(kind.level, log_target)) return false;
  return line_limits().admit(kind.line, LineLimits::Clock::now());
}

}  // namespace

bool write_limited(LoggedLine line, std::initializer_list<log::Field> fields) {
  const LineKind& kind = line_kinds[index_of(line)];
  if (!admit_line(kind)) return false;
  log::event(kind.level, log_target, kind.message, fields);
  return true;
}

bool write_limited(LoggedLine line, std::string_view about, std::initializer_list<log::Field> fields) {
  const LineKind& kind = line_kinds[index_of(line)];
  if (!admit_line(kind)) return false;
  std::string message(kind.message);
  message += ": ";
  message += about;
  log::event(kind.level, log_target, message, fields);
  return true;
}

void log_left_out_lines(LineLimits::Clock::time_point now) {
  for (const auto& [message, count] : line_limits().take_left_out(now)) {
    log::warn(log_target, "log lines left out", {log::text("line", message), log::unsigned_integer("count", count)});
  }
}

}  // namespace orvel::net
