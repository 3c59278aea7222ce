// Free values from clients (entity states, action params, structures
// documents) through the real server: the text that reaches the echo and the
// store, and the refusal of one whose echo could never be sent.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "client_messages_support.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net::testing {
namespace {

using nlohmann::json;

// Joins texts (GCC 12 warns falsely on chains of string additions).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// The free value as the server writes it: through a tree, keys sorted.
std::string written(std::string_view text) { return protocol::to_text(*protocol::parse_value(text)); }

// Splices the state text into the frame unchanged, so the server reads the client's own spacing,
// escapes and duplicate keys rather than a text a JSON library has already rewritten.
std::string state_frame(std::string_view request_id, std::string_view state_text) {
  return joined({R"({"type":"entity_state_update","request_id":")", request_id,
                 R"(","payload":{"world_id":"local","entity_id":"door","state":)", state_text, "}}"});
}

// Only the target is written through protocol::to_text; the params are the raw document text, as a
// client could send it.
std::string sync_frame(std::string_view request_id, std::string_view document_text) {
  return joined({R"({"type":"request_action","request_id":")", request_id,
                 R"(","payload":{"action_id":"sync_structures","target":)", protocol::to_text(centre_corner()),
                 R"(,"params":)", document_text, "}}"});
}

// The server of these tests: the small world, timed actions an eighth of
// the rules' durations.
TestServerOptions small_world() { return {.world = TestWorld::small, .durations = eighth_of_shard}; }

// The raw texts a client receives until the reply to `request_id`, that
// reply included (time and weather left out).
std::vector<std::string> texts_until_reply(TestClient& client, std::string_view request_id) {
  // The reply, when one comes, is the last element; a connection that ends first leaves the vector
  // without it, or empty, which the callers' ASSERT_FALSE(replies.empty()) catches.
  std::vector<std::string> texts;
  const Deadline until = client.deadline("the reply to request " + std::string(request_id));
  for (;;) {
    auto text = client.read_reply(until);
    if (!text) return texts;
    texts.push_back(*text);
    if (is_reply_to(parse_json(*text), request_id)) return texts;
  }
}

std::string stored_structures(const TestServer& server) {
  // Opened read-only with a 5000 ms busy timeout, so a read that overlaps a write by the server
  // waits for it rather than failing at once.
  SQLite::Database db(server.database_path(), SQLite::OPEN_READONLY, 5000);
  SQLite::Statement query(db, "SELECT structures_json FROM worlds WHERE world_id = 'local'");
  // No row for world 'local' gives "", which the tests compare like any other stored text.
  if (!query.executeStep()) return "";
  return query.getColumn(0).getString();
}

// For example, nested_arrays(3) is "[[[]]]".
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The comma goes only before the second and later items: many_empties(3) is "[[],[],[]]".
std::string many_empties(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += i ? ",[]" : "[]";
  return text + "]";
}

// Each text tries a different part of reading and writing: duplicate keys, number forms, escapes
// and a NUL in a string, spacing, 120 levels of nesting, 5000 siblings, and keys that differ only
// after a NUL. Static, so it is built once for both tests.
const std::vector<std::string>& shapes() {
  static const std::vector<std::string> texts{
      R"({"b":[1,2.50,1e5,-0,18446744073709551616],"a":{"\u00e9":"x","Z":"y"},"a":1})",
      R"({ "z" : { "y" : [ true , false , null ] , "x" : "\ud83d\ude00\u0000\n" } })",
      R"([1E2,0.1,5e-324,123456789012345678901234567890,-9223372036854775808,1e15,1e16])",
      joined({R"({"k":)", nested_arrays(120), "}"}),
      joined({R"({"k":)", many_empties(5000), "}"}),
      R"({"a\u0000":1,"a":2,"\"":3,"\\":4})",
  };
  return texts;
}

TEST(FreeValues, StatesReachTheOtherPlayersAsTheServerWritesThem) {
  TestServer server(small_world());
  TestClient sender(server.port());
  sender.hello("sender");
  TestClient watcher(server.port());
  watcher.hello("watcher");
  int n = 0;
  for (const std::string& state : shapes()) {
    // Numbered ids (s1, s2, …) tie each reply to its own shape.
    const std::string id = joined({"s", std::to_string(++n)});
    ASSERT_TRUE(sender.send_text(state_frame(id, state)));
    const auto replies = texts_until_reply(sender, id);
    ASSERT_FALSE(replies.empty());
    // Compared as parsed JSON, so spacing and key order in the payload do not matter.
    EXPECT_EQ(parse_json(replies.back()).at("payload"), (json{{"ok", true}, {"error", nullptr}})) << state;
    const auto seen = watcher.read_reply("the change echoed to the watcher");
    ASSERT_TRUE(seen);
    const std::string change =
        joined({R"({"kind":"entity_state_changed","world_id":"local","entity_id":"door","state":)", written(state), "}"});
    // A substring search, since the change sits inside a larger message; on failure only its first
    // 300 characters are printed.
    EXPECT_NE(seen->find(change), std::string::npos) << state << "\n" << seen->substr(0, 300);
  }
}

TEST(FreeValues, AStructuresDocumentIsEchoedAndStoredAsTheServerWritesIt) {
  TestServer server(small_world());
  TestClient sender(server.port());
  sender.hello("sender");
  TestClient watcher(server.port());
  watcher.hello("watcher");
  int n = 0;
  for (const std::string& shape : shapes()) {
    // A document keeps members the server does not know.
    const std::string document = joined({R"({"extra":)", shape, R"(,"kept":{"b":1,"a":2}})"});
    const std::string id = joined({"d", std::to_string(++n)});
    ASSERT_TRUE(sender.send_text(sync_frame(id, document)));
    const auto replies = texts_until_reply(sender, id);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(parse_json(replies.back()).at("payload").at("ok"), true) << document;
    // The stored text must equal the written form byte for byte, not just parse to the same value.
    EXPECT_EQ(stored_structures(server), written(document)) << document;
    const auto seen = watcher.read_reply("the change echoed to the watcher");
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find(joined({R"("structures":)", written(document)})), std::string::npos) << document;
  }
}

TEST(FreeValues, AnEchoOverTheUnsentLimitIsRefusedAndTouchesNobody) {
  TestServerOptions options = small_world();
  // 256 × 1024 = 262144, the number the refusal message must name.
  options.limits.max_unsent_bytes = 256 * 1024;
  TestServer server(std::move(options));
  TestClient sender(server.port());
  sender.hello("sender");
  TestClient first(server.port());
  first.hello("first");
  TestClient second(server.port());
  second.hello("second");
  const std::string before = stored_structures(server);

  // 300 × 1024 = 307200 bytes of padding, so the echo of either frame exceeds the 262144-byte
  // limit.
  const std::string big = joined({R"({"pad":")", std::string(300 * 1024, 'x'), R"("})"});
  for (const std::string& frame : {state_frame("big-state", big), sync_frame("big-doc", big)}) {
    ASSERT_TRUE(sender.send_text(frame));
    // The id is read back from the frame itself: "big-state", then "big-doc".
    const auto id = parse_json(frame).at("request_id").get<std::string>();
    const auto replies = texts_until_reply(sender, id);
    // Exactly one text: the refusal comes with no echo or other message ahead of it.
    ASSERT_EQ(replies.size(), 1u) << id;
    const json reply = parse_json(replies.back());
    EXPECT_EQ(reply.at("type"), "response");
    EXPECT_EQ(reply.at("payload").at("ok"), false);
    EXPECT_EQ(reply.at("payload").at("error").at("code"), "message_too_large");
    const auto message = reply.at("payload").at("error").at("message").get<std::string>();
    EXPECT_NE(message.find("over the limit of 262144 bytes of unsent output"), std::string::npos) << message;
  }
  EXPECT_EQ(stored_structures(server), before);

  // Nobody was sent anything, and everybody is still served.
  ASSERT_TRUE(sender.send_text(state_frame("small", R"({"open":true})")));
  // The sender's reply is read and dropped; only the other clients' messages are checked.
  texts_until_reply(sender, "small");
  for (TestClient* reader : {&first, &second}) {
    const auto seen = reader->read_reply("the small state echoed");
    ASSERT_TRUE(seen);
    const json message = parse_json(*seen);
    // This must be the first message each reader gets, which shows that neither refused value was
    // queued for them.
    EXPECT_EQ(message.at("type"), "world_delta");
    EXPECT_EQ(message.at("payload").at("deltas").at(0).at("state"), (json{{"open", true}}));
  }
}

}  // namespace
}  // namespace orvel::net::testing
