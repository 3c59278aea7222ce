// The admin chat commands over a real shard: the table of command lines and
// their replies, the broadcasts they cause, the hour named for every whole
// hour on many days, and /complete's refusals.
#include "net/session/chat_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_connection_support.hpp"
#include "net/session/admin_operations.hpp"
#include "persistence/default_world.hpp"
#include "simulation/shard_task.hpp"
#include "simulation/structures/document.hpp"

namespace orvel::net {
namespace {

using protocol::ServerMessage;
using testing::FakeConnection;
using testing::run_to_end;
using testing::type_of;

ServerState state_at_day(double days) {
  return ServerState::create(simulation::start_shard(persistence::default_world("local"), nullptr),
                             testing::anchor_for_day(days));
}

// The expected form of every command reply: a chat message whose sender is "Server", carrying the
// given text.
ServerMessage chat(std::string text) { return ServerMessage{protocol::ChatMessagePayload{"Server", std::move(text), "local"}}; }
// A message as text, for readable failures.
std::string text_of(const ServerMessage& message) {
  // Wraps the message with no request id and zeros for the two numbers, so two texts differ only
  // where the messages themselves differ; request ids and sequences of real replies are checked on
  // their own.
  return protocol::ServerEnvelope{std::nullopt, 0, 0, message}.to_text();
}
// The expected player_speed reply, always for "alice", the only name these tests grant admin
// rights to.
ServerMessage speed(float multiplier) { return ServerMessage{protocol::PlayerSpeedPayload{"alice", multiplier}}; }

// Runs the handler to completion and returns its replies. The request id defaults to "r1", which
// the table test checks on every reply, and the target defaults to none, which makes /complete
// refuse.
Replies command(const ServerState& state, std::string sender, std::string text,
                std::optional<protocol::TargetRef> target = std::nullopt, std::optional<std::string> request_id = "r1") {
  return run_to_end(handle_chat_command(state, std::move(sender), std::move(request_id), std::move(target),
                                        std::move(text)));
}

// Every case starts from its own state, so nothing a line changes (time, weather, fast mining)
// carries into the next case.
TEST(ChatCommands, RepliesAndBroadcastsOfEveryCommand) {
  struct Case {
    std::string line;
    std::vector<ServerMessage> replies;
    std::vector<std::string> broadcasts;  // types the sender's connection receives
    // Run by "alice" after the grant and before the connection opens, so their replies and
    // broadcasts are never compared.
    std::vector<std::string> before = {};  // lines run first
    std::string sender = "alice";
    // Fractional days pick both the day and the time of day; /time 24 on day 3.9 stays on day 3
    // and reads 00:00.
    double day = 0.0;
  };
  const std::string weather_usage =
      "Usage: /weather clouds <0..1> | /weather rain <0..1> | /weather wind <x> <z> <speed> | /weather show";
  const std::vector<std::string> time{"world_time"};
  const std::vector<std::string> weather{"world_weather"};
  const std::vector<std::string> nothing{};
  // Only lowercase "alice" is granted, so "Alice" is refused like "mallory". Hours are cut down,
  // not rounded: 6.75 names 06:00 and 23.999 names 23:00. /speed clamps to 0.25..20 and defaults
  // to 10; /timespeed 100000 clamps to 86400. Wind 3 4 is reported as its unit direction [3/5,
  // 4/5] = [0.60, 0.80].
  const Case cases[] = {
      {"/time 12", {chat("You are not allowed to use admin commands.")}, nothing, {}, "mallory"},
      {"/foo", {chat("You are not allowed to use admin commands.")}, nothing, {}, "mallory"},
      {"/time 12", {chat("You are not allowed to use admin commands.")}, nothing, {}, "Alice"},

      {"/time 12", {chat("Time set to 12:00. Current day 0.")}, time},
      {"/time 6.75", {chat("Time set to 06:00. Current day 0.")}, time},
      {"/time 24", {chat("Time set to 00:00. Current day 3.")}, time, {}, "alice", 3.9},
      {"/time 23.999", {chat("Time set to 23:00. Current day 2.")}, time, {}, "alice", 2.5},
      {"/time\xc2\xa0 12\xe3\x80\x80", {chat("Time set to 12:00. Current day 0.")}, time},  // Unicode spaces
      {"/time 25", {chat("hour must be between 0 and 24")}, nothing},
      {"/time nan", {chat("hour must be a finite number")}, nothing},
      {"/time", {chat("Usage: /time <hour>")}, nothing},
      {"/time x", {chat("Usage: /time <hour>")}, nothing},
      {"/time 1 2", {chat("Usage: /time <hour>")}, nothing},
      {"/Time 12", {chat("Unknown admin command: /Time")}, nothing},
      {"/help", {chat("Unknown admin command: /help")}, nothing},
      {"/give alice shovel 1", {chat("Unknown admin command: /give")}, nothing},
      {"time 12", {chat("Unknown admin command: time")}, nothing},

      {"/timespeed 600", {chat("Day length set to 600.0s. Current day 1, time 0.25.")}, time, {}, "alice", 1.25},
      {"/timespeed 100000", {chat("Day length set to 86400.0s. Current day 2, time 0.50.")}, time, {}, "alice", 2.5},
      {"/timespeed inf", {chat("day length must be a finite number")}, nothing},
      {"/timespeed", {chat("Usage: /timespeed <day_length_seconds>")}, nothing},

      {"/speed", {speed(10.0f), chat("Movement speed set to 10.00x.")}, nothing},
      {"/speed 100", {speed(20.0f), chat("Movement speed set to 20.00x.")}, nothing},
      {"/speed 0.1", {speed(0.25f), chat("Movement speed set to 0.25x.")}, nothing},
      {"/speed 1.5", {speed(1.5f), chat("Movement speed set to 1.50x.")}, nothing},
      {"/speed fast", {chat("Usage: /speed [multiplier]")}, nothing},
      {"/speed 1 2", {chat("Usage: /speed [multiplier]")}, nothing},

      {"/weather show", {chat("Weather: clouds 0.46, rain 0.00, wind [1.00, 0.25] speed 1.00.")}, nothing},
      {"/weather clouds 2", {chat("Cloudiness set to 1.00.")}, weather},
      {"/weather rain 0.5", {chat("Rain intensity set to 0.50. Cloudiness is now 0.89.")}, weather,
       {"/weather clouds 0.2"}},
      {"/weather wind 3 4 20", {chat("Wind set to [0.60, 0.80] at 12.00.")}, weather},
      {"/weather wind 0 0 1", {chat("wind direction cannot be zero")}, nothing},
      {"/weather wind 3 4 nan", {chat("wind speed must be a finite number")}, nothing},
      // The refused speed leaves the direction that came before it.
      {"/weather show", {chat("Weather: clouds 0.46, rain 0.00, wind [0.60, 0.80] speed 1.00.")}, nothing,
       {"/weather wind 3 4 nan"}},
      {"/weather show now", {chat("Usage: /weather show")}, nothing},
      {"/weather clouds", {chat("Usage: /weather clouds <0..1>")}, nothing},
      {"/weather rain x", {chat("Usage: /weather rain <0..1>")}, nothing},
      {"/weather wind 1 2", {chat("Usage: /weather wind <x> <z> <speed>")}, nothing},
      {"/weather wind 1 x 2", {chat("Usage: /weather wind <x> <z> <speed>")}, nothing},
      {"/weather wind 1 2 3 4", {chat("Usage: /weather wind <x> <z> <speed>")}, nothing},
      {"/weather", {chat(weather_usage)}, nothing},
      {"/weather storm", {chat(weather_usage)}, nothing},

      {"/fastmine", {chat("Fast mining enabled.")}, nothing},
      {"/fastmine on", {chat("Fast mining enabled.")}, nothing},
      {"/fastmine off", {chat("Fast mining disabled.")}, nothing, {"/fastmine"}},
      {"/fastmine OFF", {chat("Usage: /fastmine [on|off]")}, nothing},
      {"/fastmine on now", {chat("Usage: /fastmine [on|off]")}, nothing},

      {"/complete", {chat("Target a designed structure part before using /complete.")}, nothing},
      {"/complete now", {chat("Usage: /complete")}, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " by " + c.sender);
    // A new state per case; the grant below must come before any "before" line, which would
    // otherwise be refused.
    const ServerState state = state_at_day(c.day);
    grant_admin(state, "alice");
    for (const auto& line : c.before) command(state, "alice", line);
    // Opened after the "before" lines, so the queue holds only what the tested line broadcast.
    FakeConnection connection(state, "alice");

    // Sent by the case's sender, which differs from "alice" only in the refusal cases.
    const auto replies = command(state, c.sender, c.line);
    // ASSERT rather than EXPECT: the loop below indexes both vectors by the reply count.
    ASSERT_EQ(replies.size(), c.replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(text_of(replies[i].message), text_of(c.replies[i]));
      EXPECT_EQ(replies[i].request_id, std::optional<std::string>("r1"));
    }
    std::vector<std::string> types;
    // Only message types are compared for broadcasts; their payloads depend on the shard's state.
    for (const auto& text : connection.take()) types.push_back(type_of(text));
    EXPECT_EQ(types, c.broadcasts);
  }
}

// "OFF" is a usage error and leaves fast mining on; only the exact word "off" turns it off.
TEST(ChatCommands, FastMineSwitchesTheSendersName) {
  const ServerState state = state_at_day(0.0);
  grant_admin(state, "alice");
  command(state, "alice", "/fastmine");
  EXPECT_TRUE(is_fast_mining(state, "alice"));
  command(state, "alice", "/fastmine OFF");
  EXPECT_TRUE(is_fast_mining(state, "alice"));
  command(state, "alice", "/fastmine off");
  EXPECT_FALSE(is_fast_mining(state, "alice"));
}

TEST(ChatCommands, RepliesCarryTheRequestIdOrNull) {
  const ServerState state = state_at_day(0.0);
  grant_admin(state, "alice");
  // No request id: the replies must carry null rather than a made-up id.
  const auto replies = command(state, "alice", "/speed", std::nullopt, std::nullopt);
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].request_id, std::nullopt);
  EXPECT_EQ(replies[1].request_id, std::nullopt);
  // The speed reply is sequenced before the chat reply, so a client sees the new speed before the
  // confirmation.
  EXPECT_LT(replies[0].sequence, replies[1].sequence);
}

// The time of day read back in single precision falls just below h / 24 for
// many whole hours from day 1 on; the reply still names the hour set.
TEST(ChatCommands, TimeNamesTheHourSetOnEveryDay) {
  for (const double day : {0.0, 1.0, 2.0, 3.0, 7.0, 30.0, 100.0, 999.0}) {
    // Anchored half way through each day, so setting any hour keeps the same day number in the
    // reply.
    const ServerState state = state_at_day(day + 0.5);
    grant_admin(state, "alice");
    for (int hour = 0; hour < 24; ++hour) {
      const auto replies = command(state, "alice", fmt::format("/time {}", hour));
      ASSERT_EQ(replies.size(), 1U);
      // fmt prints the double day without a fraction, 1.0 as "1", matching the integer day the
      // reply names.
      EXPECT_EQ(text_of(replies[0].message), text_of(chat(fmt::format("Time set to {:02}:00. Current day {}.", hour, day))))
          << "day " << day << " hour " << hour;
    }
  }
}

// Asks the shard directly for its refusal first, then checks that /complete relays that exact
// message as chat.
TEST(ChatCommands, CompleteRepliesTheShardsRefusalAndBroadcastsNothing) {
  const ServerState state = state_at_day(0.0);
  grant_admin(state, "alice");
  FakeConnection connection(state, "alice");
  // A plain tile, not a structure part, so the shard's rule refuses it.
  const protocol::TargetRef tile{protocol::TargetRef::Tile{"local", {0, 0}, {1, 1}}};
  const auto outcome = run_to_end(state.simulation.complete_structure_part(tile));
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->response.ok);
  ASSERT_TRUE(outcome->response.error);
  EXPECT_EQ(outcome->response.error->message, "Complete requires a designed structure part target");

  const auto replies = command(state, "alice", "/complete", tile);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(text_of(replies[0].message), text_of(chat(outcome->response.error->message)));
  // A refused /complete broadcasts nothing, not even to the sender.
  EXPECT_TRUE(connection.take().empty());

  // An extra word gives the usage reply even with a target present.
  const auto usage = command(state, "alice", "/complete now", tile);
  ASSERT_EQ(usage.size(), 1U);
  EXPECT_EQ(text_of(usage[0].message), text_of(chat("Usage: /complete")));
}

// A successful /complete reaches every connection, not only the sender's.
TEST(ChatCommands, CompleteBroadcastsTheStructuresToEveryConnection) {
  world::World world = persistence::default_world("local");
  // Seeds one scaffold at tile (3, 3) whose north wall is in the designed state for
  // "solid_log_wall", with no surface scaffolds.
  world.structures = nlohmann::json::object(
      {{"scaffolds", nlohmann::json::array({nlohmann::json::object(
                         {{"tile", nlohmann::json::array({3, 3})},
                          {"wall_states", nlohmann::json::object(
                                              {{"north", simulation::designed_part_state("solid_log_wall")}})}})})},
       {"surface_scaffolds", nlohmann::json::array()}});
  const ServerState state = ServerState::create(simulation::start_shard(std::move(world), nullptr));
  grant_admin(state, "alice");
  FakeConnection sender(state, "alice");
  // A connection with no player name, to show the broadcast is not limited to named players.
  FakeConnection other(state, std::nullopt);
  // The id and side name the seeded scaffold's north wall.
  const protocol::TargetRef part{protocol::TargetRef::StructurePart{"local", "wall_scaffold:3:3", "north"}};

  const auto replies = command(state, "alice", "/complete", part);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(text_of(replies[0].message), text_of(chat("Completed targeted structure part.")));
  for (FakeConnection* connection : {&sender, &other}) {
    const auto texts = connection->take();
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(type_of(texts[0]), "world_delta");
    EXPECT_NE(texts[0].find("structures_snapshot_changed"), std::string::npos);
    // The broadcast carries no request id, unlike the reply to the sender.
    EXPECT_EQ(texts[0].find(R"("request_id":"r1")"), std::string::npos);
  }
  // A built side can't be completed again: the rule's own refusal.
  const auto again = command(state, "alice", "/complete", part);
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(text_of(again[0].message), text_of(chat("Wall is already built")));
  EXPECT_TRUE(sender.take().empty());
}

TEST(ChatCommands, ShardGoneIsTheReply) {
  // A default handle has no shard behind it, so /complete's request to the shard fails and that
  // failure becomes the reply.
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  grant_admin(state, "alice");
  const protocol::TargetRef part{protocol::TargetRef::StructurePart{"local", "s", "p"}};
  const auto replies = command(state, "alice", "/complete", part);
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(text_of(replies[0].message), text_of(chat("simulation shard is unavailable")));
}

}  // namespace
}  // namespace orvel::net
