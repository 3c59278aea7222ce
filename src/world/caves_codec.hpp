// Internal to the cave files: the records of version 2 cave documents, whose
// cells and walls carry whole-number levels instead of heights. They are only
// read, never written. Their readers, like the readers and writers of the
// current cave records declared in caves.hpp, live in the cave codec file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/json_error.hpp"
#include "world/caves.hpp"

namespace orvel::world::detail {

struct V2Cell {
  std::string cell_id;
  std::string mine_id;
  GridCoord tile;
  std::int32_t level = 0;
  CaveCellKind kind = CaveCellKind::entrance;
  CardinalSide front_side = CardinalSide::south;
  std::optional<std::string> created_by;
  std::uint64_t created_at_tick = 0;

  static std::expected<V2Cell, protocol::JsonError> from_json_value(const nlohmann::json& value);
};

struct V2Wall {
  std::string wall_id;
  std::string from_cell_id;
  CardinalSide side = CardinalSide::north;
  GridCoord target_tile;
  std::int32_t target_level = 0;
  CaveWallState state = CaveWallState::solid;
  std::uint64_t progress = 0;
  std::uint64_t required_progress = 0;
  float planned_slope_degrees = 0.0f;
  std::optional<std::string> reason_blocked;

  static std::expected<V2Wall, protocol::JsonError> from_json_value(const nlohmann::json& value);
};

}  // namespace orvel::world::detail
