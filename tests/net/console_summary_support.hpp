// The operator's list of console commands as the console prints it, written
// down once for the command table's test and the console's tests.
#pragma once

#include <string_view>

namespace orvel::net::testing {

// Every console command in the table's order; weather show is not on it,
// although the weather's usage line names it.
inline constexpr std::string_view console_summary =
    "help | admin <player> | unadmin <player> | give <player> <item> <quantity> | time <hour> | "
    "timespeed <day_length_seconds> | weather clouds <0..1> | weather rain <0..1> | "
    "weather wind <x> <z> <speed> | stop";

}  // namespace orvel::net::testing
