// Internal to the cave files: hash indexes over a cave system's lists that
// answer the first-match lookups of the cave operations without scanning.
// Each index keeps, per key, a chain of list positions in list order (the
// first and last position, and for every record the next one of its key),
// so that an append costs one step and a lookup walks only the records of
// its key. String keys are kept as their hashes: a chain may hold records of
// another id with the same hash, and every lookup compares the ids, so the
// answers are the list scans' answers whatever the ids hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "world/caves.hpp"

namespace orvel::world::detail {

inline constexpr std::size_t no_index = std::numeric_limits<std::size_t>::max();

inline bool is_minable(CaveWallState state) noexcept {
  return state == CaveWallState::solid || state == CaveWallState::in_progress;
}

// The positions of one key's records, in list order.
class IndexChain {
 public:
  struct Links {
    std::size_t first = no_index;
    std::size_t last = no_index;
  };

  // Room for `records` records without growing.
  void reserve(std::size_t records);
  // Adds the record at `position`, the end of its list.
  void append(std::uint64_t key, std::size_t position);
  std::size_t first(std::uint64_t key) const noexcept;
  std::size_t next(std::size_t position) const noexcept { return next_[position]; }

  class Range {
   public:
    class iterator {
     public:
      using value_type = std::size_t;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const IndexChain* chain, std::size_t at) noexcept : chain_(chain), at_(at) {}
      std::size_t operator*() const noexcept { return at_; }
      iterator& operator++() noexcept {
        at_ = chain_->next(at_);
        return *this;
      }
      iterator operator++(int) noexcept {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

     private:
      const IndexChain* chain_ = nullptr;
      std::size_t at_ = no_index;
    };
    iterator begin() const noexcept { return iterator(chain_, first_); }
    iterator end() const noexcept { return iterator(chain_, no_index); }
    Range(const IndexChain* chain, std::size_t first) noexcept : chain_(chain), first_(first) {}

   private:
    const IndexChain* chain_;
    std::size_t first_;
  };
  Range of(std::uint64_t key) const noexcept { return Range(this, first(key)); }

 private:
  std::unordered_map<std::uint64_t, Links> links_;
  std::vector<std::size_t> next_;
};

class CaveIndex {
 public:
  CaveIndex() = default;
  // Indexes every record of the system.
  explicit CaveIndex(const CaveSystem& system);

  // Each indexes the last record of its list, just appended.
  void cell_appended(const CaveSystem& system);
  void wall_appended(const CaveSystem& system);
  void connection_appended(const CaveSystem& system);

  // First matches in list order, or no_index.
  std::size_t first_cell(const CaveSystem& system, std::string_view cell_id) const;
  IndexChain::Range cells_at(GridCoord tile) const noexcept { return cells_by_tile_.of(tile_key(tile)); }
  // The first wall of the cell's id on the side; with `minable`, the first
  // that can still be mined.
  std::size_t first_wall_of_cell(const CaveSystem& system, std::string_view cell_id, CardinalSide side,
                                 bool minable) const;
  // The first wall of that id; with `minable`, the first that can still be mined.
  std::size_t first_wall(const CaveSystem& system, std::string_view wall_id, bool minable) const;
  bool connected(const CaveSystem& system, std::string_view a, std::string_view b) const;

 private:
  static std::uint64_t tile_key(GridCoord tile) noexcept {
    return (std::uint64_t{static_cast<std::uint32_t>(tile.x)} << 32) | static_cast<std::uint32_t>(tile.z);
  }

  IndexChain cells_by_id_;
  IndexChain cells_by_tile_;
  IndexChain walls_by_id_;
  IndexChain walls_by_cell_;
  IndexChain connections_by_pair_;
};

}  // namespace orvel::world::detail
