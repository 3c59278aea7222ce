// Log lines: their exact format, colours, and the filter's directives.
#include "support/log.hpp"

#include <gtest/gtest.h>

namespace orvel::log {
namespace {

// 2026-12-12T18:14:45.000123Z
constexpr std::int64_t kTime = 1765563285'000123;

TEST(LogLine, FormatsEveryKindOfField) {
  const std::optional<std::string> absent;
  const std::optional<std::string> present = "r-1";
  EXPECT_EQ(format_line(kTime, Level::info, "orvel_net", "connection opened",
                        {integer("connection_id", 7), display("peer_addr", "127.0.0.1:5000"),
                         text("name", "a \"b\"\\c\n"), optional_text("request_id", absent), optional_text("request_id", present),
                         unsigned_integer("count", 18446744073709551615ull)},
                        false),
            "2025-12-12T18:14:45.000123Z  INFO orvel_net: connection opened connection_id=7 "
            "peer_addr=127.0.0.1:5000 name=\"a \\\"b\\\"\\\\c\\n\" request_id=null request_id=\"r-1\" "
            "count=18446744073709551615");
}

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

TEST(LogLine, ColoursWrapTimeLevelTargetAndNames) {
  const std::string line = format_line(0, Level::warn, "orvel_server", "m", {integer("n", 1)}, true);
  EXPECT_EQ(line,
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2morvel_server:\x1b[0m m "
            "\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1");
}

TEST(LogFilter, Directives) {
  const struct {
    const char* directives;
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"info", Level::info, "orvel_net", true},
      {"info", Level::debug, "orvel_net", false},
      {"warn", Level::info, "orvel_server", false},
      {"debug", Level::debug, "x", true},
      {"off", Level::error, "x", false},
      {"orvel_net=debug", Level::debug, "orvel_net", true},
      {"orvel_net=debug", Level::error, "orvel_server", false},  // no bare level: other targets are off
      {"info,orvel_simulation=warn", Level::info, "orvel_simulation::shard", false},
      {"info,orvel_simulation=warn", Level::warn, "orvel_simulation::shard", true},
      {"info,orvel_simulation=warn", Level::info, "orvel_simulationx", true},  // not a child
      {"warn,orvel_simulation=info,orvel_simulation::shard=error", Level::info, "orvel_simulation::shard", false},
      {"warn,orvel_simulation=info,orvel_simulation::shard=error", Level::info, "orvel_simulation::caving", true},
      {"orvel_net", Level::trace, "orvel_net::x", true},
      {" info , orvel_net = off ", Level::error, "orvel_net", false},
      {"INFO", Level::info, "a", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter.has_value()) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
  }
}

TEST(LogFilter, InvalidListsAreRefused) {
  for (const char* bad : {"", ",", "a=loud", "=info", "a b=info", "x=", "é"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(Filter::default_filter().enabled(Level::info, "any"));
  EXPECT_FALSE(Filter::default_filter().enabled(Level::debug, "any"));
}

TEST(LogSink, CapturesWholeLines) {
  std::vector<std::string> lines;
  install(Filter::default_filter(), false);
  set_sink([&](std::string_view line) { lines.emplace_back(line); });
  info("t", "hello", {integer("a", 1)});
  debug("t", "hidden");
  set_sink({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" INFO t: hello a=1\n"));
}

}  // namespace
}  // namespace orvel::log
