// The name a player plays under: what hello makes of the name a client asks
// for, and what the console makes of a name the operator types, so that both
// reach the same character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel::net {

// Player names keep at most this many characters.
inline constexpr std::size_t max_player_name_length = 24;

// The name as the server keeps it: only ASCII letters, digits, '_' and '-',
// lower-cased, at most 24 of them. May be empty.
std::string normalize_player_name(std::string_view requested);

}  // namespace orvel::net
