// The simulation handle: each call sends its command as given and returns
// the reply its operation gives on a twin shard; calls fail as the two
// errors say; callers on many threads and executors resume on their own.
#include "simulation/simulation_handle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shard_test_support.hpp"
#include "simulation/shard.hpp"
#include "simulation/actions/definitions.hpp"
#include "simulation/shard_task.hpp"

namespace orvel::simulation {
namespace {

namespace asio = boost::asio;
namespace st = orvel::simulation::testing;

using Failure = std::optional<ShardRequestError>;

template <class T>
bool same_reply(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    return a == b;
  }
}

// Awaits one call; a reply is compared with what `direct` gives on the twin
// shard, which has seen the same commands in the same order.
template <class T, class Direct>
asio::awaitable<Failure> reply_of(ShardCall<T> call, Shard* twin, Direct direct) {
  // The twin's direct call runs only after this reply arrives, so the twin sees each command in
  // the order the handle's shard served it.
  auto reply = co_await std::move(call);
  // A failed call returns its error before the twin is touched, so rows given a null twin still
  // report ShardUnavailable or Cancelled.
  if (!reply) co_return reply.error();
  // A null twin means no comparison: the tests without a shard pass nullptr.
  if (twin != nullptr) {
    EXPECT_TRUE(same_reply(*reply, direct(*twin)));
  }
  co_return std::nullopt;
}

// The place of `Command` among ShardCommand's alternatives.
template <class Command, class... Commands>
constexpr std::size_t index_among(const std::variant<Commands...>*) {
  // One bool per alternative; for example, with Login second among the alternatives, same is
  // {false, true, ...} and the result is 1.
  constexpr std::array same{std::is_same_v<Command, Commands>...};
  const auto found = std::ranges::find(same, true);
  // A type that is not an alternative fails to compile here; a type listed twice would give its
  // first place.
  static_assert(std::ranges::find(same, true) != same.end(), "not a shard command");
  return static_cast<std::size_t>(found - same.begin());
}
// The null pointer only lets the template deduce ShardCommand's alternatives; it is never
// dereferenced.
template <class Command>
constexpr std::size_t command_index = index_among<Command>(static_cast<const ShardCommand*>(nullptr));

// One row of the table that operations() builds: a call made through the handle, the command index
// it must arrive as, and checks of the command's fields.
struct Operation {
  const char* name;
  std::size_t command;  // the command it sends, its command_index
  // Runs the call on the given handle; twin may be null, and then the reply is not compared.
  std::function<asio::awaitable<Failure>(const SimulationHandle&, Shard* twin)> call;
  std::function<bool(const ShardCommand&)> sent_as_given;
  // The command the shard serves next in the same trip, when the first
  // hands the trip on.
  std::function<bool(const ShardCommand&)> handed_on = nullptr;
};

const protocol::TargetRef tile{protocol::TargetRef::Tile{"local", {1, 0}, {2, 3}}};
const protocol::TargetRef part{protocol::TargetRef::StructurePart{"local", "wall-1", "side-0"}};
const protocol::ActionRequest dig{"dig", tile, protocol::JsonText::written(R"({"depth":2})")};
const protocol::ActionRequest pack{"pack_ground", tile, {}};
const protocol::CharacterStats stats{{50.0f, 100.0f}, {10.0f, 80.0f}};

// What the shard gives and what reaches it, for the commands that also have
// a call named after them.
const auto available_on_twin = [](Shard& s) { return AvailableActions::perform(s, {"alice", tile}); };
// std::get assumes the alternative; the test checks the command's index before calling this.
const auto available_sent = [](const ShardCommand& c) {
  const auto& a = std::get<AvailableActions>(c);
  return a.character_id == "alice" && a.target == tile;
};
// An action performed at once is handed on to RequestAction, so the twin's reply is
// RequestAction's result wrapped in ActionStart.
const auto dig_on_twin = [](Shard& s) { return ActionStart{RequestAction::perform(s, {"alice", dig})}; };
const auto dig_sent = [](const ShardCommand& c) {
  const auto& b = std::get<ActionDuration>(c);
  return b.character_id == "alice" && b.request == dig;
};
// get_if, not get: the second command of a trip has not had its index checked before this runs.
const auto dig_handed_on = [](const ShardCommand& c) {
  const auto* r = std::get_if<RequestAction>(&c);
  return r != nullptr && r->character_id == "alice" && r->request == dig;
};
const auto completion_on_twin = [](Shard& s) { return CompleteStructurePart::perform(s, {part}); };
const auto completion_sent = [](const ShardCommand& c) { return std::get<CompleteStructurePart>(c).target == part; };
const auto sync_on_twin = [](Shard& s) {
  return SyncCharacterState::perform(s, {"alice", {1.5f, 2.0f, -3.0f}, stats});
};
const auto sync_sent = [](const ShardCommand& c) {
  const auto& s = std::get<SyncCharacterState>(c);
  return s.character_id == "alice" && s.position == Position{1.5f, 2.0f, -3.0f} && s.stats == stats;
};

// Every command sent through `call`, then the calls that name their command.
const std::vector<Operation>& operations() {
  // Built once and shared by every test; the order matters, since operations()[1] is the login row
  // used to end a shard.
  static const std::vector<Operation> all{
      {"give_item", command_index<GiveItem>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<GiveItem>("alice", "log", 7u), twin,
                         [](Shard& s) { return GiveItem::perform(s, {"alice", "log", 7}); });
       },
       [](const ShardCommand& c) {
         const auto& g = std::get<GiveItem>(c);
         return g.character_id == "alice" && g.item_id == "log" && g.quantity == 7;
       }},
      {"login", command_index<Login>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<Login>("alice"), twin, [](Shard& s) { return Login::perform(s, {"alice"}); });
       },
       [](const ShardCommand& c) { return std::get<Login>(c).character_id == "alice"; }},
      {"load_world with the largest radius", command_index<LoadWorld>,
       [](const SimulationHandle& h, Shard* twin) {
         // The largest uint32 radius checks that the value reaches the command unchanged.
         return reply_of(h.call<LoadWorld>("alice", protocol::ChunkCoord{1, -1}, std::numeric_limits<std::uint32_t>::max()), twin,
                         [](Shard& s) {
                           return LoadWorld::perform(s, {"alice", {1, -1}, std::numeric_limits<std::uint32_t>::max()});
                         });
       },
       [](const ShardCommand& c) {
         const auto& l = std::get<LoadWorld>(c);
         return l.character_id == "alice" && l.center_chunk == protocol::ChunkCoord{1, -1} &&
                l.radius == std::numeric_limits<std::uint32_t>::max();
       }},
      {"load_chunks of another world", command_index<LoadChunks>,
       [](const SimulationHandle& h, Shard* twin) -> asio::awaitable<Failure> {
         // Built before the co_await: g++ 12 can't keep an initializer list's array in a coroutine frame.
         std::vector<protocol::ChunkCoord> chunks{{0, 0}, {1, 1}, {0, 0}};
         // The world id "elsewhere" and the repeated chunk {0, 0} are sent as given, as the check
         // below requires.
         auto reply = co_await h.call<LoadChunks>("elsewhere", std::move(chunks));
         if (!reply) co_return reply.error();
         // The reply carries the shard's world id, not the one asked for.
         EXPECT_EQ(reply->world_id, "local");  // the shard's own
         // twin is dereferenced here without a null check; with no shard the error returns at the
         // line above first.
         EXPECT_EQ(*reply, LoadChunks::perform(*twin, {"elsewhere", {{0, 0}, {1, 1}, {0, 0}}}));
         co_return std::nullopt;
       },
       [](const ShardCommand& c) {
         const auto& l = std::get<LoadChunks>(c);
         return l.world_id == "elsewhere" && l.chunks == std::vector<protocol::ChunkCoord>{{0, 0}, {1, 1}, {0, 0}};
       }},
      {"load_caves", command_index<LoadCaves>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<LoadCaves>(std::vector<protocol::ChunkCoord>{{1, 0}}), twin, [](Shard& s) { return LoadCaves::perform(s, {{{1, 0}}}); });
       },
       [](const ShardCommand& c) {
         return std::get<LoadCaves>(c).chunks == std::vector<protocol::ChunkCoord>{{1, 0}};
       }},
      {"request_action", command_index<RequestAction>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<RequestAction>("alice", dig), twin,
                         [](Shard& s) { return RequestAction::perform(s, {"alice", dig}); });
       },
       [](const ShardCommand& c) {
         const auto& r = std::get<RequestAction>(c);
         return r.character_id == "alice" && r.request == dig;
       }},
      {"available_actions", command_index<AvailableActions>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<AvailableActions>("alice", tile), twin, available_on_twin);
       },
       available_sent},
      {"action_duration of an action performed at once", command_index<ActionDuration>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<ActionDuration>("alice", dig), twin, dig_on_twin);
       },
       dig_sent, dig_handed_on},
      {"action_duration of a timed action", command_index<ActionDuration>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<ActionDuration>("alice", pack), twin, [](Shard& s) {
           // The timed action is not performed on the twin: the expected reply is the wait that
           // action_duration computes from the twin's world, and this row has no handed_on, so the
           // shard serves one command.
           return ActionStart{ActionWait{actions::action_duration(s.world(), "alice", pack)}};
         });
       },
       [](const ShardCommand& c) { return std::get<ActionDuration>(c).request == pack; }},
      {"complete_structure_part", command_index<CompleteStructurePart>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<CompleteStructurePart>(part), twin, completion_on_twin);
       },
       completion_sent},
      {"sync_character_state", command_index<SyncCharacterState>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.call<SyncCharacterState>("alice", Position{1.5f, 2.0f, -3.0f}, stats), twin, sync_on_twin);
       },
       sync_sent},
      // The calls named after their commands send them with their arguments
      // in the command's fields.
      {"the available_actions call", command_index<AvailableActions>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.available_actions("alice", tile), twin, available_on_twin);
       },
       available_sent},
      {"the begin_action call", command_index<ActionDuration>,
       [](const SimulationHandle& h, Shard* twin) { return reply_of(h.begin_action("alice", dig), twin, dig_on_twin); },
       dig_sent, dig_handed_on},
      {"the complete_structure_part call", command_index<CompleteStructurePart>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.complete_structure_part(part), twin, completion_on_twin);
       },
       completion_sent},
      {"the sync_character_state call", command_index<SyncCharacterState>,
       [](const SimulationHandle& h, Shard* twin) {
         return reply_of(h.sync_character_state("alice", {1.5f, 2.0f, -3.0f}, stats), twin, sync_on_twin);
       },
       sync_sent},
  };
  return all;
}

// Drives one call to its end on the caller's context and returns its failure, or nullopt on
// success.
Failure run(asio::io_context& caller, asio::awaitable<Failure> call) {
  Failure failure;
  bool done = false;
  asio::co_spawn(caller, std::move(call), [&](std::exception_ptr e, Failure f) {
    EXPECT_FALSE(e);
    failure = f;
    done = true;
  });
  // restart() is needed because the previous run() left the context stopped; run() then returns
  // once the call and its completion have finished.
  caller.restart();
  caller.run();
  EXPECT_TRUE(done);
  return failure;
}

TEST(SimulationHandle, EachOperationSendsItsCommandAndReturnsTheReply) {
  std::atomic<const Operation*> expected = nullptr;
  std::atomic<int> served = 0;
  std::atomic<int> steps = 0;  // the commands served for the current call
  // The probe runs on the shard's thread for every command it serves; expected and steps are
  // atomics because the test's thread sets them between calls.
  auto handle = start_shard(st::small_world(), nullptr, [&](Shard&, const ShardCommand& command) {
    const Operation* operation = expected.load();
    // steps++ yields the old value, so the first command of a call takes this branch and any
    // further command of the same trip the other.
    if (steps++ == 0) {
      EXPECT_EQ(command.index(), operation->command) << operation->name;
      EXPECT_TRUE(operation->sent_as_given(command)) << operation->name;
      ++served;
    } else {
      EXPECT_TRUE(operation->handed_on && operation->handed_on(command)) << operation->name;
    }
  });
  // The twin starts from an equal world and receives, through each row's direct function, the same
  // commands in the same order as the handle's shard.
  Shard twin(st::small_world(), nullptr);
  asio::io_context caller;
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    expected = &operation;
    steps = 0;
    EXPECT_EQ(run(caller, operation.call(handle, &twin)), std::nullopt);
    // Two commands for the rows that hand the trip on (the immediate action_duration and
    // begin_action), one for every other row.
    EXPECT_EQ(steps, operation.handed_on ? 2 : 1);
  }
  // served counts only each call's first command, so it must equal the number of rows.
  EXPECT_EQ(served, static_cast<int>(operations().size()));
}

// The table above is the list of what the handle can send: a command added
// to ShardCommand without its row would go untested here.
template <std::size_t... I>
std::vector<std::string_view> command_names(std::index_sequence<I...>) {
  // Each alternative must have a static name member; the pack expands in variant order, so
  // names[i] belongs to alternative i.
  return {std::variant_alternative_t<I, ShardCommand>::name...};
}

TEST(SimulationHandle, EveryCommandHasARowInTheTable) {
  const std::vector<std::string_view> names = command_names(std::make_index_sequence<std::variant_size_v<ShardCommand>>{});
  for (std::size_t index = 0; index < names.size(); ++index) {
    // A command is covered when any row sends it; several rows may share one index.
    const bool listed = std::ranges::any_of(operations(), [&](const Operation& o) { return o.command == index; });
    EXPECT_TRUE(listed) << names[index] << " has no row in operations()";
  }
}

// No shard at all, or one that has ended: every operation fails as
// ShardUnavailable.
TEST(SimulationHandle, EveryOperationFailsWithoutAShard) {
  // Two rounds: a default handle that never had a shard, and a handle whose shard has ended after
  // a fault.
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended shard" : "default handle");
    st::LogCapture log;
    asio::io_context caller;
    SimulationHandle handle;
    if (ended) {
      // The probe throws on every command, so the first command served ends the shard.
      handle = start_shard(st::small_world(), nullptr,
                           [](Shard&, const ShardCommand&) { throw std::runtime_error("fault made by the test"); });
      // The login call in flight when the fault hits ends as Cancelled; only calls made after that
      // see ShardUnavailable.
      EXPECT_EQ(run(caller, operations()[1].call(handle, nullptr)), ShardRequestError::Cancelled);
    }
    for (const Operation& operation : operations()) {
      EXPECT_EQ(run(caller, operation.call(handle, nullptr)), ShardRequestError::ShardUnavailable) << operation.name;
    }
    // The ended round expects exactly one log line; the default handle expects none.
    EXPECT_EQ(log.lines().size(), ended ? 1u : 0u);
  }
}

TEST(ShardRequestError, DisplayTextsAndNames) {
  const struct {
    ShardRequestError error;
    const char* display;
    const char* name;
  } cases[] = {
      {ShardRequestError::ShardUnavailable, "simulation shard is unavailable", "ShardUnavailable"},
      {ShardRequestError::Cancelled, "request was cancelled", "Cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.error), c.display);
    EXPECT_EQ(debug_name(c.error), c.name);
  }
  // The numeric values are pinned as 0 and 1, not only the texts.
  EXPECT_EQ(static_cast<int>(ShardRequestError::ShardUnavailable), 0);
  EXPECT_EQ(static_cast<int>(ShardRequestError::Cancelled), 1);
}

// Calls many times in a row; counts the replies and how many of them
// resumed on the caller's own executor.
asio::awaitable<void> call_many(SimulationHandle handle, int count, std::function<bool()> on_own_executor,
                                std::atomic<int>& replies, std::atomic<int>& resumed_at_home) {
  for (int i = 0; i < count; ++i) {
    // The vector is built before the co_await, as in the load_chunks row; each call asks for a
    // different chunk {i, 0}.
    std::vector<protocol::ChunkCoord> chunks{{i, 0}};
    auto reply = co_await handle.call<LoadCaves>(std::move(chunks));
    if (reply) ++replies;
    // Checked after every call, with or without a reply, so a call resumed elsewhere is counted
    // even when it failed.
    if (on_own_executor()) ++resumed_at_home;
  }
}

// Four io_contexts on threads of their own and a strand of a thread pool
// call at once; every call is answered on the caller's own executor.
TEST(SimulationHandle, CallersOnManyThreadsResumeOnTheirOwnExecutors) {
  // No probe: the shard serves every command without checks.
  auto handle = start_shard(st::small_world(), nullptr);
  constexpr int coroutines = 5;
  constexpr int calls = 60;
  std::atomic<int> replies = 0;
  std::atomic<int> resumed_at_home = 0;
  {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int t = 0; t < 4; ++t) {
      // The contexts are held by unique_ptr so each one's address stays fixed while the vector
      // grows; the lambdas below keep a reference to it.
      auto& context = *contexts.emplace_back(std::make_unique<asio::io_context>(1));
      for (int c = 0; c < coroutines; ++c) {
        // Four contexts with five coroutines each, every coroutine making 60 calls.
        asio::co_spawn(context,
                       call_many(handle, calls, [&context] { return context.get_executor().running_in_this_thread(); },
                                 replies, resumed_at_home),
                       asio::detached);
      }
    }
    // The strand's coroutines run on a two-thread pool, so their resumption may come on either
    // pool thread while still inside the strand.
    asio::thread_pool pool(2);
    auto strand = asio::make_strand(pool);
    for (int c = 0; c < coroutines; ++c) {
      asio::co_spawn(strand,
                     call_many(handle, calls, [strand] { return strand.running_in_this_thread(); }, replies,
                               resumed_at_home),
                     asio::detached);
    }
    // Each context runs on its own thread; run() returns once that context's coroutines have all
    // finished.
    std::vector<std::jthread> threads;
    for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
    // Clearing the vector joins every jthread, so this waits until all four contexts are done.
    threads.clear();
    // Waits for the strand's coroutines to finish on the pool.
    pool.join();
  }
  // Five executors (four contexts and the strand) times 5 coroutines times 60 calls: 1500 replies.
  EXPECT_EQ(replies, 5 * coroutines * calls);
  // All 1500 resumptions must happen on the caller's own executor, not on the shard's thread.
  EXPECT_EQ(resumed_at_home, 5 * coroutines * calls);
}

}  // namespace
}  // namespace orvel::simulation
