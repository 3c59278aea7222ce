// The server's log: structured events (level, target, message, named fields)
// written one line each to standard output, filtered by target and level.
//
//   log::info("orvel_net", "connection opened",
//             {log::integer("connection_id", id), log::display("peer_addr", peer)});
//
// Line format: RFC 3339 UTC time with microseconds, the level five wide, the
// target and a colon, the message, then ` name=value` per field. Text fields
// are quoted with escapes, display fields written plain, integers in decimal.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::log {

enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// One named value of an event. Fields only borrow their texts: build them in
// the call that writes the event.
struct Field {
  enum class Kind : std::uint8_t { text, display, integer, unsigned_integer, null };
  std::string_view name;
  Kind kind = Kind::null;
  std::string_view str;
  std::int64_t i = 0;
  std::uint64_t u = 0;
};

// Written in double quotes, with backslash escapes.
inline Field text(std::string_view name, std::string_view value) { return {name, Field::Kind::text, value, 0, 0}; }
// Quoted text when present, plain `null` when absent (a request id).
inline Field optional_text(std::string_view name, const std::optional<std::string>& value) {
  if (!value) return {name, Field::Kind::null, {}, 0, 0};
  return {name, Field::Kind::text, *value, 0, 0};
}
// Written plain: paths, socket addresses, error texts meant for display.
inline Field display(std::string_view name, std::string_view value) {
  return {name, Field::Kind::display, value, 0, 0};
}
inline Field integer(std::string_view name, std::int64_t value) { return {name, Field::Kind::integer, {}, value, 0}; }
inline Field unsigned_integer(std::string_view name, std::uint64_t value) {
  return {name, Field::Kind::unsigned_integer, {}, 0, value};
}

// Directives "level", "target" or "target=level", comma-separated. A target
// matches itself and its "::" children; the longest matching target wins;
// a bare level applies to every target without a directive of its own.
class Filter {
 public:
  // None when the text is not a valid list.
  static std::optional<Filter> parse(std::string_view directives);
  // "info".
  static Filter default_filter();
  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  Level default_level_ = Level::info;
  std::vector<std::pair<std::string, Level>> targets_;  // longest first
};

// Installs the process-wide filter and colour choice. Until this is called,
// events at info and above are written without colours.
void install(Filter filter, bool colours);
// ORVEL_LOG for the filter ("info" when unset, empty, not UTF-8 or invalid),
// NO_COLOR (non-empty: no colours).
void install_from_environment();

bool enabled(Level level, std::string_view target) noexcept;
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::error, target, message, fields);
}

// The formatted line of one event, without its newline (tests, and the sink).
std::string format_line(std::int64_t unix_micros, Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colours);

// Where finished lines go: standard output unless a test captures them.
// The sink is called with the output lock held.
using Sink = std::function<void(std::string_view line_with_newline)>;
void set_sink(Sink sink);  // an empty sink restores standard output

// Held while a line is written; the console holds it to write its prompt.
std::mutex& output_mutex() noexcept;

}  // namespace orvel::log
