// The shard: the one owner of the live world. Each command is served by one
// synchronous operation below, strictly one at a time on the shard's own
// thread (shard_task.cpp); the rows an operation changes are marked in
// `pending` and written in one transaction when the command ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/world_store.hpp"
#include "protocol/client_messages.hpp"
#include "protocol/entities.hpp"
#include "protocol/server_messages.hpp"
#include "simulation/action_outcome.hpp"
#include "simulation/pending_rows.hpp"
#include "simulation/shard_commands.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class Shard {
 public:
  Shard(world::World world, std::shared_ptr<persistence::WorldStore> store);

  // The operations the commands run (shard_commands.hpp). Each changes the
  // world in memory, marks the rows it changed, and returns its reply; none
  // throws on any input.
  // characters.cpp
  std::vector<protocol::ItemStack> give_item(const std::string& character_id, const std::string& item_id,
                                             std::uint32_t quantity);
  std::vector<protocol::ItemStack> login(const std::string& character_id);
  Position sync_character_state(const std::string& character_id, Position position,
                                std::optional<protocol::CharacterStats> stats);
  // world_views.cpp
  protocol::WorldSnapshot load_world(const std::string& character_id, protocol::ChunkCoord center,
                                     std::int32_t radius);
  protocol::TerrainChunksSnapshot load_chunks(const std::string& world_id,
                                              const std::vector<protocol::ChunkCoord>& chunks);
  protocol::JsonText load_caves(const std::vector<protocol::ChunkCoord>& chunks);
  // actions/
  ActionOutcome request_action(const std::string& character_id, const protocol::ActionRequest& request);
  std::vector<protocol::AvailableActionDto> available_actions(const std::string& character_id,
                                                              const protocol::TargetRef& target);
  float action_duration(const std::string& character_id, const protocol::ActionRequest& request);
  ActionOutcome complete_structure_part(const protocol::TargetRef& target);

  // Writes the pending rows in one transaction, taken from the world as it
  // stands. A failure is logged at WARN ("world store write failed", with
  // `operation`, the command that made the change) and the rows stay pending
  // for the next command's transaction; the reply is unchanged either way.
  // A row the store refuses for what it holds would block every later
  // transaction: the other rows are then written one by one and the refused
  // one waits for its next change. The write that clears rows left by failed
  // ones logs at INFO "pending world store writes stored", with
  // `failed_commands`, the commands whose writes had failed meanwhile.
  void flush_pending(std::string_view operation = "write_batch");

  world::World& world() noexcept { return world_; }
  const world::World& world() const noexcept { return world_; }
  PendingRows& pending() noexcept { return pending_; }
  persistence::WorldStore& store() noexcept { return *store_; }

 private:
  void note_pending_stored(std::string_view operation);

  world::World world_;
  std::shared_ptr<persistence::WorldStore> store_;
  PendingRows pending_;
  // Commands whose write failed since the rows were last all stored.
  std::uint64_t failed_commands_ = 0;
};

}  // namespace orvel::simulation
