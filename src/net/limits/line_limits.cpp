// The process-wide limits of repeated log lines and their count line.
#include "net/limits/line_limits.hpp"

#include <algorithm>
#include <string>
#include <utility>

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

double LineShares::draw(std::int64_t second, bool first) {
  const std::lock_guard lock(mutex_);
  if (second != second_) {
    drew_before_ = second == second_ + 1 ? drawing_ : 0;
    drawing_ = 0;
    second_ = second;
  }
  if (first) ++drawing_;
  // The addresses drawing now are those of this second so far, or of the
  // last one while this one has only begun.
  return per_second_ / static_cast<double>(std::max<std::uint64_t>({drawing_, drew_before_, 1}));
}

bool LineShares::write(bool owed, Clock::time_point now) {
  if (!owed) return written_.within(now);
  written_.written_beyond(now);
  return true;
}

bool LineAllowance::take(LineShares& shares, Clock::time_point now) {
  const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    first = std::exchange(second_, second) != second;
  }
  const double rate = shares.draw(second, first);
  bool owed_line = false;
  {
    // The line is taken before the shares are asked, and given back when
    // they turn it away: no lock is held while another is taken.
    const std::lock_guard lock(mutex_);
    const double elapsed = std::max(std::chrono::duration<double>(now - refilled_).count(), 0.0);
    lines_ = std::min(burst, lines_ + elapsed * rate);
    refilled_ = std::max(refilled_, now);
    if (lines_ < 1.0) return false;
    owed_line = lines_ >= owed;
    lines_ -= 1.0;
  }
  if (shares.write(owed_line, now)) return true;
  const std::lock_guard lock(mutex_);
  lines_ = std::min(lines_ + 1.0, 1.0);
  return false;
}

LineLimits::LineLimits(std::uint64_t shared_per_second) : shares_(shared_per_second) {
  for (std::size_t i = 0; i < line_kinds.size(); ++i) {
    limits_[i] = std::make_unique<log::RepeatLimit>(line_kinds[i].per_second);
  }
}

bool LineLimits::admit(LoggedLine line, Clock::time_point now, LineAllowance* own) {
  log::RepeatLimit& limit = *limits_[index_of(line)];
  if (own == nullptr) return limit.admit(now);
  // The kind's limit first: an address draws on its allowance only when
  // the kind is at its limit, and keeps it for then. A line written on the
  // allowance takes no place of the kind's: the kind's limit bounds the
  // lines past the allowances, and the shares bound the allowances.
  if (limit.within(now) || own->take(shares_, now)) return true;
  limit.leave_out(now);
  return false;
}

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
bool admit_line(const LineKind& kind, LineAllowance* own) {
  if (!log::enabled(kind.level, log_target)) return false;
  return line_limits().admit(kind.line, LineLimits::Clock::now(), own);
}

}  // namespace

bool write_limited(LoggedLine line, LineAllowance* own, std::initializer_list<log::Field> fields) {
  const LineKind& kind = line_kinds[index_of(line)];
  if (!admit_line(kind, own)) return false;
  log::event(kind.level, log_target, kind.message, fields);
  return true;
}

bool write_limited(LoggedLine line, LineAllowance* own, std::string_view about,
                   std::initializer_list<log::Field> fields) {
  const LineKind& kind = line_kinds[index_of(line)];
  if (!admit_line(kind, own)) return false;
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
