// How many lines of each kind that connections and messages make the log
// write the whole server writes in any one second, on top of what each
// address may make it write. Lines past a kind's limit are counted and, once
// a second, written as one line with the count ("log lines left out"), as a
// system journal does for a service that floods it. Lines within the limits
// are written exactly as they were.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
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
//   play. Churn from any number of addresses then writes under 200 lines a
//   second.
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

class LineLimits {
 public:
  using Clock = log::RepeatLimit::Clock;

  // A limit of `line_kinds`' size for each kind.
  LineLimits();

  // Whether a line of the kind that comes now is written; one that is not
  // is counted.
  bool admit(LoggedLine line, Clock::time_point now);

  struct LeftOut {
    std::string_view message;
    std::uint64_t count = 0;
  };
  // The kinds with lines left out, in the table's order, each taken once
  // the second that began with its first line since the last take has ended.
  std::vector<LeftOut> take_left_out(Clock::time_point now);

 private:
  std::array<std::unique_ptr<log::RepeatLimit>, line_kinds.size()> limits_;
};

// The whole process's limits.
LineLimits& line_limits();

// Writes the kind's line, its message at its level with `fields`, when the
// log writes that level and the kind is within its limit (a line the log
// would not write is not counted); whether it was written.
bool write_limited(LoggedLine line, std::initializer_list<log::Field> fields = {});
// The same for a kind whose message is followed by what it is about:
// "<message>: <about>".
bool write_limited(LoggedLine line, std::string_view about, std::initializer_list<log::Field> fields = {});

// Writes WARN "log lines left out" with `line` (the kind's message) and
// `count` for each kind that left lines out; called once a second.
void log_left_out_lines(LineLimits::Clock::time_point now);

}  // namespace orvel::net
