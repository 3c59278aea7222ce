// The WebSocket test client's waits on messages: each has one deadline for
// the whole wait and names what it waits for. No Beast here.
#include <gtest/gtest.h>

#include "client_messages_support.hpp"
#include "protocol/json_writer.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net::testing {

using nlohmann::json;

// One counter serves every prefix, so ids never repeat within a client: a first hello sends
// "hello-1" and the drain after it "drain-2".
std::string TestClient::next_request_id(std::string_view prefix) {
  // Appended: g++ 12's optimiser warns falsely about a literal plus a string.
  std::string id(prefix);
  id += std::to_string(++requests_);
  return id;
}

void TestClient::send(std::string_view type, const json& payload, std::optional<std::string> request_id) {
  // The request_id key is set only when an id is given. A failed send ends this function through
  // ASSERT_TRUE, not the test body that called it.
  json envelope = json::object();
  if (request_id) envelope["request_id"] = *request_id;
  envelope["type"] = std::string(type);
  envelope["payload"] = payload;
  ASSERT_TRUE(send_text(protocol::to_text(envelope))) << "sending " << type;
}

// Every read shares `until`, so a stream of time and weather broadcasts can't stretch the wait; an
// ended connection returns its nullopt at once.
std::optional<std::string> TestClient::read_reply(const Deadline& until) {
  for (;;) {
    auto text = read(until);
    if (!text || !is_periodic_broadcast(parse_json(*text))) return text;
  }
}

std::optional<std::string> TestClient::read(std::string_view what) { return read(Deadline(deadline_, what)); }

std::optional<std::string> TestClient::read_reply(std::string_view what) {
  return read_reply(Deadline(deadline_, what));
}

std::optional<std::string> TestClient::read_type(std::string_view type) {
  // The deadline is made once, outside the loop, so skipped messages of other types all count
  // against the same wait.
  const Deadline until(deadline_, "a " + std::string(type) + " message");
  for (;;) {
    auto text = read(until);
    if (!text || type_of(parse_json(*text)) == type) return text;
  }
}

json TestClient::next(std::string_view what) {
  const auto text = read_reply(what);
  return text ? parse_json(*text) : json();
}

// An ended connection appends a null and returns, so the vector always holds at least one element
// and its last is the stop.
std::vector<json> TestClient::read_until(std::string_view what, const std::function<bool(const json&)>& done) {
  const Deadline until(deadline_, what);
  std::vector<json> messages;
  for (;;) {
    const auto text = read_reply(until);
    messages.push_back(text ? parse_json(*text) : json());
    if (!text || done(messages.back())) return messages;
  }
}

std::vector<json> TestClient::read_until_reply(std::string_view request_id) {
  return read_until("the reply to request " + std::string(request_id),
                    [&](const json& message) { return is_reply_to(message, request_id); });
}

std::vector<json> TestClient::read_until_action(std::string_view type, std::string_view action_instance_id) {
  return read_until(std::string(type) + " of " + std::string(action_instance_id), [&](const json& message) {
    return type_of(message) == type && action_of(message) == action_instance_id;
  });
}

std::vector<json> TestClient::drain() {
  const std::string id = next_request_id("drain-");
  send("server_status", json::object(), id);
  // Both the id and the type must match, so another message carrying the same request id doesn't
  // end the drain early.
  std::vector<json> before = read_until("the server_status reply to request " + id, [&](const json& message) {
    return is_reply_to(message, id) && type_of(message) == "server_status";
  });
  // The status reply itself, or the null of a connection that ended.
  before.pop_back();
  return before;
}

std::vector<json> TestClient::hello(std::string_view name, std::string_view version) {
  json payload = json::object();
  payload["client_version"] = std::string(version);
  payload["player_name"] = std::string(name);
  // The hello's own replies are not read here; they come back among the messages drain returns
  // before the status reply.
  send("hello", payload, next_request_id("hello-"));
  return drain();
}

void TestClient::watch_chunk(protocol::ChunkCoord chunk) {
  // The interest frame is sent raw, and the replies drain reads are dropped.
  ASSERT_TRUE(send_text(update_interest_frame(next_request_id("watch-"), chunk)));
  drain();
}

}  // namespace orvel::net::testing
