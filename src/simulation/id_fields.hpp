// The fields of the server's composite ids, the one reading of them that the
// structure part targets, the scaffold entities and the tree ids share:
// "wall_scaffold:12:-3", "surface_scaffold:floor:12:-3", "oak-40-7".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvel::simulation {

// The pieces between separators, empty ones kept ("a::b" has three).
std::vector<std::string_view> id_pieces(std::string_view id, char separator);

// A tile coordinate as an id writes it: an optional '+' or '-' and one or
// more ASCII digits, within 32 bits; leading zeros are fine.
std::optional<std::int32_t> id_coordinate(std::string_view piece) noexcept;

}  // namespace orvel::simulation
