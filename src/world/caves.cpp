// Cave system operations: ids, side steps, opening mines, mining walls,
// linking cells, the queries the caving actions ask before they act, and the
// document of the caves seen from a set of chunks.
#include "world/caves.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "support/numeric.hpp"
#include "world/caves_editor.hpp"

namespace orvel::world {

using detail::CaveEditor;
using detail::CaveLookup;
using detail::no_index;

namespace {

constexpr std::size_t id_digits = 6;

bool is_minable(const CaveWall& wall) {
  return wall.state == CaveWallState::solid || wall.state == CaveWallState::in_progress;
}

// The first wall, in wall order, on that side of a cell at the tile that can
// still be mined. A wall belongs to the first cell of its from_cell_id, so a
// cell at the tile counts only when no earlier cell has its id.
std::size_t minable_wall_at(const CaveSystem& system, GridCoord tile, CardinalSide side) {
  std::vector<std::string_view> owners;
  for (std::size_t index : detail::scan_cells_at(system.cells, tile)) {
    const std::string& id = system.cells[index].cell_id;
    const auto first = std::find_if(system.cells.begin(), system.cells.end(),
                                    [&](const CaveCell& cell) { return cell.cell_id == id; });
    if (static_cast<std::size_t>(first - system.cells.begin()) == index) owners.push_back(id);
  }
  if (owners.empty()) return no_index;
  for (std::size_t i = 0; i < system.walls.size(); ++i) {
    const CaveWall& wall = system.walls[i];
    if (wall.side == side && is_minable(wall) &&
        std::find(owners.begin(), owners.end(), wall.from_cell_id) != owners.end()) {
      return i;
    }
  }
  return no_index;
}

}  // namespace

// Ids and sides ------------------------------------------------------------

std::string cave_id(std::string_view prefix, std::size_t number) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  std::string id;
  id.reserve(prefix.size() + 1 + std::max(length, id_digits));
  id.append(prefix);
  id.push_back('-');
  if (length < id_digits) id.append(id_digits - length, '0');
  id.append(digits, length);
  return id;
}

std::string cave_wall_id(std::string_view cell_id, CardinalSide side) {
  std::string id(cell_id);
  id.append("-wall-");
  id.push_back(static_cast<char>('0' + static_cast<int>(side)));
  return id;
}

CardinalSide cardinal_side_from_index(std::uint64_t index) {
  return static_cast<CardinalSide>(std::min<std::uint64_t>(index, 3));
}

CardinalSide opposite_side(CardinalSide side) {
  return static_cast<CardinalSide>((static_cast<int>(side) + 2) % 4);
}

GridCoord step_tile(GridCoord tile, CardinalSide side) {
  switch (side) {
    case CardinalSide::north: return {tile.x, wrapping_add(tile.z, 1)};
    case CardinalSide::east: return {wrapping_sub(tile.x, 1), tile.z};
    case CardinalSide::south: return {tile.x, wrapping_sub(tile.z, 1)};
    case CardinalSide::west: return {wrapping_add(tile.x, 1), tile.z};
  }
  return tile;
}

GridCoord step_back(GridCoord tile, CardinalSide side) { return step_tile(tile, opposite_side(side)); }

bool connection_exists(const std::vector<CaveConnection>& connections, std::string_view a, std::string_view b) {
  return std::any_of(connections.begin(), connections.end(), [&](const CaveConnection& c) {
    return (c.a_cell_id == a && c.b_cell_id == b) || (c.a_cell_id == b && c.b_cell_id == a);
  });
}

// Queries --------------------------------------------------------------------

bool CaveSystem::cell_exists_at(GridCoord tile) const {
  return std::any_of(cells.begin(), cells.end(), [&](const CaveCell& cell) { return cell.tile == tile; });
}

bool CaveSystem::can_open_mine_at(GridCoord tile, float floor) const {
  return std::none_of(cells.begin(), cells.end(), [&](const CaveCell& cell) {
    return cell.tile == tile && detail::floor_overlaps(cell, floor);
  });
}

bool CaveSystem::wall_is_minable(std::string_view wall_id) const {
  return std::any_of(walls.begin(), walls.end(),
                     [&](const CaveWall& wall) { return wall.wall_id == wall_id && is_minable(wall); });
}

bool CaveSystem::wall_minable_at(GridCoord tile, CardinalSide side) const {
  return minable_wall_at(*this, tile, side) != no_index;
}

std::optional<GridCoord> CaveSystem::wall_target_tile(std::string_view wall_id) const {
  for (const auto& wall : walls) {
    if (wall.wall_id == wall_id) return wall.target_tile;
  }
  return std::nullopt;
}

const CaveCell* CaveSystem::cell_by_id(std::string_view cell_id) const {
  for (const auto& cell : cells) {
    if (cell.cell_id == cell_id) return &cell;
  }
  return nullptr;
}

std::vector<std::string> CaveSystem::overlapping_cells_at(GridCoord tile, const CaveCell& reference) const {
  return detail::overlapping_ids(cells, detail::scan_cells_at(cells, tile), reference);
}

// Changes ----------------------------------------------------------------------

void CaveSystem::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                           float floor) {
  if (!can_open_mine_at(tile, floor)) return;
  std::string mine_id = cave_id("mine", mines.size());
  std::string cell_id = cave_id("cave-cell", cells.size());
  mines.push_back(Mine{
      .mine_id = mine_id,
      .entrance_cell_id = cell_id,
      .entrance_tile = tile,
      .created_by = created_by,
      .created_at_tick = 0,
  });
  cells.push_back(CaveCell{
      .cell_id = cell_id,
      .mine_id = std::move(mine_id),
      .tile = tile,
      .floor_height = floor,
      .ceiling_height = detail::cave_cell_height + floor,
      .kind = CaveCellKind::entrance,
      .front_side = front_side,
      .created_by = std::move(created_by),
      .created_at_tick = 0,
  });
  CaveEditor editor(*this, CaveLookup::scan);
  editor.add_cell_walls(cell_id);
  editor.link_cell(cell_id);
}

void CaveSystem::add_cell_walls(std::string_view cell_id) {
  CaveEditor(*this, CaveLookup::scan).add_cell_walls(cell_id);
}

void CaveSystem::add_wall(std::string_view cell_id, CardinalSide side) {
  CaveEditor(*this, CaveLookup::scan).add_wall(cell_id, side);
}

void CaveSystem::link_cell(std::string_view cell_id) { CaveEditor(*this, CaveLookup::scan).link_cell(cell_id); }

void CaveSystem::link_all_cells() {
  std::vector<std::string> ids;
  ids.reserve(cells.size());
  for (const auto& cell : cells) ids.push_back(cell.cell_id);
  CaveEditor editor(*this, CaveLookup::indexed);
  for (const auto& id : ids) editor.link_cell(id);
}

bool CaveSystem::mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size) {
  return CaveEditor(*this, CaveLookup::scan).mine_wall(index, slope_degrees, amount, tile_size);
}

namespace {

MineWallResult strike(CaveSystem& system, std::size_t index, float slope_degrees, std::uint64_t amount,
                      float tile_size) {
  if (index == no_index) return MineWallResult::no_minable_wall;
  return system.mine_wall(index, slope_degrees, amount, tile_size) ? MineWallResult::opened
                                                                   : MineWallResult::progressed;
}

}  // namespace

MineWallResult CaveSystem::mine_wall_by_id(std::string_view wall_id, float slope_degrees, std::uint64_t amount,
                                           float tile_size) {
  const auto found = std::find_if(walls.begin(), walls.end(),
                                  [&](const CaveWall& wall) { return wall.wall_id == wall_id && is_minable(wall); });
  const std::size_t index = found == walls.end() ? no_index : static_cast<std::size_t>(found - walls.begin());
  return strike(*this, index, slope_degrees, amount, tile_size);
}

MineWallResult CaveSystem::mine_wall_at(GridCoord tile, CardinalSide side, float slope_degrees, std::uint64_t amount,
                                        float tile_size) {
  return strike(*this, minable_wall_at(*this, tile, side), slope_degrees, amount, tile_size);
}

// Documents ------------------------------------------------------------------

nlohmann::json CaveSystem::to_json() const { return to_json_value(*this); }

nlohmann::json CaveSystem::to_json_for_chunks(const ChunkCoordSet& chunks, std::uint32_t chunk_size) const {
  if (chunks.empty()) return to_json();
  const std::int64_t side = chunk_size == 0 ? 1 : chunk_size;
  const auto seen = [&](GridCoord tile) {
    return chunks.contains(ChunkCoord{static_cast<std::int32_t>(floor_div(std::int64_t{tile.x}, side)),
                                      static_cast<std::int32_t>(floor_div(std::int64_t{tile.z}, side))});
  };

  CaveSystem view;
  view.version = version;
  std::unordered_set<std::string_view> cell_ids;
  std::unordered_set<std::string_view> mine_ids;
  for (const auto& cell : cells) {
    // A cell one tile beyond the chunks is seen through its wall.
    const bool selected = seen(cell.tile) || seen(step_tile(cell.tile, CardinalSide::north)) ||
                          seen(step_tile(cell.tile, CardinalSide::east)) ||
                          seen(step_tile(cell.tile, CardinalSide::south)) ||
                          seen(step_tile(cell.tile, CardinalSide::west));
    if (!selected) continue;
    view.cells.push_back(cell);
    cell_ids.insert(cell.cell_id);
    mine_ids.insert(cell.mine_id);
  }
  for (const auto& mine : mines) {
    if (cell_ids.contains(mine.entrance_cell_id) || mine_ids.contains(mine.mine_id)) view.mines.push_back(mine);
  }
  for (const auto& wall : walls) {
    if (cell_ids.contains(wall.from_cell_id)) view.walls.push_back(wall);
  }
  for (const auto& connection : connections) {
    if (cell_ids.contains(connection.a_cell_id) && cell_ids.contains(connection.b_cell_id)) {
      view.connections.push_back(connection);
    }
  }
  return to_json_value(view);
}

}  // namespace orvel::world
