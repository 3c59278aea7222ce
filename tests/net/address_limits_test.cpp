// The limits of a client (an address) on a real server: a client at its
// connection limit, or opening connections too fast, is refused while
// another address is served, and served again once it is within them; its
// refused connections write one count a second and no line of their own;
// and the invalid-message warnings of all its connections share one
// allowance. Test clients bound to 127.0.0.2 and up are other addresses.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protocol/client_messages.hpp"
#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::parse_json;
using testing::RawConnection;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;
using testing::upgraded_from;

// The sum of the `count=` of the lines.
std::uint64_t counted(const std::vector<std::string>& lines) {
  std::uint64_t sum = 0;
  for (const std::string& line : lines) {
    const std::string field = " count=";
    sum += std::stoull(line.substr(line.rfind(field) + field.size()));
  }
  return sum;
}

TEST(AddressLimits, AClientAtItsLimitsIsRefusedWhileAnotherIsServedAndServedAgainWithinThem) {
  struct Case {
    const char* name;
    AddressLimits limits;
    bool refused;
    // How a refused client comes within its limits again: one of its
    // connections closes (else time passes).
    bool close_one;
  };
  const std::vector<Case> cases = {
      {"two connections at most", {.max_connections = 2, .connects_per_second = 0}, true, true},
      {"one connection a second after two", {.max_connections = 0, .connects_per_second = 1, .connect_burst = 2},
       true, false},
      {"limits off", {.per_address = false, .max_connections = 2, .connects_per_second = 1, .connect_burst = 2},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture logs;
    TestServer server(TestServerOptions{.address_limits = c.limits});
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 2; ++i) {
      held.push_back(upgraded_from(server.port(), "127.0.0.1"));
      ASSERT_NE(held.back(), nullptr);
    }
    // Refused before anything is read: the upgrade is answered with the
    // refusal.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upgraded_from(server.port(), "127.0.0.1") == nullptr, c.refused);
    auto other = upgraded_from(server.port(), "127.0.0.2");
    EXPECT_NE(other, nullptr) << "another address is served";
    if (!c.refused) {
      EXPECT_TRUE(logs.wait_for("websocket connection accepted", 6));
      continue;
    }

    // One line for the three, with their count; none of their own.
    ASSERT_TRUE(logs.wait_for("WARN orvel_net: connections refused peer_addr=127.0.0.1 count="));
    ASSERT_TRUE(eventually([&] { return counted(logs.matching("connections refused")) == 3; }));
    EXPECT_EQ(logs.matching("websocket connection accepted").size(), 3U);
    EXPECT_TRUE(logs.matching("websocket receive error").empty());
    EXPECT_TRUE(logs.matching("connections refused peer_addr=127.0.0.2").empty());

    if (c.close_one) {
      held.pop_back();
      ASSERT_TRUE(logs.wait_for("websocket connection disconnected"));
    }
    std::unique_ptr<RawConnection> again;
    EXPECT_TRUE(eventually([&] { return (again = upgraded_from(server.port(), "127.0.0.1")) != nullptr; }));
  }
}

// A refused connection is told which limit its address met and when to try
// again, whatever it asked (nothing yet, an upgrade, /health), and is then
// ended though its client keeps it open; it is counted in the address's
// line all the same.
TEST(AddressLimits, ARefusedConnectionIsToldTheLimitAndWhenToTryAgain) {
  const std::string upgrade_request =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const AddressLimits one_at_once{.max_connections = 1, .connects_per_second = 0};
  const std::string too_many = "Too many connections from this address: 1 at once at most.";
  struct Case {
    const char* name;
    AddressLimits limits;
    std::string request;
    std::string body;
    std::string retry_after;
  };
  const std::vector<Case> cases = {
      {"at its connection limit, an upgrade", one_at_once, upgrade_request, too_many, "5"},
      {"at its connection limit, /health", one_at_once, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       too_many, "5"},
      {"opening too fast, nothing asked yet",
       {.max_connections = 0, .connects_per_second = 1, .connect_burst = 1},
       "",
       "Connections opened too fast from this address: 1 a second at most, after 1.",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture logs;
    TestServer server(TestServerOptions{.address_limits = c.limits});
    const auto held = upgraded_from(server.port(), "127.0.0.1");
    ASSERT_NE(held, nullptr);
    RawConnection refused(server.port(), std::function<void()>{}, testing::default_deadline, "127.0.0.1");
    if (!c.request.empty()) {
      ASSERT_TRUE(refused.send(c.request));
    }
    const auto reply = refused.read_response();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 429U);
    EXPECT_EQ(reply->header("Retry-After"), c.retry_after);
    EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(reply->keep_alive);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(refused.wait_closed(), "") << "then the end, though the client keeps its socket";
    ASSERT_TRUE(logs.wait_for("WARN orvel_net: connections refused peer_addr=127.0.0.1 count=1\n"));
  }
}

TEST(AddressLimits, TheConnectionsOfOneClientShareItsInvalidMessageWarnings) {
  const LogCapture logs;
  TestServer server;
  constexpr int frames = 20;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TestClient>(server.port(), testing::default_deadline, "127.0.0.1"));
  }
  TestClient other(server.port(), testing::default_deadline, "127.0.0.2");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    for (auto& client : clients) ASSERT_TRUE(client->send_text("not json " + std::to_string(i)));
  }
  for (auto& client : clients) {
    for (int i = 0; i < frames; ++i) {
      const auto text = client->read_reply("an answer to an invalid frame");
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(parse_json(*text).at("payload").at("error").at("code"), "invalid_message");
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // The other address's fault, of another kind, is written all the same.
  ASSERT_TRUE(other.send_text("[]"));
  ASSERT_TRUE(other.read_reply("an answer to an invalid frame").has_value());
  for (auto& client : clients) ASSERT_TRUE(client->close());
  ASSERT_TRUE(other.close());
  ASSERT_TRUE(logs.wait_for("websocket connection disconnected", 4));

  // The faults of the two addresses differ in their texts.
  const std::string ours_error = protocol::parse_client_envelope("not json 0").error().to_string();
  const std::string others_error = protocol::parse_client_envelope("[]").error().to_string();
  ASSERT_NE(ours_error, others_error);
  EXPECT_EQ(logs.matching("WARN orvel_net: invalid client message: " + others_error).size(), 1U);
  const std::size_t ours = logs.matching("WARN orvel_net: invalid client message: " + ours_error).size();
  // Five a second for the three connections together, not for each.
  EXPECT_GE(ours, 5U);
  EXPECT_LE(ours, 5U * static_cast<std::uint64_t>(1 + seconds.count()));
  // The count is the address's, whichever connection takes it: it names the
  // address and no connection.
  const auto left_out = logs.matching("warnings left out");
  EXPECT_EQ(left_out.size(),
            logs.matching("WARN orvel_net: warnings left out peer_addr=127.0.0.1 warning=\"invalid client message\" "
                          "count=")
                .size());
  EXPECT_EQ(ours + counted(left_out), 3U * frames);
}

}  // namespace
}  // namespace orvel::net
