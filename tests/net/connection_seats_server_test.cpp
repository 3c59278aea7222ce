// The server's total of open connections on a real server, lowered to four
// seats: while one address's idle connections fill the server, another
// address's hello is answered and the first address's connection idle
// longest ends (its line says reason=server_full), whether its connections
// were upgraded or never finished their request; the address that filled
// the server gains no seat back; with the per-address limits off nobody
// gives way and the newcomer is refused. Test clients bound to 127.0.0.2
// and up are other addresses.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::LogCapture;
using testing::parse_json;
using testing::RawConnection;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;
using testing::upgraded_from;

constexpr std::uint32_t seats = 4;
const std::string upgrade_head = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string upgrade_rest =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

std::unique_ptr<RawConnection> connect_from(std::uint16_t port, std::string_view source) {
  return std::make_unique<RawConnection>(port, std::function<void()>{}, testing::default_deadline, source);
}

// Says hello and reads the answer.
void expect_hello_answered(TestClient& client, std::string_view name) {
  const auto replies = client.hello(name);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front().at("type"), "response");
  EXPECT_EQ(replies.front().at("payload").at("ok"), true);
}

bool answers_status(RawConnection& connection) {
  if (!connection.send_frame(testing::opcode_text, testing::server_status_request("s"))) return false;
  for (;;) {
    const auto frame = connection.read_frame();
    if (!frame) return false;
    if (parse_json(frame->payload).at("type") == "server_status") return true;
  }
}

TEST(ConnectionSeatsServer, AnotherAddressIsAnsweredWhileOneAddressFillsTheServer) {
  // 127.0.0.2's connections take their seats in turn; then the first
  // completes a message, which leaves the second idle longest: it gives up
  // its seat for 127.0.0.3's newcomer.
  struct Case {
    const char* name;
    std::function<bool(RawConnection&)> fill;
    // What the first completes once all are seated, and what the third and
    // fourth still do afterwards (the first is then upgraded and answers).
    std::function<bool(RawConnection&)> talk;
    // The line the second's end writes; none for a connection never upgraded.
    std::string line;
  };
  const auto upgrade = [](RawConnection& c) { return c.upgrade() == 101; };
  const auto finish_upgrade = [](RawConnection& c) {
    if (!c.send(upgrade_rest)) return false;
    const auto reply = c.read_response(true);
    return reply && reply->status == 101;
  };
  const std::vector<Case> cases = {
      {"idle upgraded connections", upgrade, answers_status,
       "websocket connection disconnected connection_id=2 peer_addr=127.0.0.2:"},
      {"upgrade requests never finished, each after a request answered",
       [](RawConnection& c) {
         if (!c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
         const auto reply = c.read_response();
         return reply && reply->status == 200 && c.send(upgrade_head);
       },
       finish_upgrade, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture logs;
    TestServer server(TestServerOptions{.address_limits = {.max_server_connections = seats}});
    std::vector<std::unique_ptr<RawConnection>> filling;
    for (std::uint32_t i = 0; i < seats; ++i) {
      filling.push_back(connect_from(server.port(), "127.0.0.2"));
      ASSERT_TRUE(c.fill(*filling.back()));
    }
    ASSERT_TRUE(c.talk(*filling[0]));
    // Full: the address gains nothing by asking for more.
    EXPECT_EQ(upgraded_from(server.port(), "127.0.0.2"), nullptr);

    TestClient newcomer(server.port(), testing::default_deadline, "127.0.0.3");
    expect_hello_answered(newcomer, "newcomer");
    filling[1]->wait_closed();
    if (!c.line.empty()) {
      ASSERT_TRUE(logs.wait_for(c.line));
      EXPECT_TRUE(logs.matching(c.line).front().ends_with(" reason=server_full\n")) << logs.matching(c.line).front();
    }
    EXPECT_TRUE(answers_status(*filling[0]));
    EXPECT_TRUE(c.talk(*filling[2]));
    EXPECT_TRUE(c.talk(*filling[3]));
    // Three against one: the address that filled the server takes no seat
    // back, and is told so in its count.
    EXPECT_EQ(upgraded_from(server.port(), "127.0.0.2"), nullptr);
    ASSERT_TRUE(logs.wait_for("WARN orvel_net: connections refused peer_addr=127.0.0.2 count="));
    EXPECT_TRUE(logs.matching("connections refused peer_addr=127.0.0.3").empty());
  }
}

TEST(ConnectionSeatsServer, WithTheLimitsOffEveryConnectionIsAnAddressAndANewcomerIsRefused) {
  const LogCapture logs;
  TestServer server(TestServerOptions{.address_limits = {.per_address = false, .max_server_connections = seats}});
  std::vector<std::unique_ptr<RawConnection>> filling;
  for (std::uint32_t i = 0; i < seats; ++i) {
    filling.push_back(upgraded_from(server.port(), "127.0.0.2"));
    ASSERT_NE(filling.back(), nullptr);
  }
  EXPECT_EQ(upgraded_from(server.port(), "127.0.0.3"), nullptr);
  ASSERT_TRUE(logs.wait_for("WARN orvel_net: connections refused peer_addr=127.0.0.3 count=1"));
  for (const auto& connection : filling) EXPECT_TRUE(answers_status(*connection));
  EXPECT_TRUE(logs.matching("reason=server_full").empty());

  filling.pop_back();
  ASSERT_TRUE(logs.wait_for("websocket connection disconnected"));
  std::unique_ptr<RawConnection> again;
  EXPECT_TRUE(testing::eventually([&] { return (again = upgraded_from(server.port(), "127.0.0.3")) != nullptr; }));
}

}  // namespace
}  // namespace orvel::net
