// Collecting the writes of one transaction.
#include "persistence/write_batch.hpp"

#include <utility>

namespace orvel::persistence {

// Each adder appends and returns the batch, so calls chain, for example
// batch.upsert_tree(t).delete_tree("a").
WriteBatch& WriteBatch::upsert_character(protocol::CharacterState character) {
  writes_.emplace_back(CharacterUpsert{std::move(character)});
  return *this;
}

WriteBatch& WriteBatch::upsert_tree(protocol::TreeInstance tree) {
  writes_.emplace_back(TreeUpsert{std::move(tree)});
  return *this;
}

WriteBatch& WriteBatch::delete_tree(std::string tree_id) {
  writes_.emplace_back(TreeDeletion{std::move(tree_id)});
  return *this;
}

WriteBatch& WriteBatch::delete_item_pile(std::string item_pile_id) {
  writes_.emplace_back(ItemPileDeletion{std::move(item_pile_id)});
  return *this;
}

WriteBatch& WriteBatch::upsert_chunk(world::TerrainChunk chunk) {
  writes_.emplace_back(ChunkUpsert{std::move(chunk)});
  return *this;
}

WriteBatch& WriteBatch::update_structures(nlohmann::json document) {
  writes_.emplace_back(StructuresUpdate{std::move(document)});
  return *this;
}

WriteBatch& WriteBatch::update_caves(const world::WorldCaves& caves) {
  // The text and the refusal reason are taken now, when the write is added, not when the store
  // applies it.
  writes_.emplace_back(CavesUpdate{caves.text(), caves.unwritable()});
  return *this;
}

WriteBatch& WriteBatch::update_caves(const nlohmann::json& document) {
  // Wraps the document in a temporary WorldCaves and reuses the other overload. The text is taken
  // before the temporary ends.
  return update_caves(world::WorldCaves(document));
}

}  // namespace orvel::persistence
