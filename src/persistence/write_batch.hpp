// A list of row writes that the store applies in one transaction, so that the
// rows one player action changes are stored all together or not at all.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/entities.hpp"
#include "protocol/json_text.hpp"
#include "world/world.hpp"

namespace orvel::persistence {

class WriteBatch {
 public:
  struct CharacterUpsert {
    protocol::CharacterState character;
  };
  struct TreeUpsert {
    protocol::TreeInstance tree;
  };
  struct TreeDeletion {
    std::string tree_id;
  };
  struct ItemPileDeletion {
    std::string item_pile_id;
  };
  struct ChunkUpsert {
    world::TerrainChunk chunk;
  };
  struct StructuresUpdate {
    nlohmann::json document;
  };
  // The cave document's finished text, shared with the world and the
  // messages that carry it, and why the store would refuse it, found
  // beforehand from what the text was written from.
  struct CavesUpdate {
    protocol::JsonText text;
    std::optional<std::string> unwritable;
  };
  using Write = std::variant<CharacterUpsert, TreeUpsert, TreeDeletion, ItemPileDeletion, ChunkUpsert,
                             StructuresUpdate, CavesUpdate>;

  // Each adds one write; they run in the order they were added.
  WriteBatch& upsert_character(protocol::CharacterState character);
  WriteBatch& upsert_tree(protocol::TreeInstance tree);
  WriteBatch& delete_tree(std::string tree_id);
  WriteBatch& delete_item_pile(std::string item_pile_id);
  WriteBatch& upsert_chunk(world::TerrainChunk chunk);
  WriteBatch& update_structures(nlohmann::json document);
  // The world's caves as they stand: their text, not copied.
  WriteBatch& update_caves(const world::WorldCaves& caves);
  // A cave document given as a free value, written as its text.
  WriteBatch& update_caves(const nlohmann::json& document);

  const std::vector<Write>& writes() const noexcept { return writes_; }
  bool empty() const noexcept { return writes_.empty(); }

 private:
  std::vector<Write> writes_;
};

}  // namespace orvel::persistence
