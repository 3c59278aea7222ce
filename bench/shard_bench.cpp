// The shard's round trip: calls through the simulation handle that change
// nothing, against a bare hop of a coroutine to another thread's io_context
// and back (the limit of the handle's shape); an action performed at once,
// in the trip that asks for its duration; and a command that writes one
// character in its transaction, against the store's own upsert rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_temp_dir.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_task.hpp"
#include "simulation/simulation_handle.hpp"
#include "support/log.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvel;

constexpr int round_trips_per_caller = 256;

using orvel::bench::TempDir;

world::World small_world() {
  world::World world = persistence::default_world("local");
  world.chunks_x = 2;
  world.chunks_y = 2;
  return world;
}

// Every caller makes its round trips one after the other; the callers run
// at once on the benchmark's thread.
template <class Trip>
void run_callers(benchmark::State& state, Trip trip) {
  const auto callers = static_cast<int>(state.range(0));
  asio::io_context context(1);
  for (auto _ : state) {
    for (int c = 0; c < callers; ++c) {
      asio::co_spawn(
          context,
          [&trip]() -> asio::awaitable<void> {
            for (int i = 0; i < round_trips_per_caller; ++i) co_await trip();
          },
          asio::detached);
    }
    context.restart();
    context.run();
  }
  state.SetItemsProcessed(state.iterations() * callers * round_trips_per_caller);
}

// The limit: a hop to another thread's io_context and back.
void BM_BareHopToAnotherThread(benchmark::State& state) {
  asio::io_context other(1);
  auto work = asio::make_work_guard(other);
  std::jthread thread([&other] { other.run(); });
  run_callers(state, [&other]() -> asio::awaitable<void> {
    co_await asio::post(other.get_executor(), asio::use_awaitable);
  });
  work.reset();
}
BENCHMARK(BM_BareHopToAnotherThread)->ArgName("callers")->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// A timed action: the shard answers with its wait and performs nothing.
const protocol::ActionRequest dig{"pack_ground", protocol::TargetRef{protocol::TargetRef::Tile{"local", {0, 0}, {1, 1}}},
                                  {}};

// A command that reads the world, writes nothing and answers with a number.
void BM_HandleRoundTrip(benchmark::State& state) {
  const simulation::SimulationHandle handle = simulation::start_shard(small_world(), nullptr);
  run_callers(state, [&handle]() -> asio::awaitable<void> {
    std::string walker("walker");
    auto reply = co_await handle.call<simulation::ActionDuration>(std::move(walker), dig);
    if (!reply) throw std::runtime_error("shard gone");
  });
}
BENCHMARK(BM_HandleRoundTrip)->ArgName("callers")->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// An action performed at once: its duration and then the request in one
// trip. The request is refused by the pre-check (no such character), so the
// world is left as it was and the trip is what is measured.
void BM_HandleActionAtOnce(benchmark::State& state) {
  if (auto filter = log::Filter::parse("warn")) log::install(*filter, false);
  const simulation::SimulationHandle handle = simulation::start_shard(small_world(), nullptr);
  const protocol::ActionRequest design{
      "design_wall",
      protocol::TargetRef{protocol::TargetRef::StructurePart{"local", "wall_scaffold:0:0", "north"}},
      protocol::JsonText::of_value(nlohmann::json{{"design_id", "solid_log_wall"}})};
  run_callers(state, [&handle, &design]() -> asio::awaitable<void> {
    std::string walker("walker");
    auto reply = co_await handle.begin_action(std::move(walker), design);
    if (!reply || !std::holds_alternative<simulation::ActionOutcome>(*reply)) throw std::runtime_error("not performed");
  });
}
BENCHMARK(BM_HandleActionAtOnce)->ArgName("callers")->Arg(1)->Arg(8)->UseRealTime();

// Each command moves one character and writes it in its own transaction.
void BM_HandleCharacterWrite(benchmark::State& state) {
  TempDir dir;
  auto opened = persistence::WorldStore::open(dir.file("world.sqlite3"));
  if (!opened) throw std::runtime_error(opened.error().message);
  std::shared_ptr<persistence::WorldStore> store = std::move(*opened);
  world::World world = small_world();
  world.characters["walker"].character_id = "walker";
  if (!store->save_all(world)) throw std::runtime_error("save failed");
  const simulation::SimulationHandle handle =
      simulation::start_shard(std::move(world), store, [](simulation::Shard& shard, const simulation::ShardCommand&) {
        shard.world().characters["walker"].position[0] += 0.25f;
        shard.pending().character("walker");
      });
  store.reset();
  run_callers(state, [&handle]() -> asio::awaitable<void> {
    std::string walker("walker");
    auto reply = co_await handle.call<simulation::ActionDuration>(std::move(walker), dig);
    if (!reply) throw std::runtime_error("shard gone");
  });
}
BENCHMARK(BM_HandleCharacterWrite)->ArgName("callers")->Arg(1)->Arg(8)->UseRealTime();

// The store's own rate for the same row: one statement, or one transaction
// of one write as the shard makes it.
void BM_StoreCharacterWrite(benchmark::State& state) {
  const bool in_batch = state.range(0) != 0;
  TempDir dir;
  auto opened = persistence::WorldStore::open(dir.file("world.sqlite3"));
  if (!opened) throw std::runtime_error(opened.error().message);
  auto& store = **opened;
  world::World world = small_world();
  protocol::CharacterState walker;
  walker.character_id = "walker";
  world.characters["walker"] = walker;
  if (!store.save_all(world)) throw std::runtime_error("save failed");
  for (auto _ : state) {
    walker.position[0] += 0.25f;
    if (in_batch) {
      persistence::WriteBatch batch;
      batch.upsert_character(walker);
      if (!store.write_batch("local", batch)) state.SkipWithError("write failed");
    } else {
      if (!store.upsert_character("local", walker)) state.SkipWithError("write failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreCharacterWrite)->ArgName("batch")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
