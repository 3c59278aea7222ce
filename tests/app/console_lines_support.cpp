/*
 * Builds the expected console output that the in-process console test and the server process test
 * share. This covers the ready line quoting the command summary, the WARN line of a refused
 * command, and one table of lines that change nothing, each paired with the exact log lines it
 * gives. The table is a function-local static built on the first call and returned by reference,
 * so both tests walk the same vector. refused() pairs a command with rejected_line of that same
 * text, so the expected WARN line always quotes the line exactly as it was typed.
 */
#include "console_lines_support.hpp"

#include "../net/console_summary_support.hpp"

namespace orvel::app::testing {

// The summary is quoted after commands=, so any change to the console's command summary changes
// this expected line with it.
const std::string console_ready_line =
    " INFO orvel_server: admin console ready commands=\"" + std::string(net::testing::console_summary) + "\"";

// Error and command go between the quotes as given, with no escaping; for example
// rejected_line("usage: time <hour>", "time") gives the line ending in error="usage: time <hour>"
// command="time".
std::string rejected_line(const std::string& error, const std::string& command) {
  return " WARN orvel_server: admin command rejected error=\"" + error + "\" command=\"" + command + "\"";
}

// The two strings and the lambda are rebuilt on every call, but only the first call's values fill
// the static table; every later call returns that same vector.
const std::vector<ConsoleLine>& console_lines_without_effect() {
  const std::string weather_usage =
      "usage: weather clouds <0..1> | weather rain <0..1> | weather wind <x> <z> <speed> | weather show";
  const std::string bad_name = "player name must hold an ASCII letter, digit, '_' or '-'";
  // A refused line logs exactly one WARN line and nothing else, so each refused case expects a
  // one-element list.
  const auto refused = [](const std::string& error, const std::string& line) {
    return ConsoleLine{line, {rejected_line(error, line)}};
  };
  // help expects only the ready line, whatever follows the word, and blank or whitespace-only
  // lines expect no log line at all.
  static const std::vector<ConsoleLine> lines{
      {"help", {console_ready_line}},
      {"help me", {console_ready_line}},
      {"", {}},
      {"    ", {}},
      {"\t\xc2\xa0\xe3\x80\x80", {}},  // tab, no-break and ideographic spaces

      refused("hour must be between 0 and 24", "time 25"),
      refused("hour must be between 0 and 24", "time -1"),
      refused("hour must be a finite number", "time nan"),
      refused("invalid float literal", "time noon"),
      refused("usage: time <hour>", "time"),
      refused("usage: time <hour>", "time 1 2"),
      refused("usage: time <hour>", "time 1 x"),

      refused("day length must be a finite number", "timespeed inf"),
      refused("invalid float literal", "timespeed x"),
      refused("usage: timespeed <day_length_seconds>", "timespeed"),

      refused("quantity must be greater than zero", "give alice shovel 0"),
      refused("invalid digit found in string", "give alice shovel -1"),
      refused("number too large to fit in target type", "give alice shovel 4294967296"),
      refused("invalid digit found in string", "give alice shovel 1x 2"),
      refused("usage: give <player> <item> <quantity>", "give alice shovel"),
      refused("usage: give <player> <item> <quantity>", "give alice shovel 1 2"),
      refused("unknown item id: nothing", "give alice nothing 1"),
      refused(bad_name, "give !?! shovel 1"),
      refused(bad_name, "give \xc3\x89 shovel x"),  // the name is checked first

      refused("wind direction cannot be zero", "weather wind 0 0 1"),
      refused("invalid float literal", "weather wind 1 abc"),
      refused("usage: weather wind <x> <z> <speed>", "weather wind 1"),
      refused("usage: weather wind <x> <z> <speed>", "weather wind 1 2 3 4"),
      refused("usage: weather clouds <0..1>", "weather clouds"),
      refused("invalid float literal", "weather rain nope"),
      refused(weather_usage, "weather storm"),
      refused(weather_usage, "weather"),
      refused("usage: weather show", "weather show now"),

      refused("usage: admin <player>", "admin"),
      refused("usage: admin <player>", "admin a b"),
      refused(bad_name, "admin ***"),
      {"unadmin bob", {" INFO orvel_server: player admin commands disabled player=\"bob\" removed=false"}},
      refused(bad_name, "unadmin ..."),
      refused("usage: unadmin <player>", "unadmin"),

      // Names are exact, and the chat's commands are not the console's.
      refused("unknown admin command: Stop", "Stop"),
      refused("unknown admin command: STOP", "STOP"),
      refused("unknown admin command: /time", "/time 12"),
      refused("unknown admin command: speed", "speed 2"),
      refused("unknown admin command: fastmine", "fastmine"),
      refused("unknown admin command: complete", "complete"),

      refused("usage: stop", "stop now"),
  };
  return lines;
}

}  // namespace orvel::app::testing
