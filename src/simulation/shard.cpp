// The shard's state and the write of each command's changed rows.
#include "simulation/shard.hpp"

#include <utility>

#include "support/log.hpp"

namespace orvel::simulation {
namespace {

constexpr std::string_view log_target = "orvel_simulation::shard";

void warn_write_failed(std::string_view operation, std::size_t rows, const persistence::StoreError& error) {
  log::warn(log_target, "world store write failed",
            {log::text("operation", operation), log::unsigned_integer("rows", rows),
             log::display("error", error.message)});
}

}  // namespace

Shard::Shard(world::World world, std::shared_ptr<persistence::WorldStore> store)
    : world_(std::move(world)), store_(std::move(store)) {}

void Shard::flush_pending(std::string_view operation) {
  if (pending_.empty()) return;
  if (!store_) {
    pending_.clear();
    return;
  }
  const persistence::WriteBatch batch = pending_.batch(world_);
  if (batch.empty()) {
    pending_.clear();
    return;
  }
  auto written = store_->write_batch(world_.world_id, batch);
  if (written) {
    pending_.clear();
    note_pending_stored(operation);
    return;
  }
  // The live world keeps the change; the rows go again with the next
  // command's transaction.
  warn_write_failed(operation, batch.writes().size(), written.error());
  if (written.error().kind != persistence::StoreErrorKind::refused_write) {
    ++failed_commands_;
    return;
  }

  // The store refuses a record for what it holds (a float that is not
  // finite): as it stands it can never be written, and it would take every
  // later transaction down with it. Write the rows one by one; a refused row
  // leaves the pending set until a later change marks it again.
  PendingRows still_pending;
  for (const PendingRows& row : pending_.split()) {
    const persistence::WriteBatch single = row.batch(world_);
    if (single.empty()) continue;
    auto one = store_->write_batch(world_.world_id, single);
    if (one) continue;
    warn_write_failed(operation, single.writes().size(), one.error());
    if (one.error().kind != persistence::StoreErrorKind::refused_write) still_pending.merge(row);
  }
  pending_ = std::move(still_pending);
  if (pending_.empty()) {
    note_pending_stored(operation);
  } else {
    ++failed_commands_;
  }
}

void Shard::note_pending_stored(std::string_view operation) {
  if (failed_commands_ == 0) return;
  // The warnings said the rows were waiting; this says the wait is over.
  log::info(log_target, "pending world store writes stored",
            {log::text("operation", operation), log::unsigned_integer("failed_commands", failed_commands_)});
  failed_commands_ = 0;
}

}  // namespace orvel::simulation
