// Log lines: their exact format, colours, the filter's directives and the
// environment that chooses them.
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvel::log {
namespace {

// 2025-12-12T18:14:45.000123Z
constexpr std::int64_t kTime = 1765563285'000123;

// Layout: time, level padded to five, `target:`, message, then name=value fields. Integers are
// written plainly, even at the u64 maximum and i64 minimum. display values are written bare even
// with spaces, and text is quoted and escaped. An absent optional_text is the bare word null, a
// present one is quoted.
TEST(LogLine, FormatsEveryKindOfField) {
  const std::optional<std::string> absent;
  const std::optional<std::string> present = "r-1";
  EXPECT_EQ(format_line(kTime, Level::info, "orvel_net", "connection opened",
                        {integer("connection_id", 7), display("peer_addr", "127.0.0.1:5000"),
                         text("name", "a \"b\"\\c\n"), optional_text("request_id", absent),
                         optional_text("request_id", present), unsigned_integer("count", 18446744073709551615ull),
                         integer("delta", -9223372036854775807 - 1), display("database_path", "data/a b.sqlite3"),
                         text("empty", "")},
                        false),
            "2025-12-12T18:14:45.000123Z  INFO orvel_net: connection opened connection_id=7 "
            "peer_addr=127.0.0.1:5000 name=\"a \\\"b\\\"\\\\c\\n\" request_id=null request_id=\"r-1\" "
            "count=18446744073709551615 delta=-9223372036854775808 database_path=data/a b.sqlite3 empty=\"\"");
}

TEST(LogLine, EscapesTextFields) {
  const struct {
    std::string value;
    const char* written;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tcr\rlf\n", "\"tab\\tcr\\rlf\\n\""},
      {std::string("nul\0end", 7), "\"nul\\u{0}end\""},
      {"\x1b[31mred", "\"\\u{1b}[31mred\""},  // a player can't colour the operator's terminal
      {"del\x7f", "\"del\\u{7f}\""},
      {"\xc2\x9b" "2J", "\"\\u{9b}2J\""},  // C1 control (CSI)
      {"\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},  // U+00A0 is printable
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb2", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\xb2\""},
      {"bad\xff\xc3", "\"bad\\x{ff}\\x{c3}\""},  // not UTF-8, and a sequence cut short
      {"\xed\xa0\x80", "\"\\x{ed}\\x{a0}\\x{80}\""},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(0, Level::info, "t", "m", {text("v", c.value)}, false),
              std::string("1970-01-01T00:00:00.000000Z  INFO t: m v=") + c.written)
        << c.written;
  }
}

// Levels are right-aligned to five characters, so INFO and WARN get a leading space.
TEST(LogLine, PadsLevelsToFiveCharacters) {
  const struct {
    Level level;
    const char* text;
  } cases[] = {{Level::trace, "TRACE"}, {Level::debug, "DEBUG"}, {Level::info, " INFO"},
               {Level::warn, " WARN"}, {Level::error, "ERROR"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(0, c.level, "t", "m", {}, false), std::string("1970-01-01T00:00:00.000000Z ") + c.text + " t: m");
  }
}

// -1 µs gives 23:59:59.999999 of the day before, so negative times round down to the earlier
// second rather than toward zero. 2000-02-29 checks a leap day.
TEST(LogLine, WritesTimesInUtcWithMicroseconds) {
  const struct {
    std::int64_t micros;
    const char* time;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {951782400'999999, "2000-02-29T00:00:00.999999Z"},
      {4102444799'000001, "2099-12-31T23:59:59.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(c.micros, Level::info, "t", "m", {}, false), std::string(c.time) + "  INFO t: m");
  }
}

// Time and `target:` are dim, the level takes its own colour, and field names are italic with a
// dim `=`. The message and values stay uncoloured.
TEST(LogLine, ColoursWrapTimeLevelTargetAndNames) {
  const struct {
    Level level;
    const char* colour;
  } cases[] = {{Level::trace, "\x1b[35m"}, {Level::debug, "\x1b[34m"}, {Level::info, "\x1b[32m"},
               {Level::warn, "\x1b[33m"}, {Level::error, "\x1b[31m"}};
  for (const auto& c : cases) {
    const std::string line =
        format_line(0, c.level, "orvel_server", "m", {integer("n", 1), text("s", "x"), display("d", "y")}, true);
    // The uncoloured time is 27 characters and a space, so offset 28 picks the padded
    // five-character level.
    const std::string level = format_line(0, c.level, "t", "m", {}, false).substr(28, 5);
    EXPECT_EQ(line, "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m " + std::string(c.colour) + level +
                        "\x1b[0m \x1b[2morvel_server:\x1b[0m m "
                        "\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1 \x1b[3ms\x1b[0m\x1b[2m=\x1b[0m\"x\" "
                        "\x1b[3md\x1b[0m\x1b[2m=\x1b[0my");
  }
}

// A bare level applies to targets no directive names, and `name=level` covers a target and its
// `::` children. A target alone enables every level, and level words ignore case.
TEST(LogFilter, Directives) {
  const struct {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"info", Level::info, "orvel_net", true},
      {"info", Level::debug, "orvel_net", false},
      {"info", Level::error, "orvel_net", true},
      {"warn", Level::info, "orvel_server", false},
      {"debug", Level::debug, "x", true},
      {"trace", Level::trace, "x", true},
      {"error", Level::warn, "x", false},
      {"off", Level::error, "x", false},
      {"orvel_net=debug", Level::debug, "orvel_net", true},
      {"orvel_net=debug", Level::trace, "orvel_net", false},
      {"orvel_net=debug", Level::error, "orvel_server", false},  // no bare level: other targets are off
      {"info,orvel_simulation=warn", Level::info, "orvel_simulation::shard", false},
      {"info,orvel_simulation=warn", Level::warn, "orvel_simulation::shard", true},
      {"info,orvel_simulation=warn", Level::info, "orvel_simulationx", true},  // not a child
      {"info,orvel_simulation::shard=off", Level::error, "orvel_simulation::shard", false},
      {"info,orvel_simulation::shard=off", Level::info, "orvel_simulation::characters", true},
      {"info,orvel_simulation::shard=off", Level::info, "orvel_simulation", true},  // a parent is not matched
      // The longest matching target wins, whatever the order of the list.
      {"warn,orvel_simulation=info,orvel_simulation::shard=error", Level::info, "orvel_simulation::shard", false},
      {"orvel_simulation::shard=error,orvel_simulation=info", Level::info, "orvel_simulation::shard", false},
      {"warn,orvel_simulation=info,orvel_simulation::shard=error", Level::info, "orvel_simulation::caving", true},
      {"warn,orvel_simulation=info", Level::info, "orvel_simulation::actions::caving", true},
      // A later directive for the same target, or a later bare level, wins.
      {"orvel_net=error,orvel_net=debug", Level::debug, "orvel_net", true},
      {"error,info", Level::info, "x", true},
      {"orvel_net", Level::trace, "orvel_net::x", true},  // a target alone enables every level
      {"orvel_net", Level::error, "orvel_server", false},
      {" info , orvel_net = off ", Level::error, "orvel_net", false},
      {"info,,", Level::info, "a", true},
      {"INFO", Level::info, "a", true},
      {"orvel_net=Debug", Level::debug, "orvel_net", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.has_value()) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
}

TEST(LogFilter, InvalidListsAreRefused) {
  // Empty lists, unknown levels, empty names or levels, spaces or brackets inside a name, a second
  // `=`, and non-ASCII text are all refused.
  for (const char* bad : {"", ",", " ", "a=loud", "=info", "a b=info", "x=", "\xc3\xa9", "info,a=b=c", "a[span]=info"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
  // The default passes info and above.
  EXPECT_TRUE(Filter::default_filter().enabled(Level::info, "any"));
  EXPECT_TRUE(Filter::default_filter().enabled(Level::warn, "any"));
  EXPECT_FALSE(Filter::default_filter().enabled(Level::debug, "any"));
}

// Sets or clears the two variables for the rest of a test.
class Environment {
 public:
  Environment(const char* orvel_log, const char* no_color) {
    set("ORVEL_LOG", orvel_log);
    set("NO_COLOR", no_color);
  }
  // Clears both variables, then restores the default filter without colour and an empty sink, so
  // later cases and tests start from that state.
  ~Environment() {
    ::unsetenv("ORVEL_LOG");
    ::unsetenv("NO_COLOR");
    install(Filter::default_filter(), false);
    set_sink({});
  }

 private:
  // A null value unsets the variable rather than setting it empty.
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
};

TEST(LogEnvironment, ChoosesFilterAndColours) {
  const struct {
    const char* orvel_log;  // null: unset
    const char* no_color;
    bool debug_on_net;
    bool info_on_server;
    bool colours;
  } cases[] = {
      {nullptr, nullptr, false, true, true},
      {"", "", false, true, true},             // empty: "info"; an empty NO_COLOR keeps colours
      {"debug", "1", true, true, false},
      {"orvel_net=debug", "yes", true, false, false},
      {"orvel_net=loud", nullptr, false, true, true},  // not a list: "info"
      {"orvel_net=debug,\xff", nullptr, false, true, true},  // not UTF-8: "info"
      {"warn", "\xff", false, false, true},    // NO_COLOR not UTF-8 keeps colours
  };
  for (const auto& c : cases) {
    // Constructed and destroyed each pass, so each case starts from the restored state.
    Environment environment(c.orvel_log, c.no_color);
    install_from_environment();
    EXPECT_EQ(enabled(Level::debug, "orvel_net"), c.debug_on_net) << (c.orvel_log ? c.orvel_log : "unset");
    EXPECT_EQ(enabled(Level::info, "orvel_server"), c.info_on_server) << (c.orvel_log ? c.orvel_log : "unset");
    std::vector<std::string> lines;
    set_sink([&](std::string_view line) { lines.emplace_back(line); });
    // An error on orvel_net passes every filter listed above, so exactly one line is expected.
    error("orvel_net", "m");
    ASSERT_EQ(lines.size(), 1u);
    // Colour is detected by any ESC byte in the line.
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, c.colours) << (c.no_color ? c.no_color : "unset");
  }
}

TEST(LogSink, CapturesWholeLines) {
  std::vector<std::string> lines;
  // Default filter, without colour, so the line's ending can be matched as plain text.
  install(Filter::default_filter(), false);
  set_sink([&](std::string_view line) { lines.emplace_back(line); });
  info("t", "hello", {integer("a", 1)});
  // Below info, so the default filter drops it.
  debug("t", "hidden");
  set_sink({});
  ASSERT_EQ(lines.size(), 1u);
  // The sink receives each line with its trailing newline.
  EXPECT_TRUE(lines[0].ends_with(" INFO t: hello a=1\n"));
}

// Lines written from many threads at once arrive whole, one per event.
TEST(LogSink, LinesFromManyThreadsStayWhole) {
  std::vector<std::string> lines;
  install(Filter::default_filter(), false);
  set_sink([&](std::string_view line) { lines.emplace_back(line); });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) info("t", "event", {integer("thread", t), integer("i", i)});
      });
    }
  }
  set_sink({});
  ASSERT_EQ(lines.size(), 8u * 200u);
  // The next i expected from each thread: its lines must come in order, each whole.
  std::vector<int> next(8, 0);
  for (const auto& line : lines) {
    const auto thread_at = line.find(" thread=");
    ASSERT_NE(thread_at, std::string::npos) << line;
    // 8 is the length of " thread=", so the number follows.
    const int thread = std::stoi(line.substr(thread_at + 8));
    ASSERT_TRUE(line.ends_with(" INFO t: event thread=" + std::to_string(thread) + " i=" +
                               std::to_string(next[static_cast<std::size_t>(thread)]) + "\n"))
        << line;
    ++next[static_cast<std::size_t>(thread)];
  }
}

}  // namespace
}  // namespace orvel::log
