// Helpers of the shard and handle tests.
#include "shard_test_support.hpp"

#include <stdexcept>

#include "persistence/default_world.hpp"
#include "support/log.hpp"

namespace orvel::simulation::testing {

// Structures and caves come from the persistence defaults, so two calls give equal worlds; a
// handle's shard and its twin are each built from one call and must reply alike.
world::World small_world() {
  world::World world;
  world.world_id = "local";
  world.chunk_tiles_per_side = 4;
  world.chunks_x = 2;
  world.chunks_y = 2;
  world.structures = persistence::default_structures_document();
  world.caves = world::WorldCaves(persistence::default_caves_document());
  return world;
}

void Gate::pass() {
  // The exchange lets only the first command through to the promises, which can each be set and
  // read once; every later command returns at once.
  if (!first_.exchange(false)) return;
  held_.set_value();
  // Blocks the shard's thread until release() sets the promise; a release with a fault makes this
  // command throw instead of going on.
  if (released_.get_future().get()) throw std::runtime_error("fault made by the test");
}

void Gate::wait_until_held() { held_.get_future().wait(); }

void Gate::release(bool with_fault) { released_.set_value(with_fault); }

LogCapture::LogCapture() {
  log::install(log::Filter::default_filter(), false);
  log::set_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    // The lock is needed because the sink runs on whichever thread logs, while lines() may read at
    // the same time on the test's thread.
    lines_.emplace_back(line.substr(28));  // after the time and its space
  });
}

// The empty sink is installed before the members go, so no later log line reaches a lambda whose
// this is destroyed.
LogCapture::~LogCapture() { log::set_sink({}); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::matching(std::initializer_list<std::string_view> parts) const {
  std::vector<std::string> found;
  // Matching runs on the copy lines() returns, so the mutex is not held during the search.
  for (const std::string& line : lines()) {
    bool all = true;
    for (std::string_view part : parts) all = all && line.find(part) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

}  // namespace orvel::simulation::testing
