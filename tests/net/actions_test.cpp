// The action messages against a real server: the actions a target offers,
// actions performed at once, timed actions with their progress and end on
// every connection, cancels and their race with the end of an action's
// time, and two connections playing one name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "client_messages_support.hpp"
#include "server_test_support.hpp"
#include "stepped_clock_support.hpp"
#include "test_client_support.hpp"
#include "net/session/handlers/actions.hpp"
#include "simulation/shard.hpp"
#include "simulation/shard_commands.hpp"

namespace orvel::net::testing {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using Messages = std::vector<json>;

constexpr float forever = std::numeric_limits<float>::infinity();

// The action tests' server: the small world, whose timed actions last an
// eighth of the rules' durations (2 s become a quarter second).
TestServerOptions small_world() { return {.world = TestWorld::small, .durations = eighth_of_shard}; }

// A server whose timed actions last `seconds` instead of a quarter second.
TestServerOptions timed_as(float seconds) {
  TestServerOptions options = small_world();
  options.durations = [seconds](const protocol::ActionRequest&, float shard_seconds) {
    return shard_seconds > 0.0f ? seconds : shard_seconds;
  };
  return options;
}

// A request id: the prefix and the number, appended (g++ 12's optimiser
// warns falsely about a literal plus a string).
std::string numbered(std::string_view prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

void append(Messages& to, const Messages& more) { to.insert(to.end(), more.begin(), more.end()); }

bool is_end_of(const json& message, std::string_view action_instance_id) {
  const std::string type = type_of(message);
  return action_of(message) == action_instance_id &&
         (type == "action_cancelled" || type == "action_completed" || type == "action_failed");
}

// Reads on until the action has ended, unless it already has, then
// everything queued before a fresh status reply.
void read_through(TestClient& client, Messages& messages, std::string_view action_instance_id) {
  if (std::none_of(messages.begin(), messages.end(),
                   [&](const json& message) { return is_end_of(message, action_instance_id); })) {
    append(messages, client.read_until("the end of " + std::string(action_instance_id), [&](const json& message) {
      return is_end_of(message, action_instance_id);
    }));
  }
  append(messages, client.drain());
}

// A connection other than the requester's may be asked for its status
// before the runner, on another thread, has sent the changes that follow a
// completion: waits for them.
void read_changes(TestClient& client, Messages& messages) {
  if (of_type(messages, "world_delta").empty()) {
    append(messages, client.read_until("the world changes",
                                       [](const json& message) { return type_of(message) == "world_delta"; }));
  }
}

// The messages about one action, in order, as "type" or "type progress",
// where progress is 1, null or part.
std::vector<std::string> story_of(const Messages& messages, std::string_view action_instance_id) {
  std::vector<std::string> story;
  for (const json& message : messages) {
    if (action_of(message) != action_instance_id) continue;
    std::string line = type_of(message);
    if (line == "action_progress") {
      const json& progress = message.at("payload").at("progress");
      line += progress.is_null() ? " null" : (progress.get<double>() == 1.0 ? " 1" : " part");
    }
    story.push_back(line);
  }
  return story;
}

json ok() { return json{{"ok", true}, {"error", nullptr}}; }
json failure(std::string_view code, std::string_view message) {
  return json{{"ok", false}, {"error", {{"code", std::string(code)}, {"message", std::string(message)}}}};
}

// The requester's view of a timed action it asked for: `action_started`,
// then the `response` ok. The action's id.
std::string start_timed_reply(TestClient& client, std::string_view request_id) {
  const Messages messages = client.read_until_reply(request_id);
  EXPECT_GE(messages.size(), 2u);
  if (messages.size() < 2) return "";
  const json& started = messages[messages.size() - 2];
  EXPECT_EQ(type_of(started), "action_started");
  EXPECT_TRUE(started.at("request_id").is_null());
  EXPECT_EQ(messages.back().at("payload"), ok());
  return action_of(started);
}

// Asks for a timed action on the centre corner; its id.
std::string start_timed(TestClient& client, std::string_view request_id, std::string_view action_id) {
  client.send_text(request_action_frame(request_id, action_id, centre_corner()));
  return start_timed_reply(client, request_id);
}

const std::vector<std::string> four_corners(4, "terrain_corner_height_changed");

// Three views of one action: the digger's own connection, a player who
// watches chunk (0, 0) only, and a connection that never said hello.
struct Audience {
  Audience() : digger(server.port()), watcher(server.port()), stranger(server.port()) {
    digger.hello("digger");
    watcher.hello("watcher");
    watcher.watch_chunk({0, 0});
  }
  TestServer server{small_world()};
  TestClient digger;
  TestClient watcher;
  TestClient stranger;
};

TEST(ActionMessages, ListTheActionsATargetOffers) {
  TestServer server(small_world());
  TestClient digger(server.port());
  digger.hello("digger");

  digger.send_text(available_actions_frame("a1", centre_corner()));
  const json reply = digger.read_until_reply("a1").back();
  ASSERT_EQ(type_of(reply), "available_actions");
  EXPECT_EQ(reply.at("payload").at("target"), centre_corner());
  const json& actions = reply.at("payload").at("actions");
  ASSERT_EQ(actions.size(), 2u);
  // The starter shovel lowers; raising needs dirt the new character lacks.
  EXPECT_EQ(actions[0].at("id"), "lower_corner");
  EXPECT_EQ(actions[0].at("enabled"), true);
  EXPECT_EQ(actions[0].at("unavailable_reason"), "");
  EXPECT_EQ(actions[1].at("id"), "raise_corner");
  EXPECT_EQ(actions[1].at("enabled"), false);
  EXPECT_NE(actions[1].at("unavailable_reason"), "");
}

TEST(ActionMessages, AnActionPerformedAtOnceSendsItsChangesBeforeItsResponse) {
  Audience audience;
  auto& [server, digger, watcher, stranger] = audience;

  digger.send_text(request_action_frame("r1", "lower_corner", centre_corner(), json{{"_client_completed", true}}));
  const Messages mine = digger.read_until_reply("r1");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(type_of(mine[0]), "world_delta");
  EXPECT_TRUE(mine[0].at("request_id").is_null());
  std::vector<std::string> own = four_corners;
  own.insert(own.end(), {"inventory_updated", "skills_updated"});
  EXPECT_EQ(delta_kinds(mine[0]), own);
  EXPECT_EQ(type_of(mine[1]), "response");
  EXPECT_EQ(mine[1].at("payload"), ok());
  // The response was numbered first and queued last.
  EXPECT_LT(mine[1].at("sequence").get<std::uint64_t>(), mine[0].at("sequence").get<std::uint64_t>());

  // Every other connection gets what its filter lets through.
  const Messages watched = of_type(watcher.drain(), "world_delta");
  ASSERT_EQ(watched.size(), 1u);
  const json& corner = watched[0].at("payload").at("deltas");
  ASSERT_EQ(corner.size(), 1u);
  EXPECT_EQ(corner[0].at("chunk"), (json{{"x", 0}, {"z", 0}}));

  const Messages seen = of_type(stranger.drain(), "world_delta");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(delta_kinds(seen[0]), four_corners);
}

TEST(ActionMessages, ARefusedImmediateActionIsOneFailedResponse) {
  TestServer server(small_world());
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient stranger(server.port());

  digger.send_text(request_action_frame("r1", "raise_corner", centre_corner(), json{{"_client_completed", true}}));
  const Messages mine = digger.read_until_reply("r1");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].at("payload"), failure("missing_material", "Raising a corner requires dirt"));
  EXPECT_TRUE(of_type(stranger.drain(), "world_delta").empty());
}

TEST(ActionMessages, TheShardSeesTheCleanedParameters) {
  std::mutex mutex;
  std::vector<json> seen;
  TestServerOptions options = small_world();
  options.probe = [&](simulation::Shard&, const simulation::ShardCommand& command) {
    if (const auto* request = std::get_if<simulation::ActionDuration>(&command)) {
      const std::lock_guard lock(mutex);
      seen.push_back(request->request.params.value());
    }
  };
  TestServer server(std::move(options));
  TestClient digger(server.port());
  digger.hello("digger");

  digger.send_text(request_action_frame(
      "r1", "lower_corner", centre_corner(),
      json{{"_admin_fast_mine", true}, {"_client_completed", true}, {"_x", 1}, {"recipe_id", "shaft"}}));
  digger.read_until_reply("r1");
  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (json{{"_client_completed", true}, {"recipe_id", "shaft"}}));
}

TEST(ActionMessages, ATimedActionIsAnnouncedToEveryone) {
  TestServer server(small_world());
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient stranger(server.port());

  const std::string id = start_timed(digger, "r1", "lower_corner");
  EXPECT_EQ(id, "action-1");
  const json started = stranger.read_until_action("action_started", id).back();
  EXPECT_EQ(started.at("payload"), (json{{"action_instance_id", "action-1"},
                                      {"character_id", "digger"},
                                      {"action_id", "lower_corner"},
                                      {"target", centre_corner()},
                                      {"duration_seconds", 0.25}}));
}

TEST(ActionMessages, ATimedActionReportsItsProgressAndEndToEveryConnection) {
  Audience audience;
  auto& [server, digger, watcher, stranger] = audience;

  const std::string id = start_timed(digger, "r1", "lower_corner");
  std::vector<std::string> own = four_corners;
  own.insert(own.end(), {"inventory_updated", "skills_updated"});

  struct View {
    std::string name;
    TestClient& client;
    bool saw_start;  // the requester read `action_started` with its reply
    std::vector<std::string> filtered_kinds;
  };
  for (const View& view : {View{"digger", digger, false, own}, View{"watcher", watcher, true, {four_corners[0]}},
                           View{"stranger", stranger, true, four_corners}}) {
    SCOPED_TRACE(view.name);
    Messages messages;
    read_through(view.client, messages, id);
    read_changes(view.client, messages);

    std::vector<std::string> story = story_of(messages, id);
    if (view.saw_start) {
      ASSERT_FALSE(story.empty());
      EXPECT_EQ(story.front(), "action_started");
      story.erase(story.begin());
    }
    // Progress after each sleep, then the completion's own 1.0 and the end.
    ASSERT_GE(story.size(), 3u);
    EXPECT_EQ(story[story.size() - 1], "action_completed");
    EXPECT_EQ(story[story.size() - 2], "action_progress 1");
    for (std::size_t i = 0; i + 1 < story.size(); ++i) EXPECT_EQ(story[i].rfind("action_progress", 0), 0u) << i;
    double last = 0.0;
    for (const json& progress : of_type(messages, "action_progress")) {
      const double value = progress.at("payload").at("progress").get<double>();
      EXPECT_GE(value, last);
      EXPECT_LE(value, 1.0);
      last = value;
    }

    // The completion carries every change to everybody; the filtered
    // changes follow it.
    const json completed = of_type(messages, "action_completed").at(0);
    EXPECT_EQ(kinds_of(completed.at("payload").at("result").at("world_deltas")), own);
    const Messages deltas = of_type(messages, "world_delta");
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(delta_kinds(deltas[0]), view.filtered_kinds);
    EXPECT_GT(deltas[0].at("sequence").get<std::uint64_t>(), completed.at("sequence").get<std::uint64_t>());
  }
}

// Progress is reported after each 100 ms of the action's time, read from the
// clock the test steps: that time over the duration, 1 once it has passed.
TEST(ActionMessages, ProgressComesAfterEachHundredMillisecondsOfTheActionsTime) {
  SteppedClock clock;
  TestServerOptions options = timed_as(0.35f);
  options.task_clock = clock.task_clock();
  TestServer server(std::move(options));
  TestClient digger(server.port());
  digger.hello("digger");
  const std::string id = start_timed(digger, "r1", "lower_corner");

  std::vector<float> progress;
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(clock.release(std::chrono::milliseconds(100)));
    progress.push_back(
        digger.read_until_action("action_progress", id).back().at("payload").at("progress").get<float>());
  }
  EXPECT_EQ(progress, (std::vector<float>{0.1f / 0.35f, 0.2f / 0.35f, 0.3f / 0.35f, 1.0f}));
  // 400 ms passed its 350: the action is performed.
  EXPECT_EQ(story_of(digger.read_until_action("action_completed", id), id),
            (std::vector<std::string>{"action_progress 1", "action_completed"}));
}

// Durations whose cycle count is fixed: an action shorter than a cycle, and
// one whose duration is not a number (it counts as 1 ms, and its progress is
// not a number either, written as null), each wait one sleep and report it.
TEST(ActionMessages, AnActionShorterThanACycleWaitsOneCycle) {
  struct Case {
    float seconds;
    std::string cycle_progress;
  };
  for (const Case& c : {Case{0.0001f, "action_progress 1"},
                        Case{std::numeric_limits<float>::quiet_NaN(), "action_progress null"}}) {
    SCOPED_TRACE(c.cycle_progress);
    TestServer server(timed_as(c.seconds));
    TestClient digger(server.port());
    digger.hello("digger");
    const std::string id = start_timed(digger, "r1", "lower_corner");
    const Messages messages = digger.read_until_action("action_completed", id);
    EXPECT_EQ(story_of(messages, id),
              (std::vector<std::string>{c.cycle_progress, "action_progress 1", "action_completed"}));
  }
}

TEST(ActionMessages, CancelsAndASecondTimedAction) {
  // Timed actions wait until they are cancelled.
  TestServer server(timed_as(forever));
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient other(server.port());
  other.hello("other");

  const std::string first = start_timed(digger, "r1", "lower_corner");
  EXPECT_EQ(first, "action-1");

  // A second timed request of the same character is refused and announced
  // to nobody; one performed at once is not held up.
  Messages mine;
  digger.send_text(request_action_frame("r2", "lower_corner", centre_corner()));
  append(mine, digger.read_until_reply("r2"));
  EXPECT_EQ(mine.back().at("payload"), failure("action_already_running", "Character already has a running action"));
  digger.send_text(request_action_frame("r3", "lower_corner", centre_corner(), json{{"_client_completed", true}}));
  append(mine, digger.read_until_reply("r3"));
  EXPECT_EQ(mine.back().at("payload"), ok());

  // Anybody may cancel any action, once.
  Messages theirs;
  other.send_text(cancel_action_frame("c1", first));
  append(theirs, other.read_until_reply("c1"));
  EXPECT_EQ(theirs.back().at("payload"), ok());
  other.send_text(cancel_action_frame("c2", first));
  append(theirs, other.read_until_reply("c2"));
  EXPECT_EQ(theirs.back().at("payload"), failure("missing_action", "Action is not running"));
  other.send_text(cancel_action_frame("c3", "action-99"));
  append(theirs, other.read_until_reply("c3"));
  EXPECT_EQ(theirs.back().at("payload"), failure("missing_action", "Action is not running"));

  for (auto [client, messages, starts] : {std::tuple{&digger, &mine, 0u}, std::tuple{&other, &theirs, 1u}}) {
    read_through(*client, *messages, first);
    EXPECT_EQ(story_of(*messages, first).back(), "action_cancelled");
    EXPECT_EQ(of_type(*messages, "action_started").size(), starts);
    EXPECT_TRUE(of_type(*messages, "action_completed").empty());
    EXPECT_TRUE(of_type(*messages, "action_failed").empty());
  }

  // The character is free again; ids are never reused.
  const std::string second = start_timed(digger, "r4", "lower_corner");
  EXPECT_EQ(second, "action-2");
  digger.send_text(cancel_action_frame("c4", second));
  EXPECT_EQ(digger.read_until_reply("c4").back().at("payload"), ok());
  digger.read_until_action("action_cancelled", second);
}

TEST(ActionMessages, AnActionRefusedWhenItIsPerformedFails) {
  // The character's shovel is gone by the time the shard performs the timed
  // action.
  TestServerOptions options = small_world();
  options.probe = [](simulation::Shard& shard, const simulation::ShardCommand& command) {
    const auto* request = std::get_if<simulation::RequestAction>(&command);
    if (request == nullptr) return;
    auto& inventory = shard.world().characters.at(request->character_id).inventory;
    std::erase_if(inventory, [](const protocol::ItemStack& stack) { return stack.item_id == "shovel"; });
  };
  TestServer server(std::move(options));
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient stranger(server.port());

  const std::string id = start_timed(digger, "r1", "lower_corner");
  for (TestClient* client : {&digger, &stranger}) {
    Messages messages;
    read_through(*client, messages, id);
    const std::vector<std::string> story = story_of(messages, id);
    ASSERT_GE(story.size(), 2u);
    EXPECT_EQ(story.back(), "action_failed");
    // Only the cycles' progress before it: no 1.0 of a completion.
    for (std::size_t i = client == &digger ? 0 : 1; i + 1 < story.size(); ++i) {
      EXPECT_EQ(story[i].rfind("action_progress", 0), 0u);
    }
    EXPECT_EQ(of_type(messages, "action_failed")[0].at("payload").at("error"),
              (json{{"code", "missing_tool"}, {"message", "Terraforming requires a shovel"}}));
    EXPECT_TRUE(of_type(messages, "world_delta").empty());
  }
}

TEST(ActionMessages, AnActionWhoseShardCallFailsEndsAsFailed) {
  // The shard dies of a fault while it performs the action.
  TestServerOptions options = small_world();
  options.probe = [](simulation::Shard&, const simulation::ShardCommand& command) {
    if (std::holds_alternative<simulation::RequestAction>(command)) throw std::runtime_error("shard fault");
  };
  TestServer server(std::move(options));
  TestClient digger(server.port());

  const std::string id = start_timed(digger, "r1", "lower_corner");
  const json failed = digger.read_until_action("action_failed", id).back();
  EXPECT_EQ(failed.at("payload").at("error"), (json{{"code", "action_failed"}, {"message", "request was cancelled"}}));
}

// An action performed at once goes to the shard in one trip, which the shard
// serves in two steps: its duration, then its perform. The shard dying in
// the first step fails the timing; dying once the perform has begun fails
// the perform. Either way the requester gets one refusal and nothing else.
TEST(ActionMessages, AShardLostDuringAnActionAtOnceNamesTheStepThatFailed) {
  struct Case {
    const char* step;
    bool (*fails)(const simulation::ShardCommand&);
    const char* code;
  };
  const Case cases[] = {
      {"the duration",
       [](const simulation::ShardCommand& c) { return std::holds_alternative<simulation::ActionDuration>(c); },
       "action_timing_failed"},
      {"the perform",
       [](const simulation::ShardCommand& c) { return std::holds_alternative<simulation::RequestAction>(c); },
       "action_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TestServerOptions options = small_world();
    options.probe = [fails = c.fails](simulation::Shard&, const simulation::ShardCommand& command) {
      if (fails(command)) throw std::runtime_error("shard fault");
    };
    TestServer server(std::move(options));
    TestClient digger(server.port());
    TestClient stranger(server.port());

    digger.send_text(request_action_frame("r1", "lower_corner", centre_corner(), json{{"_client_completed", true}}));
    const Messages replies = digger.read_until_reply("r1");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("payload"), failure(c.code, "request was cancelled"));
    EXPECT_TRUE(stranger.drain().empty());
  }
}

TEST(ActionMessages, AnActionOutlivesTheConnectionThatAskedForIt) {
  TestServer server(small_world());
  TestClient stranger(server.port());
  std::string id;
  {
    TestClient digger(server.port());
    digger.hello("digger");
    id = start_timed(digger, "r1", "lower_corner");
  }
  Messages messages;
  read_through(stranger, messages, id);
  read_changes(stranger, messages);
  EXPECT_EQ(story_of(messages, id).front(), "action_started");
  const Messages deltas = of_type(messages, "world_delta");
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(delta_kinds(deltas[0]), four_corners);
}

// A cancel sent about when the action's time runs out is either seen (the
// action ends cancelled) or answered as not running (the action is
// performed); never both, never neither.
TEST(ActionMessages, ACancelRacingTheEndOfTheTimeHasOneOutcome) {
  // One sleep and the time is up.
  TestServer server(timed_as(0.0001f));
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient canceller(server.port());

  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> delay_us(40'000, 110'000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = start_timed(digger, numbered("r", round), "lower_corner");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    const std::string cancel_id = numbered("c", round);
    canceller.send_text(cancel_action_frame(cancel_id, id));
    Messages messages = canceller.read_until_reply(cancel_id);
    const bool accepted = messages.back().at("payload").at("ok").get<bool>();

    const std::string expected_end = accepted ? "action_cancelled" : "action_completed";
    read_through(canceller, messages, id);
    const std::vector<std::string> story = story_of(messages, id);
    for (const std::string end : {"action_cancelled", "action_completed", "action_failed"}) {
      EXPECT_EQ(std::count(story.begin(), story.end(), end), end == expected_end ? 1 : 0) << end;
    }
    // The requester sees the same end.
    Messages requester;
    read_through(digger, requester, id);
    EXPECT_EQ(story_of(requester, id).back(), expected_end);
  }
}

// The cancel reaches the runner between the end of its last sleep and its
// check of the time: the test holds the connections' lock, so the runner
// waits at its progress report, having taken its sequence number. The gap
// the test sees may also be a time or weather broadcast's (the cancel then
// comes before the sleep ends) or, on a slow machine, the completion's (the
// action is no longer running); it tries again then.
TEST(ActionMessages, ACancelAfterTheLastSleepBeforeTheTimeCheckCancels) {
  TestServer server(timed_as(0.0001f));
  TestClient digger(server.port());
  digger.hello("digger");

  const std::vector<std::string> caught_story{"action_progress 1", "action_cancelled"};
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
    SCOPED_TRACE(attempt);
    // Its reply is numbered before the lock is taken.
    const std::string id = start_timed(digger, numbered("r", attempt), "lower_corner");
    Replies cancel_replies;
    {
      auto held = server.state().registries().connections.lock();
      std::uint64_t previous = server.state().take_sequence();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t now = server.state().take_sequence();
        if (now != previous + 1) break;
        previous = now;
      }
      std::string name = "canceller";
      SessionHolds holds;
      MessageContext context{server.state(), 999, name, holds};
      const std::optional<std::string> cancel_id = "c1";
      const protocol::CancelActionRequest request{id};
      asio::io_context io;
      auto replies = asio::co_spawn(io, handle_cancel_action(context, cancel_id, request), asio::use_future);
      io.run();
      cancel_replies = replies.get();
    }
    ASSERT_EQ(cancel_replies.size(), 1u);
    const bool accepted = cancel_replies[0].message == protocol::ServerMessage{protocol::ResponsePayload{}};
    Messages messages;
    read_through(digger, messages, id);
    const std::vector<std::string> story = story_of(messages, id);
    ASSERT_FALSE(story.empty());
    EXPECT_EQ(story.back(), accepted ? "action_cancelled" : "action_completed");
    caught = story == caught_story;
  }
  EXPECT_TRUE(caught);
}

// Once the time is up the action can no longer be cancelled: while the shard
// performs it (held by the test), a cancel finds nothing, and the character
// is already free for its next timed action.
TEST(ActionMessages, ACancelAfterTheTimeIsUpFindsNoAction) {
  std::mutex mutex;
  std::condition_variable changed;
  bool performing = false;
  bool released = false;
  auto release = [&] {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  TestServerOptions options = timed_as(0.0001f);
  options.probe = [&](simulation::Shard&, const simulation::ShardCommand& command) {
    if (!std::holds_alternative<simulation::RequestAction>(command)) return;
    std::unique_lock lock(mutex);
    performing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  TestServer server(std::move(options));
  // Let the shard go before the server is taken down, whatever happens.
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } release_at_end{release};
  TestClient digger(server.port());
  digger.hello("digger");
  TestClient canceller(server.port());

  const std::string id = start_timed(digger, "r1", "lower_corner");
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return performing; });
  }
  canceller.send_text(cancel_action_frame("c1", id));
  EXPECT_EQ(canceller.read_until_reply("c1").back().at("payload"), failure("missing_action", "Action is not running"));
  EXPECT_FALSE(
      server.state().registries().running_actions.with([](auto& running) { return running.contains("digger"); }));
  release();

  Messages messages;
  read_through(canceller, messages, id);
  EXPECT_TRUE(of_type(messages, "action_cancelled").empty());
}

// The check for a running action and the registration of the new one are
// one hold of the registry: with the cancel registry held by the test, the
// first request of the name waits after its registration, and the second,
// served on another worker, is refused meanwhile.
TEST(ActionMessages, ASecondConnectionOfTheNameIsRefusedWhileTheFirstRegisters) {
  TestServer server(timed_as(forever));
  // Connections go to the two workers in turn.
  TestClient first(server.port());
  first.hello("twin");
  TestClient second(server.port());
  second.hello("twin");

  auto running = [&] {
    return server.state().registries().running_actions.with([](auto& map) { return map.contains("twin"); });
  };
  {
    auto held = server.state().registries().action_cancels.lock();
    first.send_text(request_action_frame("r1", "lower_corner", centre_corner()));
    const auto give_up = std::chrono::steady_clock::now() + wait_limit;
    while (!running() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(running());
    second.send_text(request_action_frame("r1", "lower_corner", centre_corner()));
    EXPECT_EQ(second.read_until_reply("r1").back().at("payload"),
              failure("action_already_running", "Character already has a running action"));
  }
  EXPECT_EQ(start_timed_reply(first, "r1"), "action-1");
}

// Two connections playing one name ask for a timed action at the same
// moment: exactly one starts.
TEST(ActionMessages, TwoConnectionsOfOneNameStartOneAction) {
  TestServer server(timed_as(forever));
  TestClient first(server.port());
  first.hello("twin");
  TestClient second(server.port());
  second.hello("twin");

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string request_id = numbered("r", round);
    std::thread racer([&] { second.send_text(request_action_frame(request_id, "lower_corner", centre_corner())); });
    first.send_text(request_action_frame(request_id, "lower_corner", centre_corner()));
    racer.join();
    Messages seen = first.read_until_reply(request_id);
    const json a = seen.back();
    const json b = second.read_until_reply(request_id).back();
    ASSERT_NE(a.at("payload").at("ok"), b.at("payload").at("ok"));
    EXPECT_EQ((a.at("payload").at("ok").get<bool>() ? b : a).at("payload"),
              failure("action_already_running", "Character already has a running action"));

    // One announcement; cancelled so that the next round starts afresh.
    if (of_type(seen, "action_started").empty()) {
      append(seen, first.read_until("action_started", [](const json& m) { return type_of(m) == "action_started"; }));
    }
    const std::string id = action_of(of_type(seen, "action_started").at(0));
    first.send_text(cancel_action_frame(numbered("c", round), id));
    read_through(first, seen, id);
    EXPECT_EQ(of_type(seen, "action_started").size(), 1u);
    second.read_until_action("action_cancelled", id);
  }
}

}  // namespace
}  // namespace orvel::net::testing
