// Formatting, filtering and writing log lines.
#include "support/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace orvel::log {
namespace {

// Filter and colour flag travel together, so event() reads a matching pair under one lock; until
// install() runs, the info-level default filter without colours applies.
struct Installed {
  Filter filter = Filter::default_filter();
  bool colours = false;
};

// Replaced whole by install(); readers take a snapshot under the mutex.
std::mutex& config_mutex() {
  // Function-local statics are built on first use, which the language makes thread-safe, so
  // logging works even before install() and from other files' static initialisers.
  static std::mutex m;
  return m;
}
Installed& installed() {
  static Installed value;
  return value;
}
// Empty until set_sink(); event() then falls back to stdout. Guarded by output_mutex, not the
// config mutex.
Sink& sink() {
  static Sink value;
  return value;
}

std::optional<Level> parse_level(std::string_view text) {
  // Only ASCII letters are lowered, so "WARN" and "Warn" both parse while "warning" gives none,
  // which Filter::parse then tries as a target name.
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

// Only spaces and tabs are stripped, so " app = debug " splits into "app" and "debug".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letters, digits, '_', ':' and '-' only: "app::net" passes, "app.net" fails and makes
// Filter::parse reject the whole string.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Quoted, with the escapes a terminal can't be fooled by: C0 and C1 control
// characters and DEL as \u{..}, and bytes that are not UTF-8 as \x{..}.
void append_quoted(std::string& out, std::string_view value) {
  out.push_back('"');
  while (!value.empty()) {
    const auto c = static_cast<unsigned char>(value.front());
    // Bytes at or above 0x80 are checked as a whole sequence; a length of 0 means no valid
    // sequence starts here, so just that one byte is escaped (a lone 0xFF becomes \x{ff}) and the
    // scan resumes at the next byte.
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(value);
      if (length == 0) {
        fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", static_cast<unsigned>(c));
        value.remove_prefix(1);
      } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(value[1]) < 0xA0) {
        // U+0080 to U+009F
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(value[1])));
        value.remove_prefix(2);
      } else {
        // A valid multi-byte sequence outside the C1 range is copied unchanged, so ordinary
        // non-ASCII text stays readable.
        out.append(value.substr(0, length));
        value.remove_prefix(length);
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    value.remove_prefix(1);
  }
  out.push_back('"');
}

// Padded to five characters so the columns after the level line up.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
    case Level::off: break;
  }
  return "  OFF";
}

// ANSI foreground colours; off gets none since enabled() never passes it.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
    case Level::off: break;
  }
  return "";
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

// Comma-separated items: a bare level sets the default, a bare target enables it at trace,
// target=level sets that target. Any malformed item rejects the whole string, and one with no
// non-empty item (say " , ") gives none; "info,app::net=debug" logs app::net from debug and
// everything else from info.
std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  // Without a bare level, targets that no directive names log nothing.
  filter.default_level_ = Level::off;
  std::string_view rest = directives;
  bool any = false;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      any = true;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          filter.default_level_ = *level;
        } else if (valid_target(item)) {
          filter.targets_.emplace_back(std::string(item), Level::trace);
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim(item.substr(0, eq));
        const auto level = parse_level(trim(item.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Longest first; a later directive for the same target wins.
  std::stable_sort(filter.targets_.begin(), filter.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // Walking from the end keeps the last directive per target: "app=warn,app=debug" keeps debug.
  // The second sort restores longest-first, so enabled()'s first match is the most specific name.
  std::vector<std::pair<std::string, Level>> unique;
  for (auto it = filter.targets_.rbegin(); it != filter.targets_.rend(); ++it) {
    if (std::none_of(unique.begin(), unique.end(), [&](const auto& u) { return u.first == it->first; })) {
      unique.push_back(*it);
    }
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  filter.targets_ = std::move(unique);
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.default_level_ = Level::info;
  return filter;
}

// A name matches when it equals the target or is followed in it by "::": "app" matches "app::net"
// but not "apple". The first match decides even when its level is off, which silences that subtree
// under a louder default.
bool Filter::enabled(Level level, std::string_view target) const noexcept {
  if (level == Level::off) return false;
  for (const auto& [name, min] : targets_) {
    if (target.size() >= name.size() && target.substr(0, name.size()) == name &&
        (target.size() == name.size() || target.substr(name.size(), 2) == "::")) {
      return min != Level::off && level >= min;
    }
  }
  return default_level_ != Level::off && level >= default_level_;
}

// The whole configuration is swapped under the lock, so a concurrent event() sees either the old
// filter and colours or the new ones.
void install(Filter filter, bool colours) {
  std::lock_guard lock(config_mutex());
  installed() = Installed{std::move(filter), colours};
}

// An ORVEL_LOG that is not UTF-8 or fails to parse is dropped silently and the default filter
// kept; any non-empty NO_COLOR turns colours off.
void install_from_environment() {
  Filter filter = Filter::default_filter();
  if (const char* value = std::getenv("ORVEL_LOG"); value != nullptr && is_valid_utf8(value)) {
    if (auto parsed = Filter::parse(value)) filter = std::move(*parsed);
  }
  bool colours = true;
  if (const char* value = std::getenv("NO_COLOR"); value != nullptr && value[0] != '\0' && is_valid_utf8(value)) {
    colours = false;
  }
  install(std::move(filter), colours);
}

bool enabled(Level level, std::string_view target) noexcept {
  std::lock_guard lock(config_mutex());
  return installed().filter.enabled(level, target);
}

std::string format_line(std::int64_t unix_micros, Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colours) {
  std::string out;
  out.reserve(96 + message.size());
  // Time: floor division so that times before 1970 still format.
  std::int64_t seconds = unix_micros / 1'000'000;
  std::int64_t micros = unix_micros % 1'000'000;
  // Division truncates towards zero, so a negative remainder is moved into the seconds: -1 µs
  // gives seconds -1 and micros 999999, formatted as 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // POSIX gmtime_r breaks the time down in UTC, matching the trailing 'Z'.
  gmtime_r(&t, &tm);
  if (colours) out += dim;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  if (colours) out += reset;
  out.push_back(' ');
  if (colours) out += level_colour(level);
  out += level_text(level);
  if (colours) out += reset;
  out.push_back(' ');
  if (colours) out += dim;
  out += target;
  out.push_back(':');
  if (colours) out += reset;
  out.push_back(' ');
  out += message;
  for (const Field& field : fields) {
    out.push_back(' ');
    if (colours) out += italic;
    out += field.name;
    if (colours) {
      out += reset;
      out += dim;
    }
    out.push_back('=');
    if (colours) out += reset;
    // Only text fields are quoted and escaped; display fields are written raw, so their text must
    // already be fit for a log line.
    switch (field.kind) {
      case Field::Kind::text: append_quoted(out, field.str); break;
      case Field::Kind::display: out += field.str; break;
      case Field::Kind::integer: fmt::format_to(std::back_inserter(out), "{}", field.i); break;
      case Field::Kind::unsigned_integer: fmt::format_to(std::back_inserter(out), "{}", field.u); break;
      case Field::Kind::null: out += "null"; break;
    }
  }
  return out;
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  // The config lock is released before the clock is read and the line formatted, so formatting
  // never holds up install() or other threads' filtering.
  bool colours = false;
  {
    std::lock_guard lock(config_mutex());
    if (!installed().filter.enabled(level, target)) return;
    colours = installed().colours;
  }
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::string line = format_line(micros, level, target, message, fields, colours);
  line.push_back('\n');
  std::lock_guard lock(output_mutex());
  if (sink()) {
    sink()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

// Taking output_mutex means a sink is never replaced while event() is writing through the old one.
void set_sink(Sink new_sink) {
  std::lock_guard lock(output_mutex());
  sink() = std::move(new_sink);
}

std::mutex& output_mutex() noexcept {
  static std::mutex m;
  return m;
}

}  // namespace orvel::log
