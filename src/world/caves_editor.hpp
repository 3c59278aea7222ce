// Internal to the cave files: the lookups and the editing core behind the
// cave operations. Both answer the first-match lookups either by scanning
// the lists (no index: cheap for a single operation on a system read for
// it) or from a CaveIndex (for loops over every cell, which would otherwise
// cost the square of the cave's size, and for the world's own records, whose
// index lives as long as they do). The editor keeps the index current as it
// appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/caves.hpp"
#include "world/caves_index.hpp"

namespace orvel::world::detail {

inline constexpr float cave_cell_height = 2.1f;
inline constexpr std::uint64_t new_wall_required_progress = 5;

// Height range tests, strict so that a NaN height never overlaps.
bool floor_overlaps(const CaveCell& cell, float floor);
bool cells_overlap(const CaveCell& a, const CaveCell& b);

// What a strike of `amount` does to the wall: opens it or moves it on.
MineWallResult strike_result(const CaveWall& wall, std::uint64_t amount) noexcept;

// Read-only lookups over a system; `index` may be null (list scans).
class CaveFinder {
 public:
  CaveFinder(const CaveSystem& system, const CaveIndex* index) noexcept : system_(system), index_(index) {}

  // First matches in list order, or no_index.
  std::size_t cell_index(std::string_view cell_id) const;
  // Indexes of the cells on a tile, in list order.
  std::vector<std::size_t> cells_at(GridCoord tile) const;
  // The first wall of the cell id on the side; with `minable` the first
  // that can still be mined.
  std::size_t wall_index(std::string_view cell_id, CardinalSide side, bool minable = false) const;
  std::size_t wall_by_id(std::string_view wall_id, bool minable) const;
  bool connected(std::string_view a, std::string_view b) const;

  bool cell_exists_at(GridCoord tile) const;
  bool can_open_mine_at(GridCoord tile, float floor) const;
  // The first wall, in wall order, on that side of a cell at the tile that
  // can still be mined. A wall belongs to the first cell of its
  // from_cell_id, so a cell at the tile counts only when no earlier cell
  // has its id.
  std::size_t minable_wall_at(GridCoord tile, CardinalSide side) const;
  // The ids of the other cells at the tile that overlap the reference cell
  // (by id), nearest floor first.
  std::vector<std::string> overlapping_cells_at(GridCoord tile, const CaveCell& reference) const;

 private:
  const CaveSystem& system_;
  const CaveIndex* index_;
};

class CaveEditor {
 public:
  // `changed_walls`, when given, receives the position of every wall the
  // editor changes in place (appended records are not listed).
  CaveEditor(CaveSystem& system, CaveIndex* index, std::vector<std::size_t>* changed_walls = nullptr) noexcept
      : system_(system), index_(index), changed_walls_(changed_walls) {}

  CaveFinder find() const noexcept { return CaveFinder(system_, index_); }

  // Appends that keep the index current.
  void append_mine(Mine mine);
  void append_cell(CaveCell cell);
  void append_wall(CaveWall wall);
  void append_connection(CaveConnection connection);

  void open_mine(GridCoord tile, CardinalSide front_side, std::optional<std::string> created_by, float floor);
  void add_wall(std::string_view cell_id, CardinalSide side);
  void add_cell_walls(std::string_view cell_id);
  void link_cell(std::string_view cell_id);
  // One strike on the wall at `index`; true when it opened the wall. An
  // index past the end changes nothing.
  bool mine_wall(std::size_t index, float slope_degrees, std::uint64_t amount, float tile_size);

 private:
  void open_wall(std::string_view cell_id, CardinalSide side);
  void thin_wall(std::string_view cell_id, CardinalSide side);
  // The wall at `index`, to be changed in place.
  CaveWall& changing_wall(std::size_t index);

  CaveSystem& system_;
  CaveIndex* index_;
  std::vector<std::size_t>* changed_walls_;
};

}  // namespace orvel::world::detail
