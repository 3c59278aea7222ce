// Broadcasts waiting for their turn on a real server, with clients from
// several loopback addresses: a sender whose echo or chat line waits has its
// own copy and its answer at once and its movement and other requests are
// answered meanwhile; the others receive the same text in its turn, once;
// and a small broadcast of another address goes ahead of a flooding
// address's waiting ones.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_messages_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using nlohmann::json;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

void send_state(TestClient& client, const std::string& entity_id, std::size_t bytes, const std::string& request_id) {
  client.send("entity_state_update",
              {{"world_id", "local"}, {"entity_id", entity_id}, {"state", std::string(bytes, 'o')}}, request_id);
}

// A message in a few words: its type, request id, changed entity or chat
// text, and whether it says ok.
std::string summary(const json& message) {
  std::string words = message.at("type").get<std::string>();
  if (message.at("request_id").is_string()) words += " " + message.at("request_id").get<std::string>();
  if (message.at("type") == "world_delta") {
    for (const json& delta : message.at("payload").at("deltas")) {
      words += " " + delta.at("entity_id").get<std::string>();
    }
  }
  if (message.at("type") == "chat_message") words += " " + message.at("payload").at("text").get<std::string>();
  if (message.at("type") == "response") {
    words += message.at("payload") == json::object({{"ok", true}, {"error", nullptr}}) ? " ok" : " refused";
  }
  return words;
}

std::vector<std::string> summaries(const std::vector<json>& messages) {
  std::vector<std::string> words;
  for (const json& message : messages) words.push_back(summary(message));
  return words;
}

// A server under a broadcast total, a player from 127.0.0.3 who watches and
// one from 127.0.0.2 who broadcasts.
struct Players {
  explicit Players(BroadcastBudget total) : server(TestServerOptions{.server_limits = {.broadcast_total = total}}) {}

  TestServer server;
  TestClient watcher{server.port(), testing::default_deadline, "127.0.0.3"};
  TestClient sender{server.port(), testing::default_deadline, "127.0.0.2"};
};

TEST(BroadcastGateServer, AnEchoWaitingForItsTurnHoldsNoOtherReplyOfItsConnection) {
  // A thousand bytes a second for every broadcast together: a state of
  // 100,000 bytes leaves on the whole allowance and the next broadcast's
  // turn is more than a minute away.
  Players players(BroadcastBudget{0, 1000, 0, 1000});
  TestClient& sender = players.sender;
  sender.hello("sender");

  send_state(sender, "door-a", 100'000, "a");
  EXPECT_EQ(summaries(sender.read_until_reply("a")), (std::vector<std::string>{"world_delta door-a", "response a ok"}));

  // Its next state and chat line wait for their turn; the sender has its
  // own copies and its answers at once, and its movement is answered.
  send_state(sender, "door-b", 10, "b");
  sender.send("chat", {{"text", "still here"}}, "c");
  sender.send("movement_snapshot", testing::movement(1.0f, 1.0f, 1.0f), "m");
  EXPECT_EQ(summaries(sender.read_until_reply("m")),
            (std::vector<std::string>{"world_delta door-b", "response b ok", "chat_message still here",
                                      "response c ok", "player_snapshots m"}));
  // The others have only what has had its turn.
  EXPECT_EQ(summaries(players.watcher.drain()), (std::vector<std::string>{"world_delta door-a"}));
}

TEST(BroadcastGateServer, OthersReceiveAWaitingLineInItsTurnOnceWithItsNumber) {
  // Four lines a second, one at once.
  Players players(BroadcastBudget{4, 0, 1, 0});
  TestClient& sender = players.sender;

  for (const char* text : {"one", "two", "three"}) sender.send("chat", {{"text", text}}, text);
  const auto own = sender.read_until_reply("three");
  EXPECT_EQ(summaries(own), (std::vector<std::string>{"chat_message one", "response one ok", "chat_message two",
                                                      "response two ok", "chat_message three",
                                                      "response three ok"}));
  const auto seen = players.watcher.read_until("the third line", [](const json& message) {
    return message.at("type") == "chat_message" && message.at("payload").at("text") == "three";
  });
  EXPECT_EQ(summaries(seen),
            (std::vector<std::string>{"chat_message one", "chat_message two", "chat_message three"}));
  for (std::size_t i = 0; i < seen.size() && i < 3; ++i) {
    EXPECT_EQ(seen[i].at("sequence"), own[2 * i].at("sequence")) << "line " << i;
  }
  // The sender had its own copies once, not again in their turn.
  EXPECT_TRUE(sender.drain().empty());
}

TEST(BroadcastGateServer, ASmallBroadcastGoesAheadOfAFloodingAddresssWaitingOnes) {
  // Two thousand bytes a second, 5,000 at once: each of the flood's states
  // (over 5,000 bytes with its envelope) takes a whole allowance, one every
  // two and a half seconds, while a line of a hundred bytes fits as soon as
  // a twentieth of it is free again.
  TestServerOptions options;
  options.server_limits.broadcast_total = BroadcastBudget{0, 2000, 0, 5000};
  TestServer server(std::move(options));
  TestClient watcher(server.port(), testing::default_deadline, "127.0.0.9");
  std::vector<std::unique_ptr<TestClient>> flood;
  for (int i = 0; i < 4; ++i) {
    flood.push_back(std::make_unique<TestClient>(server.port(), testing::default_deadline, "127.0.0.2"));
  }
  // Twelve states from one address, all answered (the first left, the rest
  // wait their turn) before another address says a line.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < flood.size(); ++i) {
      send_state(*flood[i], "flood-" + std::to_string(round) + "-" + std::to_string(i), 5000,
                 "s" + std::to_string(round));
    }
  }
  for (auto& client : flood) client->read_until_reply("s2");
  TestClient player(server.port(), testing::default_deadline, "127.0.0.3");
  player.send("chat", {{"text", "hello"}}, "c");
  player.read_until_reply("c");

  // In arrival order the line would follow every state already waiting in
  // the total (one from each flooding connection); in its turn it follows
  // at most the one that left at once and the one leaving as it came.
  const auto seen = watcher.read_until("the player's line", [](const json& message) {
    return message.at("type") == "chat_message" && message.at("payload").at("text") == "hello";
  });
  std::size_t states_before = 0;
  for (const json& message : seen) states_before += message.at("type") == "world_delta" ? 1 : 0;
  EXPECT_LE(states_before, 2u) << ::testing::PrintToString(summaries(seen));
}

}  // namespace
}  // namespace orvel::net
