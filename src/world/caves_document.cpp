// Reading cave documents of every version: the current version 3 document,
// version 2 documents with whole-number levels, and the legacy layout of tile
// chains; anchoring upgraded mines to the terrain at start-up; and the caves
// a set of chunks can see.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "support/numeric.hpp"
#include "world/caves.hpp"
#include "world/caves_codec.hpp"
#include "world/caves_editor.hpp"
#include "world/caves_text.hpp"
#include "world/terrain_queries.hpp"
#include "world/world.hpp"

namespace orvel::world {

using detail::CaveEditor;
using detail::CaveIndex;
using detail::no_index;
using nlohmann::json;

namespace {

// One version 2 level is the rise of a 20 degree slope over one tile.
constexpr float tan_20_degrees = 0.36397022f;
constexpr float entrance_depth = 2.15f;
constexpr float anchoring_tolerance = 1.1920929e-7f;
// Far longer than a map side; a stored count beyond it would make millions
// of cells out of one record.
constexpr std::int32_t max_legacy_extensions = 4096;

const json* member(const json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  const auto it = document.find(key);
  return it == document.end() ? nullptr : &*it;
}

// A JSON integer that is not negative (written without fraction or exponent).
std::optional<std::uint64_t> non_negative_integer(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> document_version(const json& document) {
  return non_negative_integer(member(document, "version"));
}

// Version 2 ----------------------------------------------------------------------

// All or nothing: an absent list, one that is not an array, or one with an
// unreadable element gives no records at all.
template <class Record>
std::vector<Record> read_whole_list(const json* value) {
  if (value == nullptr) return {};
  auto list = protocol::decode_value<std::vector<Record>>(*value);
  return list ? std::move(*list) : std::vector<Record>{};
}

CaveSystem read_version_2(const json& document, float tile_size) {
  const float unit = tile_size * tan_20_degrees;
  CaveSystem system;
  system.mines = read_whole_list<Mine>(member(document, "mines"));
  system.connections = read_whole_list<CaveConnection>(member(document, "connections"));
  if (const json* cells = member(document, "cells"); cells != nullptr && cells->is_array()) {
    for (const auto& element : *cells) {
      auto cell = protocol::decode_value<detail::V2Cell>(element);
      if (!cell) continue;
      const float floor = static_cast<float>(cell->level) * unit;
      system.cells.push_back(CaveCell{
          .cell_id = std::move(cell->cell_id),
          .mine_id = std::move(cell->mine_id),
          .tile = cell->tile,
          .floor_height = floor,
          .ceiling_height = floor + detail::cave_cell_height,
          .kind = cell->kind,
          .front_side = cell->front_side,
          .created_by = std::move(cell->created_by),
          .created_at_tick = cell->created_at_tick,
      });
    }
  }
  if (const json* walls = member(document, "walls"); walls != nullptr && walls->is_array()) {
    for (const auto& element : *walls) {
      auto wall = protocol::decode_value<detail::V2Wall>(element);
      if (!wall) continue;
      system.walls.push_back(CaveWall{
          .wall_id = std::move(wall->wall_id),
          .from_cell_id = std::move(wall->from_cell_id),
          .side = wall->side,
          .target_tile = wall->target_tile,
          .target_floor_height = static_cast<float>(wall->target_level) * unit,
          .state = wall->state,
          .progress = wall->progress,
          .required_progress = wall->required_progress,
          .planned_slope_degrees = wall->planned_slope_degrees,
          .reason_blocked = std::move(wall->reason_blocked),
      });
    }
  }
  return system;
}

// Legacy layout ------------------------------------------------------------------

// A chain's first tile: the low 32 bits of two JSON integers in the signed
// 64-bit range.
std::optional<GridCoord> legacy_tile(const json& record) {
  const json* tile = member(record, "tile");
  if (tile == nullptr || !tile->is_array() || tile->size() < 2) return std::nullopt;
  const auto coordinate = [](const json& value) -> std::optional<std::int32_t> {
    std::uint64_t bits = 0;
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      bits = number;
    } else if (value.is_number_integer()) {
      bits = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  };
  const auto x = coordinate((*tile)[0]);
  const auto z = coordinate((*tile)[1]);
  if (!x || !z) return std::nullopt;
  return GridCoord{*x, *z};
}

CardinalSide legacy_side(const json& record) {
  const auto index = non_negative_integer(member(record, "front_side"));
  return index ? cardinal_side_from_index(*index) : CardinalSide::south;
}

std::uint64_t legacy_count(const json& record, const char* key) {
  return non_negative_integer(member(record, key)).value_or(0);
}

// The number of steps a legacy chain takes beyond its first tile. Chains were
// stepped with a signed 32-bit counter, so only the low 32 bits of the count
// ever counted; a count whose low bits are negative takes no step at all.
std::int32_t legacy_extensions(const json& record) {
  const auto count = non_negative_integer(member(record, "extensions"));
  if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  const auto steps = static_cast<std::int32_t>(static_cast<std::uint32_t>(*count));
  return std::min(steps, max_legacy_extensions);
}

// The tile `count` steps toward `side`, in wrapping 32-bit arithmetic.
GridCoord steps_from(GridCoord start, CardinalSide side, std::int32_t count) {
  const GridCoord step = step_tile(GridCoord{0, 0}, side);
  return {wrapping_add(start.x, wrapping_mul(step.x, count)), wrapping_add(start.z, wrapping_mul(step.z, count))};
}

class LegacyReader {
 public:
  explicit LegacyReader(CaveSystem& system) : system_(system), index_(system), editor_(system, &index_) {}

  void read(const json& document) {
    read_chains(member(document, "entrances"), CaveCellKind::entrance);
    read_chains(member(document, "tunnels"), CaveCellKind::tunnel);
    if (const json* records = member(document, "wall_progress"); records != nullptr && records->is_array()) {
      for (const auto& record : *records) read_wall_progress(record);
    }
    std::vector<std::string> ids;
    ids.reserve(system_.cells.size());
    for (const auto& cell : system_.cells) ids.push_back(cell.cell_id);
    for (const auto& id : ids) editor_.add_cell_walls(id);
  }

 private:
  std::size_t first_cell_at(GridCoord tile) const {
    const auto at = index_.cells_at(tile);
    return at.begin() == at.end() ? no_index : *at.begin();
  }

  void read_chains(const json* records, CaveCellKind kind) {
    if (records == nullptr || !records->is_array()) return;
    for (const auto& record : *records) {
      if (record.is_object()) read_chain(record, kind);
    }
  }

  // A tunnel joins the mine of the cell behind its first tile. Every cell
  // here was made by this reader under a fresh id, so the cell found by tile
  // is also the first of its id.
  std::string chain_mine_id(GridCoord start, CardinalSide side, CaveCellKind kind) {
    if (kind == CaveCellKind::tunnel) {
      const std::size_t behind = first_cell_at(step_back(start, side));
      if (behind != no_index) return system_.cells[behind].mine_id;
    }
    return cave_id("mine", system_.mines.size());
  }

  void read_chain(const json& record, CaveCellKind kind) {
    const auto start = legacy_tile(record);
    if (!start) return;
    const CardinalSide side = legacy_side(record);
    const std::int32_t extensions = legacy_extensions(record);
    const std::string mine_id = chain_mine_id(*start, side, kind);

    GridCoord tile = *start;
    std::string previous;
    for (std::int32_t k = 0; k <= extensions; ++k) {
      if (k > 0) tile = step_tile(tile, side);
      std::string current;
      if (const std::size_t existing = first_cell_at(tile); existing != no_index) {
        current = system_.cells[existing].cell_id;
      } else {
        current = cave_id("cave-cell", system_.cells.size());
        editor_.append_cell(CaveCell{
            .cell_id = current,
            .mine_id = mine_id,
            .tile = tile,
            .floor_height = 0.0f,
            .ceiling_height = detail::cave_cell_height,
            .kind = kind,
            .front_side = side,
            .created_by = std::nullopt,
            .created_at_tick = 0,
        });
      }
      if (k == 0 && kind == CaveCellKind::entrance) {
        editor_.append_mine(Mine{
            .mine_id = mine_id,
            .entrance_cell_id = current,
            .entrance_tile = *start,
            .created_by = std::nullopt,
            .created_at_tick = 0,
        });
      }
      if (k > 0) {
        // Chains were never checked for passages already made.
        editor_.append_connection(CaveConnection{
            .connection_id = cave_id("connection", system_.connections.size()),
            .a_cell_id = previous,
            .b_cell_id = current,
            .side_from_a = side,
            .slope_degrees = 0.0f,
        });
      }
      previous = std::move(current);
    }

    // The chain's far wall carries the mining done on it. A chain that took no
    // step still names its last tile, `extensions` steps away.
    if (extensions < 0) tile = steps_from(*start, side, extensions);
    const std::size_t last = first_cell_at(tile);
    if (last == no_index) return;
    const std::uint64_t progress = legacy_count(record, "mine_progress");
    set_wall_progress(system_.cells[last].cell_id, side, progress,
                      progress != 0 ? CaveWallState::in_progress : CaveWallState::solid);
  }

  void read_wall_progress(const json& record) {
    if (!record.is_object()) return;
    const auto tile = legacy_tile(record);
    if (!tile) return;
    const std::size_t cell = first_cell_at(*tile);
    if (cell == no_index) return;
    set_wall_progress(system_.cells[cell].cell_id, legacy_side(record), legacy_count(record, "progress"),
                      CaveWallState::in_progress);
  }

  void set_wall_progress(std::string cell_id, CardinalSide side, std::uint64_t progress, CaveWallState state) {
    editor_.add_wall(cell_id, side);
    const std::size_t wall = editor_.find().wall_index(cell_id, side);
    if (wall == no_index) return;
    system_.walls[wall].progress = progress;
    system_.walls[wall].state = state;
  }

  CaveSystem& system_;
  CaveIndex index_;
  CaveEditor editor_;
};

// Checking a document ---------------------------------------------------------

using Fault = std::expected<void, std::string>;

std::string found(const json& value) { return protocol::found_value(value); }

// The first float of a read record that is not finite (a number beyond the
// single-precision range reads as an infinity).
template <class Record>
Fault finite_floats(const Record& record) {
  if (auto place = protocol::find_non_finite(record)) return std::unexpected(*place + " is not a finite number");
  return {};
}

template <class Document>
Fault reads_record_by_record(const json& document, protocol::UnknownKeys unknown_keys) {
  auto read = protocol::decode_value_placed<Document>(document, unknown_keys);
  if (!read) return std::unexpected(std::move(read.error().message));
  return finite_floats(*read);
}

// The lists of the version 2 and 3 documents, which the legacy layout lacks.
constexpr const char* record_lists[] = {"mines", "cells", "walls", "connections"};
constexpr const char* legacy_lists[] = {"entrances", "tunnels", "wall_progress"};

Fault legacy_layout_fault(const json& document) {
  for (const char* key : record_lists) {
    if (member(document, key) == nullptr) continue;
    const json* version = member(document, "version");
    const std::string read_as = version == nullptr ? "without a version" : "whose version is " + found(*version);
    return std::unexpected("a document " + read_as + " is read as the legacy layout, which has no field `" + key +
                           "`");
  }
  for (const char* key : legacy_lists) {
    const json* records = member(document, key);
    if (records == nullptr) continue;
    if (!records->is_array()) {
      return std::unexpected(std::string(key) + ": invalid type: " + found(*records) + ", expected a sequence");
    }
    for (std::size_t i = 0; i < records->size(); ++i) {
      const json& record = (*records)[i];
      const std::string place = std::string(key) + "[" + std::to_string(i) + "]";
      if (!record.is_object()) return std::unexpected(place + ": invalid type: " + found(record) + ", expected a map");
      if (!legacy_tile(record)) {
        return std::unexpected(place +
                               ": no usable `tile` (an array whose first two elements are integers of 64 bits)");
      }
    }
  }
  return {};
}

}  // namespace

json empty_caves_json() { return protocol::encode_value(CaveSystem{}); }

std::expected<void, std::string> validate_caves_document(const json& document) {
  if (!document.is_object()) {
    return std::unexpected("invalid type: " + found(document) + ", expected a cave document (a map)");
  }
  // A non-finite number in the document itself reads as a non-finite float,
  // or fails where another kind is wanted, or stands where reading passes
  // over it (and its null would be passed over the same).
  const auto version = document_version(document);
  if (version == cave_document_version) {
    return reads_record_by_record<CaveSystem>(document, protocol::UnknownKeys::refused);
  }
  // Older servers' records may carry keys this one never knew.
  if (version == 2) return reads_record_by_record<detail::V2Document>(document, protocol::UnknownKeys::skipped);
  return legacy_layout_fault(document);
}

CaveSystem CaveSystem::from_json(const json& document, float tile_size) {
  const auto version = document_version(document);
  if (version == cave_document_version) {
    auto system = protocol::decode_value<CaveSystem>(document);
    return system ? std::move(*system) : CaveSystem{};
  }
  if (version == 2) return read_version_2(document, tile_size);
  CaveSystem system;
  LegacyReader(system).read(document);
  return system;
}

void CaveSystem::anchor_mines_to_terrain(const TileMeanHeight& tile_mean_height) {
  const CaveIndex lookup(*this);
  const detail::CaveFinder finder(*this, &lookup);
  std::unordered_map<std::string_view, std::vector<std::size_t>> cells_of_mine;
  for (std::size_t i = 0; i < cells.size(); ++i) cells_of_mine[cells[i].mine_id].push_back(i);
  std::unordered_map<std::string_view, std::vector<std::size_t>> walls_of_cell;
  for (std::size_t i = 0; i < walls.size(); ++i) walls_of_cell[walls[i].from_cell_id].push_back(i);

  for (const auto& mine : mines) {
    const float height = tile_mean_height(mine.entrance_tile.x, mine.entrance_tile.z);
    const std::size_t entrance = finder.cell_index(mine.entrance_cell_id);
    if (entrance == no_index) continue;
    const float delta = (height + (-entrance_depth)) - cells[entrance].floor_height;
    if (std::fabs(delta) <= anchoring_tolerance) continue;
    const auto found = cells_of_mine.find(mine.mine_id);
    if (found == cells_of_mine.end()) continue;
    // Each wall moves once, even when two cells of the mine share an id.
    std::unordered_set<std::string_view> moved_ids;
    for (std::size_t index : found->second) {
      CaveCell& cell = cells[index];
      cell.floor_height += delta;
      cell.ceiling_height += delta;
      if (!moved_ids.insert(cell.cell_id).second) continue;
      if (const auto owned = walls_of_cell.find(cell.cell_id); owned != walls_of_cell.end()) {
        for (std::size_t wall : owned->second) walls[wall].target_floor_height += delta;
      }
    }
  }
}

void load_world_caves(World& world, const TileMeanHeight& tile_mean_height) {
  CaveSystem system;
  if (const json* held = world.caves.held_document()) {
    const bool current = document_version(*held) == cave_document_version;
    system = CaveSystem::from_json(*held, world.tile_size);
    // A current document keeps the heights it was stored with.
    if (!current) system.anchor_mines_to_terrain(tile_mean_height);
  } else {
    system = world.caves.records()->system();
  }
  system.link_all_cells();
  world.caves = WorldCaves(std::move(system));
}

void load_world_caves(World& world) {
  load_world_caves(world, [&world](std::int32_t x, std::int32_t z) { return tile_mean_height(world, x, z); });
}

protocol::JsonText caves_json_for_chunks(const World& world, const ChunkCoordSet& chunks) {
  if (chunks.empty()) return world.caves.text();
  std::string text;
  if (const CaveRecords* records = world.caves.records()) {
    const CaveSystem& system = records->system();
    write_caves_document(text, system, select_for_chunks(system, chunks, world.chunk_tiles_per_side));
  } else {
    const CaveSystem system = CaveSystem::from_json(*world.caves.held_document(), world.tile_size);
    write_caves_document(text, system, select_for_chunks(system, chunks, world.chunk_tiles_per_side));
  }
  return protocol::JsonText::written(std::move(text));
}

}  // namespace orvel::world
