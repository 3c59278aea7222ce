// The pieces of the admin command table: the words of a line, the numbers
// and counts in them, the usage lines and which side may run what.
#include "net/session/admin_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "console_summary_support.hpp"

namespace orvel::net {
namespace {

// Positive infinity as a float, used by the decimal cases below; an exponent past the float range
// such as 1e400 is expected to give it rather than be refused.
constexpr float inf = std::numeric_limits<float>::infinity();

// Each case pairs a raw line with the words expected back. Empty or all-blank lines give no words,
// and multibyte white space (U+00A0, U+3000, U+2028) separates words like an ASCII space, while
// bytes that are not valid UTF-8 stay inside a word.
TEST(CommandWords, SplitAtRunsOfUnicodeWhiteSpace) {
  struct Case {
    std::string line;
    // Compared by content, not by address, so the result may point into c.line rather than at
    // these literals.
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"time 12", {"time", "12"}},
      {"  time   12  ", {"time", "12"}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c\xe2\x80\xa8" "d", {"a", "b", "c", "d"}},  // no-break, ideographic, line separator
      {"x\xffy z", {"x\xffy", "z"}},  // a byte that is not UTF-8 is ink
      {"\xc2", {"\xc2"}},            // a cut sequence too
  };
  for (const auto& c : cases) {
    // Streaming the line names the failing case in the message.
    EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
  }
}

// A word must read whole as one single-precision value or not at all. Signs, a dot at either end,
// exponents and inf, infinity or nan in any case are accepted; hex, nan payloads, surrounding
// spaces and partial words are refused. Overflow gives infinity and underflow zero, and 16777217
// becomes 16777216 because 2^24+1 has no float of its own.
TEST(CommandNumbers, SinglePrecisionDecimalsOnly) {
  struct Case {
    const char* word;
    std::optional<float> value;  // NaN compared as NaN
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"2", 2.0f},          {"-0.5", -0.5f},   {".5", 0.5f},     {"5.", 5.0f},        {"+1", 1.0f},
      {"1e3", 1000.0f},     {"1E-2", 0.01f},   {"1e+2", 100.0f}, {"0.1", 0.1f},       {"inf", inf},
      {"-Infinity", -inf},  {"+INF", inf},     {"NaN", nan},     {"-nan", nan},       {"1e400", inf},
      {"-1e400", -inf},     {"1e-50", 0.0f},   {"16777217", 16777216.0f},
      {"", std::nullopt},   {".", std::nullopt},  {"e1", std::nullopt},   {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"nan(1)", std::nullopt}, {"1.5.2", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"--1", std::nullopt}, {"infinit", std::nullopt},
      {"noon", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto value = parse_command_f32(c.word);
    // ASSERT ends the whole test on a mismatch, not just this case, so the dereferences below only
    // run when both sides hold a value.
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (!value) continue;
    // NaN never equals itself, so EXPECT_EQ would fail even when both are NaN; isnan ignores the
    // sign, which is why -nan expects the same NaN.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*value));
    } else {
      EXPECT_EQ(*value, *c.value);
    }
  }
}

// Counts are unsigned 32-bit decimals with an optional plus sign and leading zeros, and errors
// come back as text. Digits are read left to right, so 99999999999x runs out of range before the x
// is reached and reports too large rather than an invalid digit.
TEST(CommandNumbers, CountsReadFromTheLeft) {
  struct Case {
    const char* word;
    std::expected<std::uint32_t, std::string> value;
  };
  // Builds the unexpected side so each case can hold an error message in the same std::expected
  // type as a count.
  const auto error = [](const char* text) { return std::unexpected(std::string(text)); };
  const Case cases[] = {
      {"0", 0U},
      {"+7", 7U},
      {"007", 7U},
      {"4294967295", 4294967295U},
      {"4294967296", error("number too large to fit in target type")},
      {"99999999999x", error("number too large to fit in target type")},
      {"1x", error("invalid digit found in string")},
      {"-1", error("invalid digit found in string")},
      {"+", error("invalid digit found in string")},
      {"1.0", error("invalid digit found in string")},
      {"", error("cannot parse integer from empty string")},
  };
  for (const auto& c : cases) {
    // std::expected compares value with value and error with error, so a wrong message fails just
    // as a wrong number does.
    EXPECT_EQ(parse_command_u32(c.word), c.value) << c.word;
  }
}

// Lookup depends on the side: some names exist on both, some only on the console and some only in
// chat. Matching is exact, so a different case, a leading slash or an empty name finds nothing.
TEST(CommandTable, EachSideFindsItsOwnCommands) {
  struct Case {
    CommandSide side;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {CommandSide::console, "time", true},      {CommandSide::chat, "time", true},
      {CommandSide::console, "give", true},      {CommandSide::chat, "give", false},
      {CommandSide::console, "stop", true},      {CommandSide::chat, "stop", false},
      {CommandSide::chat, "speed", true},        {CommandSide::console, "speed", false},
      {CommandSide::chat, "complete", true},     {CommandSide::console, "fastmine", false},
      {CommandSide::console, "Time", false},     {CommandSide::chat, "/time", false},
      {CommandSide::console, "", false},
  };
  for (const auto& c : cases) {
    const AdminCommand* command = find_admin_command(c.side, c.name);
    EXPECT_EQ(command != nullptr, c.found) << c.name;
    if (command != nullptr) {
      // A found row must carry the very name asked for, not a near match.
      EXPECT_EQ(command->name, c.name);
    }
  }
}

// The summary names every console command in its order and leaves weather
// show out, although the weather's usage line names it.
TEST(CommandTable, TheConsoleSummaryIsExactlyTheOperatorsList) {
  EXPECT_EQ(admin_console_summary(), testing::console_summary);
}

// Every usage line written from the rows, byte for byte, on each side that
// has the command: a whole row, or one form picked by its first word.
TEST(CommandTable, UsageLinesAreWrittenFromTheRows) {
  struct Case {
    CommandSide side;
    const char* name;
    // Empty for the whole usage line; otherwise the first word of the one form wanted.
    const char* form;
    const char* text;
  };
  constexpr CommandSide chat = CommandSide::chat;
  constexpr CommandSide console = CommandSide::console;
  // Console lines begin with lowercase usage and a bare name, chat lines with Usage and a slash,
  // and the slash is repeated before each weather alternative.
  const Case cases[] = {
      {console, "stop", "", "usage: stop"},
      {console, "give", "", "usage: give <player> <item> <quantity>"},
      {console, "admin", "", "usage: admin <player>"},
      {console, "unadmin", "", "usage: unadmin <player>"},
      {console, "time", "", "usage: time <hour>"},
      {console, "timespeed", "", "usage: timespeed <day_length_seconds>"},
      {console, "weather", "",
       "usage: weather clouds <0..1> | weather rain <0..1> | weather wind <x> <z> <speed> | weather show"},
      {console, "weather", "clouds", "usage: weather clouds <0..1>"},
      {console, "weather", "rain", "usage: weather rain <0..1>"},
      {console, "weather", "wind", "usage: weather wind <x> <z> <speed>"},
      {console, "weather", "show", "usage: weather show"},
      {chat, "time", "", "Usage: /time <hour>"},
      {chat, "timespeed", "", "Usage: /timespeed <day_length_seconds>"},
      {chat, "speed", "", "Usage: /speed [multiplier]"},
      {chat, "fastmine", "", "Usage: /fastmine [on|off]"},
      {chat, "complete", "", "Usage: /complete"},
      {chat, "weather", "",
       "Usage: /weather clouds <0..1> | /weather rain <0..1> | /weather wind <x> <z> <speed> | /weather show"},
      {chat, "weather", "clouds", "Usage: /weather clouds <0..1>"},
      {chat, "weather", "rain", "Usage: /weather rain <0..1>"},
      {chat, "weather", "wind", "Usage: /weather wind <x> <z> <speed>"},
      {chat, "weather", "show", "Usage: /weather show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.form);
    const AdminCommand* command = find_admin_command(c.side, c.name);
    // ASSERT ends the test if a listed command is missing, so the dereference below never sees
    // null.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command_usage(c.side, *command, c.form), c.text);
  }
}

// time_of_day is a fraction of a day. 0.29166662 times 24 is about 6.9999989, yet 7 is expected,
// so float error just short of a whole hour still names that hour; 6.75/24 (6.75 h) still names 6,
// and 0.99996 names 23 rather than 24.
TEST(ReplyHour, NamesTheHourSetAndNeverTwentyFour) {
  struct Case {
    float time_of_day;
    std::uint32_t hour;
  };
  const Case cases[] = {
      {0.0f, 0},
      {0.5f, 12},
      {0.29166662f, 7},       // day 1 + 7/24 read back in single precision
      {6.75f / 24.0f, 6},
      {0.99996f, 23},         // 23.999 h
      {0.99999994f, 23},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-0.5f, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_hour(c.time_of_day), c.hour) << c.time_of_day;
  }
}

}  // namespace
}  // namespace orvel::net
