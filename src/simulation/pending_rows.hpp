// The stored rows a command has changed and not yet written, each named by
// what it holds. At the end of a command the shard turns them into one write
// batch taken from the world as it then stands, so a row changed twice is
// written once, in its newest state; a batch that fails stays pending and
// goes again with the next command's.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "persistence/write_batch.hpp"
#include "protocol/coords.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class PendingRows {
 public:
  // A character, chunk or tree that was created or changed; a tree that is no
  // longer in the world when the batch is built is deleted instead.
  void character(const std::string& character_id) { characters_.insert(character_id); }
  void chunk(protocol::ChunkCoord coord) { chunks_.insert(coord); }
  void tree(const std::string& tree_id) { trees_.insert(tree_id); }
  // An item pile that left the world (piles are never written one by one).
  void item_pile_removed(const std::string& item_pile_id) { removed_piles_.insert(item_pile_id); }
  void structures() { structures_ = true; }
  void caves() { caves_ = true; }

  bool empty() const noexcept;
  // The writes, in a fixed order (chunks, trees, piles, characters, then the
  // two documents), from the world as it stands now.
  persistence::WriteBatch batch(const world::World& world) const;
  void clear() noexcept;

  // Each marked row on its own, in the order of `batch`, so that a row the
  // store refuses can be told apart from the others.
  std::vector<PendingRows> split() const;
  // Marks every row `other` marks.
  void merge(const PendingRows& other);

 private:
  std::set<std::string> characters_;
  std::set<protocol::ChunkCoord> chunks_;
  std::set<std::string> trees_;
  std::set<std::string> removed_piles_;
  bool structures_ = false;
  bool caves_ = false;
};

}  // namespace orvel::simulation
