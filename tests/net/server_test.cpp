// The server's HTTP side on a real loopback port: the health route, the
// refusals, connection ids, failed accepts and the graceful stop.
#include "net/server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using testing::can_connect;
using testing::LogCapture;
using testing::RawConnection;
using testing::TestClient;
using testing::TestServer;

constexpr std::string_view upgrade_headers =
    "Host: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
constexpr std::string_view valid_key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

struct RouteCase {
  std::string name;
  std::string request;
  unsigned status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head = false;
};

TEST(HttpRoutes, AnswersHealthAndRefusesEverythingElseWithoutTakingAnIdOrLogging) {
  const std::string upgrade = std::string(upgrade_headers) + std::string(valid_key);
  const std::vector<RouteCase> cases = {
      {"health", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200, "ok",
       {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "2"}}},
      {"health with a query", "GET /health?probe=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "ok", {}},
      {"health over HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", 200, "ok", {}},
      {"health headers only", "HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", {{"Content-Length", "2"}}, true},
      {"another method on health", "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "",
       {{"Allow", "GET, HEAD"}}},
      {"another path", "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", 404, "", {}},
      {"a path below health", "GET /health/x HTTP/1.1\r\nHost: x\r\n\r\n", 404, "", {}},
      {"another method on ws", "POST /ws HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "",
       {{"Allow", "GET"}}},
      {"a plain GET of ws", "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", 426, "WebSocket upgrade required",
       {{"Upgrade", "websocket"}}},
      {"an upgrade to another protocol", "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n",
       426, "WebSocket upgrade required", {}},
      {"an upgrade of another WebSocket version",
       "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n" +
           std::string(valid_key) + "\r\n",
       426, "WebSocket version 13 required", {{"Sec-WebSocket-Version", "13"}}},
      {"an upgrade without a key", "GET /ws HTTP/1.1\r\n" + std::string(upgrade_headers) + "\r\n", 400,
       "Sec-WebSocket-Key missing or invalid", {}},
      {"an upgrade with a short key",
       "GET /ws HTTP/1.1\r\n" + std::string(upgrade_headers) + "Sec-WebSocket-Key: c2hvcnQ=\r\n\r\n", 400,
       "Sec-WebSocket-Key missing or invalid", {}},
      {"an upgrade whose Connection lacks upgrade",
       "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
           std::string(valid_key) + "\r\n",
       400, "Connection header must list upgrade", {}},
      {"an upgrade over HTTP/1.0", "GET /ws HTTP/1.0\r\n" + upgrade + "\r\n", 400,
       "WebSocket upgrade requires HTTP/1.1", {}},
      {"a header above 8 KiB", "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
       431, "", {}},
      {"a malformed request line", "GET\r\n\r\n", 400, "", {}},
  };

  const LogCapture logs;
  TestServer server;
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    const auto reply = connection.read_response(c.head);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(reply->header(name), value) << name;
  }

  // Only the listening line so far; the first upgrade that goes through
  // takes the first id.
  EXPECT_EQ(logs.lines().size(), 1U);
  EXPECT_EQ(logs.matching("listening on 127.0.0.1:0").size(), 1U);
  const TestClient client(server.port());
  ASSERT_TRUE(logs.wait_for("websocket connection accepted connection_id=1 peer_addr=127.0.0.1:"));
}

TEST(HttpRoutes, KeepsAPersistentConnectionAcrossRequests) {
  TestServer server;
  RawConnection connection(server.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send(i == 1 ? "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                                       : "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    const auto reply = connection.read_response();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, i == 1 ? 404U : 200U);
    EXPECT_TRUE(reply->keep_alive);
  }
  ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(connection.read_response().has_value());
  connection.wait_closed();
}

TEST(Server, ReturnsTheBindErrorWithoutTellingItIsReady) {
  const TestServer first;
  const LogCapture logs;
  Runtime runtime(1);
  const ShutdownSignal shutdown;
  bool ready = false;
  const auto address = parse_socket_address("127.0.0.1:" + std::to_string(first.port()));
  const auto result = run_server(runtime, ServerState::create(simulation::SimulationHandle{}), *address,
                                 [&](const SocketAddress&) { ready = true; }, shutdown);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::address_in_use);
  EXPECT_FALSE(ready);
  EXPECT_TRUE(logs.matching("listening on").empty());
}

TEST(Server, LogsAFailedAcceptAndAcceptsAgainLater) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks that come with it open a pipe to look at
  // memory they meet for the first time, and report a fault when no
  // descriptor is left for it.
  GTEST_SKIP() << "needs a build without the sanitizers";
#endif
  const LogCapture logs;
  TestServer server;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // With the limit at the lowest free descriptor no new one can be made, so
  // the server's accept fails while the connection waits in the backlog.
  RawConnection connection(server.port(), [&] {
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  });
  const bool logged = logs.wait_for("WARN orvel_net: accept failed error=");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(logged);

  ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto reply = connection.read_response();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200U);
  // The run of retries is told once, and once more with its count when an
  // accept succeeds again. Asio tries an accept at once after each one, so
  // the failure may have come after this connection was accepted: a second
  // connection makes sure an accept succeeds after it.
  RawConnection later(server.port());
  ASSERT_TRUE(later.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(later.read_response().has_value());
  ASSERT_TRUE(logs.wait_for("INFO orvel_net: accepting again failed_accepts="));
  EXPECT_EQ(logs.matching("accept failed").size(), 1U);
}

TEST(Server, StopsAcceptingFinishesOpenExchangesAndLeavesWebSocketsRunning) {
  TestServer server;
  TestClient player(server.port());  // the greeting is read

  RawConnection idle(server.port());
  ASSERT_TRUE(idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read_response().has_value());
  // A second request sent in the same write as the first: once the first is
  // answered, the server holds the start of the second.
  RawConnection midway(server.port());
  ASSERT_TRUE(midway.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(midway.read_response().has_value());

  server.fire_stop();
  // The idle connection is closed right after the listener.
  idle.wait_closed();
  EXPECT_FALSE(can_connect(server.port()));

  // The exchange under way is answered, and its connection then closes.
  ASSERT_TRUE(midway.send("\r\n"));
  const auto reply = midway.read_response();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200U);
  EXPECT_FALSE(reply->keep_alive);
  midway.wait_closed();
  EXPECT_TRUE(server.wait_stopped().has_value());

  // The WebSocket session goes on.
  ASSERT_TRUE(player.send_text(testing::server_status_request("after-stop")));
  const auto answer = player.read_reply("the status after the stop");
  ASSERT_TRUE(answer.has_value());
  const auto message = testing::parse_json(*answer);
  EXPECT_EQ(message.at("type"), "server_status");
  EXPECT_EQ(message.at("request_id"), "after-stop");
  EXPECT_FALSE(can_connect(server.port()));
}

}  // namespace
}  // namespace orvel::net
