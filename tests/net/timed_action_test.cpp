// The pieces of the action messages that need no client: the cleaning of
// parameters and the fast-mining flag, the effective duration and progress
// of a timed action, the arms and the runner over a shard that has ended,
// and the runner's registry entries when it is cancelled early or destroyed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/session/handlers/actions.hpp"
#include "net/outgoing/out_queue.hpp"
#include "net/session/timed_action.hpp"
#include "protocol/json_writer.hpp"
#include "read_deadline.hpp"
#include "server_test_support.hpp"

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// NaN and the infinities test the duration's floor and saturation and the progress clamp.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// One corner target used by every request in these tests.
protocol::TargetRef corner() {
  return protocol::TargetRef{protocol::TargetRef::Corner{"local", {1, 1}, {0, 0}}};
}

// Only top-level keys starting with '_' are removed, except the exact key "_client_completed". The
// match is case-sensitive, so "_Client_completed" is removed while the empty key and "a_" stay.
// Nested objects and anything that is not an object come back unchanged.
TEST(StripPrivateParamKeys, KeepsOnlyTheClientCompletedFlagOfThePrivateKeys) {
  struct Case {
    json params;
    json kept;
  };
  const std::vector<Case> cases{
      {json{{"_admin_fast_mine", true}, {"_client_completed", true}, {"_x", 1}, {"recipe_id", "shaft"}},
       json{{"_client_completed", true}, {"recipe_id", "shaft"}}},
      // Only the top level, and only keys that begin with '_'.
      {json{{"", 1}, {"_", 2}, {"a_", 3}, {"nested", {{"_x", 1}}}}, json{{"", 1}, {"a_", 3}, {"nested", {{"_x", 1}}}}},
      {json{{"_client_completed", false}, {"_Client_completed", true}}, json{{"_client_completed", false}}},
      {json::object(), json::object()},
      // Anything but an object passes as it is.
      {nullptr, nullptr},
      {json::array({1, "_x"}), json::array({1, "_x"})},
      {"_x", "_x"},
      {5, 5},
  };
  for (const Case& c : cases) {
    // The stripped value is compared as serialised text, so it must serialise exactly as to_text
    // of the expected value does.
    protocol::JsonText params = protocol::JsonText::of_value(c.params);
    strip_private_param_keys(params);
    EXPECT_EQ(params.text(), protocol::to_text(c.kept)) << protocol::to_text(c.params);
  }
}

// The flag is set only when the same name is both an admin and a fast miner and the id is exactly
// "mine_cave_wall" or "mine_cave_wall_down". It replaces params that are null or an array with an
// object holding only the flag. It overwrites a false flag and keeps the other keys.
TEST(AddFastMiningFlag, MarksCaveWallStrikesOfFastMiningAdminsOnly) {
  struct Case {
    bool admin;
    bool fast;
    std::string action_id;
    json params;
    json seen;
  };
  const json flagged{{"_admin_fast_mine", true}};
  const std::vector<Case> cases{
      {true, true, "mine_cave_wall", nullptr, flagged},
      {true, true, "mine_cave_wall_down", json::array({1, 2}), flagged},
      {true, true, "mine_cave_wall", json{{"_admin_fast_mine", false}, {"a", 1}},
       json{{"_admin_fast_mine", true}, {"a", 1}}},
      {true, false, "mine_cave_wall", nullptr, nullptr},
      // Fast mining outlives admin rights, but counts only with them.
      {false, true, "mine_cave_wall", nullptr, nullptr},
      {true, true, "open_mine", nullptr, nullptr},
      {true, true, "Mine_cave_wall", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action_id + (c.admin ? " admin" : "") + (c.fast ? " fast" : ""));
    // A fresh state per case, so no name added for one case carries into the next.
    ServerState state = ServerState::create(simulation::SimulationHandle{});
    if (c.admin) state.registries().admins.with([](auto& names) { names.insert("miner"); });
    if (c.fast) state.registries().fast_miners.with([](auto& names) { names.insert("miner"); });
    // Another name's rights count for nothing.
    state.registries().admins.with([](auto& names) { names.insert("other"); });
    state.registries().fast_miners.with([](auto& names) { names.insert("other"); });
    protocol::ActionRequest request{c.action_id, corner(), protocol::JsonText::of_value(c.params)};
    add_fast_mining_flag(state, "miner", simulation::actions::find_action(request.action_id), request);
    EXPECT_EQ(request.params.text(), protocol::to_text(c.seen));
  }
}

// The effective duration is seconds as nanoseconds, with a floor of 1 ms for anything smaller,
// zero, negative or NaN. Values past the range of nanoseconds saturate at its maximum. For
// example, 1e10 s is 1e19 ns, which is above the signed 64-bit maximum of about 9.22e18, so it
// becomes nanoseconds::max().
TEST(TimedActionClock, EffectiveDurationIsAtLeastAMillisecondAndSaturates) {
  struct Case {
    float seconds;
    nanoseconds effective;
  };
  const std::vector<Case> cases{
      {0.25f, milliseconds(250)},
      {2.0f, milliseconds(2000)},
      {0.001f, nanoseconds(1'000'000)},
      {0.0005f, milliseconds(1)},
      {0.0f, milliseconds(1)},
      {-3.0f, milliseconds(1)},
      {-inf_f, milliseconds(1)},
      {nan_f, milliseconds(1)},
      {9.0e9f, nanoseconds(8'999'999'488'000'000'000)},  // the float nearest 9e9 s still fits
      {1.0e10f, nanoseconds::max()},
      {std::numeric_limits<float>::max(), nanoseconds::max()},
      {inf_f, nanoseconds::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_action_duration(c.seconds), c.effective) << c.seconds;
}

// Progress is elapsed divided by the duration, clamped to [0, 1]. For example, 300 ms over 0.25 s
// is 1.2, which becomes 1. The 3 s + 1 ns case sums to 3.0f in single precision, giving exactly
// 0.75 over 4 s. An infinite duration gives 0.
TEST(TimedActionClock, ProgressIsElapsedOverTheDurationClamped) {
  struct Case {
    nanoseconds elapsed;
    float seconds;
    float progress;
  };
  const std::vector<Case> cases{
      {milliseconds(100), 0.25f, 0.4f},
      {milliseconds(200), 0.25f, 0.8f},
      {milliseconds(300), 0.25f, 1.0f},
      {nanoseconds(0), 0.25f, 0.0f},
      {milliseconds(1500), 2.0f, 0.75f},
      // Whole seconds and the nanoseconds are summed in single precision.
      {nanoseconds(3'000'000'001), 4.0f, 0.75f},
      {milliseconds(100), 0.0001f, 1.0f},
      {milliseconds(100), inf_f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action_progress(c.elapsed, c.seconds), c.progress) << c.elapsed.count() << " " << c.seconds;
  }
  // A NaN duration passes through the clamp as NaN rather than becoming 0 or 1.
  EXPECT_TRUE(std::isnan(action_progress(milliseconds(100), nan_f)));
}

// A server state over no shard, with one registered connection whose queue
// the test reads.
class DeadShard : public ::testing::Test {
 protected:
  // A default simulation handle gives a state with no shard, which is why each shard call below
  // fails with "simulation shard is unavailable".
  DeadShard() : state(ServerState::create(simulation::SimulationHandle{})) {
    queue = OutQueue::create(io.get_executor());
    // The queue is registered under id 1, which is the connection id of `context`, so anything
    // sent to this connection lands in `queue`.
    state.registries().connections.with([&](auto& connections) { connections[1] = queue; });
  }

  // Runs the task to its end on the test's context. A task that has not
  // ended by the deadline, or that waits for nothing the context can still
  // run, fails the test with what it waited for instead of hanging it.
  template <class Awaitable>
  auto run(Awaitable awaitable, std::string_view what) {
    // Spawned with a future, so the task's value, or its exception, is read once the future is
    // ready.
    auto result = asio::co_spawn(io, std::move(awaitable), asio::use_future);
    const testing::Deadline deadline(testing::default_deadline, what);
    // A previous run may have left the context stopped, and a stopped context runs nothing until
    // it is restarted.
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // A stopped context has no work left, so the future could never become ready; this reports
      // that instead of waiting out the deadline.
      if (io.stopped()) throw testing::ReadTimeout("nothing left to run while waiting for " + deadline.what);
      if (deadline.passed()) deadline.fail();
      io.run_one_until(deadline.at);
    }
    // get() rethrows any exception the task ended with.
    return result.get();
  }

  // Everything queued so far.
  std::vector<json> received() {
    std::vector<json> messages;
    // The queue is drained batch by batch. An empty optional from next_batch ends the loop even if
    // bytes are still counted.
    while (queue->unsent_bytes() > 0) {
      const std::optional<OutBatch> taken = run(queue->next_batch(), "the queued messages");
      if (!taken) break;
      for (const OutText& text : taken->texts()) messages.push_back(testing::parse_json(text.str()));
    }
    return messages;
  }

  // Registers a timed action as the request handling does.
  CancelReceiver register_action(const std::string& id, const std::string& character) {
    // The sender is kept in action_cancels under the action id and the receiver goes to the
    // runner. running_actions maps the character to the id, matching what registered() checks.
    CancelChannel channel = make_cancel_channel(io.get_executor());
    state.registries().running_actions.with([&](auto& running) { running[character] = id; });
    state.registries().action_cancels.with([&](auto& cancels) { cancels.emplace(id, std::move(channel.sender)); });
    return std::move(channel.receiver);
  }

  // True while either registry still has its entry, so false means both were removed.
  bool registered(const std::string& id, const std::string& character) {
    return state.registries().action_cancels.with([&](auto& cancels) { return cancels.contains(id); }) ||
           state.registries().running_actions.with([&](auto& running) { return running.contains(character); });
  }

  // The context is declared first and so destroyed last, after the queue that was made on its
  // executor.
  asio::io_context io;
  ServerState state;
  std::shared_ptr<OutQueue> queue;
  std::string player_name = "digger";
  SessionHolds holds;
  // It refers to state, player_name and holds, which are declared above it, so they are built
  // before it and destroyed after it.
  MessageContext context{state, 1, player_name, holds};
};

// Both handlers return a single failure reply carrying the shard's error text, under different
// codes.
TEST_F(DeadShard, ArmsReportTheShardsError) {
  const std::optional<std::string> request_id = "q1";
  const protocol::AvailableActionsRequest available{corner()};
  const Replies listed = run(handle_available_actions(context, request_id, available), "the available_actions replies");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].request_id, request_id);
  EXPECT_EQ(listed[0].message, (protocol::ServerMessage{protocol::ResponsePayload::failure(
                                   "available_actions_failed", "simulation shard is unavailable")}));

  const protocol::ActionRequest action{"lower_corner", corner(), nullptr};
  const Replies requested = run(handle_request_action(context, request_id, action), "the request_action replies");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].message, (protocol::ServerMessage{protocol::ResponsePayload::failure(
                                     "action_timing_failed", "simulation shard is unavailable")}));
  // The replies are returned to the caller, not queued, so the connection's queue stays empty.
  EXPECT_TRUE(received().empty());
}

// A duration of 0.0001 s takes the 1 ms floor. The runner then reports full progress and the
// shard's failure, in that order, and removes both registry entries.
TEST_F(DeadShard, ATimedActionFailsWithTheShardsErrorAfterItsTime) {
  CancelReceiver cancel = register_action("action-1", "digger");
  run(run_timed_action(state, "action-1", "digger", protocol::ActionRequest{"lower_corner", corner(), nullptr},
                       0.0001f, std::move(cancel)),
      "the timed action's end");
  EXPECT_FALSE(registered("action-1", "digger"));
  const std::vector<json> messages = received();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("type"), "action_progress");
  EXPECT_EQ(messages[0].at("payload").at("progress"), 1.0);
  EXPECT_EQ(messages[1].at("type"), "action_failed");
  EXPECT_EQ(messages[1].at("payload"),
            (json{{"action_instance_id", "action-1"},
                  {"error", {{"code", "action_failed"}, {"message", "simulation shard is unavailable"}}}}));
}

// The cancel reply is an empty success. The runner, given an infinite duration that would saturate
// its wait, still ends at once: it sends only action_cancelled, with no progress message, and
// clears its entries.
TEST_F(DeadShard, ACancelBeforeTheRunnerStartsEndsItAtOnce) {
  CancelReceiver cancel = register_action("action-1", "digger");
  const std::optional<std::string> request_id = "c1";
  const protocol::CancelActionRequest request{"action-1"};
  const Replies replies = run(handle_cancel_action(context, request_id, request), "the cancel_action replies");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].message, protocol::ServerMessage{protocol::ResponsePayload{}});

  run(run_timed_action(state, "action-1", "digger", protocol::ActionRequest{"lower_corner", corner(), nullptr}, inf_f,
                       std::move(cancel)),
      "the cancelled action's end");
  EXPECT_FALSE(registered("action-1", "digger"));
  const std::vector<json> messages = received();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("type"), "action_cancelled");
  EXPECT_EQ(messages[0].at("payload"), (json{{"action_instance_id", "action-1"}}));
}

// The runner is left suspended inside the worker context. Destroying that context at the end of
// the block destroys the runner, and the runner's own clean-up must remove its registry entries.
TEST_F(DeadShard, ARunnerDestroyedWithItsExecutorLeavesNoEntries) {
  {
    asio::io_context worker;
    CancelChannel channel = make_cancel_channel(worker.get_executor());
    state.registries().running_actions.with([&](auto& running) { running["digger"] = "action-1"; });
    state.registries().action_cancels.with(
        [&](auto& cancels) { cancels.emplace("action-1", std::move(channel.sender)); });
    // Another action of the same character, registered since, is not the
    // runner's to remove.
    asio::co_spawn(worker,
                   run_timed_action(state, "action-1", "digger",
                                    protocol::ActionRequest{"lower_corner", corner(), nullptr}, inf_f,
                                    std::move(channel.receiver)),
                   asio::detached);
    // poll() runs only handlers that are already ready and never blocks, so the runner reaches its
    // wait and stays there.
    worker.poll();  // the runner starts and waits
    EXPECT_TRUE(registered("action-1", "digger"));
  }
  EXPECT_FALSE(registered("action-1", "digger"));
  const std::optional<std::string> request_id = "c1";
  const protocol::CancelActionRequest request{"action-1"};
  // With both entries gone, a cancel for the action finds nothing to cancel.
  const Replies replies = run(handle_cancel_action(context, request_id, request), "the cancel_action replies");
  EXPECT_EQ(replies.at(0).message,
            protocol::ServerMessage{protocol::ResponsePayload::failure("missing_action", "Action is not running")});
}

}  // namespace
}  // namespace orvel::net
