// Turning pending rows into one write batch.
#include "simulation/pending_rows.hpp"

namespace orvel::simulation {

// The two document flags count as pending on their own, even when no ids are marked.
bool PendingRows::empty() const noexcept {
  return characters_.empty() && chunks_.empty() && trees_.empty() && removed_piles_.empty() && !structures_ &&
         !caves_;
}

// Chunks and characters missing from the world are skipped, not deleted; only trees turn into
// deletes. A removed pile id is deleted only if no pile with that id is back in the world, so a
// pile removed and re-added is left alone.
persistence::WriteBatch PendingRows::batch(const world::World& world) const {
  persistence::WriteBatch batch;
  for (const auto& coord : chunks_) {
    if (auto it = world.chunks.find(coord); it != world.chunks.end()) batch.upsert_chunk(it->second);
  }
  for (const auto& id : trees_) {
    if (auto it = world.trees.find(id); it != world.trees.end()) {
      batch.upsert_tree(it->second);
    } else {
      batch.delete_tree(id);
    }
  }
  for (const auto& id : removed_piles_) {
    if (!world.item_piles.contains(id)) batch.delete_item_pile(id);
  }
  for (const auto& id : characters_) {
    if (auto it = world.characters.find(id); it != world.characters.end()) batch.upsert_character(it->second);
  }
  // Structures and caves are written whole from the world, not row by row.
  if (structures_) batch.update_structures(world.structures);
  if (caves_) batch.update_caves(world.caves);
  return batch;
}

void PendingRows::clear() noexcept {
  characters_.clear();
  chunks_.clear();
  trees_.clear();
  removed_piles_.clear();
  structures_ = false;
  caves_ = false;
}

// Each element carries exactly one mark, set through the public markers. For example, two chunks
// plus the caves flag give three elements.
std::vector<PendingRows> PendingRows::split() const {
  std::vector<PendingRows> rows;
  const auto one = [&rows](auto&& mark) {
    PendingRows row;
    mark(row);
    rows.push_back(std::move(row));
  };
  for (const auto& coord : chunks_) one([&](PendingRows& r) { r.chunk(coord); });
  for (const auto& id : trees_) one([&](PendingRows& r) { r.tree(id); });
  for (const auto& id : removed_piles_) one([&](PendingRows& r) { r.item_pile_removed(id); });
  for (const auto& id : characters_) one([&](PendingRows& r) { r.character(id); });
  if (structures_) one([](PendingRows& r) { r.structures(); });
  if (caves_) one([](PendingRows& r) { r.caves(); });
  return rows;
}

// A union: the sets drop duplicates and the flags are or-ed, so merging the same rows twice
// changes nothing.
void PendingRows::merge(const PendingRows& other) {
  characters_.insert(other.characters_.begin(), other.characters_.end());
  chunks_.insert(other.chunks_.begin(), other.chunks_.end());
  trees_.insert(other.trees_.begin(), other.trees_.end());
  removed_piles_.insert(other.removed_piles_.begin(), other.removed_piles_.end());
  structures_ = structures_ || other.structures_;
  caves_ = caves_ || other.caves_;
}

}  // namespace orvel::simulation
