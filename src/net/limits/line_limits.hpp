// How many lines of each kind that connections and messages make the log
// write the whole server writes in any one second. Lines past a kind's limit
// are counted and, once a second, written as one line with the count ("log
// lines left out"), as a system journal does for a service that floods it.
// So that a flood from many addresses leaves out its own lines and not an
// honest player's, each address has a small allowance of its own: a line
// past its kind's limit is still written when its address's allowance has
// room. The allowances refill from one rate the addresses that draw on
// theirs share equally, so that their lines add up to a bound however many
// addresses flood. Lines within the limits are written exactly as they
// were.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "support/log.hpp"
#include "support/repeat_limit.hpp"

namespace orvel::net {

// Every kind of line a connection or a message writes each time.
enum class LoggedLine : std::uint8_t {
  connection_accepted,
  connection_disconnected,
  receive_error,
  chat_received,
  entity_state_received,
  invalid_message,
  warnings_left_out,
  connections_refused,
};

struct LineKind {
  LoggedLine line;
  // The line's message, as the left-out count names it.
  std::string_view message;
  log::Level level;
  std::uint64_t per_second;
};

// The kinds and their limits, in any one second across the whole server.
// The limits stand far above what play on a busy server writes, so that
// only a flood meets them:
// - a connection writes "accepted", "disconnected" and at most one "receive
//   error" in its life; 64 a second of each is a thousand players all
//   reconnecting within 16 s, where a player connects once in minutes of
//   play. Past the addresses' allowances, churn from any number of
//   addresses then writes under 200 lines a second.
// - a chat line or an entity state is one line each; an address's broadcasts
//   are paced, and 500 a second is every player of a thousand chatting
//   every two seconds.
// - "invalid client message": 100 a second, on top of a few per address;
//   a client that sends them is broken or hostile, and each one is answered
//   all the same.
// - "warnings left out" and "connections refused": one line a second per
//   address that meets its own limits; 100 such addresses at once is a
//   flood.
inline constexpr std::array line_kinds = {
    LineKind{LoggedLine::connection_accepted, "websocket connection accepted", log::Level::info, 64},
    LineKind{LoggedLine::connection_disconnected, "websocket connection disconnected", log::Level::info, 64},
    LineKind{LoggedLine::receive_error, "websocket receive error", log::Level::warn, 64},
    LineKind{LoggedLine::chat_received, "chat message received", log::Level::info, 500},
    LineKind{LoggedLine::entity_state_received, "entity state update received", log::Level::info, 500},
    LineKind{LoggedLine::invalid_message, "invalid client message", log::Level::warn, 100},
    LineKind{LoggedLine::warnings_left_out, "warnings left out", log::Level::warn, 100},
    LineKind{LoggedLine::connections_refused, "connections refused", log::Level::warn, 100},
};

// What the addresses' allowances give, all together: they refill at this
// many lines a second, divided equally among the addresses that drew on
// theirs in the second before, and write at most as many in any one second
// besides the lines an address is owed (see LineAllowance). However many
// addresses meet the kinds' limits at once, their allowances add no more
// than this and the few lines each address is owed as it first comes.
class LineShares {
 public:
  using Clock = log::RepeatLimit::Clock;

  // On top of the kinds' limits, all kinds together: churn from one
  // address, which holds two or three kinds at their limits, stays under
  // 250 lines a second, and churn from any number of addresses, which holds
  // four, under 320 once their first lines are written.
  static constexpr std::uint64_t default_per_second = 16;

  explicit LineShares(std::uint64_t per_second = default_per_second) noexcept
      : per_second_(static_cast<double>(per_second)), written_(per_second) {}
  LineShares(const LineShares&) = delete;
  LineShares& operator=(const LineShares&) = delete;

  // An address draws on its allowance in `second` (`first` the first time
  // that second): the rate its allowance refills at now, lines a second.
  double draw(std::int64_t second, bool first);
  // Whether an allowance's line is written now: an owed line always is,
  // another while fewer than the rate were written in the last second.
  bool write(bool owed, Clock::time_point now);

 private:
  std::mutex mutex_;
  const double per_second_;
  std::int64_t second_ = 0;
  // Addresses that drew in `second_`, and in the second before it.
  std::uint64_t drawing_ = 0;
  std::uint64_t drew_before_ = 0;
  log::RepeatLimit written_;
};

// The lines an address may have written when their kinds are at the
// server's limits: a few at once, refilled at the address's part of the
// shares. An address that holds more than a line has drawn less than its
// part, and is owed: its line is written whatever the others drew. Kept in
// the address's account; its connections share it, each on its own worker.
class LineAllowance {
 public:
  using Clock = log::RepeatLimit::Clock;

  // An honest player writes few lines of the kinds a flood holds at their
  // limits: it is accepted and disconnected once, perhaps with a receive
  // error. All three are owed to a new or quiet address.
  static constexpr double burst = 4;
  static constexpr double owed = 2;

  // Whether a line that comes at `now` is written on the allowance; it takes
  // one line of it when it is. An address turned away by the shares keeps
  // one line at most, so that addresses turned away together do not come
  // back owed together.
  bool take(LineShares& shares, Clock::time_point now);

 private:
  std::mutex mutex_;
  double lines_ = burst;
  Clock::time_point refilled_{};
  // The last second the address drew in.
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();
};

class LineLimits {
 public:
  using Clock = log::RepeatLimit::Clock;

  // A limit of `line_kinds`' size for each kind; the allowances refill from
  // `shared_per_second`.
  explicit LineLimits(std::uint64_t shared_per_second = LineShares::default_per_second);

  // Whether a line of the kind that comes now is written: within the kind's
  // limit, or past it on `own`, the allowance of the address it is written
  // for (none: a line of no address, or of a connection counted on its
  // own). One that is not written is counted.
  bool admit(LoggedLine line, Clock::time_point now, LineAllowance* own = nullptr);

  struct LeftOut {
    std::string_view message;
    std::uint64_t count = 0;
  };
  // The kinds with lines left out, in the table's order, each taken once
  // the second that began with its first line since the last take has ended.
  std::vector<LeftOut> take_left_out(Clock::time_point now);

 private:
  std::array<std::unique_ptr<log::RepeatLimit>, line_kinds.size()> limits_;
  LineShares shares_;
};

// The whole process's limits.
LineLimits& line_limits();

// Writes the kind's line, its message at its level with `fields`, when the
// log writes that level and the process's limits admit it for the address
// whose allowance is `own` (a line the log would not write is neither
// counted nor drawn on the allowance); whether it was written.
bool write_limited(LoggedLine line, LineAllowance* own, std::initializer_list<log::Field> fields = {});
// The same for a kind whose message is followed by what it is about:
// "<message>: <about>".
bool write_limited(LoggedLine line, LineAllowance* own, std::string_view about,
                   std::initializer_list<log::Field> fields = {});

// Writes WARN "log lines left out" with `line` (the kind's message) and
// `count` for each kind that left lines out; called once a second.
void log_left_out_lines(LineLimits::Clock::time_point now);

}  // namespace orvel::net
