// What one client may cost the others, on a real server: a large message
// waits for its share of the incoming budget while small ones go on, a
// share grows only with what has arrived, a begun message that stops
// arriving ends its connection whether pings are answered or not and so
// does one that waits too long for its share, a share must be earned by a
// minimum rate, a client's cap holds while other clients are read, the
// address holding most gives way to an honest message from another while
// the oldest holder never does, a held connection notices its peer's
// reset, a connection's broadcasts wait for its pace, and a flood of
// invalid frames writes a few warnings and a count, while every frame is
// still answered; and messages of every size are read whole.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

// The request id of the next status reply; none when the connection ended
// first.
std::optional<std::string> answered_id(TestClient& client) {
  for (;;) {
    const auto text = client.read_reply("a status reply");
    if (!text) return std::nullopt;
    const auto reply = parse_json(*text);
    if (reply.at("type") == "server_status") return reply.at("request_id").get<std::string>();
  }
}

// The same over a raw connection: the next frame that is no time or weather
// broadcast.
std::optional<std::string> answered_id(RawConnection& connection) {
  while (const auto frame = connection.read_frame()) {
    const auto reply = parse_json(frame->payload);
    if (!is_periodic_broadcast(reply)) return reply.at("request_id").get<std::string>();
  }
  return std::nullopt;
}

constexpr unsigned opcode_binary = 0x2;
// With an allowance of 1000 bytes a share grows 16,000 bytes at a time.
constexpr std::uint64_t test_allowance = 1000;
constexpr std::uint64_t test_step = 16 * test_allowance;

// Begins a binary message past the allowance: a share is taken for it.
void begin_held_message(RawConnection& connection) {
  ASSERT_EQ(connection.upgrade(), 101U);
  ASSERT_TRUE(connection.send_frame(opcode_binary, std::string(3000, 'b'), false));
}

// A server whose whole incoming budget is one step of a share.
TestServerOptions one_step_budget() {
  TestServerOptions options;
  options.server_limits.incoming_budget_bytes = test_step;
  options.limits.unbudgeted_message_bytes = test_allowance;
  return options;
}

// `connection` begins a message whose share takes the whole budget.
bool holds_the_budget(RawConnection& connection, TestServer& server) {
  begin_held_message(connection);
  return eventually([&] { return server.incoming().held() == test_step; });
}

// Connection `id` ended on a receive error whose text begins with `error`.
void expect_receive_error(const LogCapture& logs, const std::string& id, const std::string& error) {
  ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=" + id + " "));
  const auto ended = logs.matching("websocket connection disconnected connection_id=" + id + " ");
  EXPECT_TRUE(ended[0].ends_with(" reason=receive_error\n")) << ended[0];
  const auto errors = logs.matching("websocket receive error connection_id=" + id + " ");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_NE(errors[0].find(" error=" + error), std::string::npos) << errors[0];
}

// A byte of the message under way a tenth of a second on `sender`, until
// connection `id` has ended.
void trickle_until_ended(RawConnection& sender, const LogCapture& logs, const std::string& id) {
  const auto until = std::chrono::steady_clock::now() + testing::wait_limit;
  while (logs.matching("websocket connection disconnected connection_id=" + id + " ").empty() &&
         std::chrono::steady_clock::now() < until) {
    if (!sender.send_frame(opcode_continuation, " ", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
  expect_receive_error(logs, "1", "WebSocket message stopped arriving\n");
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0; }));
  // Pinged and answering all along, the idle connection stays.
  EXPECT_TRUE(logs.matching("disconnected connection_id=2 ").empty());
}

TEST(IncomingLimits, ALargeMessageWaitsForItsShareWhileSmallOnesGoOn) {
  const LogCapture logs;
  TestServer server(one_step_budget());

  // The first fragment of a message, past the allowance, takes a share.
  RawConnection holder(server.port());
  ASSERT_EQ(holder.upgrade(), 101U);
  ASSERT_TRUE(holder.read_frame() && holder.read_frame());
  const std::string held_request = padded_status_request("held", 4000);
  ASSERT_TRUE(holder.send_frame(opcode_text, held_request.substr(0, 2000), false));
  ASSERT_TRUE(eventually([&] { return server.incoming().held() == test_step; }));

  // A large message from another client waits in turn; a small one is
  // answered meanwhile.
  TestClient large(server.port());
  ASSERT_TRUE(large.send_text(padded_status_request("large", 5000)));
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));
  TestClient small(server.port());
  ASSERT_TRUE(small.send_text(server_status_request("small")));
  EXPECT_EQ(answered_id(small), "small");
  EXPECT_EQ(server.incoming().waiting(), 1U);

  // The held message ends and is handled: its share goes back, and the
  // waiting message is read and answered.
  ASSERT_TRUE(holder.send_frame(opcode_continuation, held_request.substr(2000), true));
  EXPECT_EQ(answered_id(large), "large");
  EXPECT_EQ(answered_id(holder), "held");
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0 && server.incoming().waiting() == 0; }));
}

// A share is earned by the bytes that have come, not by the 16 MiB a frame
// header announces: the allowance comes free, then each step of the share
// covers half as much again as has arrived.
TEST(IncomingLimits, AShareGrowsOnlyWithWhatHasArrived) {
  struct Stage {
    std::string name;
    std::size_t sent;
    std::uint64_t held;
  };
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t mib = 1024 * kib;
  const std::vector<Stage> stages = {
      {"past the allowance: one step", 100 * kib, 1 * mib},
      {"past what one step covers", 600 * kib, 2 * mib},
      {"past what two cover", 1100 * kib, 3 * mib},
  };
  TestServer server;
  RawConnection holder(server.port());
  ASSERT_EQ(holder.upgrade(), 101U);
  ASSERT_TRUE(holder.send_frame_header(opcode_binary, 16 * mib, false));
  std::size_t sent = 0;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    ASSERT_TRUE(holder.send(std::string(stage.sent - sent, 'b')));
    sent = stage.sent;
    EXPECT_TRUE(eventually([&] { return server.incoming().held() == stage.held; })) << server.incoming().held();
  }
  holder.reset();
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0; }));
}

// A message is read into a block that grows as it arrives, a piece at a time,
// and a large one is parsed aside with its block: messages of every size,
// whole or in frames, come out whole, one after another on one connection,
// and the small one after a large one is read into a fresh block.
TEST(IncomingLimits, MessagesOfEverySizeAreReadWholeOneAfterAnother) {
  struct Message {
    std::string name;
    std::size_t bytes;
    std::size_t frame_bytes;  // zero: in one frame
  };
  constexpr std::size_t kib = 1024;
  const std::vector<Message> messages = {
      {"small", 200, 0},
      {"the block kept between messages, exactly", 64 * kib, 0},
      {"a byte past it: the block doubles", 64 * kib + 1, 0},
      {"past one read's piece", 256 * kib + 1, 0},
      {"read aside", 1024 * kib + 1, 0},
      {"small after one read aside", 300, 0},
      {"read aside, in frames of 100 KiB", 3 * 1024 * kib + 7, 100 * kib},
      {"small again", 100, 0},
  };
  TestServer server;
  RawConnection client(server.port());
  ASSERT_EQ(client.upgrade(), 101U);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    SCOPED_TRACE(message.name);
    const std::string id = "m" + std::to_string(i);
    const std::string text = padded_status_request(id, message.bytes);
    ASSERT_EQ(text.size(), message.bytes);
    const std::size_t frame = message.frame_bytes == 0 ? text.size() : message.frame_bytes;
    for (std::size_t at = 0; at < text.size(); at += frame) {
      const bool last = at + frame >= text.size();
      ASSERT_TRUE(client.send_frame(at == 0 ? opcode_text : opcode_continuation, text.substr(at, frame), last));
    }
    EXPECT_EQ(answered_id(client), id);
  }
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0; }));
}

// A connection whose read waits for its share is watched as a stalled one:
// after the progress limit without a byte of its message read, it ends as a
// message that stopped arriving does, while the holder that keeps sending
// stays.
TEST(IncomingLimits, AConnectionWaitingForItsShareIsClosedAfterTheProgressLimit) {
  const LogCapture logs;
  TestServerOptions options = one_step_budget();
  options.limits.message_progress_timeout = std::chrono::milliseconds(1000);
  options.limits.share_minimum_rate = 0;
  TestServer server(std::move(options));

  RawConnection holder(server.port());
  ASSERT_TRUE(holds_the_budget(holder, server));
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 "));
  RawConnection waiting(server.port(), {}, testing::default_deadline, "127.0.0.2");
  begin_held_message(waiting);
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));

  // The holder keeps its message coming.
  trickle_until_ended(holder, logs, "2");
  expect_receive_error(logs, "2", "WebSocket message stopped arriving\n");
  EXPECT_EQ(server.incoming().waiting(), 0U);
  EXPECT_EQ(server.incoming().held(), test_step);
  EXPECT_TRUE(logs.matching("disconnected connection_id=1 ").empty());
}

// Sends `bytes` of a binary message whose frame is not its last, from
// `address`: a holder that keeps what it was given and waits for more.
std::unique_ptr<RawConnection> holder_from(TestServer& server, const std::string& address, std::size_t bytes) {
  auto holder = std::make_unique<RawConnection>(server.port(), std::function<void()>{}, testing::default_deadline,
                                                address);
  EXPECT_EQ(holder->upgrade(), 101U);
  EXPECT_TRUE(holder->send_frame(opcode_binary, std::string(bytes, 'b'), false));
  return holder;
}

// A server whose budget holds `steps` steps of a share, whose holders need
// not keep a minimum rate, and count as slow after a fifth of a second.
TestServerOptions budget_of_steps(std::uint64_t steps) {
  TestServerOptions options = one_step_budget();
  options.server_limits.incoming_budget_bytes = steps * test_step;
  options.limits.share_minimum_rate = 0;
  options.limits.share_patience = std::chrono::milliseconds(200);
  return options;
}

// The budget is spent by two addresses; an honest message from a third
// takes its share from the address that holds most, whose slowest holder
// ends, never the oldest holder, which keeps its share whatever it holds.
TEST(IncomingLimits, TheAddressHoldingMostGivesWayToAnHonestMessageButNeverItsOldestHolder) {
  const LogCapture logs;
  TestServer server(budget_of_steps(6));
  // Each holder sends 20,000 bytes, which three steps cover.
  constexpr std::size_t held_bytes = 20'000;
  const auto oldest = holder_from(server, "127.0.0.2", held_bytes);
  ASSERT_TRUE(eventually([&] { return server.incoming().held() == 3 * test_step; }));
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 "));
  const auto younger = holder_from(server, "127.0.0.2", held_bytes);
  ASSERT_TRUE(eventually([&] { return server.incoming().held() == 6 * test_step; }));
  // A third address: 127.0.0.2 holds the whole budget, its younger holder
  // gives way, and the newcomer takes as much.
  const auto other = holder_from(server, "127.0.0.3", held_bytes);
  ASSERT_TRUE(eventually([&] {
    return server.incoming().given_way() == 1 && server.incoming().held() == 6 * test_step &&
           server.incoming().holders() == 2;
  }));

  TestClient honest(server.port(), testing::default_deadline, "127.0.0.9");
  ASSERT_TRUE(honest.send_text(padded_status_request("honest", 5000)));
  EXPECT_EQ(answered_id(honest), "honest");
  EXPECT_EQ(server.incoming().given_way(), 2U);

  for (const std::string id : {"2", "3"}) {
    SCOPED_TRACE(id);
    expect_receive_error(logs, id, "WebSocket message gave its share of the incoming budget to another address\n");
  }
  EXPECT_TRUE(logs.matching("disconnected connection_id=1 ").empty());
}

// Four addresses hold equal parts of the whole budget, and a second holder
// of each waits for more (none gives way to another: each would then hold
// more than the rest). An honest message from a fifth address is answered
// all the same, without their leaving: holders of addresses holding more
// give way (what comes back past the honest message's share goes on down
// the line, and a waiting holder whose address then holds least may take
// another's in turn, so more than one may), never the oldest holder, which
// goes on holding.
TEST(IncomingLimits, AnHonestMessageIsAnsweredWhileHoldersFromManyAddressesWait) {
  const LogCapture logs;
  TestServer server(budget_of_steps(12));
  constexpr std::size_t held_bytes = 20'000;  // three steps cover it
  const std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    holders.push_back(holder_from(server, addresses[i], held_bytes));
    ASSERT_TRUE(eventually([&] { return server.incoming().held() == 3 * test_step * (i + 1); }));
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    holders.push_back(holder_from(server, addresses[i], held_bytes));
    ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == i + 1; }));
  }
  ASSERT_EQ(server.incoming().given_way(), 0U);

  TestClient honest(server.port(), testing::default_deadline, "127.0.0.9");
  ASSERT_TRUE(honest.send_text(padded_status_request("honest", 5000)));
  EXPECT_EQ(answered_id(honest), "honest");
  EXPECT_GE(server.incoming().given_way(), 1U);
  EXPECT_GE(server.incoming().holders(), 1U);
  for (const std::string& line : logs.matching("gave its share of the incoming budget to another address")) {
    EXPECT_EQ(line.find("connection_id=1 "), std::string::npos) << line;
    EXPECT_EQ(line.find("connection_id=9 "), std::string::npos) << line;
  }
}

// A message holding a share must arrive at the minimum rate: one that
// trickles a byte at a time is closed once its grace is spent (well before
// the progress limit), as a message that stopped arriving is, and its share
// goes to the message that waited for it.
TEST(IncomingLimits, AHolderThatTricklesIsClosedAfterItsGraceAndItsShareGoesOn) {
  const LogCapture logs;
  TestServerOptions options = one_step_budget();
  options.limits.share_minimum_rate = 2000;
  options.limits.share_rate_grace = std::chrono::milliseconds(300);
  TestServer server(std::move(options));

  RawConnection trickler(server.port());
  ASSERT_TRUE(holds_the_budget(trickler, server));
  TestClient honest(server.port());
  ASSERT_TRUE(honest.send_text(padded_status_request("honest", 5000)));
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));

  // A byte a tenth of a second, far below the rate.
  trickle_until_ended(trickler, logs, "1");
  expect_receive_error(logs, "1", "WebSocket message stopped arriving\n");

  EXPECT_EQ(answered_id(honest), "honest");
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0 && server.incoming().holders() == 0; }));
}

// A client at its cap waits for its own share to come back, while another
// client's large message is read and answered at once.
TEST(IncomingLimits, AClientsCapHoldsWhileAnotherClientsMessageIsRead) {
  TestServerOptions options;
  options.limits.unbudgeted_message_bytes = test_allowance;
  options.address_limits.incoming_bytes = test_step;
  TestServer server(std::move(options));

  RawConnection holder(server.port(), {}, testing::default_deadline, "127.0.0.2");
  begin_held_message(holder);
  ASSERT_TRUE(eventually([&] { return server.incoming().held() == test_step; }));
  RawConnection same_client(server.port(), {}, testing::default_deadline, "127.0.0.2");
  ASSERT_EQ(same_client.upgrade(), 101U);
  ASSERT_TRUE(same_client.send_frame(opcode_text, padded_status_request("same client", 5000)));
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));

  TestClient other_client(server.port());
  ASSERT_TRUE(other_client.send_text(padded_status_request("other client", 5000)));
  EXPECT_EQ(answered_id(other_client), "other client");
  EXPECT_EQ(server.incoming().waiting(), 1U);

  // The holder's message ends and is read past: the client's next message
  // gets its share.
  ASSERT_TRUE(holder.send_frame(opcode_continuation, "", true));
  EXPECT_EQ(answered_id(same_client), "same client");
  EXPECT_TRUE(eventually([&] { return server.incoming().held() == 0 && server.incoming().waiting() == 0; }));
}

// A connection whose read waits for a share is not read, yet its peer's
// reset is noticed: it ends as the read would have ended it.
TEST(IncomingLimits, AHeldConnectionNoticesThatItsPeerHasGone) {
  const LogCapture logs;
  TestServer server(one_step_budget());

  RawConnection holder(server.port());
  ASSERT_TRUE(holds_the_budget(holder, server));
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 "));
  {
    RawConnection held(server.port());
    begin_held_message(held);
    ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));
    held.reset();
  }
  expect_receive_error(logs, "2", "Connection reset by peer");
  EXPECT_EQ(server.incoming().waiting(), 0U);
  EXPECT_EQ(server.incoming().held(), test_step);
}

// A peer that has sent its whole message and then half-closes, waiting for
// its answer while its read is held, has not gone: once the share comes its
// message is read and answered.
TEST(IncomingLimits, AHeldConnectionThatOnlyStoppedSendingIsStillAnswered) {
  TestServer server(one_step_budget());

  RawConnection holder(server.port());
  ASSERT_TRUE(holds_the_budget(holder, server));
  RawConnection finished(server.port());
  ASSERT_EQ(finished.upgrade(), 101U);
  ASSERT_TRUE(finished.send_frame(opcode_text, padded_status_request("finished", 5000)));
  ASSERT_TRUE(eventually([&] { return server.incoming().waiting() == 1; }));
  finished.shutdown_send();
  // Long enough for the watch to have looked at the held connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  ASSERT_TRUE(holder.send_frame(opcode_continuation, "", true));
  EXPECT_EQ(answered_id(finished), "finished");
}

// What a connection broadcasts past its burst waits for its pace: the last
// of the broadcasts reaches the other players only after the excess has
// drained, while every message is answered. Only the least time is
// checked; a slow machine takes longer.
TEST(IncomingLimits, WhatAConnectionBroadcastsWaitsForItsPace) {
  struct Case {
    std::string name;
    BroadcastBudget budget;
    std::function<void(TestClient&, int)> send;
    std::string broadcast_type;
    int messages;
    std::chrono::milliseconds least;
  };
  const std::vector<Case> cases = {
      {"chat lines", {4, 0, 4, 0},
       [](TestClient& client, int i) { client.send("chat", {{"text", "line " + std::to_string(i)}}, "m"); },
       "chat_message", 12, std::chrono::milliseconds(1500)},
      {"entity-state echoes", {0, 100'000, 0, 100'000},
       [](TestClient& client, int) {
         client.send("entity_state_update",
                     {{"world_id", "local"}, {"entity_id", "door-1"}, {"state", std::string(100'000, 'o')}}, "m");
       },
       "world_delta", 4, std::chrono::milliseconds(1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServerOptions options;
    options.limits.broadcast_budget = c.budget;
    TestServer server(std::move(options));
    TestClient watcher(server.port());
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
    int received = 0;
    while (received < c.messages) {
      const auto text = watcher.read_reply("the broadcasts");
      ASSERT_TRUE(text.has_value());
      if (parse_json(*text).at("type") == c.broadcast_type) ++received;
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
  for (const std::string& line : logs.matching("WARN orvel_net: warnings left out peer_addr=127.0.0.1 ")) {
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
