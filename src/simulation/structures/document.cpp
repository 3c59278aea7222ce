// The structures document's reading conventions, accessors and the rules that
// guard a client's whole-document replacement. Values are reached only
// through typed pointers (get_ptr), so a member of an unexpected type reads
// as absent instead of throwing.
#include "simulation/structures/document.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace orvel::simulation {

namespace {

using json = nlohmann::json;

// These are the member names that the readers and the _mut accessors below look up; they become
// std::string only when a member has to be inserted.
constexpr std::string_view kScaffolds = "scaffolds";
constexpr std::string_view kSurfaceScaffolds = "surface_scaffolds";
constexpr std::string_view kWallStates = "wall_states";
constexpr std::string_view kStructureState = "structure_state";
constexpr std::string_view kBuildProgress = "build_progress";
constexpr std::string_view kBuildRequired = "build_required";

// This reads through object_t::find rather than operator[] or at, so a non-object value or a
// missing key yields null instead of inserting or throwing.
const json* member(const json& value, std::string_view key) noexcept {
  const auto* object = value.get_ptr<const json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

// The result is null both when the member is absent and when it holds something other than an
// array.
const json::array_t* member_array(const json& value, std::string_view key) noexcept {
  const json* found = member(value, key);
  return found == nullptr ? nullptr : found->get_ptr<const json::array_t*>();
}

// This mutable lookup makes no repairs, unlike scaffold_list_mut: a missing or non-array member
// simply yields null.
json::array_t* member_array_mut(json& value, std::string_view key) noexcept {
  auto* object = value.get_ptr<json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : found->second.get_ptr<json::array_t*>();
}

const std::string* member_string(const json& value, std::string_view key) noexcept {
  const json* found = member(value, key);
  return found == nullptr ? nullptr : found->get_ptr<const json::string_t*>();
}

// The two integer kinds of a value. get_ptr can't tell them apart: its
// signed pointer is also handed out for an unsigned value.
const json::number_unsigned_t* unsigned_number(const json& value) noexcept {
  return value.type() == json::value_t::number_unsigned ? value.get_ptr<const json::number_unsigned_t*>() : nullptr;
}

const json::number_integer_t* signed_number(const json& value) noexcept {
  return value.type() == json::value_t::number_integer ? value.get_ptr<const json::number_integer_t*>() : nullptr;
}

// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_value(const json& value) noexcept {
  if (const auto* signed_value = signed_number(value)) return *signed_value;
  if (const auto* unsigned_value = unsigned_number(value)) {
    // An unsigned value above INT64_MAX has no signed form, so 2^63 yields nothing while 2^63 - 1
    // passes through.
    if (*unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*unsigned_value);
    }
  }
  return std::nullopt;
}

// The first two elements of the entry's "tile" as 64-bit integers.
std::optional<std::array<std::int64_t, 2>> tile_integers(const json& entry) noexcept {
  // A floating value such as 1.0 is neither integer kind, so a tile of [1.0, 2] or ["1", 2] yields
  // none, as does a tile of one element.
  const json::array_t* tile = member_array(entry, "tile");
  if (tile == nullptr || tile->size() < 2) return std::nullopt;
  const auto x = integer_value((*tile)[0]);
  const auto z = integer_value((*tile)[1]);
  if (!x || !z) return std::nullopt;
  return std::array<std::int64_t, 2>{*x, *z};
}

bool fits_i32(std::int64_t value) noexcept {
  // Tiles are held as int64 until this check, so values from 2^31 upward are rejected rather than
  // wrapped.
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The list member for changing, after the repairs of scaffolds_mut.
json& scaffold_list_mut(json& document, std::string_view key) {
  // A non-object document is discarded whole, and both lists are created here so the other list
  // exists too after any repair.
  if (!document.is_object()) {
    document = json::object();
    auto& fresh = *document.get_ptr<json::object_t*>();
    fresh.emplace(std::string(kScaffolds), json::array());
    fresh.emplace(std::string(kSurfaceScaffolds), json::array());
  }
  auto& object = *document.get_ptr<json::object_t*>();
  auto found = object.find(key);
  // A missing list is added as empty; a list of the wrong type is overwritten and its old value is
  // lost.
  if (found == object.end()) found = object.emplace(std::string(key), json::array()).first;
  if (!found->second.is_array()) found->second = json::array();
  return found->second;
}

// For example, (12, -3) gives "12:-3"; the progress maps add a third piece to this key.
std::string tile_key(std::int64_t x, std::int64_t z) { return std::to_string(x) + ":" + std::to_string(z); }

// Missing, negative or fractional progress counts as 0, that is, as not started.
std::uint64_t progress_of(const json& state) noexcept { return counter_value(state, kBuildProgress).value_or(0); }

// Whether `next` keeps every started part of `current` at its progress or beyond.
bool keeps_started_parts(const std::map<std::string, std::uint64_t>& current,
                         const std::map<std::string, std::uint64_t>& next) {
  // Parts with progress 0 in current are skipped, so unstarted parts may disappear. Current
  // {"1:2:north":5} against next {"1:2:north":4} fails, and so does a next without that key; a
  // next of 7 passes.
  return std::all_of(current.begin(), current.end(), [&](const auto& part) {
    if (part.second == 0) return true;
    const auto found = next.find(part.first);
    return found != next.end() && found->second >= part.second;
  });
}

}  // namespace

bool is_wall_design(std::string_view design_id) noexcept {
  return std::find(WALL_DESIGNS.begin(), WALL_DESIGNS.end(), design_id) != WALL_DESIGNS.end();
}

bool is_floor_design(std::string_view design_id) noexcept {
  return std::find(FLOOR_DESIGNS.begin(), FLOOR_DESIGNS.end(), design_id) != FLOOR_DESIGNS.end();
}

bool is_wall_side(std::string_view side) noexcept {
  return std::find(kWallSides.begin(), kWallSides.end(), side) != kWallSides.end();
}

// Reading conventions ---------------------------------------------------------

std::optional<protocol::GridCoord> entry_tile(const json& entry) noexcept {
  // The range check comes after parsing as int64, so a tile of [3000000000, 0] parses but is
  // rejected here and matches no tile.
  const auto tile = tile_integers(entry);
  if (!tile || !fits_i32((*tile)[0]) || !fits_i32((*tile)[1])) return std::nullopt;
  return protocol::GridCoord{static_cast<std::int32_t>((*tile)[0]), static_cast<std::int32_t>((*tile)[1])};
}

bool entry_on_tile(const json& entry, std::int32_t x, std::int32_t z) noexcept {
  const auto tile = entry_tile(entry);
  return tile && tile->x == x && tile->z == z;
}

// A member holding 3.0 or -1 gives none, just as a missing member does, so callers fall back to
// their defaults.
std::optional<std::uint64_t> counter_value(const json& state, std::string_view key) noexcept {
  const json* counter = member(state, key);
  if (counter == nullptr) return std::nullopt;
  if (const auto* unsigned_value = unsigned_number(*counter)) return *unsigned_value;
  if (const auto* signed_value = signed_number(*counter)) {
    if (*signed_value >= 0) return static_cast<std::uint64_t>(*signed_value);
  }
  return std::nullopt;
}

std::uint64_t build_progress_or(const json& state, std::uint64_t fallback) noexcept {
  return counter_value(state, kBuildProgress).value_or(fallback);
}

std::uint64_t build_required_or(const json& state, std::uint64_t fallback) noexcept {
  return counter_value(state, kBuildRequired).value_or(fallback);
}

json designed_part_state(std::string_view design_id) {
  json state = json::object();
  auto& members = *state.get_ptr<json::object_t*>();
  members.emplace("design_id", std::string(design_id));
  // Counters are written as unsigned integers, which counter_value reads through its first branch.
  members.emplace(std::string(kBuildProgress), std::uint64_t{0});
  members.emplace(std::string(kBuildRequired), std::uint64_t{10});
  return state;
}

json tile_value(std::int32_t x, std::int32_t z) {
  json tile = json::array();
  auto& elements = *tile.get_ptr<json::array_t*>();
  // The coordinates are widened to int64 when stored; entry_tile narrows them back after its range
  // check.
  elements.emplace_back(std::int64_t{x});
  elements.emplace_back(std::int64_t{z});
  return tile;
}

// Wall scaffolds ---------------------------------------------------------------

json& scaffolds_mut(json& document) { return scaffold_list_mut(document, kScaffolds); }

// This shares scaffold_list_mut with scaffolds_mut, so a non-object document is rebuilt with both
// lists whichever list is asked for.
json& surface_scaffolds_mut(json& document) { return scaffold_list_mut(document, kSurfaceScaffolds); }

std::optional<std::size_t> find_wall_scaffold(const json& document, std::int32_t x, std::int32_t z) noexcept {
  const json::array_t* scaffolds = member_array(document, kScaffolds);
  if (scaffolds == nullptr) return std::nullopt;
  // Entries are scanned in order and the first one on the tile wins, so any later duplicates of a
  // tile are never found here.
  for (std::size_t index = 0; index < scaffolds->size(); ++index) {
    if (entry_on_tile((*scaffolds)[index], x, z)) return index;
  }
  return std::nullopt;
}

json* wall_scaffold_mut(json& document, std::int32_t x, std::int32_t z) noexcept {
  // The index comes from the const view of the same document, and both lookups accept the same
  // shapes, so the index lies within the mutable array.
  const auto index = find_wall_scaffold(document, x, z);
  json::array_t* scaffolds = member_array_mut(document, kScaffolds);
  if (!index || scaffolds == nullptr) return nullptr;
  return &(*scaffolds)[*index];
}

const json* wall_state(const json& entry, std::string_view side) noexcept {
  const json* states = member(entry, kWallStates);
  return states == nullptr ? nullptr : member(*states, side);
}

json& wall_states_mut(json& entry) {
  // An entry that is not an object is replaced, and everything it held is lost.
  if (!entry.is_object()) entry = json::object();
  auto& object = *entry.get_ptr<json::object_t*>();
  auto found = object.find(kWallStates);
  if (found == object.end()) found = object.emplace(std::string(kWallStates), json::object()).first;
  if (!found->second.is_object()) found->second = json::object();
  return found->second;
}

json* wall_state_mut(json& entry, std::string_view side) {
  // wall_states_mut always leaves an object in place, so this dereference has a value to point at.
  auto& states = *wall_states_mut(entry).get_ptr<json::object_t*>();
  const auto found = states.find(side);
  return found == states.end() ? nullptr : &found->second;
}

std::optional<std::string> scaffold_tile_key(const json& entry) {
  // Unlike entry_tile, this key does not check the 32-bit range, so an entry on [3000000000, 0]
  // still gets the key "3000000000:0" in the progress maps.
  const auto tile = tile_integers(entry);
  if (!tile) return std::nullopt;
  return tile_key((*tile)[0], (*tile)[1]);
}

bool any_wall_side_started(const json& entry) noexcept {
  const json* states = member(entry, kWallStates);
  const auto* sides = states == nullptr ? nullptr : states->get_ptr<const json::object_t*>();
  if (sides == nullptr) return false;
  // A side counts as started when its progress is a positive integer; sides whose state is not an
  // object read as progress 0.
  return std::any_of(sides->begin(), sides->end(), [](const auto& side) { return has_build_progress(side.second); });
}

bool scaffold_has_started_wall(const json& document, std::size_t index) noexcept {
  const json::array_t* scaffolds = member_array(document, kScaffolds);
  // An index past the end answers false rather than reading out of range.
  return scaffolds != nullptr && index < scaffolds->size() && any_wall_side_started((*scaffolds)[index]);
}

// Surface scaffolds ------------------------------------------------------------

std::optional<std::size_t> find_surface_scaffold(const json& document, std::int32_t x, std::int32_t z,
                                                 std::string_view kind) noexcept {
  const json::array_t* surfaces = member_array(document, kSurfaceScaffolds);
  if (surfaces == nullptr) return std::nullopt;
  for (std::size_t index = 0; index < surfaces->size(); ++index) {
    const json& entry = (*surfaces)[index];
    if (!entry_on_tile(entry, x, z)) continue;
    const std::string* entry_kind = member_string(entry, "kind");
    // An entry on the tile whose "kind" is missing or is not a string is skipped, and the scan
    // moves on.
    if (entry_kind != nullptr && *entry_kind == kind) return index;
  }
  return std::nullopt;
}

json* surface_scaffold_mut(json& document, std::int32_t x, std::int32_t z, std::string_view kind) noexcept {
  const auto index = find_surface_scaffold(document, x, z, kind);
  json::array_t* surfaces = member_array_mut(document, kSurfaceScaffolds);
  if (!index || surfaces == nullptr) return nullptr;
  return &(*surfaces)[*index];
}

const json* structure_state_of(const json& entry) noexcept {
  // An empty object {} counts as undesigned, the same as a missing or non-object state.
  const json* state = member(entry, kStructureState);
  const auto* members = state == nullptr ? nullptr : state->get_ptr<const json::object_t*>();
  return members != nullptr && !members->empty() ? state : nullptr;
}

json* structure_state_mut(json& entry) noexcept {
  // Unlike the other _mut accessors, this one repairs nothing and never creates a state.
  auto* object = entry.get_ptr<json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(kStructureState);
  if (found == object->end()) return nullptr;
  const auto* members = found->second.get_ptr<const json::object_t*>();
  return members != nullptr && !members->empty() ? &found->second : nullptr;
}

bool has_surface_scaffold_at(const json& document, std::int32_t x, std::int32_t z) noexcept {
  // This matches a floor or a ceiling on the tile; entries of any other kind are ignored.
  return find_surface_scaffold(document, x, z, kFloorKind) || find_surface_scaffold(document, x, z, kCeilingKind);
}

bool surface_scaffold_started(const json& document, std::size_t index) noexcept {
  const json::array_t* surfaces = member_array(document, kSurfaceScaffolds);
  // An undesigned surface, including one with an empty state, counts as not started.
  if (surfaces == nullptr || index >= surfaces->size()) return false;
  const json* state = structure_state_of((*surfaces)[index]);
  return state != nullptr && has_build_progress(*state);
}

// Part states -------------------------------------------------------------------

bool has_build_progress(const json& state) noexcept { return progress_of(state) > 0; }

bool is_fully_built(const json& state) noexcept {
  // With the defaults, the state {} is not built (0 >= 1 fails), {"build_required":0} is built,
  // and {"build_progress":10,"build_required":10} is built.
  return build_progress_or(state, 0) >= build_required_or(state, 1);
}

// Whole-document rules --------------------------------------------------------

std::map<std::string, std::uint64_t> wall_progress_by_key(const json& document) {
  std::map<std::string, std::uint64_t> progress;
  const json::array_t* scaffolds = member_array(document, kScaffolds);
  if (scaffolds == nullptr) return progress;
  for (const json& entry : *scaffolds) {
    const auto key = scaffold_tile_key(entry);
    const json* states = member(entry, kWallStates);
    const auto* sides = states == nullptr ? nullptr : states->get_ptr<const json::object_t*>();
    // Scaffolds without a tile key, or whose "wall_states" is not an object, add no keys and so
    // cannot count as started.
    if (!key || sides == nullptr) continue;
    // Any member of "wall_states" is keyed here, not just the four sides. Its progress is taken
    // through progress_of, so an unreadable state maps to 0.
    for (const auto& [side, state] : *sides) progress[*key + ":" + side] = progress_of(state);
  }
  return progress;
}

std::map<std::string, std::uint64_t> surface_progress_by_key(const json& document) {
  std::map<std::string, std::uint64_t> progress;
  const json::array_t* surfaces = member_array(document, kSurfaceScaffolds);
  if (surfaces == nullptr) return progress;
  for (const json& entry : *surfaces) {
    const auto key = scaffold_tile_key(entry);
    if (!key) continue;
    const std::string* kind = member_string(entry, "kind");
    const json* state = member(entry, kStructureState);
    // A missing or non-string kind leaves the key ending in ":" (for example "1:2:"), and a
    // surface without a readable state maps to 0.
    progress[*key + ":" + (kind != nullptr ? *kind : std::string())] = state != nullptr ? progress_of(*state) : 0;
  }
  return progress;
}

bool started_structures_removed(const json& current, const json& next) {
  // Walls are compared first, and a loss there answers true without building the surface maps.
  if (!keeps_started_parts(wall_progress_by_key(current), wall_progress_by_key(next))) return true;
  return !keeps_started_parts(surface_progress_by_key(current), surface_progress_by_key(next));
}

bool surface_scaffolds_supported(const json& document) {
  const json::array_t* surfaces = member_array(document, kSurfaceScaffolds);
  // With no surface list, or an empty one, nothing needs support.
  if (surfaces == nullptr || surfaces->empty()) return true;
  // The tiles that carry a wall scaffold, and those that carry a floor.
  std::set<std::pair<std::int32_t, std::int32_t>> walls;
  std::set<std::pair<std::int32_t, std::int32_t>> floors;
  if (const json::array_t* scaffolds = member_array(document, kScaffolds)) {
    for (const json& entry : *scaffolds) {
      // Wall scaffolds with an unreadable or out-of-range tile give no support.
      if (const auto tile = entry_tile(entry)) walls.emplace(tile->x, tile->z);
    }
  }
  for (const json& entry : *surfaces) {
    const auto tile = entry_tile(entry);
    const std::string* kind = member_string(entry, "kind");
    if (tile && kind != nullptr && *kind == kFloorKind) floors.emplace(tile->x, tile->z);
  }
  return std::all_of(surfaces->begin(), surfaces->end(), [&](const json& entry) {
    const auto tile = entry_tile(entry);
    const std::string* kind = member_string(entry, "kind");
    // One surface with a bad tile, with no kind, or with a kind other than floor or ceiling fails
    // the whole document.
    if (!tile || kind == nullptr) return false;
    if (*kind == kCeilingKind) return floors.contains({tile->x, tile->z});
    if (*kind == kFloorKind) return walls.contains({tile->x, tile->z});
    return false;
  });
}

}  // namespace orvel::simulation
