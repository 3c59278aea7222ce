// The structures document: wall scaffolds ("scaffolds") and floor and ceiling
// scaffolds ("surface_scaffolds") with their part states, kept as the free JSON
// value that clients also send whole. Every reader here tolerates any value:
// what it can't read counts as absent, nothing throws, nothing indexes out of
// range; the `_mut` accessors repair the shape they need on the copy they are
// given. Also: the ids clients name structure parts by, the tile tests for
// building and planning, and the rules that keep started work and supported
// surfaces when a client replaces the whole document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

// ---------------------------------------------------------------------------
// Names and catalogues
// ---------------------------------------------------------------------------

// The wall sides, as the members of "wall_states" and the part ids of wall targets.
inline constexpr std::array<std::string_view, 4> kWallSides{"north", "east", "south", "west"};
inline constexpr std::string_view kFloorKind = "floor";
inline constexpr std::string_view kCeilingKind = "ceiling";

inline constexpr std::array<std::string_view, 3> WALL_DESIGNS{"solid_log_wall", "window_log_wall", "door_log_wall"};
// Floors and ceilings share one catalogue.
inline constexpr std::array<std::string_view, 2> FLOOR_DESIGNS{"log_floor", "primitive_branch_roof"};

// Exact, case-sensitive membership.
bool is_wall_design(std::string_view design_id) noexcept;
bool is_floor_design(std::string_view design_id) noexcept;
bool is_wall_side(std::string_view side) noexcept;

// ---------------------------------------------------------------------------
// Reading conventions
// ---------------------------------------------------------------------------

// The tile of an entry: "tile" is an array whose first two elements are JSON
// integers within the signed 32-bit range (further elements are ignored).
std::optional<protocol::GridCoord> entry_tile(const nlohmann::json& entry) noexcept;
bool entry_on_tile(const nlohmann::json& entry, std::int32_t x, std::int32_t z) noexcept;

// A counter member ("build_progress", "build_required") of a part state when
// it is a non-negative JSON integer; none otherwise (absent, negative,
// fractional, another type, or the state not an object).
std::optional<std::uint64_t> counter_value(const nlohmann::json& state, std::string_view key) noexcept;
std::uint64_t build_progress_or(const nlohmann::json& state, std::uint64_t fallback) noexcept;
std::uint64_t build_required_or(const nlohmann::json& state, std::uint64_t fallback) noexcept;

// The state as a designer leaves it: {"build_progress":0,"build_required":10,"design_id":...}.
nlohmann::json designed_part_state(std::string_view design_id);
// [x, z], the "tile" of an entry the server writes.
nlohmann::json tile_value(std::int32_t x, std::int32_t z);

// ---------------------------------------------------------------------------
// Document accessors
// ---------------------------------------------------------------------------

// The "scaffolds" / "surface_scaffolds" array for changing. A document that is
// not an object becomes {"scaffolds":[],"surface_scaffolds":[]} first; a
// missing or non-array member becomes an empty array; other members stay.
nlohmann::json& scaffolds_mut(nlohmann::json& document);
nlohmann::json& surface_scaffolds_mut(nlohmann::json& document);

// Index in "scaffolds" of the first entry on tile (x, z).
std::optional<std::size_t> find_wall_scaffold(const nlohmann::json& document, std::int32_t x, std::int32_t z) noexcept;
nlohmann::json* wall_scaffold_mut(nlohmann::json& document, std::int32_t x, std::int32_t z) noexcept;

// The value of the side's member of the entry's "wall_states"; null when
// "wall_states" is not an object or has no such member.
const nlohmann::json* wall_state(const nlohmann::json& entry, std::string_view side) noexcept;
// The entry's "wall_states" object for changing; a missing or non-object one
// is replaced by {} first (and an entry that is not an object by {} too).
nlohmann::json& wall_states_mut(nlohmann::json& entry);
// The side's value for changing, or null when absent; repairs "wall_states"
// as wall_states_mut does, but never adds a side.
nlohmann::json* wall_state_mut(nlohmann::json& entry, std::string_view side);

// "x:z" of the entry's tile; any 64-bit integers are accepted here.
std::optional<std::string> scaffold_tile_key(const nlohmann::json& entry);
bool any_wall_side_started(const nlohmann::json& entry) noexcept;
bool scaffold_has_started_wall(const nlohmann::json& document, std::size_t index) noexcept;

// Index in "surface_scaffolds" of the first entry on tile (x, z) whose "kind"
// is the string `kind`.
std::optional<std::size_t> find_surface_scaffold(const nlohmann::json& document, std::int32_t x, std::int32_t z,
                                                 std::string_view kind) noexcept;
nlohmann::json* surface_scaffold_mut(nlohmann::json& document, std::int32_t x, std::int32_t z,
                                     std::string_view kind) noexcept;
// The entry's "structure_state" when it is a non-empty object (designed).
const nlohmann::json* structure_state_of(const nlohmann::json& entry) noexcept;
// The same state for changing; null when the surface is not designed.
nlohmann::json* structure_state_mut(nlohmann::json& entry) noexcept;
bool has_surface_scaffold_at(const nlohmann::json& document, std::int32_t x, std::int32_t z) noexcept;
bool surface_scaffold_started(const nlohmann::json& document, std::size_t index) noexcept;

// Started: "build_progress" is an integer above 0.
bool has_build_progress(const nlohmann::json& state) noexcept;
// As the list of available actions sees it: progress (default 0) at least
// required (default 1).
bool is_fully_built(const nlohmann::json& state) noexcept;

// Wall side key ("12:-3:north") to build progress, for every member of every
// keyed scaffold's "wall_states"; a later entry's key wins.
std::map<std::string, std::uint64_t> wall_progress_by_key(const nlohmann::json& document);
// Surface key ("12:-3:floor") to "structure_state"."build_progress".
std::map<std::string, std::uint64_t> surface_progress_by_key(const nlohmann::json& document);

// True when `next` loses a started wall side or surface of `current`, or sets
// its progress back.
bool started_structures_removed(const nlohmann::json& current, const nlohmann::json& next);
// True when every surface scaffold has a valid tile and a floor stands on a
// wall scaffold, a ceiling on a floor, within the same document. The tiles
// are gathered first, so a client's document of a million entries is
// answered in n log n rather than by a scan per entry.
bool surface_scaffolds_supported(const nlohmann::json& document);

// ---------------------------------------------------------------------------
// Structure part targets
// ---------------------------------------------------------------------------

// structure_id "wall_scaffold:<x>:<z>", part_id one of the sides.
struct WallPartRef {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::string side;
  friend bool operator==(const WallPartRef&, const WallPartRef&) = default;
};

// structure_id "surface_scaffold:<kind>:<x>:<z>", part_id "target".
struct SurfacePartRef {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::string kind;
  friend bool operator==(const SurfacePartRef&, const SurfacePartRef&) = default;
};

// What a scaffold's id names: "wall_scaffold:<x>:<z>", which an entity of
// one of the wall's sides extends with further pieces
// ("wall_scaffold:12:-3:north"), or "surface_scaffold:<kind>:<x>:<z>" of any
// kind. The part targets and the places of scaffold entities read ids here.
struct ScaffoldId {
  enum class Kind : std::uint8_t { wall, surface };
  Kind kind = Kind::wall;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::string_view surface_kind;  // surface: the piece before the tile
  bool beyond_tile = false;       // wall: pieces follow the tile
  friend bool operator==(const ScaffoldId&, const ScaffoldId&) = default;
};
std::optional<ScaffoldId> parse_scaffold_id(std::string_view id);

std::optional<WallPartRef> parse_wall_part_target(const protocol::TargetRef& target);
std::optional<SurfacePartRef> parse_surface_part_target(const protocol::TargetRef& target);

// The ids the parsers read: "wall_scaffold:12:-3", "surface_scaffold:floor:12:-3".
std::string wall_structure_id(std::int32_t x, std::int32_t z);
std::string surface_structure_id(std::string_view kind, std::int32_t x, std::int32_t z);
inline constexpr std::string_view kSurfacePartId = "target";

// ---------------------------------------------------------------------------
// Tiles
// ---------------------------------------------------------------------------

// The tile exists, is "packed_dirt", and its four corners (read from the same
// chunk) are equal.
bool is_flat_packed_dirt_tile(const world::World& world, std::int32_t chunk_x, std::int32_t chunk_z,
                              std::int32_t local_x, std::int32_t local_z);
// A surface of `kind` may be planned on the tile: a known kind, a flat
// packed-dirt tile, none of that kind there yet, and its support (a floor
// needs a wall scaffold, a ceiling a floor).
bool can_plan_surface_scaffold(const world::World& world, std::string_view kind, std::int32_t chunk_x,
                               std::int32_t chunk_z, std::int32_t local_x, std::int32_t local_z);
bool corners_all_equal(const std::array<std::int32_t, 4>& corners) noexcept;
bool is_orthogonally_adjacent(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2) noexcept;

}  // namespace orvel::simulation
