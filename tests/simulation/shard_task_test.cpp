// The shard's loop: its queue of 256 and the order it serves in, a fatal
// fault, its end when the last handle goes, a requester that stops waiting,
// a store whose writes fail, and the names the commands log under.
#include "simulation/shard_task.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "../persistence/store_test_support.hpp"
#include "shard_test_support.hpp"
#include "protocol/entities_codec.hpp"
#include "simulation/shard.hpp"
#include "support/log.hpp"

namespace orvel::simulation {
namespace {

namespace asio = boost::asio;
namespace st = orvel::simulation::testing;
namespace pt = orvel::persistence::testing;

// The number a test gives a command: the x of its first chunk.
std::int32_t command_number(const ShardCommand& command) {
  return std::get<LoadCaves>(command).chunks.at(0).x;
}

// A store over the small world, saved, whose characters table refuses every
// row written to it.
std::shared_ptr<persistence::WorldStore> store_refusing_characters(const std::string& path) {
  std::shared_ptr<persistence::WorldStore> store = pt::open_store(path);
  EXPECT_TRUE(store->save_all(st::small_world()));
  pt::raw_connection(path).exec("CREATE TRIGGER refuse_characters BEFORE INSERT ON characters "
                                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  return store;
}

// With one command being served, 256 fill the queue and one more waits for
// room. Served normally, all of them complete in queue order; when the
// first one fails fatally, it and the 256 queued fail as Cancelled, the
// waiting one and every later call as ShardUnavailable.
TEST(ShardTask, QueueOf256ServedInOrderOrEndedByAFault) {
  for (const bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "fault" : "served");
    st::LogCapture log;
    st::Gate gate;
    std::vector<std::int32_t> served;  // written on the shard's thread
    auto handle = start_shard(st::small_world(), nullptr, [&](Shard&, const ShardCommand& command) {
      gate.pass();
      served.push_back(command_number(command));
    });
    asio::io_context caller;
    constexpr std::int32_t total = 1 + 256 + 1;
    std::vector<st::Finished<protocol::JsonText>> calls(total);
    st::spawn(caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{0, 0}}), calls[0]);
    caller.poll();
    gate.wait_until_held();
    for (std::int32_t i = 1; i < total; ++i) st::spawn(caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{i, 0}}), calls[static_cast<std::size_t>(i)]);
    caller.poll();
    gate.release(fault);
    caller.run();

    Shard twin(st::small_world(), nullptr);
    for (std::int32_t i = 0; i < total; ++i) {
      const auto& call = calls[static_cast<std::size_t>(i)];
      ASSERT_TRUE(call.done && call.result) << i;
      if (!fault) {
        ASSERT_TRUE(call.result->has_value()) << i;
        EXPECT_EQ(**call.result, LoadCaves::perform(twin, {{{i, 0}}})) << i;
      } else {
        ASSERT_FALSE(call.result->has_value()) << i;
        EXPECT_EQ(call.result->error(),
                  i < total - 1 ? ShardRequestError::Cancelled : ShardRequestError::ShardUnavailable)
            << i;
      }
    }

    st::Finished<protocol::JsonText> later;
    st::spawn(caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{total, 0}}), later);
    caller.restart();
    caller.run();
    ASSERT_TRUE(later.result);
    if (fault) {
      EXPECT_EQ(*later.result, std::unexpected(ShardRequestError::ShardUnavailable));
    } else {
      EXPECT_TRUE(later.result->has_value());
    }

    handle = SimulationHandle{};  // the shard's thread is joined
    std::vector<std::int32_t> expected_order;
    if (!fault) {
      for (std::int32_t i = 0; i <= total; ++i) expected_order.push_back(i);
    }
    EXPECT_EQ(served, expected_order);
    const std::vector<std::string> expected_lines =
        fault ? std::vector<std::string>{" WARN orvel_simulation::shard: shard task failed operation=\"load_caves\" "
                                         "error=fault made by the test\n"}
              : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), expected_lines);
  }
}

// The last handle goes while commands are queued: they are all still served,
// answered when their callers wait, and then the shard ends, letting go of
// the world and the store.
TEST(ShardTask, LastHandleGoneWithCommandsQueued) {
  for (const bool callers_wait : {true, false}) {
    SCOPED_TRACE(callers_wait ? "callers wait" : "callers' context destroyed");
    pt::TempDir dir;
    std::shared_ptr<persistence::WorldStore> store = pt::open_store(dir.file("world.sqlite3"));
    st::Gate gate;
    std::atomic<int> served = 0;
    auto handle = start_shard(st::small_world(), store, [&](Shard&, const ShardCommand&) {
      gate.pass();
      ++served;
    });
    auto caller = std::make_unique<asio::io_context>();
    std::vector<st::Finished<protocol::JsonText>> calls(11);
    st::spawn(*caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{0, 0}}), calls[0]);
    caller->poll();
    gate.wait_until_held();
    for (std::int32_t i = 1; i < 11; ++i) st::spawn(*caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{i, 0}}), calls[static_cast<std::size_t>(i)]);
    caller->poll();
    handle = SimulationHandle{};  // the calls in flight still hold the queue open
    EXPECT_EQ(store.use_count(), 2);
    gate.release();
    if (callers_wait) {
      caller->run();
      for (const auto& call : calls) EXPECT_TRUE(call.result && call.result->has_value());
    }
    // Destroying the context destroys the waiting coroutines; the last of
    // them lets the shard end, and waits for it.
    caller.reset();
    EXPECT_EQ(served, 11);
    EXPECT_EQ(store.use_count(), 1);
  }
}

asio::awaitable<ShardResult<protocol::JsonText>> stop_then_call(asio::io_context& context, SimulationHandle handle) {
  context.stop();
  std::vector<protocol::ChunkCoord> chunks{{0, 0}};
  co_return co_await handle.call<LoadCaves>(std::move(chunks));
}

// A sender that finds the shard idle wakes it once its thread is done with
// what it is running, so that a burst of calls reaches the shard in one
// batch. A context that stops right there holds up nobody: a call from
// another thread wakes the shard at once, and the context, destroyed with
// the wake still owed, wakes it as it goes.
TEST(ShardTask, WakeOwedByAStoppedContext) {
  for (const bool other_thread_calls : {true, false}) {
    SCOPED_TRACE(other_thread_calls ? "another thread calls" : "the context is destroyed");
    std::atomic<int> served = 0;
    auto handle = start_shard(st::small_world(), nullptr, [&](Shard&, const ShardCommand&) { ++served; });
    auto stopped = std::make_unique<asio::io_context>();
    st::Finished<protocol::JsonText> held;
    st::spawn(*stopped, stop_then_call(*stopped, handle), held);
    stopped->run();  // returns with the command queued and the wake owed
    ASSERT_FALSE(held.done);
    if (other_thread_calls) {
      st::Finished<protocol::JsonText> other;
      std::jthread([&] {
        asio::io_context context;
        st::spawn(context, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{1, 0}}), other);
        context.run();
      }).join();
      ASSERT_TRUE(other.result && other.result->has_value());
      EXPECT_EQ(served, 2);
      stopped->restart();
      stopped->run();
      ASSERT_TRUE(held.result && held.result->has_value());
    } else {
      stopped.reset();
      handle = SimulationHandle{};  // waits for the shard to end
      EXPECT_EQ(served, 1);
    }
  }
}

// A requester stops waiting, cancelled or with its io_context destroyed. A
// command already queued is still performed and its rows written; one still
// waiting for room is never queued.
TEST(ShardTask, RequesterThatStopsWaiting) {
  const struct {
    const char* name;
    bool waiting_for_room;
    bool destroy_context;
  } cases[] = {
      {"queued, cancelled", false, false},
      {"queued, context destroyed", false, true},
      {"waiting for room, cancelled", true, false},
      {"waiting for room, context destroyed", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pt::TempDir dir;
    const std::string path = dir.file("world.sqlite3");
    std::shared_ptr<persistence::WorldStore> store = pt::open_store(path);
    ASSERT_TRUE(store->save_all(st::small_world()));
    st::LogCapture log;
    st::Gate gate;
    std::atomic<bool> performed = false;
    auto handle = start_shard(st::small_world(), store, [&](Shard& shard, const ShardCommand& command) {
      gate.pass();
      if (const auto* sync = std::get_if<SyncCharacterState>(&command)) {
        protocol::CharacterState character;
        character.character_id = sync->character_id;
        character.position = sync->position;
        shard.world().characters[sync->character_id] = character;
        shard.pending().character(sync->character_id);
        performed = true;
      }
    });

    asio::io_context others;
    std::vector<st::Finished<protocol::JsonText>> fillers(c.waiting_for_room ? 257 : 1);
    st::spawn(others, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{0, 0}}), fillers[0]);
    others.poll();
    gate.wait_until_held();
    for (std::size_t i = 1; i < fillers.size(); ++i) st::spawn(others, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{1, 0}}), fillers[i]);
    others.poll();

    auto caller = std::make_unique<asio::io_context>();
    asio::cancellation_signal stop;
    st::Finished<Position> stopping;
    st::spawn(*caller, handle.call<SyncCharacterState>("stopper", Position{1.0f, 2.0f, 3.0f}, std::nullopt), stopping, stop);
    caller->poll();
    ASSERT_FALSE(stopping.done);
    if (c.destroy_context) {
      caller.reset();
    } else {
      stop.emit(asio::cancellation_type::terminal);
      caller->poll();
      ASSERT_TRUE(stopping.done);
      ASSERT_TRUE(stopping.exception);
      try {
        std::rethrow_exception(stopping.exception);
      } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
      }
    }

    // Queued behind the stopped command: once it is answered, that one has
    // been served or dropped.
    st::Finished<protocol::JsonText> marker;
    st::spawn(others, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{2, 0}}), marker);
    gate.release();
    others.run();
    ASSERT_TRUE(marker.result && marker.result->has_value());

    const bool queued = !c.waiting_for_room;
    EXPECT_EQ(performed, queued);
    SQLite::Database raw = pt::raw_connection(path);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM characters WHERE character_id = 'stopper'").getInt(), queued ? 1 : 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
}

// Every write fails until the store recovers: the replies are those of a
// store that works, each failed transaction logs one warning, the rows stay
// pending, and the first transaction that succeeds writes all of them in
// their newest state and logs that it did.
TEST(ShardTask, StoreWhoseWritesFail) {
  pt::TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  std::shared_ptr<persistence::WorldStore> store = store_refusing_characters(path);
  SQLite::Database raw = pt::raw_connection(path);

  // Command n moves character "c<n>" to x = n; command 1 also moves "c0" on.
  const auto change = [](world::World& world, PendingRows& pending, const std::string& id, float x) {
    protocol::CharacterState& character = world.characters[id];
    character.character_id = id;
    character.position = {x, 0.5f, -x};
    character.inventory = {{"log", static_cast<std::uint32_t>(x) + 1}};
    pending.character(id);
  };
  const auto apply = [&change](world::World& world, PendingRows& pending, std::int32_t n) {
    std::string id = "c";  // appended, not "c" + ...: g++ 12 at -O3 warns falsely on that
    id += std::to_string(n);
    change(world, pending, id, static_cast<float>(n));
    if (n == 1) change(world, pending, "c0", 10.0f);
  };
  st::LogCapture log;
  auto handle = start_shard(st::small_world(), store, [&](Shard& shard, const ShardCommand& command) {
    apply(shard.world(), shard.pending(), command_number(command));
  });
  world::World expected_world = st::small_world();
  PendingRows ignored;
  Shard twin(st::small_world(), nullptr);

  asio::io_context caller;
  const auto run = [&](std::int32_t n) {
    st::Finished<protocol::JsonText> call;
    st::spawn(caller, handle.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{n, 0}}), call);
    caller.restart();
    caller.run();
    apply(expected_world, ignored, n);
    ASSERT_TRUE(call.result);
    EXPECT_EQ(*call.result, LoadCaves::perform(twin, {{{n, 0}}}));
  };
  const std::string warning_start = " WARN orvel_simulation::shard: world store write failed operation=\"load_caves\" ";
  const std::string warning_end =
      " error=writing to world \"local\": table characters, row \"c0\": refused by the test\n";
  for (std::int32_t n = 0; n < 3; ++n) {
    run(n);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(lines.back(), warning_start + "rows=" + std::to_string(n + 1) + warning_end);
  }
  raw.exec("DROP TRIGGER refuse_characters");
  run(3);
  // The write that stores them says so once, with the commands that failed.
  ASSERT_EQ(log.lines().size(), 4u);
  EXPECT_EQ(log.lines().back(),
            " INFO orvel_simulation::shard: pending world store writes stored operation=\"load_caves\" "
            "failed_commands=3\n");
  run(4);
  EXPECT_EQ(log.lines().size(), 4u);

  std::map<std::string, protocol::CharacterState> stored;
  SQLite::Statement rows(raw, "SELECT character_id, data_json FROM characters WHERE world_id = 'local'");
  while (rows.executeStep()) {
    auto character = protocol::decode_text<protocol::CharacterState>(rows.getColumn(1).getString());
    ASSERT_TRUE(character);
    stored[rows.getColumn(0).getString()] = *character;
  }
  EXPECT_EQ(stored, expected_world.characters);
  EXPECT_EQ(stored.size(), 5u);
}

// A request's first trip writes its rows under the operation that wrote
// them when the duration and the request were two commands: the request's
// when it is performed at once, the duration's when it is timed.
TEST(ShardTask, AFailedWriteNamesTheOperationARequestBeganAs) {
  struct Case {
    const char* action_id;
    const char* operation;
  };
  for (const Case& c : {Case{"dig", "request_action"}, Case{"pack_ground", "action_duration"}}) {
    SCOPED_TRACE(c.action_id);
    pt::TempDir dir;
    std::shared_ptr<persistence::WorldStore> store = store_refusing_characters(dir.file("world.sqlite3"));
    st::LogCapture log;
    auto handle = start_shard(st::small_world(), store, [](Shard& shard, const ShardCommand&) {
      shard.world().characters["c0"].character_id = "c0";
      shard.pending().character("c0");
    });
    asio::io_context caller;
    st::Finished<ActionStart> call;
    const protocol::TargetRef tile{protocol::TargetRef::Tile{"local", {0, 0}, {1, 1}}};
    st::spawn(caller, handle.call<ActionDuration>("c0", protocol::ActionRequest{c.action_id, tile, {}}), call);
    caller.run();
    ASSERT_TRUE(call.result);
    const auto warnings = log.matching({"world store write failed"});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(std::string(" operation=\"") + c.operation + "\" "), std::string::npos) << warnings[0];
  }
}

// An action begun at once is served in two steps of one trip, its duration
// and its perform. A fault in either ends the shard under the step's own
// operation; the caller hears which step was lost: the call itself fails
// while the duration was unknown, the perform is not performed once it had
// begun. Either way the shard is gone for every later call.
TEST(ShardTask, AFaultInAnActionBegunAtOnceNamesItsStep) {
  struct Case {
    const char* step;
    bool (*fails)(const ShardCommand&);  // the command whose operation fails
    const char* operation;
    ShardResult<ActionStart> answer;
  };
  const Case cases[] = {
      {"the duration", [](const ShardCommand& command) { return std::holds_alternative<ActionDuration>(command); },
       "action_duration", std::unexpected(ShardRequestError::Cancelled)},
      {"the perform", [](const ShardCommand& command) { return std::holds_alternative<RequestAction>(command); },
       "request_action", ActionStart{ActionNotPerformed{ShardRequestError::Cancelled}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    st::LogCapture log;
    auto handle = start_shard(st::small_world(), nullptr, [&](Shard&, const ShardCommand& command) {
      if (c.fails(command)) throw std::runtime_error("fault made by the test");
    });
    asio::io_context caller;
    st::Finished<ActionStart> call;
    const protocol::TargetRef tile{protocol::TargetRef::Tile{"local", {0, 0}, {1, 1}}};
    const protocol::ActionRequest at_once{"lower_corner", tile,
                                          protocol::JsonText::written(R"({"_client_completed":true})")};
    st::spawn(caller, handle.begin_action("c0", at_once), call);
    caller.run();
    ASSERT_TRUE(call.done && call.result);
    EXPECT_EQ(*call.result, c.answer);

    st::Finished<ActionStart> later;
    st::spawn(caller, handle.begin_action("c0", at_once), later);
    caller.restart();
    caller.run();
    ASSERT_TRUE(later.result);
    EXPECT_EQ(*later.result, std::unexpected(ShardRequestError::ShardUnavailable));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string(" WARN orvel_simulation::shard: shard task failed "
                                                                 "operation=\"") +
                                                     c.operation + "\" error=fault made by the test\n"}));
  }
}

// Each command names its operation in the shard's log lines: a command
// copied from its neighbour and left with the neighbour's name would log as
// that one.
TEST(ShardCommand, EveryCommandHasANameOfItsOwn) {
  const std::vector<std::string_view> names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<std::string_view>{std::variant_alternative_t<I, ShardCommand>::name...};
  }(std::make_index_sequence<std::variant_size_v<ShardCommand>>{});
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

}  // namespace
}  // namespace orvel::simulation
