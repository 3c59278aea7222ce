// Cave system operations on a system read for one operation: ids, side
// steps, opening mines, mining walls, linking cells, the queries the caving
// rules ask, and the document of the caves seen from a set of chunks.
#include "world/caves.hpp"

#include <algorithm>
#include <charconv>

#include "support/numeric.hpp"
#include "world/caves_codec.hpp"
#include "world/caves_editor.hpp"
#include "world/caves_text.hpp"

namespace orvel::world {

using detail::CaveEditor;
using detail::CaveFinder;
using detail::no_index;

namespace {

// This is a minimum width: longer numbers keep all their digits, as with 1234567 giving
// "connection-1234567".
constexpr std::size_t id_digits = 6;

// A single operation on a system read for it scans the lists: building
// indexes would cost more than the scans.
CaveFinder scan(const CaveSystem& system) { return CaveFinder(system, nullptr); }
// A null index makes the editor, like the finder above, work by scanning the lists.
CaveEditor scan_editor(CaveSystem& system) { return CaveEditor(system, nullptr); }

}  // namespace

// Ids and sides ------------------------------------------------------------

std::string cave_id(std::string_view prefix, std::size_t number) {
  // Any 64-bit size_t fits here, since it has at most 20 decimal digits, so to_chars cannot run
  // out of room.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  std::string id;
  // The reserve covers the prefix, the dash and the digits padded to at least six. For example,
  // "mine" and 12 give "mine-000012", which is 11 characters.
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
  // The side's enum value is written as one digit, so side 3 gives "-wall-3".
  id.push_back(static_cast<char>('0' + static_cast<int>(side)));
  return id;
}

CardinalSide cardinal_side_from_index(std::uint64_t index) {
  // Any index above 3 is clamped to 3, so the cast never yields a value outside the four sides.
  return static_cast<CardinalSide>(std::min<std::uint64_t>(index, 3));
}

CardinalSide opposite_side(CardinalSide side) {
  // Adding two modulo four pairs 0 with 2 and 1 with 3. step_back relies on this to undo
  // step_tile.
  return static_cast<CardinalSide>((static_cast<int>(side) + 2) % 4);
}

GridCoord step_tile(GridCoord tile, CardinalSide side) {
  switch (side) {
    // Wrapping arithmetic makes a step north from z = INT32_MAX land on INT32_MIN rather than
    // overflow. East lowers x and west raises it.
    case CardinalSide::north: return {tile.x, wrapping_add(tile.z, 1)};
    case CardinalSide::east: return {wrapping_sub(tile.x, 1), tile.z};
    case CardinalSide::south: return {tile.x, wrapping_sub(tile.z, 1)};
    case CardinalSide::west: return {wrapping_add(tile.x, 1), tile.z};
  }
  // This is reached only for a value outside the four enumerators, which leaves the tile where it
  // is.
  return tile;
}

GridCoord step_back(GridCoord tile, CardinalSide side) { return step_tile(tile, opposite_side(side)); }

// This is a linear scan that matches the pair in either order. It finds the first matching
// connection, and repeats do not matter.
bool connection_exists(const std::vector<CaveConnection>& connections, std::string_view a, std::string_view b) {
  return std::any_of(connections.begin(), connections.end(), [&](const CaveConnection& c) {
    return (c.a_cell_id == a && c.b_cell_id == b) || (c.a_cell_id == b && c.b_cell_id == a);
  });
}

// Queries --------------------------------------------------------------------

bool CaveSystem::cell_exists_at(GridCoord tile) const { return scan(*this).cell_exists_at(tile); }

bool CaveSystem::can_open_mine_at(GridCoord tile, float floor) const {
  return scan(*this).can_open_mine_at(tile, floor);
}

bool CaveSystem::wall_is_minable(std::string_view wall_id) const {
  return scan(*this).wall_by_id(wall_id, true) != no_index;
}

bool CaveSystem::wall_minable_at(GridCoord tile, CardinalSide side) const {
  return scan(*this).minable_wall_at(tile, side) != no_index;
}

std::optional<GridCoord> CaveSystem::wall_target_tile(std::string_view wall_id) const {
  const std::size_t wall = scan(*this).wall_by_id(wall_id, false);
  if (wall == no_index) return std::nullopt;
  return walls[wall].target_tile;
}

const CaveCell* CaveSystem::cell_by_id(std::string_view cell_id) const {
  const std::size_t cell = scan(*this).cell_index(cell_id);
  // The pointer is to an element of cells, so it dangles once that vector grows or is replaced.
  return cell == no_index ? nullptr : &cells[cell];
}

std::vector<std::string> CaveSystem::overlapping_cells_at(GridCoord tile, const CaveCell& reference) const {
  return scan(*this).overlapping_cells_at(tile, reference);
}

// Changes ----------------------------------------------------------------------

void CaveSystem::open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by,
                           float floor) {
  scan_editor(*this).open_mine(tile, front_side, std::move(created_by), floor);
}

void CaveSystem::add_cell_walls(std::string_view cell_id) { scan_editor(*this).add_cell_walls(cell_id); }

void CaveSystem::add_wall(std::string_view cell_id, CardinalSide side) { scan_editor(*this).add_wall(cell_id, side); }

void CaveSystem::link_cell(std::string_view cell_id) { scan_editor(*this).link_cell(cell_id); }

void CaveSystem::link_all_cells() {
  // The ids are copied first, so the loop does not walk cells while the editor works on the same
  // system.
  std::vector<std::string> ids;
  ids.reserve(cells.size());
  for (const auto& cell : cells) ids.push_back(cell.cell_id);
  // Here one index is built up front and shared by every link, where the single operations scan
  // instead.
  detail::CaveIndex index(*this);
  CaveEditor editor(*this, &index);
  for (const auto& id : ids) editor.link_cell(id);
}

bool CaveSystem::mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size) {
  return scan_editor(*this).mine_wall(index, slope_degrees, amount, tile_size);
}

namespace {

MineWallResult strike(CaveSystem& system, std::size_t index, float slope_degrees, std::uint64_t amount,
                      float tile_size) {
  // no_index means the lookup found no wall, and the system is left untouched.
  if (index == no_index) return MineWallResult::no_minable_wall;
  return system.mine_wall(index, slope_degrees, amount, tile_size) ? MineWallResult::opened
                                                                   : MineWallResult::progressed;
}

}  // namespace

MineWallResult CaveSystem::mine_wall_by_id(std::string_view wall_id, float slope_degrees, std::uint64_t amount,
                                           float tile_size) {
  // The lookup and the strike each scan the lists on their own.
  return strike(*this, scan(*this).wall_by_id(wall_id, true), slope_degrees, amount, tile_size);
}

MineWallResult CaveSystem::mine_wall_at(GridCoord tile, CardinalSide side, float slope_degrees, std::uint64_t amount,
                                        float tile_size) {
  return strike(*this, scan(*this).minable_wall_at(tile, side), slope_degrees, amount, tile_size);
}

// Documents ------------------------------------------------------------------

nlohmann::json CaveSystem::to_json() const { return protocol::encode_value(*this); }

protocol::JsonText CaveSystem::to_json_for_chunks(const ChunkCoordSet& chunks, std::uint32_t chunk_size) const {
  // An empty set gives the whole system through caves_document_text. Any other set writes only the
  // selected records into a fresh string.
  if (chunks.empty()) return caves_document_text(*this);
  std::string text;
  write_caves_document(text, *this, select_for_chunks(*this, chunks, chunk_size));
  return protocol::JsonText::written(std::move(text));
}

}  // namespace orvel::world
