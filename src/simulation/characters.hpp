// Characters: the new character made on first mention, the position tests
// and repairs (origin, moved, in a cave, fallen through the ground, below
// the surface on load) and the lower-casing of stored ids at start-up. The
// login, item grant and movement report operations are their commands'
// `perform` (shard_commands.hpp), defined in characters.cpp.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "protocol/entities.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class Shard;

// What every login makes sure a character carries, one of each, in order.
inline constexpr std::array<std::string_view, 6> starter_kit = {"shovel", "pickaxe", "axe",
                                                                "hammer", "torch",   "carving_knife"};

// A character at the spawn point with hp and stamina 100 of 100, no skills
// and nothing carried, under the id as given.
protocol::CharacterState new_character(const world::World& world, const std::string& character_id);

// The character under the id, made as new_character (and not marked) when
// missing.
protocol::CharacterState& find_or_create_character(world::World& world, const std::string& character_id);
protocol::CharacterState& find_or_create_character(Shard& shard, const std::string& character_id);

// Every coordinate within 0.001 of zero; false for any NaN.
bool vec3_near_zero(const world::WorldPosition& position) noexcept;
// No coordinate differs by more than 0.001; false when any is NaN.
bool vec3_approx_eq(const world::WorldPosition& a, const world::WorldPosition& b) noexcept;

// Whether a cave cell lies on the tile under the position.
bool is_in_cave(const world::World& world, const world::WorldPosition& position);

// The first step of loading the world: a character outside a cave and below
// the surface (or off the map) is put on the surface (or at the spawn
// point), marked, and a warning logged; nothing when it did not move or the
// character does not exist.
void correct_character_position(Shard& shard, const std::string& character_id);

// Start-up: every character re-keyed under its own id lower-cased (ASCII
// only), which also becomes the record's id. When two become equal, the one
// whose id was already lower-case stays (else the first in byte order) and
// the other is dropped with a warning.
void rekey_characters_lowercase(world::World& world);

}  // namespace orvel::simulation
