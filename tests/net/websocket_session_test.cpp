// Connection sessions on a real server, driven by real WebSocket clients:
// ids and the greeting, answers and refusals, frames that are ignored, how a
// session ends, the frame and message limits, the framing of what the server
// sends, and a client that stops reading.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/state/broadcast.hpp"
#include "protocol/client_messages.hpp"
#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "support/version.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::is_periodic_broadcast;
using testing::LogCapture;
using testing::parse_json;
using testing::RawConnection;
using testing::server_status_request;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

using testing::opcode_close;
using testing::opcode_continuation;
using testing::opcode_ping;
using testing::opcode_pong;
using testing::opcode_text;

void expect_server_status_reply(const std::optional<std::string>& text, const nlohmann::json& request_id) {
  ASSERT_TRUE(text.has_value());
  const auto message = parse_json(*text);
  EXPECT_EQ(message.at("type"), "server_status");
  EXPECT_EQ(message.at("request_id"), request_id);
  EXPECT_EQ(message.at("payload"), (nlohmann::json{{"online", true}, {"version", server_version}}));
}

TEST(WebSocketSession, ConnectionsGetIdsInOrderAndAreGreetedWithTimeThenWeather) {
  const LogCapture logs;
  TestServer server;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int id = 1; id <= 2; ++id) {
    clients.push_back(std::make_unique<TestClient>(server.port()));  // its greeting read
    ASSERT_TRUE(logs.wait_for("INFO orvel_net: websocket connection accepted connection_id=" + std::to_string(id) +
                              " peer_addr=127.0.0.1:"));
    const auto& greeting = clients.back()->greeting();
    ASSERT_EQ(greeting.size(), 2U);
    const auto& time = greeting[0];
    const auto& weather = greeting[1];
    EXPECT_EQ(time.at("type"), "world_time");
    EXPECT_TRUE(time.at("request_id").is_null());
    EXPECT_EQ(weather.at("type"), "world_weather");
    EXPECT_TRUE(weather.at("request_id").is_null());
    EXPECT_LT(time.at("sequence").get<std::uint64_t>(), weather.at("sequence").get<std::uint64_t>());
  }
  EXPECT_EQ(logs.matching("websocket connection accepted").size(), 2U);
}

TEST(WebSocketSession, AnswersEachFrameInTurnAndRefusesUnreadableOnesWithoutEnding) {
  struct Frame {
    std::string text;
    bool answered_with_status;  // else refused as invalid_message
  };
  const std::vector<Frame> frames = {
      {server_status_request("r1"), true},
      {"not json", false},
      {R"({"type":"server_status","payload":{}})", true},
      {R"({"type":"no_such_message","payload":{}})", false},
      {R"({"type":"server_status","payload":[1]})", false},
      {"", false},
      {server_status_request("r2"), true},
  };
  const LogCapture logs;
  TestServer server;
  TestClient client(server.port());
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.text);
    ASSERT_TRUE(client.send_text(frame.text));
    const auto reply = client.read_reply("the answer to " + frame.text);
    ASSERT_TRUE(reply.has_value());
    const auto message = parse_json(*reply);
    if (frame.answered_with_status) {
      const auto envelope = protocol::parse_client_envelope(frame.text);
      ASSERT_TRUE(envelope.has_value());
      expect_server_status_reply(reply, envelope->request_id ? nlohmann::json(*envelope->request_id) : nullptr);
      continue;
    }
    const std::string error = protocol::parse_client_envelope(frame.text).error().to_string();
    EXPECT_EQ(message.at("type"), "response");
    EXPECT_TRUE(message.at("request_id").is_null());
    EXPECT_EQ(message.at("payload"),
              (nlohmann::json{{"ok", false}, {"error", {{"code", "invalid_message"}, {"message", error}}}}));
    EXPECT_EQ(logs.matching("WARN orvel_net: invalid client message: " + error).size(), 1U);
  }
}

TEST(WebSocketSession, SilentMessagesAndNonTextFramesGetNoAnswer) {
  const std::vector<std::pair<std::string, std::function<bool(TestClient&)>>> silent = {
      {"move_intent",
       [](TestClient& c) {
         return c.send_text(
             R"({"type":"move_intent","payload":{"sequence":1,"input":{"forward":1,"strafe":0,"jump":false,)"
             R"("climbing":false},"view_yaw":0}})");
       }},
      {"binary", [](TestClient& c) { return c.send_binary(server_status_request("binary")); }},
      {"ping", [](TestClient& c) { return c.ping(); }},
      {"pong", [](TestClient& c) { return c.pong(); }},
  };
  const LogCapture logs;
  TestServer server;
  TestClient client(server.port());
  for (const auto& [name, send] : silent) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(send(client));
    // The next answer is the one to the request that follows.
    ASSERT_TRUE(client.send_text(server_status_request(name)));
    expect_server_status_reply(client.read_reply("the status after the " + name), name);
  }
  EXPECT_TRUE(logs.matching("invalid client message").empty());
  EXPECT_TRUE(logs.matching("WARN").empty());
}

// Fails on a hello as it is called, and on the request "in-task" inside the
// task it hands back.
HandlerResult failing_handler(MessageContext& context, protocol::ClientEnvelope&& envelope) {
  if (envelope.message.type_name() == "hello") throw std::runtime_error("handler fault");
  if (envelope.request_id == "in-task") {
    return []() -> boost::asio::awaitable<Replies> {
      throw std::runtime_error("task fault");
      co_return Replies{};
    }();
  }
  return handle_client_message(context, std::move(envelope));
}

TEST(WebSocketSession, AFailingHandlerCostsItsMessageTheRepliesAndTheSessionGoesOn) {
  const LogCapture logs;
  TestServer server({.handler = failing_handler});
  TestClient client(server.port());
  ASSERT_TRUE(client.send_text(R"({"type":"hello","payload":{"client_version":"x"}})"));
  ASSERT_TRUE(client.send_text(server_status_request("in-task")));
  ASSERT_TRUE(client.send_text(server_status_request("after")));
  expect_server_status_reply(client.read_reply("the status after the failed hello and task"), "after");
  EXPECT_EQ(logs.matching("ERROR orvel_net: message handler failed connection_id=1 error=handler fault").size(), 1U);
  EXPECT_EQ(logs.matching("ERROR orvel_net: message handler failed connection_id=1 error=task fault").size(), 1U);
}

TEST(WebSocketSession, LogsWhyEachSessionEnded) {
  struct Ending {
    std::string name;
    std::function<void(TestServer&)> end;
    std::string reason;
    bool logs_receive_error;
  };
  const std::vector<Ending> endings = {
      {"close frame",
       [](TestServer& server) {
         TestClient client(server.port());
         ASSERT_TRUE(client.close());
       },
       "close_frame", false},
      {"dropped connection",
       [](TestServer& server) {
         // The greeting is read first: closing with unread data would reset
         // the connection.
         const TestClient client(server.port());
         ASSERT_EQ(client.greeting().size(), 2U);
       },
       "client_closed", false},
      {"reset connection",
       [](TestServer& server) {
         // After the greeting, so that the reset meets the session's read.
         RawConnection raw(server.port());
         ASSERT_EQ(raw.upgrade(), 101U);
         ASSERT_TRUE(raw.read_frame() && raw.read_frame());
         raw.reset();
       },
       "receive_error", true},
      {"frame above 16 MiB",
       [](TestServer& server) {
         RawConnection raw(server.port());
         ASSERT_EQ(raw.upgrade(), 101U);
         // Refused on its header alone: none of the payload is ever sent.
         ASSERT_TRUE(raw.send_frame_header(opcode_text, max_frame_bytes + 1));
         raw.wait_closed();
       },
       "receive_error", true},
      {"frame above 16 MiB in a fragmented message",
       [](TestServer& server) {
         RawConnection raw(server.port());
         ASSERT_EQ(raw.upgrade(), 101U);
         ASSERT_TRUE(raw.send_frame(opcode_text, "{", false));
         ASSERT_TRUE(raw.send_frame_header(opcode_continuation, std::uint64_t{17} * 1024 * 1024, true));
         raw.wait_closed();
       },
       "receive_error", true},
      {"unmasked frame",
       [](TestServer& server) {
         RawConnection raw(server.port());
         ASSERT_EQ(raw.upgrade(), 101U);
         ASSERT_TRUE(raw.send(std::string("\x81\x02{}", 4)));
         raw.wait_closed();
       },
       "receive_error", true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    const LogCapture logs;
    TestServer server;
    ending.end(server);
    ASSERT_TRUE(logs.wait_for("websocket connection disconnected"));
    const auto lines = logs.matching("INFO orvel_net: websocket connection disconnected connection_id=1 peer_addr=");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].ends_with(" reason=" + ending.reason + "\n")) << lines[0];
    const auto errors = logs.matching("WARN orvel_net: websocket receive error connection_id=1 peer_addr=");
    EXPECT_EQ(errors.size(), ending.logs_receive_error ? 1U : 0U);
    if (ending.name.starts_with("frame above")) {
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_TRUE(errors[0].ends_with(" error=WebSocket frame exceeded the locally configured limit\n")) << errors[0];
    }
  }
}

// A peer that keeps its socket open once the closing handshake has begun,
// by its close frame or by the server's, is ended within the handshake's
// bound all the same: as a close frame ends a session, or as a receive
// error when the server closed for a fault. Its address's seat goes with
// it.
TEST(WebSocketSession, EndsAClosingHandshakeThePeerLeavesOpen) {
  struct Case {
    std::string name;
    std::function<bool(RawConnection&)> begin;
    std::string reason;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"its close frame", [](RawConnection& raw) { return raw.send_frame(opcode_close, std::string("\x03\xe8", 2)); },
       "close_frame", ""},
      {"an unmasked frame", [](RawConnection& raw) { return raw.send(std::string("\x81\x02{}", 4)); },
       "receive_error", "The socket was closed due to a timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture logs;
    TestServerOptions options;
    options.limits.close_timeout = std::chrono::milliseconds(500);
    options.address_limits = {.max_connections = 1, .connects_per_second = 0};
    TestServer server(std::move(options));
    RawConnection raw(server.port());
    ASSERT_EQ(raw.upgrade(), 101U);
    ASSERT_TRUE(raw.read_frame() && raw.read_frame());
    ASSERT_TRUE(c.begin(raw));
    // The peer neither reads nor closes from here on.
    ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
    const auto ended = logs.matching("websocket connection disconnected connection_id=1 ");
    EXPECT_TRUE(ended[0].ends_with(" reason=" + c.reason + "\n")) << ended[0];
    const auto errors = logs.matching("websocket receive error connection_id=1 ");
    ASSERT_EQ(errors.size(), c.error.empty() ? 0U : 1U);
    if (!c.error.empty()) {
      EXPECT_TRUE(errors[0].ends_with(" error=" + c.error + "\n")) << errors[0];
    }
    EXPECT_TRUE(testing::eventually([&] {
      RawConnection again(server.port());
      return again.upgrade() == 101U;
    })) << "the address's one seat is free again";
  }
}

// The limits a server runs with unless told otherwise (the test server's
// too); the tests that cut clients off use smaller ones.
TEST(WebSocketSession, DefaultLimits) {
  const ConnectionLimits limits = ServerOptions{}.limits;
  EXPECT_EQ(TestServerOptions{}.limits.max_unsent_bytes, limits.max_unsent_bytes);
  EXPECT_EQ(TestServerOptions{}.limits.write_stall_timeout, limits.write_stall_timeout);
  EXPECT_EQ(TestServerOptions{}.limits.silence_before_ping, limits.silence_before_ping);
  EXPECT_EQ(limits.max_unsent_bytes, std::uint64_t{64} * 1024 * 1024);
  EXPECT_EQ(limits.write_stall_timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.silence_before_ping, std::chrono::seconds(60));
  EXPECT_EQ(limits.close_timeout, std::chrono::seconds(5));
  EXPECT_EQ(max_message_bytes, std::uint64_t{64} * 1024 * 1024);
  EXPECT_EQ(max_frame_bytes, std::uint64_t{16} * 1024 * 1024);
}

// A message of exactly 64 MiB, sent in frames of 1 MiB, is read and
// answered; one byte more ends the session as a receive error.
TEST(WebSocketSession, ReadsAMessageOf64MiBAndRefusesALargerOne) {
  const std::string head = R"({"type":"server_status","request_id":"big","payload":{"pad":")";
  const std::string tail = R"("}})";
  for (const std::uint64_t size : {max_message_bytes, max_message_bytes + 1}) {
    SCOPED_TRACE(size);
    const LogCapture logs;
    TestServer server;
    // Reading and answering 64 MiB with the sanitizers may take longer than
    // a reply usually does.
    TestClient client(server.port(), std::chrono::seconds(60));
    std::string text = head;
    text.append(static_cast<std::size_t>(size) - head.size() - tail.size(), 'a');
    text += tail;
    ASSERT_EQ(text.size(), size);
    const bool sent = client.send_text_in_frames(text, 1024 * 1024);
    if (size <= max_message_bytes) {
      ASSERT_TRUE(sent);
      expect_server_status_reply(client.read_reply("the answer to 64 MiB"), "big");
      continue;
    }
    // The server fails the connection with a close frame; the client's
    // answer ends the closing handshake.
    client.wait_end();
    ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
    const auto errors = logs.matching("websocket receive error connection_id=1 ");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(errors[0].ends_with(" error=The WebSocket message exceeded the locally configured limit\n"))
        << errors[0];
  }
}

TEST(WebSocketSession, SendsEachMessageAsOneTextFrame) {
  TestServer server;
  RawConnection raw(server.port());
  ASSERT_EQ(raw.upgrade(), 101U);
  for (const char* type : {"world_time", "world_weather"}) {
    const auto frame = raw.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(parse_json(frame->payload).at("type"), type);
  }
  // Larger than the write buffer, so automatic fragmentation would split it.
  const std::string long_text(3 * write_buffer_bytes, 'x');
  broadcast_message(server.state(),
                    protocol::ServerMessage{protocol::ChatMessagePayload{"someone", long_text, "local"}});
  // Time and weather broadcasts may come first.
  const testing::Deadline until = raw.deadline("the long chat message");
  for (int frames = 0;; ++frames) {
    ASSERT_LT(frames, 100);
    const auto frame = raw.read_frame(until);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->fin);
    EXPECT_EQ(frame->opcode, opcode_text);
    const auto message = parse_json(frame->payload);
    if (is_periodic_broadcast(message)) continue;
    EXPECT_EQ(message.at("type"), "chat_message");
    EXPECT_EQ(message.at("payload").at("text"), long_text);
    break;
  }
}

// Pings come while a burst of broadcasts is being written, and the client
// reads nothing until the burst has been queued, so that the server's writes
// wait on full socket buffers: every pong stays whole between text frames.
// The texts cross each length form's limits (125 and 65535 bytes).
TEST(WebSocketSession, PongsAnsweredDuringABurstOfBroadcastsLeaveEveryFrameWhole) {
  TestServer server;
  RawConnection raw(server.port());
  ASSERT_EQ(raw.upgrade(), 101U);
  ASSERT_TRUE(raw.read_frame() && raw.read_frame());

  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 160; ++length) lengths.push_back(length);
  for (std::size_t length = 65'350; length <= 65'560; ++length) lengths.push_back(length);
  std::vector<std::string> pings;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    broadcast_message(server.state(), protocol::ServerMessage{protocol::ChatMessagePayload{
                                          "someone", std::string(lengths[i], static_cast<char>('a' + i % 26)), "local"}});
    if (i % 8 == 0) {
      pings.push_back("ping-" + std::to_string(i));
      ASSERT_TRUE(raw.send_frame(opcode_ping, pings.back()));
    }
  }

  std::size_t texts = 0;
  std::size_t pongs = 0;
  const testing::Deadline until = raw.deadline("every text and pong of the burst");
  while (texts < lengths.size() || pongs < pings.size()) {
    const auto frame = raw.read_frame(until);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->fin);
    if (frame->opcode == opcode_pong) {
      ASSERT_LT(pongs, pings.size());
      EXPECT_EQ(frame->payload, pings[pongs++]);
      continue;
    }
    ASSERT_EQ(frame->opcode, opcode_text);
    const auto message = parse_json(frame->payload);
    if (is_periodic_broadcast(message)) continue;
    ASSERT_LT(texts, lengths.size());
    EXPECT_EQ(message.at("payload").at("text"),
              std::string(lengths[texts], static_cast<char>('a' + texts % 26)));
    ++texts;
  }
}

// A peer that vanished without a FIN or a reset is pinged after its silence
// and closed when nothing comes back; a client that answers the pings stays,
// however long it says nothing else.
TEST(WebSocketSession, ClosesAPeerThatLeavesItsPingUnansweredAndKeepsOneThatAnswers) {
  const LogCapture logs;
  TestServerOptions options;
  // A second for each spell, so that a loaded machine still pongs in time.
  options.limits.silence_before_ping = std::chrono::milliseconds(1000);
  TestServer server(std::move(options));

  // Connection 1 never reads nor writes after the upgrade.
  RawConnection gone(server.port());
  ASSERT_EQ(gone.upgrade(), 101U);
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 "));

  // Connection 2 answers each ping and says nothing else, for three pings:
  // longer than the two spells that close connection 1.
  RawConnection answering(server.port());
  ASSERT_EQ(answering.upgrade(), 101U);
  int pings = 0;
  std::string answer_fault;  // a deadline passed on the answering thread
  std::thread answer([&] {
    try {
      const testing::Deadline until = answering.deadline("three pings");
      while (pings < 3) {
        const auto frame = answering.read_frame(until);
        if (!frame) return;
        if (frame->opcode != opcode_ping) continue;
        ++pings;
        if (!answering.send_frame(opcode_pong, frame->payload)) return;
      }
    } catch (const std::exception& e) {
      answer_fault = e.what();
    }
  });
  // Joined however the test ends, which it may do first.
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join_at_end{answer};

  ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
  const auto ended = logs.matching("websocket connection disconnected connection_id=1 ");
  EXPECT_TRUE(ended[0].ends_with(" reason=receive_error\n")) << ended[0];
  const auto errors = logs.matching("websocket receive error connection_id=1 ");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].ends_with(" error=The socket was closed due to a timeout\n")) << errors[0];
  // What the gone peer was sent: texts and a ping, then the end, without a
  // close frame.
  std::set<unsigned> opcodes;
  while (const auto frame = gone.read_frame()) opcodes.insert(frame->opcode);
  EXPECT_EQ(opcodes, (std::set<unsigned>{opcode_text, opcode_ping}));

  answer.join();
  EXPECT_EQ(answer_fault, "");
  ASSERT_EQ(pings, 3);
  ASSERT_TRUE(answering.send_frame(opcode_text, server_status_request("still-here")));
  const testing::Deadline until = answering.deadline("the status after the pings");
  for (;;) {
    const auto frame = answering.read_frame(until);
    ASSERT_TRUE(frame.has_value());
    if (frame->opcode != opcode_text || is_periodic_broadcast(parse_json(frame->payload))) continue;
    expect_server_status_reply(frame->payload, "still-here");
    break;
  }
  EXPECT_TRUE(logs.matching("disconnected connection_id=2 ").empty());
}

TEST(WebSocketSession, CutsOffAClientThatStopsReadingWhileOthersGoOn) {
  struct Limit {
    std::string name;
    ConnectionLimits limits;
    // Queued for the silent client before the test pauses sending.
    std::uint64_t fill_to;
  };
  // The stall limit leaves the reading client a second per write, so that a
  // loaded machine does not cut it off too.
  const std::vector<Limit> limits = {
      {"unsent output", {std::uint64_t{1} << 20, std::chrono::minutes(10)}, (std::uint64_t{1} << 20) + 1},
      {"stalled write", {std::uint64_t{1} << 40, std::chrono::milliseconds(1000)}, std::uint64_t{4} << 20},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.name);
    const LogCapture logs;
    TestServer server({.limits = limit.limits});
    // Each client reads its greeting, which comes once it is registered for
    // broadcasts; from then on the silent one reads nothing.
    RawConnection silent(server.port());
    ASSERT_EQ(silent.upgrade(), 101U);
    ASSERT_TRUE(silent.read_frame() && silent.read_frame());
    TestClient reader(server.port());

    const auto silent_queue = server.state().registries().connections.with(
        [](const auto& connections) { return connections.at(1); });
    const std::string chunk(256 * 1024, 'x');
    // Chunks go out, each read by the other client as it comes, until the
    // silent client is cut off. While the silent client's queue holds
    // `fill_to` the test waits instead, for its socket buffers to fill (so
    // the queue stays full, or its writes stall) and the server to notice.
    for (int step = 0; step < 20'000 && !silent_queue->is_closed(); ++step) {
      if (silent_queue->unsent_bytes() >= limit.fill_to) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      broadcast_message(server.state(), protocol::ServerMessage{protocol::ChatMessagePayload{"x", chunk, "local"}});
      ASSERT_TRUE(reader.read_reply("the broadcast chunk").has_value());
    }
    ASSERT_TRUE(silent_queue->is_closed());

    ASSERT_TRUE(logs.wait_for("websocket connection disconnected connection_id=1 "));
    const auto lines = logs.matching("websocket connection disconnected connection_id=1 ");
    EXPECT_TRUE(lines[0].ends_with(" reason=send_error\n")) << lines[0];
    EXPECT_TRUE(logs.matching("websocket receive error").empty());
    silent.wait_closed();
    // The session's clean-up follows its log line: give it a moment.
    bool registered = true;
    for (int wait = 0; wait < 500 && registered; ++wait) {
      registered = server.state().registries().connections.with(
          [](const auto& connections) { return connections.contains(1); });
      if (registered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(registered);

    ASSERT_TRUE(reader.send_text(server_status_request("still-here")));
    expect_server_status_reply(reader.read_reply("the status after the cut"), "still-here");
  }
}

}  // namespace
}  // namespace orvel::net
