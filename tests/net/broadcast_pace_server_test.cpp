// The pace of broadcasts on a real server, with clients from several
// loopback addresses: the connections of one address share its budget (a
// fresh one gets nothing more), another address is not held by them, and
// a large state within the burst is answered at once, in order.
#include "net/server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::TestClient;
using testing::TestServer;
using testing::TestServerOptions;

constexpr std::size_t mib = 1024 * 1024;

void send_state(TestClient& client, const std::string& entity_id, std::size_t bytes, const std::string& request_id) {
  client.send("entity_state_update",
              {{"world_id", "local"}, {"entity_id", entity_id}, {"state", std::string(bytes, 'o')}}, request_id);
}

// The entity ids of the state changes among the messages, in order.
std::vector<std::string> changed_entities(const std::vector<json>& messages) {
  std::vector<std::string> ids;
  for (const json& message : messages) {
    if (message.at("type") != "world_delta") continue;
    for (const json& delta : message.at("payload").at("deltas")) {
      ids.push_back(delta.at("entity_id").get<std::string>());
    }
  }
  return ids;
}

// A message in a few words (its type, request id, changed entities and
// whether it says ok), so that a failure shows no megabytes of state.
std::string summary(const json& message) {
  std::string words = message.at("type").get<std::string>();
  if (message.at("request_id").is_string()) words += " " + message.at("request_id").get<std::string>();
  for (const std::string& id : changed_entities({message})) words += " " + id;
  if (message.at("type") == "response") {
    words += message.at("payload") == json::object({{"ok", true}, {"error", nullptr}}) ? " ok" : " refused";
  }
  return words;
}

// What the sender reads after a state and a status request: its own echo,
// the answer, the status.
void expect_answered_in_order(TestClient& sender, const std::string& entity_id, const std::string& request_id) {
  sender.send("server_status", json::object(), "status");
  std::vector<std::string> read;
  for (int i = 0; i < 3; ++i) read.push_back(summary(sender.next("the echo, its answer and the status")));
  EXPECT_EQ(read, (std::vector<std::string>{"world_delta " + entity_id, "response " + request_id + " ok",
                                            "server_status status"}));
}

// Every connection and every address may send 1,000 bytes of echoes a
// second after a burst of 4 MiB. A hold past the burst would last many
// minutes, far beyond a client's 10 s deadline, so the order of what is
// read shows who was held.
TEST(BroadcastPaceServer, TheConnectionsOfOneAddressArePacedTogetherAndAnotherAddressIsNot) {
  const LogCapture logs;
  TestServerOptions options;
  options.limits.broadcast_budget.bytes_per_second = 1000;
  options.address_limits.broadcast_bytes_per_second = 1000;
  TestServer server(std::move(options));
  TestClient watcher(server.port());

  // A 1.5 MiB state is within the burst: answered at once, its echo
  // before its answer and the next request after.
  TestClient first(server.port(), testing::default_deadline, "127.0.0.2");
  send_state(first, "door-a", 3 * mib / 2, "a");
  expect_answered_in_order(first, "door-a", "a");

  // A fresh connection of the same address finds its own pace whole but
  // its address's burst spent: its 3 MiB state waits.
  TestClient fresh(server.port(), testing::default_deadline, "127.0.0.2");
  send_state(fresh, "door-b", 3 * mib, "b");
  ASSERT_TRUE(logs.wait_for("entity_id=\"door-b\""));

  // Another address is not held by it.
  TestClient other(server.port(), testing::default_deadline, "127.0.0.3");
  send_state(other, "door-c", 3 * mib / 2, "c");
  expect_answered_in_order(other, "door-c", "c");

  EXPECT_EQ(changed_entities(watcher.drain()), (std::vector<std::string>{"door-a", "door-c"}));
}

}  // namespace
}  // namespace orvel::net
