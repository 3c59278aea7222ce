// The shard's state and the write of each command's changed rows.
#include "simulation/shard.hpp"

#include <utility>

#include "support/log.hpp"

namespace orvel::simulation {

Shard::Shard(world::World world, std::shared_ptr<persistence::WorldStore> store)
    : world_(std::move(world)), store_(std::move(store)) {}

void Shard::flush_pending() {
  if (pending_.empty() || !store_) return;
  const persistence::WriteBatch batch = pending_.batch(world_);
  if (batch.empty()) {
    pending_.clear();
    return;
  }
  auto written = store_->write_batch(world_.world_id, batch);
  if (written) {
    pending_.clear();
    return;
  }
  // The live world keeps the change; the rows go again with the next
  // command's transaction.
  log::warn("orvel_simulation::shard", "world store write failed",
            {log::text("operation", "write_batch"), log::integer("rows", static_cast<std::int64_t>(batch.writes().size())),
             log::text("error", written.error().message)});
}

}  // namespace orvel::simulation
