// The cave system that players dig: mines, cave cells, the walls around each
// cell and the connections between cells, the operations that grow it, and
// its JSON document (the current version 3 and the older forms it upgrades).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/coords.hpp"
#include "protocol/json_text.hpp"

namespace orvel::world {

struct World;

using protocol::CardinalSide;
using protocol::ChunkCoord;
using protocol::GridCoord;

enum class CaveCellKind : std::uint8_t { entrance = 0, tunnel = 1 };

// solid and in_progress walls can be mined; open and blocked ones cannot.
enum class CaveWallState : std::uint8_t { solid = 0, in_progress = 1, open = 2, blocked = 3 };

// A mine, opened from the surface.
struct Mine {
  std::string mine_id;
  std::string entrance_cell_id;
  GridCoord entrance_tile;
  // None for mines converted from the legacy layout.
  std::optional<std::string> created_by;
  std::uint64_t created_at_tick = 0;
  friend bool operator==(const Mine&, const Mine&) = default;

};

// One tile-sized hollow under the ground; several may share a tile at
// different heights.
struct CaveCell {
  std::string cell_id;
  std::string mine_id;
  GridCoord tile;
  float floor_height = 0.0f;
  float ceiling_height = 0.0f;
  CaveCellKind kind = CaveCellKind::entrance;
  // The side the cell was dug toward; an entrance has no wall opposite it.
  CardinalSide front_side = CardinalSide::south;
  std::optional<std::string> created_by;
  std::uint64_t created_at_tick = 0;
  friend bool operator==(const CaveCell&, const CaveCell&) = default;

};

// One side of a cell, mined to reach the tile beyond.
struct CaveWall {
  std::string wall_id;
  std::string from_cell_id;
  CardinalSide side = CardinalSide::north;
  GridCoord target_tile;
  float target_floor_height = 0.0f;
  CaveWallState state = CaveWallState::solid;
  std::uint64_t progress = 0;
  std::uint64_t required_progress = 0;
  float planned_slope_degrees = 0.0f;
  // Never set by the operations; carried along when read.
  std::optional<std::string> reason_blocked;
  friend bool operator==(const CaveWall&, const CaveWall&) = default;

};

// A passage between two cells.
struct CaveConnection {
  std::string connection_id;
  std::string a_cell_id;
  std::string b_cell_id;
  CardinalSide side_from_a = CardinalSide::north;
  float slope_degrees = 0.0f;
  friend bool operator==(const CaveConnection&, const CaveConnection&) = default;

};

using ChunkCoordSet = std::unordered_set<ChunkCoord, protocol::ChunkCoordHash>;

// Mean height of a world tile in world units; the terrain answers it.
using TileMeanHeight = std::function<float(std::int32_t x, std::int32_t z)>;

// What a strike on a wall did. no_minable_wall means nothing changed.
enum class MineWallResult : std::uint8_t { progressed = 0, opened = 1, no_minable_wall = 2 };

inline constexpr std::uint32_t cave_document_version = 3;

// The whole cave model. The lists are only ever appended to, and every lookup
// takes the first match in list order; ids are never tested for uniqueness.
struct CaveSystem {
  std::uint32_t version = cave_document_version;
  std::vector<Mine> mines;
  std::vector<CaveCell> cells;
  std::vector<CaveWall> walls;
  std::vector<CaveConnection> connections;
  friend bool operator==(const CaveSystem&, const CaveSystem&) = default;


  // Reads a cave document of any version and never fails: a version 3
  // document that cannot be read gives the empty system, older layouts are
  // upgraded. The result is always of version 3. (The codec's
  // decode_value<CaveSystem> reads the version 3 form alone, and fails.)
  static CaveSystem from_json(const nlohmann::json& document, float tile_size);
  // The whole system as its document, a free value (encode_value).
  nlohmann::json to_json() const;
  // The cells seen from the chunks (on them or one tile beside them) with
  // their mines, walls and connections, as the document's text; the whole
  // system for an empty set.
  protocol::JsonText to_json_for_chunks(const ChunkCoordSet& chunks, std::uint32_t chunk_size) const;

  bool cell_exists_at(GridCoord tile) const;
  // False exactly when open_mine with this tile and floor would change nothing.
  bool can_open_mine_at(GridCoord tile, float floor) const;
  void open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by, float floor);
  void add_cell_walls(std::string_view cell_id);
  void add_wall(std::string_view cell_id, CardinalSide side);
  // Ids of the other cells at the tile whose height range overlaps the
  // reference cell's, nearest floor first.
  std::vector<std::string> overlapping_cells_at(GridCoord tile, const CaveCell& reference) const;
  void link_cell(std::string_view cell_id);
  void link_all_cells();

  // One strike on the wall at `index`; true when it opened the wall. An index
  // past the end changes nothing.
  bool mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size);
  MineWallResult mine_wall_by_id(std::string_view wall_id, float slope_degrees, std::uint64_t amount,
                                 float tile_size);
  MineWallResult mine_wall_at(GridCoord tile, CardinalSide side, float slope_degrees, std::uint64_t amount,
                              float tile_size);

  bool wall_is_minable(std::string_view wall_id) const;
  bool wall_minable_at(GridCoord tile, CardinalSide side) const;
  std::optional<GridCoord> wall_target_tile(std::string_view wall_id) const;
  // The first cell of that id; the pointer lasts until the cells change.
  const CaveCell* cell_by_id(std::string_view cell_id) const;

  // Moves every mine so that its entrance floor lies 2.15 below the mean
  // height of its entrance tile, keeping the mine's shape.
  void anchor_mines_to_terrain(const TileMeanHeight& tile_mean_height);
};

// The document of a world without caves.
nlohmann::json empty_caves_json();

// Why a cave document would not be read whole, or nothing when it would.
// Reading never fails (CaveSystem::from_json), but it drops what it can't
// read: a version 3 document that fails becomes the empty system, a version
// 2 document loses the records that fail, a legacy one the chains without a
// usable tile, and a document of another version (or none) is read as the
// legacy layout, which holds none of the version 3 lists. So a document is
// refused when it is not an object; when it is of version 3 and does not
// read as a cave system or holds a key its record lacks; when it is of
// version 2 and a record of it does not read; when it is read as the legacy
// layout and holds mines, cells, walls or connections, or a list or record
// that reading passes over; and when a float in it is not finite or reads as
// an infinity. The reason names the place ("cells[3].floor_height: invalid
// type: null, expected f32"). The store's load replaces a refused document
// by its fallback and reports it; its writes refuse such a document.
std::expected<void, std::string> validate_caves_document(const nlohmann::json& document);

// Side index of a request; indexes above 3 mean west.
CardinalSide cardinal_side_from_index(std::uint64_t index);
CardinalSide opposite_side(CardinalSide side);
// The neighbour tile on a side: north (0, +1), east (-1, 0), south (0, -1),
// west (+1, 0), wrapping at the ends of the 32-bit range.
GridCoord step_tile(GridCoord tile, CardinalSide side);
GridCoord step_back(GridCoord tile, CardinalSide side);

// "mine-000000", "cave-cell-000012", "connection-1234567": the prefix, "-" and
// the number padded to six digits.
std::string cave_id(std::string_view prefix, std::size_t number);
// "cave-cell-000004-wall-3".
std::string cave_wall_id(std::string_view cell_id, CardinalSide side);

// True when a connection joins a and b, in either order.
bool connection_exists(const std::vector<CaveConnection>& connections, std::string_view a, std::string_view b);

// Start-up: reads the world's caves in whatever version they were held,
// anchors upgraded mines to the terrain, links every cell and from then on
// the world holds the result as records of version 3 (indexed, with their
// document's text). A world that already holds records is linked again.
void load_world_caves(World& world, const TileMeanHeight& tile_mean_height);
// The same, anchored to the world's own terrain.
void load_world_caves(World& world);

// The world's caves as seen from a set of chunks, as the document's text;
// for an empty set the document exactly as the world holds it, whatever its
// version.
protocol::JsonText caves_json_for_chunks(const World& world, const ChunkCoordSet& chunks);

}  // namespace orvel::world
