// The shard: the one owner of the live world, with the store it writes to
// and the rows waiting to be written. It holds state and what every
// operation shares; the operations themselves are the commands' `perform`
// (shard_commands.hpp), served strictly one at a time on the shard's own
// thread (shard_task.cpp). The rows an operation changes are marked in
// `pending` and written in one transaction when the command ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "persistence/world_store.hpp"
#include "simulation/pending_rows.hpp"
#include "world/world.hpp"

namespace orvel::simulation {

class Shard {
 public:
  Shard(world::World world, std::shared_ptr<persistence::WorldStore> store);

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
