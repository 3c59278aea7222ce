// The chat commands through a real server: a player says hello, is refused,
// is granted admin rights under its normalised name, and runs commands whose
// broadcasts reach it before their replies; on world day 1 every whole hour
// set is the hour named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "fake_connection_support.hpp"
#include "net/session/admin_operations.hpp"
#include "server_test_support.hpp"
#include "support/version.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::parse_json;
using testing::TestClient;
using testing::TestServer;

std::string chat_request(const std::string& request_id, const std::string& text) {
  return R"({"request_id":")" + request_id + R"(","type":"chat","payload":{"text":")" + text + R"("}})";
}

// The messages answering one chat line: what came before the first reply
// (broadcasts), then the replies, up to the chat line from "Server".
struct Answer {
  std::vector<std::string> before;
  std::vector<std::string> replies;
  std::string text;
  std::string speed;  // the payload of a player_speed reply as sent, or ""
};

Answer say(TestClient& client, const std::string& request_id, const std::string& line) {
  EXPECT_TRUE(client.send_text(chat_request(request_id, line)));
  Answer answer;
  // One deadline for the broadcasts and the replies.
  const testing::Deadline until = client.deadline("the answer to " + line);
  for (;;) {
    const auto text = client.read(until);
    if (!text) {
      ADD_FAILURE() << "connection ended";
      return answer;
    }
    const nlohmann::json message = parse_json(*text);
    const std::string type = message.at("type").get<std::string>();
    if (!message.at("request_id").is_string() || message.at("request_id").get<std::string>() != request_id) {
      if (answer.replies.empty()) answer.before.push_back(type);
      continue;
    }
    answer.replies.push_back(type);
    if (type == "player_speed") {
      const std::size_t payload = text->find(R"("payload":)") + 10;
      answer.speed = text->substr(payload, text->size() - 1 - payload);
    }
    if (type == "chat_message") {
      answer.text = message.at("payload").at("text").get<std::string>();
      return answer;
    }
  }
}

TEST(ChatCommandsOverTheServer, AnAdminPlayersLinesAndTheirAnswers) {
  TestServer server({.clock_anchor = testing::anchor_for_day(1.5)});
  TestClient client(server.port());
  ASSERT_TRUE(client.send_text(R"({"request_id":"h","type":"hello","payload":{"client_version":")" +
                               std::string(server_version) + R"(","player_name":"Alice"}})"));
  ASSERT_TRUE(client.read_reply("the hello's response"));
  ASSERT_TRUE(client.read_reply("the inventory"));

  EXPECT_EQ(say(client, "c0", "/time 7").text, "You are not allowed to use admin commands.");
  grant_admin(server.state(), "Alice");  // not the name the hello gave
  EXPECT_EQ(say(client, "c1", "/time 7").text, "You are not allowed to use admin commands.");
  grant_admin(server.state(), "alice");

  for (int hour = 0; hour < 24; ++hour) {
    SCOPED_TRACE(hour);
    const Answer answer = say(client, fmt::format("t{}", hour), fmt::format("/time {}", hour));
    EXPECT_EQ(answer.text, fmt::format("Time set to {:02}:00. Current day 1.", hour));
    EXPECT_EQ(answer.replies, (std::vector<std::string>{"chat_message"}));
    ASSERT_FALSE(answer.before.empty());
    EXPECT_EQ(answer.before.back(), "world_time");
  }

  struct Case {
    std::string line;
    std::vector<std::string> replies;
    std::string text;
    std::string broadcast;  // the last message before the replies, or ""
    std::string speed = "";  // the player_speed payload, when there is one
  };
  const std::vector<std::string> speed_replies{"player_speed", "chat_message"};
  const std::string fastest = R"({"character_id":"alice","multiplier":20.0})";
  const std::string slowest = R"({"character_id":"alice","multiplier":0.25})";
  const Case cases[] = {
      {"/speed 100", speed_replies, "Movement speed set to 20.00x.", "", fastest},
      // Infinities are numbers and clamp like any other; 1e39 rounds to one.
      {"/speed inf", speed_replies, "Movement speed set to 20.00x.", "", fastest},
      {"/speed INFINITY", speed_replies, "Movement speed set to 20.00x.", "", fastest},
      {"/speed 1e39", speed_replies, "Movement speed set to 20.00x.", "", fastest},
      {"/speed -inf", speed_replies, "Movement speed set to 0.25x.", "", slowest},
      {"/speed -Infinity", speed_replies, "Movement speed set to 0.25x.", "", slowest},
      // Not a number would pass the clamp and be sent as null.
      {"/speed nan", {"chat_message"}, "Usage: /speed [multiplier]", ""},
      {"/speed -NaN", {"chat_message"}, "Usage: /speed [multiplier]", ""},
      {"/weather wind 3 4 20", {"chat_message"}, "Wind set to [0.60, 0.80] at 12.00.", "world_weather"},
      {"/weather wind 0 0 1", {"chat_message"}, "wind direction cannot be zero", ""},
      {"/fastmine on now", {"chat_message"}, "Usage: /fastmine [on|off]", ""},
      {"/complete", {"chat_message"}, "Target a designed structure part before using /complete.", ""},
      {"/Time 12", {"chat_message"}, "Unknown admin command: /Time", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Answer answer = say(client, fmt::format("c{}", n++), c.line);
    EXPECT_EQ(answer.replies, c.replies);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(answer.speed, c.speed);
    if (!c.broadcast.empty()) {
      ASSERT_FALSE(answer.before.empty());
      EXPECT_EQ(answer.before.back(), c.broadcast);
    }
  }
  EXPECT_FALSE(is_fast_mining(server.state(), "alice"));  // the refused line changed nothing
}

}  // namespace
}  // namespace orvel::net
