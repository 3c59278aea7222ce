// The lookups and the editing core of the cave operations: walls, opening
// mines, linking neighbours and mining strikes, over scanned or indexed
// first-match lookups.
#include "world/caves_editor.hpp"

#include <math.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace orvel::world::detail {
namespace {

// Height ranges must overlap by more than this to count, so ranges that only touch do not. A cell
// with floor 0 and ceiling 2.1 does not overlap a floor of 2.1, because 2.1 - 0.01 > 2.1 is false.
constexpr float overlap_tolerance = 0.01f;
// This is pi/180 as a float. It turns the slope in degrees into radians before the tangent is
// taken.
constexpr float degrees_to_radians = 0.017453292f;
// Walls are added and neighbours are linked in this order: north, east, south, west.
constexpr CardinalSide all_sides[] = {CardinalSide::north, CardinalSide::east, CardinalSide::south,
                                      CardinalSide::west};

// Height distance as the bits of its magnitude: orders finite distances by
// size and puts NaN after infinity.
std::uint32_t distance_key(float a, float b) { return std::bit_cast<std::uint32_t>(std::fabs(a - b)); }

// A wall's progress plus a strike's amount, saturating.
std::uint64_t progress_after(const CaveWall& wall, std::uint64_t amount) noexcept {
  // If progress is above max - amount, adding would wrap around, so the result is pinned at the
  // maximum. For example, max - 1 plus 5 gives max.
  return wall.progress > std::numeric_limits<std::uint64_t>::max() - amount ? std::numeric_limits<std::uint64_t>::max()
                                                                            : wall.progress + amount;
}

}  // namespace

// The floor stands for a cell that would span [floor, floor + cave_cell_height]. Each range's top
// must clear the other's bottom by more than the tolerance. With a cell spanning 0 to 2.1, a floor
// of 2.0 overlaps (2.09 > 2.0 and 4.09 > 0), but a floor of 2.1 does not.
bool floor_overlaps(const CaveCell& cell, float floor) {
  return cell.ceiling_height + (-overlap_tolerance) > floor &&
         (cave_cell_height + floor) + (-overlap_tolerance) > cell.floor_height;
}

// This is the same test between two stored cells. It is symmetric in a and b.
bool cells_overlap(const CaveCell& a, const CaveCell& b) {
  return a.ceiling_height + (-overlap_tolerance) > b.floor_height &&
         b.ceiling_height + (-overlap_tolerance) > a.floor_height;
}

// Uses the same saturated sum and the same test as mine_wall. Progress 3 with required 5 and a
// strike of 2 reaches 5, which opens the wall.
MineWallResult strike_result(const CaveWall& wall, std::uint64_t amount) noexcept {
  return progress_after(wall, amount) < wall.required_progress ? MineWallResult::progressed : MineWallResult::opened;
}

// Lookups --------------------------------------------------------------------

std::size_t CaveFinder::cell_index(std::string_view cell_id) const {
  // Both paths give the first match in list order, so indexed and scanned results agree.
  if (index_ != nullptr) return index_->first_cell(system_, cell_id);
  const auto& cells = system_.cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].cell_id == cell_id) return i;
  }
  return no_index;
}

std::vector<std::size_t> CaveFinder::cells_at(GridCoord tile) const {
  std::vector<std::size_t> found;
  if (index_ != nullptr) {
    for (std::size_t i : index_->cells_at(tile)) found.push_back(i);
    return found;
  }
  for (std::size_t i = 0; i < system_.cells.size(); ++i) {
    if (system_.cells[i].tile == tile) found.push_back(i);
  }
  return found;
}

std::size_t CaveFinder::wall_index(std::string_view cell_id, CardinalSide side, bool minable) const {
  if (index_ != nullptr) return index_->first_wall_of_cell(system_, cell_id, side, minable);
  const auto& walls = system_.walls;
  for (std::size_t i = 0; i < walls.size(); ++i) {
    // The minable filter is applied only when asked for. Otherwise any state matches.
    if (walls[i].from_cell_id == cell_id && walls[i].side == side && (!minable || is_minable(walls[i].state))) {
      return i;
    }
  }
  return no_index;
}

std::size_t CaveFinder::wall_by_id(std::string_view wall_id, bool minable) const {
  if (index_ != nullptr) return index_->first_wall(system_, wall_id, minable);
  const auto& walls = system_.walls;
  for (std::size_t i = 0; i < walls.size(); ++i) {
    if (walls[i].wall_id == wall_id && (!minable || is_minable(walls[i].state))) return i;
  }
  return no_index;
}

bool CaveFinder::connected(std::string_view a, std::string_view b) const {
  if (index_ != nullptr) return index_->connected(system_, a, b);
  return connection_exists(system_.connections, a, b);
}

bool CaveFinder::cell_exists_at(GridCoord tile) const {
  if (index_ != nullptr) return index_->cells_at(tile).begin() != index_->cells_at(tile).end();
  return std::any_of(system_.cells.begin(), system_.cells.end(),
                     [&](const CaveCell& cell) { return cell.tile == tile; });
}

// An empty tile allows a mine. Any existing cell whose range overlaps the new cell's range blocks
// it.
bool CaveFinder::can_open_mine_at(GridCoord tile, float floor) const {
  for (std::size_t i : cells_at(tile)) {
    if (floor_overlaps(system_.cells[i], floor)) return false;
  }
  return true;
}

std::size_t CaveFinder::minable_wall_at(GridCoord tile, CardinalSide side) const {
  std::size_t found = no_index;
  for (std::size_t i : cells_at(tile)) {
    const std::string& id = system_.cells[i].cell_id;
    // Walls are found by id, and the first cell with an id owns them. A later cell that repeats an
    // id is skipped so it cannot claim the first cell's walls.
    if (cell_index(id) != i) continue;
    // std::min keeps the earliest wall across all the owning cells on the tile.
    found = std::min(found, wall_index(id, side, true));
  }
  return found;
}

std::vector<std::string> CaveFinder::overlapping_cells_at(GridCoord tile, const CaveCell& reference) const {
  std::vector<std::pair<std::uint32_t, std::size_t>> keyed;
  for (std::size_t index : cells_at(tile)) {
    const CaveCell& cell = system_.cells[index];
    // Exclusion is by id, so a copy of the reference's id is also left out.
    if (cell.cell_id != reference.cell_id && cells_overlap(cell, reference)) {
      keyed.emplace_back(distance_key(cell.floor_height, reference.floor_height), index);
    }
  }
  // The stable sort keeps list order among equal distances, and NaN keys go last. With a reference
  // floor of 0 and cells at 0.5 and -0.3, the keys order the cell at -0.3 first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  ids.reserve(keyed.size());
  for (const auto& entry : keyed) ids.push_back(system_.cells[entry.second].cell_id);
  return ids;
}

// Appends ---------------------------------------------------------------------

void CaveEditor::append_mine(Mine mine) { system_.mines.push_back(std::move(mine)); }

// The index is notified after the push, with the whole system, so the new cell is already in the
// list.
void CaveEditor::append_cell(CaveCell cell) {
  system_.cells.push_back(std::move(cell));
  if (index_ != nullptr) index_->cell_appended(system_);
}

void CaveEditor::append_wall(CaveWall wall) {
  system_.walls.push_back(std::move(wall));
  if (index_ != nullptr) index_->wall_appended(system_);
}

void CaveEditor::append_connection(CaveConnection connection) {
  system_.connections.push_back(std::move(connection));
  if (index_ != nullptr) index_->connection_appended(system_);
}

// Operations -----------------------------------------------------------------

void CaveEditor::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                           float floor) {
  // A height clash makes the call do nothing and report nothing.
  if (!find().can_open_mine_at(tile, floor)) return;
  // Both ids are numbered from the current list sizes, so they must be made before the appends
  // below.
  std::string mine_id = cave_id("mine", system_.mines.size());
  std::string cell_id = cave_id("cave-cell", system_.cells.size());
  // The mine copies mine_id and created_by. The cell below then moves them, so these two appends
  // must stay in this order.
  append_mine(Mine{
      .mine_id = mine_id,
      .entrance_cell_id = cell_id,
      .entrance_tile = tile,
      .created_by = created_by,
      .created_at_tick = 0,
  });
  append_cell(CaveCell{
      .cell_id = cell_id,
      .mine_id = std::move(mine_id),
      .tile = tile,
      .floor_height = floor,
      .ceiling_height = cave_cell_height + floor,
      .kind = CaveCellKind::entrance,
      .front_side = front_side,
      .created_by = std::move(created_by),
      .created_at_tick = 0,
  });
  // Walls must exist before link_cell, because linking opens or thins them by side.
  add_cell_walls(cell_id);
  link_cell(cell_id);
}

void CaveEditor::add_wall(std::string_view cell_id_view, CardinalSide side) {
  // The id may point into a list this append moves.
  const std::string cell_id(cell_id_view);
  const CaveFinder finder = find();
  // At most one wall is added per cell and side. A second call for the same side is a no-op.
  if (finder.wall_index(cell_id, side) != no_index) return;
  const std::size_t cell = finder.cell_index(cell_id);
  if (cell == no_index) return;
  const CaveCell& from = system_.cells[cell];
  // A new wall faces the adjacent tile at the cell's own floor height. It starts solid and needs
  // new_wall_required_progress in total.
  append_wall(CaveWall{
      .wall_id = cave_wall_id(cell_id, side),
      .from_cell_id = cell_id,
      .side = side,
      .target_tile = step_tile(from.tile, side),
      .target_floor_height = from.floor_height,
      .state = CaveWallState::solid,
      .progress = 0,
      .required_progress = new_wall_required_progress,
      .planned_slope_degrees = 0.0f,
      .reason_blocked = std::nullopt,
  });
}

void CaveEditor::add_cell_walls(std::string_view cell_id_view) {
  const std::string cell_id(cell_id_view);
  const std::size_t cell = find().cell_index(cell_id);
  // An entrance opens toward the surface behind its front side.
  std::optional<CardinalSide> skipped;
  // Other cell kinds get all four walls. An id that is not found still reaches add_wall, which
  // then returns early.
  if (cell != no_index && system_.cells[cell].kind == CaveCellKind::entrance) {
    skipped = opposite_side(system_.cells[cell].front_side);
  }
  for (CardinalSide side : all_sides) {
    // An empty optional never equals a side, so no side is skipped for a non-entrance cell.
    if (side != skipped) add_wall(cell_id, side);
  }
}

CaveWall& CaveEditor::changing_wall(std::size_t index) {
  // The position is recorded on every call. A wall changed twice is listed twice.
  if (changed_walls_ != nullptr) changed_walls_->push_back(index);
  return system_.walls[index];
}

void CaveEditor::open_wall(std::string_view cell_id, CardinalSide side) {
  const std::size_t index = find().wall_index(cell_id, side);
  if (index == no_index) return;
  CaveWall& wall = changing_wall(index);
  wall.state = CaveWallState::open;
  // Setting progress to required keeps the wall consistent with strike_result's notion of done.
  wall.progress = wall.required_progress;
}

void CaveEditor::thin_wall(std::string_view cell_id, CardinalSide side) {
  const std::size_t index = find().wall_index(cell_id, side);
  // Only walls that can still be mined are thinned. An open wall is left as it is.
  if (index == no_index || !is_minable(system_.walls[index].state)) return;
  CaveWall& wall = changing_wall(index);
  wall.required_progress = 1;
  // One strike now opens the wall. Progress keeps only whether mining had started, so 3 of 5
  // becomes 1 of 1.
  wall.progress = wall.progress != 0 ? 1 : 0;
}

void CaveEditor::link_cell(std::string_view cell_id_view) {
  const std::string cell_id(cell_id_view);
  const std::size_t index = find().cell_index(cell_id);
  if (index == no_index) return;
  // A copy is taken, because appends during linking can move the cell list.
  const CaveCell cell = system_.cells[index];
  for (CardinalSide side : all_sides) {
    // A fresh finder is used each pass, because earlier passes may have appended connections.
    const std::vector<std::string> candidates = find().overlapping_cells_at(step_tile(cell.tile, side), cell);
    if (candidates.empty()) continue;
    const std::string& nearest = candidates.front();
    // The pair joins only when this cell is in turn the nearest one seen
    // from the neighbour's side.
    bool mutual = false;
    const std::size_t neighbour = find().cell_index(nearest);
    if (neighbour != no_index) {
      const CaveCell neighbour_cell = system_.cells[neighbour];
      const std::vector<std::string> back = find().overlapping_cells_at(cell.tile, neighbour_cell);
      // For example, cell A is at floor 0, and the next tile has B at 0.2 and C at 1.0, so B is
      // nearest. If A's tile also holds D at 0.1, D is nearer to B, so A and B do not join and A's
      // wall is thinned instead.
      mutual = !back.empty() && back.front() == cell_id;
    }
    if (mutual) {
      // An existing link in either direction, as the finder reports it, prevents a duplicate
      // connection. Both walls are still opened.
      if (!find().connected(cell_id, nearest)) {
        append_connection(CaveConnection{
            .connection_id = cave_id("connection", system_.connections.size()),
            .a_cell_id = nearest,
            .b_cell_id = cell_id,
            .side_from_a = opposite_side(side),
            .slope_degrees = 0.0f,
        });
      }
      open_wall(cell_id, side);
      open_wall(nearest, opposite_side(side));
    } else {
      thin_wall(cell_id, side);
    }
    // Overlapping cells other than the nearest are never joined. Their facing walls are only
    // thinned.
    for (std::size_t i = 1; i < candidates.size(); ++i) thin_wall(candidates[i], opposite_side(side));
  }
}

bool CaveEditor::mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size) {
  // No wall is marked as changed for an out-of-range index.
  if (index >= system_.walls.size()) return false;
  const std::size_t from = find().cell_index(system_.walls[index].from_cell_id);
  // A wall whose cell id is not found measures its slope from height 0.
  const float from_floor = from != no_index ? system_.cells[from].floor_height : 0.0f;

  CaveWall& wall = changing_wall(index);
  const std::uint64_t sum = progress_after(wall, amount);
  // Stored progress never exceeds the requirement. The unclamped sum decides whether the wall
  // opens.
  wall.progress = std::min(sum, wall.required_progress);
  wall.planned_slope_degrees = slope_degrees;
  // ::tanf, not std::tan: the C library's result is the stored one.
  wall.target_floor_height = from_floor + ::tanf(degrees_to_radians * slope_degrees) * tile_size;
  if (sum < wall.required_progress) {
    wall.state = CaveWallState::in_progress;
    return false;
  }
  wall.state = CaveWallState::open;
  // With no source cell, the wall opens but no tunnel or connection is made.
  if (from == no_index) return true;

  // Appends below may move the wall; keep what is needed.
  const std::string from_id = wall.from_cell_id;
  const CardinalSide side = wall.side;
  const GridCoord target_tile = wall.target_tile;
  const float target_floor = wall.target_floor_height;

  std::size_t target = no_index;
  std::uint32_t best_key = 0;
  // The nearest overlapping cell wins. Strict < keeps the earliest cell on ties.
  for (std::size_t candidate : find().cells_at(target_tile)) {
    const CaveCell& cell = system_.cells[candidate];
    if (!floor_overlaps(cell, target_floor)) continue;
    const std::uint32_t key = distance_key(cell.floor_height, target_floor);
    if (target == no_index || key < best_key) {
      target = candidate;
      best_key = key;
    }
  }
  std::string target_id;
  // With no cell to meet, a tunnel cell is dug. It joins the source's mine, and its front faces
  // the mining direction.
  if (target == no_index) {
    target_id = cave_id("cave-cell", system_.cells.size());
    append_cell(CaveCell{
        .cell_id = target_id,
        .mine_id = system_.cells[from].mine_id,
        .tile = target_tile,
        .floor_height = target_floor,
        .ceiling_height = target_floor + cave_cell_height,
        .kind = CaveCellKind::tunnel,
        .front_side = side,
        .created_by = std::nullopt,
        .created_at_tick = 0,
    });
  } else {
    target_id = system_.cells[target].cell_id;
  }
  // The connection's a side is the source cell, and side_from_a is the mined side.
  if (!find().connected(from_id, target_id)) {
    append_connection(CaveConnection{
        .connection_id = cave_id("connection", system_.connections.size()),
        .a_cell_id = from_id,
        .b_cell_id = target_id,
        .side_from_a = side,
        .slope_degrees = slope_degrees,
    });
  }
  // add_wall skips sides that already exist. The back wall is then opened before linking, so the
  // new passage stays open.
  add_cell_walls(target_id);
  open_wall(target_id, opposite_side(side));
  link_cell(target_id);
  return true;
}

}  // namespace orvel::world::detail
