// Field tables of the cave records, and the records of version 2 cave
// documents, whose cells and walls carry whole-number levels instead of
// heights (only ever read, never written). The record codec reads and writes
// them as free JSON values: object or array form, unknown keys skipped, null
// only for optional strings, a unit enumeration as its name or a single-key
// object whose value is null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "world/caves.hpp"

namespace orvel::world {

// Pairs each cave cell kind with the name it is written and read as.
constexpr auto describe(std::type_identity<CaveCellKind>) {
  using protocol::name;
  using K = CaveCellKind;
  return protocol::unit_enum<K>("CaveCellKind", name(K::entrance, "entrance"), name(K::tunnel, "tunnel"));
}

// Pairs each of the four wall states with its name.
constexpr auto describe(std::type_identity<CaveWallState>) {
  using protocol::name;
  using S = CaveWallState;
  return protocol::unit_enum<S>("CaveWallState", name(S::solid, "solid"), name(S::in_progress, "in_progress"),
                                name(S::open, "open"), name(S::blocked, "blocked"));
}

// Only created_by may be left out of a mine record; the other four fields must be present.
constexpr auto describe(std::type_identity<Mine>) {
  using protocol::field;
  using T = Mine;
  return protocol::record<T>("Mine", field("mine_id", &T::mine_id), field("entrance_cell_id", &T::entrance_cell_id),
                             field("entrance_tile", &T::entrance_tile),
                             field("created_by", &T::created_by, protocol::defaulted),
                             field("created_at_tick", &T::created_at_tick));
}

// front_side and created_by may be left out of a cell record, but created_at_tick is required
// here, unlike in V2Cell. The field order matches the names read_cell uses for the array form.
constexpr auto describe(std::type_identity<CaveCell>) {
  using protocol::field;
  using T = CaveCell;
  return protocol::record<T>("CaveCell", field("cell_id", &T::cell_id), field("mine_id", &T::mine_id),
                             field("tile", &T::tile), field("floor_height", &T::floor_height),
                             field("ceiling_height", &T::ceiling_height), field("kind", &T::kind),
                             field("front_side", &T::front_side, protocol::defaulted),
                             field("created_by", &T::created_by, protocol::defaulted),
                             field("created_at_tick", &T::created_at_tick));
}

// Only reason_blocked may be left out; planned_slope_degrees is required here, while V2Wall lets
// it default.
constexpr auto describe(std::type_identity<CaveWall>) {
  using protocol::field;
  using T = CaveWall;
  return protocol::record<T>("CaveWall", field("wall_id", &T::wall_id), field("from_cell_id", &T::from_cell_id),
                             field("side", &T::side), field("target_tile", &T::target_tile),
                             field("target_floor_height", &T::target_floor_height), field("state", &T::state),
                             field("progress", &T::progress), field("required_progress", &T::required_progress),
                             field("planned_slope_degrees", &T::planned_slope_degrees),
                             field("reason_blocked", &T::reason_blocked, protocol::defaulted));
}

// Every connection field is required.
constexpr auto describe(std::type_identity<CaveConnection>) {
  using protocol::field;
  using T = CaveConnection;
  return protocol::record<T>("CaveConnection", field("connection_id", &T::connection_id),
                             field("a_cell_id", &T::a_cell_id), field("b_cell_id", &T::b_cell_id),
                             field("side_from_a", &T::side_from_a), field("slope_degrees", &T::slope_degrees));
}

// Only version is required, so an object holding just a version reads as a system with no mines,
// cells, walls or connections.
constexpr auto describe(std::type_identity<CaveSystem>) {
  using protocol::defaulted;
  using protocol::field;
  using T = CaveSystem;
  return protocol::record<T>("CaveSystem", field("version", &T::version), field("mines", &T::mines, defaulted),
                             field("cells", &T::cells, defaulted), field("walls", &T::walls, defaulted),
                             field("connections", &T::connections, defaulted));
}

namespace detail {

// A stored version 2 cell: one whole-number level stands where CaveCell has a floor and a ceiling
// height.
struct V2Cell {
  std::string cell_id;
  std::string mine_id;
  GridCoord tile;
  // Signed, so a level may lie below zero.
  std::int32_t level = 0;
  CaveCellKind kind = CaveCellKind::entrance;
  // The same south default that the current cell record falls back to when front_side is absent.
  CardinalSide front_side = CardinalSide::south;
  std::optional<std::string> created_by;
  std::uint64_t created_at_tick = 0;
  friend bool operator==(const V2Cell&, const V2Cell&) = default;
};

// A stored version 2 wall: target_level stands where CaveWall has target_floor_height.
struct V2Wall {
  std::string wall_id;
  std::string from_cell_id;
  CardinalSide side = CardinalSide::north;
  GridCoord target_tile;
  // A level of the target tile, in the same whole-number units as V2Cell::level.
  std::int32_t target_level = 0;
  CaveWallState state = CaveWallState::solid;
  std::uint64_t progress = 0;
  std::uint64_t required_progress = 0;
  // Keeps 0 when the key is absent, because the field table below marks it defaulted.
  float planned_slope_degrees = 0.0f;
  std::optional<std::string> reason_blocked;
  friend bool operator==(const V2Wall&, const V2Wall&) = default;
};

// Three fields may be left out: front_side, created_by and created_at_tick, so a version 2 cell
// without a tick reads with tick 0.
constexpr auto describe(std::type_identity<V2Cell>) {
  using protocol::defaulted;
  using protocol::field;
  using T = V2Cell;
  return protocol::record<T>("V2Cell", field("cell_id", &T::cell_id), field("mine_id", &T::mine_id),
                             field("tile", &T::tile), field("level", &T::level), field("kind", &T::kind),
                             field("front_side", &T::front_side, defaulted),
                             field("created_by", &T::created_by, defaulted),
                             field("created_at_tick", &T::created_at_tick, defaulted));
}

// planned_slope_degrees and reason_blocked may be left out; the level and the progress counts are
// required.
constexpr auto describe(std::type_identity<V2Wall>) {
  using protocol::defaulted;
  using protocol::field;
  using T = V2Wall;
  return protocol::record<T>("V2Wall", field("wall_id", &T::wall_id), field("from_cell_id", &T::from_cell_id),
                             field("side", &T::side), field("target_tile", &T::target_tile),
                             field("target_level", &T::target_level), field("state", &T::state),
                             field("progress", &T::progress), field("required_progress", &T::required_progress),
                             field("planned_slope_degrees", &T::planned_slope_degrees, defaulted),
                             field("reason_blocked", &T::reason_blocked, defaulted));
}

// A version 2 document as stored, read only to check that every record of it
// reads.
struct V2Document {
  // Required by the table below; the four lists may each be absent and then read empty.
  std::uint32_t version = 0;
  // Mines and connections keep the current record types, so a version 2 document reads them by the
  // current field tables.
  std::vector<Mine> mines;
  std::vector<V2Cell> cells;
  std::vector<V2Wall> walls;
  std::vector<CaveConnection> connections;
  friend bool operator==(const V2Document&, const V2Document&) = default;
};

// Same keys and defaults as the CaveSystem table, but cells and walls read through the version 2
// tables.
constexpr auto describe(std::type_identity<V2Document>) {
  using protocol::defaulted;
  using protocol::field;
  using T = V2Document;
  return protocol::record<T>("V2Document", field("version", &T::version), field("mines", &T::mines, defaulted),
                             field("cells", &T::cells, defaulted), field("walls", &T::walls, defaulted),
                             field("connections", &T::connections, defaulted));
}

}  // namespace detail
}  // namespace orvel::world
