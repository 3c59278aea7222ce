// What one client may cost the others, on a real server: a large message
// waits for its share of the incoming budget while small ones go on, a
// begun message that stops arriving ends its connection whether pings are
// answered or not, a connection's broadcasts wait for its pace, and a
// flood of invalid frames writes a few warnings and a count, while every
// frame is still answered.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::eventually;
using testing::is_periodic_broadcast;
using testing::LogCapture;
using testing::parse_json;
using testing::RawConnection;
using testing::server_status_request;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

using testing::opcode_continuation;
using testing::opcode_ping;
using testing::opcode_pong;
using testing::opcode_text;

// A status request padded with blanks to `bytes` in all.
std::string padded_status_request(const std::string& request_id, std::size_t bytes) {
  std::string text = server_status_request(request_id);
  text.insert(text.size() - 1, std::string(bytes > text.size() ? bytes - text.size() : 0, ' '));
  return text;
}

std::optional<std::string> read_status_reply(TestClient& client) {
  for (;;) {
    auto text = client.read_reply("a status reply");
    if (!text || parse_json(*text).at("type") == "server_status") return text;
  }
}

TEST(IncomingLimits, ABegunMessageThatStopsArrivingEndsItsConnectionPingsAnsweredOrNot) {
  const LogCapture logs;
  TestServerOptions options;
  options.limits.silence_before_ping = std::chrono::milliseconds(300);
  options.limits.message_progress_timeout = std::chrono::milliseconds(1500);
  options.limits.unbudgeted_message_bytes = 1000;
  TestServer server(std::move(options));

  // Connection 1 begins a message past the allowance (so it holds a share)
  // and sends no more of it; connection 2 begins none. Both answer pings.
  RawConnection stalled(server.port());
  ASSERT_EQ(stalled.upgrade(), 101U);
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 "));
  RawConnection idle(server.port());
  ASSERT_EQ(idle.upgrade(), 101U);
  ASSERT_TRUE(stalled.send_frame(opcode_text, "{" + std::string(5000, ' '), false));
  ASSERT_TRUE(eventually([&] { return server.incoming().held() > 0; }));
  // Both answer every ping, in turn, until the server ends connection 1.
  const testing::Deadline until = stalled.deadline("the server to end the stalled connection");
  int stalled_pings = 0;
  for (bool stalled_open = true; stalled_open;) {
    for (RawConnection* connection : {&stalled, &idle}) {
      if (connection == &stalled && !stalled_open) continue;
      const auto frame = connection->read_frame(until);
      if (!frame) {
        ASSERT_EQ(connection, &stalled) << "the idle connection was ended";
        stalled_open = false;
        continue;
      }
      if (frame->opcode != opcode_ping) continue;
      if (connection == &stalled) ++stalled_pings;
      ASSERT_TRUE(connection->send_frame(opcode_pong, frame->payload));
    }
  }
  EXPECT_GE(stalled_pings, 1);
  ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
  const auto ended = logs.matching("websocket connection disconnected connection_id=1 ");
  EXPECT_TRUE(ended[0].ends_with(" reason=receive_error\n")) << ended[0];
  const auto errors = logs.matching("websocket receive error connection_id=1 ");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].ends_with(" error=WebSocket message stopped arriving\n")) << errors[0];
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0; }));
  // Pinged and answering all along, the idle connection stays.
  EXPECT_TRUE(logs.matching("disconnected connection_id=2 ").empty());
}

TEST(IncomingLimits, ALargeMessageWaitsForItsShareWhileSmallOnesGoOn) {
  const LogCapture logs;
  TestServerOptions options;
  options.limits.incoming_budget_bytes = 300'000;
  options.limits.unbudgeted_message_bytes = 1000;
  TestServer server(std::move(options));

  // The first fragment of a message whose size is not known yet takes the
  // whole budget.
  RawConnection holder(server.port());
  ASSERT_EQ(holder.upgrade(), 101U);
  ASSERT_TRUE(holder.read_frame() && holder.read_frame());
  const std::string held_request = padded_status_request("held", 4000);
  ASSERT_TRUE(holder.send_frame(opcode_text, held_request.substr(0, 2000), false));
  ASSERT_TRUE(eventually([&] { return server.incoming().held() == 300'000; }));

  // A large message from another client waits in turn; a small one is
  // answered meanwhile.
  TestClient large(server.port());
  ASSERT_TRUE(large.send_text(padded_status_request("large", 5000)));
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));
  TestClient small(server.port());
  ASSERT_TRUE(small.send_text(server_status_request("small")));
  const auto small_reply = read_status_reply(small);
  ASSERT_TRUE(small_reply.has_value());
  EXPECT_EQ(parse_json(*small_reply).at("request_id"), "small");
  EXPECT_EQ(server.incoming().waiting(), 1U);

  // The held message ends: its share shrinks to its size, and the waiting
  // message is read and answered.
  ASSERT_TRUE(holder.send_frame(opcode_continuation, held_request.substr(2000), true));
  const auto large_reply = read_status_reply(large);
  ASSERT_TRUE(large_reply.has_value());
  EXPECT_EQ(parse_json(*large_reply).at("request_id"), "large");
  std::optional<RawConnection::Frame> held_reply;
  while ((held_reply = holder.read_frame()) && is_periodic_broadcast(parse_json(held_reply->payload))) {
  }
  ASSERT_TRUE(held_reply.has_value());
  EXPECT_EQ(parse_json(held_reply->payload).at("request_id"), "held");
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0 && server.incoming().waiting() == 0; }));
}

// What a connection broadcasts past its burst waits for its pace: the last
// of the messages is answered only after the excess has drained. Only the
// least time is checked; a slow machine takes longer.
TEST(IncomingLimits, WhatAConnectionBroadcastsWaitsForItsPace) {
  struct Case {
    std::string name;
    BroadcastBudget budget;
    std::function<void(TestClient&, int)> send;
    int messages;
    std::chrono::milliseconds least;
  };
  const std::vector<Case> cases = {
      {"chat lines", {4, 0, 4, 0},
       [](TestClient& client, int i) { client.send("chat", {{"text", "line " + std::to_string(i)}}, "m"); }, 12,
       std::chrono::milliseconds(1500)},
      {"entity-state echoes", {0, 100'000, 0, 100'000},
       [](TestClient& client, int) {
         client.send("entity_state_update",
                     {{"world_id", "local"}, {"entity_id", "door-1"}, {"state", std::string(100'000, 'o')}}, "m");
       },
       4, std::chrono::milliseconds(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServerOptions options;
    options.limits.broadcast_budget = c.budget;
    TestServer server(std::move(options));
    TestClient sender(server.port());
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < c.messages; ++i) c.send(sender, i);
    int answered = 0;
    while (answered < c.messages) {
      const auto text = sender.read_reply("the answers to the broadcasts");
      ASSERT_TRUE(text.has_value());
      const auto message = parse_json(*text);
      if (message.at("type") != "response") continue;
      EXPECT_EQ(message.at("payload").at("ok"), true);
      ++answered;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, c.least);
  }
}

TEST(IncomingLimits, AFloodOfInvalidFramesWritesAFewWarningsAndACountAndIsAnsweredWhole) {
  const LogCapture logs;
  TestServer server;
  TestClient client(server.port());
  constexpr int frames = 40;
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(client.send_text("not json " + std::to_string(i)));
  for (int i = 0; i < frames; ++i) {
    const auto text = client.read_reply("an answer to an invalid frame");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parse_json(*text).at("payload").at("error").at("code"), "invalid_message");
  }
  ASSERT_TRUE(client.close());
  ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
  const auto warnings = logs.matching("WARN orvel_net: invalid client message: ");
  std::uint64_t left_out = 0;
  for (const std::string& line : logs.matching("WARN orvel_net: warnings left out connection_id=1 ")) {
    const std::string count = " count=";
    ASSERT_NE(line.find(" warning=\"invalid client message\" count="), std::string::npos) << line;
    left_out += std::stoull(line.substr(line.rfind(count) + count.size()));
  }
  EXPECT_GE(warnings.size(), 5U);
  EXPECT_LT(warnings.size(), 20U);
  EXPECT_EQ(warnings.size() + left_out, static_cast<std::uint64_t>(frames));
}

}  // namespace
}  // namespace orvel::net
