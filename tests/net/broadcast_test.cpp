// Broadcasts: what each registered queue receives, byte for byte, from the
// fan-out, against the interest filter one change at a time; one text shared
// by every receiver; and one order of concurrent broadcasts everywhere.
#include "net/state/broadcast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/state/interest_filter.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "world/caves.hpp"
#include "world/world_caves.hpp"
#include "world_changes_support.hpp"

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using protocol::WorldDelta;
using testing::corner_change;
using testing::tile_change;
using testing::tree_removed;
using testing::entity_changed;
using testing::inventory;
using testing::skills;
using testing::scaffold;
using testing::two_mines;
using testing::two_mine_caves;

// Registered queues drained by the test itself: no sockets.
class Fanout : public ::testing::Test {
 protected:
  struct Connection {
    ConnectionId id;
    std::optional<InterestSet> interest;
    std::optional<std::string> character;
    std::shared_ptr<OutQueue> queue;
  };

  Connection& connect(std::optional<InterestSet> interest, std::optional<std::string> character) {
    const ConnectionId id = state.next_connection_id();
    auto queue = OutQueue::create(io.get_executor());
    state.registries().connections.with([&](auto& map) { map[id] = queue; });
    if (interest) {
      state.registries().interests.with([&](auto& map) { map[id] = std::make_shared<const InterestSet>(*interest); });
    }
    if (character) state.registries().connection_characters.with([&](auto& map) { map.assign(id, *character); });
    connections.push_back({id, std::move(interest), std::move(character), std::move(queue)});
    return connections.back();
  }

  std::vector<OutText> received(const std::shared_ptr<OutQueue>& queue) {
    std::vector<OutText> texts;
    if (queue->unsent_bytes() == 0) return texts;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto batch = co_await queue->next_batch();
          if (batch) texts = batch->texts();
        },
        asio::detached);
    io.restart();
    io.run();
    return texts;
  }

  static std::uint64_t sequence_of(const std::string& text) {
    const auto at = text.find(R"("sequence":)") + 11;
    return std::stoull(text.substr(at));
  }

  // What the connection should receive, built from the filter one change at
  // a time and the envelope writer.
  static std::optional<std::string> expected_text(const std::vector<WorldDelta>& deltas, const Connection& c,
                                                  std::uint64_t sequence, const simulation::TileGrid& grid = {}) {
    std::vector<WorldDelta> kept;
    for (const auto& delta : deltas) {
      if (auto f = filter_world_delta_for_player(delta, c.interest ? &*c.interest : nullptr,
                                                 c.character ? &*c.character : nullptr, grid)) {
        kept.push_back(std::move(*f));
      }
    }
    if (kept.empty()) return std::nullopt;
    return protocol::ServerEnvelope{std::nullopt, 0, sequence,
                                    protocol::ServerMessage{protocol::WorldDeltaPayload{std::move(kept)}}}
        .to_text();
  }

  asio::io_context io;
  ServerState state = ServerState::create(simulation::SimulationHandle{});
  std::vector<Connection> connections;  // reserved in each test so that references stay
};

TEST_F(Fanout, EachConnectionReceivesItsFilteredListByteForByte) {
  connections.reserve(64);
  const std::optional<InterestSet> areas[] = {std::nullopt,
                                              InterestSet{},
                                              InterestSet{{0, 0}},
                                              InterestSet{{0, 0}, {1, 0}},
                                              InterestSet{{1, 0}, {0, 0}},
                                              InterestSet{{3, 3}},
                                              InterestSet{{9, 9}}};
  const std::optional<std::string> characters[] = {std::nullopt, "alice", "bob", "alice"};
  for (const auto& area : areas) {
    for (const auto& character : characters) connect(area, character);
  }
  json structures = json::object();
  structures["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({40, 2}))});
  structures["surface_scaffolds"] = json::array({scaffold(json::array({100, 100}))});
  structures["structures"] = json::array();
  const std::vector<WorldDelta> deltas = {
      corner_change({0, 0}),
      inventory("alice"),
      {WorldDelta::CavesSnapshotChanged{two_mine_caves()}},
      tile_change({1, 0}),
      skills("bob"),
      {WorldDelta::StructuresSnapshotChanged{structures}},
      tree_removed("oak-100-100"),
      entity_changed("wall_scaffold:40:4"),
      {WorldDelta::StructureRemoved{"st-9"}},
      inventory("carol"),
  };
  broadcast_world_deltas(state, deltas);

  std::set<std::uint64_t> sequences;
  std::size_t receiving = 0;
  for (const auto& c : connections) {
    const auto texts = received(c.queue);
    const auto probe = expected_text(deltas, c, 0);
    if (!probe) {
      EXPECT_TRUE(texts.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(texts.size(), 1U) << c.id;
    const std::uint64_t sequence = sequence_of(texts[0].str());
    EXPECT_EQ(texts[0].str(), *expected_text(deltas, c, sequence)) << c.id;
    sequences.insert(sequence);
    ++receiving;
  }
  // One number per receiving connection, no two alike, none for the others.
  ASSERT_EQ(receiving, 28U);  // the structure removal reaches everyone
  EXPECT_EQ(sequences.size(), receiving);
  EXPECT_EQ(*sequences.begin(), 1U);
  EXPECT_EQ(*sequences.rbegin(), receiving);
  EXPECT_EQ(state.take_sequence(), receiving + 1);
}

// A caves change that comes with the records its text was written from is
// cut from them, byte for byte as the filter cuts it from its text, for
// connections watching different areas; the records, not the text, are what
// is cut.
TEST_F(Fanout, ACavesChangeWithItsRecordsIsCutForEachAreaAsFromItsText) {
  connections.reserve(8);
  const auto& near = connect(InterestSet{{0, 0}}, "alice");
  const auto& far = connect(InterestSet{{3, 3}, {2, 3}}, "bob");
  const auto& nowhere = connect(InterestSet{{9, 9}}, std::nullopt);
  const auto& everywhere = connect(std::nullopt, std::nullopt);
  const world::CaveRecords records(two_mines());
  const world::CavesSnapshot snapshot = records.snapshot();
  const std::vector<WorldDelta> deltas = {{WorldDelta::CavesSnapshotChanged{snapshot.text}}, inventory("alice")};
  broadcast_world_deltas(state, deltas, snapshot);

  const auto cells_of = [](const std::string& text) {
    const json message = *protocol::parse_value(text);
    std::vector<std::string> tiles;
    for (const auto& cell : message.at("payload").at("deltas").at(0).at("caves").at("cells")) {
      tiles.push_back(protocol::to_text(cell.at("tile")));
    }
    return tiles;
  };
  const struct {
    const Connection* connection;
    std::vector<std::string> cells;
  } expected[] = {
      {&near, {R"({"x":5,"z":5})"}},
      {&far, {R"({"x":100,"z":100})"}},
      {&nowhere, {}},
      {&everywhere, {R"({"x":5,"z":5})", R"({"x":100,"z":100})"}},
  };
  for (const auto& e : expected) {
    const auto texts = received(e.connection->queue);
    ASSERT_EQ(texts.size(), 1U) << e.connection->id;
    EXPECT_EQ(texts[0].str(), *expected_text(deltas, *e.connection, sequence_of(texts[0].str()))) << e.connection->id;
    EXPECT_EQ(cells_of(texts[0].str()), e.cells) << e.connection->id;
  }

  // Records that differ from the text (never so in the server) show which
  // of the two the cut is made from.
  world::CaveSystem more = two_mines();
  more.open_mine({6, 6}, protocol::CardinalSide::south, "carol", 0.0f);
  broadcast_world_deltas(state, deltas, world::CavesSnapshot{snapshot.text, std::make_shared<world::CaveSystem>(more)});
  const auto texts = received(near.queue);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(cells_of(texts[0].str()), (std::vector<std::string>{R"({"x":5,"z":5})", R"({"x":6,"z":6})"}));
  // A snapshot of another text is passed over: the change is read from its own.
  broadcast_world_deltas(state, deltas, world::CaveRecords(more).snapshot());
  EXPECT_EQ(cells_of(received(near.queue).at(0).str()), (std::vector<std::string>{R"({"x":5,"z":5})"}));
}

// A server given its world's grid places every change on it: each
// connection's text is the filter's on that grid, byte for byte.
TEST_F(Fanout, ChangesArePlacedOnTheServersGrid) {
  const simulation::TileGrid grid{16, 1.5f};
  ServerSettings settings;
  settings.grid = grid;
  state = ServerState::create(simulation::SimulationHandle{}, std::move(settings));
  connections.reserve(8);
  const auto& west = connect(InterestSet{{0, 0}}, std::nullopt);
  const auto& east = connect(InterestSet{{1, 0}}, std::nullopt);
  const auto& far = connect(InterestSet{{6, 6}}, std::nullopt);
  connect(std::nullopt, std::nullopt);
  json structures = json::object();
  structures["scaffolds"] = json::array({scaffold(json::array({15, 0})), scaffold(json::array({16, 0}))});
  const std::vector<WorldDelta> deltas = {
      tree_removed("oak-16-3"),
      entity_changed("wall_scaffold:15:0"),
      {WorldDelta::StructuresSnapshotChanged{structures}},
      {WorldDelta::CavesSnapshotChanged{two_mine_caves()}},
  };
  broadcast_world_deltas(state, deltas);

  std::map<const Connection*, std::string> texts;
  for (const auto& c : connections) {
    const auto got = received(c.queue);
    ASSERT_EQ(got.size(), 1U) << c.id;
    EXPECT_EQ(got[0].str(), *expected_text(deltas, c, sequence_of(got[0].str()), grid)) << c.id;
    texts[&c] = got[0].str();
  }
  // Tile 16 lies in chunk 1 and tile 15 in chunk 0; the mine at tile 100
  // in chunk 6.
  EXPECT_NE(texts[&east].find("oak-16-3"), std::string::npos);
  EXPECT_EQ(texts[&west].find("oak-16-3"), std::string::npos);
  EXPECT_NE(texts[&west].find("wall_scaffold:15:0"), std::string::npos);
  EXPECT_NE(texts[&far].find(R"({"x":100,"z":100})"), std::string::npos);
}

TEST_F(Fanout, ConnectionWithNothingKeptReceivesNothing) {
  connections.reserve(4);
  const auto& far = connect(InterestSet{{9, 9}}, "bob");
  const auto& near = connect(InterestSet{{0, 0}}, std::nullopt);
  broadcast_world_deltas(state, {corner_change({0, 0}), inventory("alice")});
  EXPECT_TRUE(received(far.queue).empty());
  const auto texts = received(near.queue);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(texts[0].str(),
            R"({"request_id":null,"server_tick":0,"sequence":1,"type":"world_delta","payload":{"deltas":[)"
            R"({"kind":"terrain_corner_height_changed","chunk":{"x":0,"z":0},"corner":{"x":1,"z":2},"height":7}]}})");
}

TEST_F(Fanout, EmptyListTakesNoNumberButAMessageToNobodyTakesOne) {
  broadcast_world_deltas(state, {});
  broadcast_message(state, protocol::ServerMessage{protocol::WorldTimePayload{}});
  EXPECT_EQ(state.take_sequence(), 2U);
}

// Enough connections that the queues fetched ahead of each push run out
// before the last ones are pushed; an entry without a queue is passed over.
TEST_F(Fanout, MessageIsWrittenOnceAndSharedByEveryReceiver) {
  connections.reserve(48);
  for (int i = 0; i < 40; ++i) connect(std::nullopt, std::nullopt);
  for (const std::size_t ended : {0, 2, 17, 39}) {
    connections[ended].queue->close();  // its writer has ended: dropped, still registered
  }
  state.registries().connections.with([&](auto& map) { map[state.next_connection_id()] = nullptr; });
  broadcast_message(state, protocol::ServerMessage{protocol::WorldTimePayload{3, 0.5f, 1800.0f}});
  std::vector<OutText> texts;
  for (const auto& c : connections) {
    const auto got = received(c.queue);
    if (c.queue->is_closed()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1U);
    texts.push_back(got[0]);
  }
  ASSERT_EQ(texts.size(), 36U);
  for (const auto& t : texts) EXPECT_EQ(t.body().get(), texts[0].body().get());
  EXPECT_EQ(texts[0].str(),
            R"({"request_id":null,"server_tick":0,"sequence":1,"type":"world_time","payload":{"day":3,"time_of_day":0.5,"day_length_seconds":1800.0}})");
  EXPECT_EQ(state.registries().connections.with([](auto& map) { return map.size(); }), 41U);
}

TEST_F(Fanout, ConcurrentBroadcastsArriveInOneOrderEverywhere) {
  connections.reserve(16);
  for (int i = 0; i < 12; ++i) connect(i % 3 == 0 ? std::optional<InterestSet>{InterestSet{{0, 0}}} : std::nullopt,
                                       std::nullopt);
  constexpr int threads = 4;
  constexpr int per_thread = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string marker = std::to_string(t) + ":" + std::to_string(i);
        if (i % 2 == 0) {
          broadcast_message(state, protocol::ServerMessage{protocol::ChatMessagePayload{"server", marker, "system"}});
        } else {
          broadcast_world_deltas(state, {entity_changed("marker:" + marker)});
        }
      }
    });
  }
  for (auto& s : senders) s.join();

  // With the sequence numbers taken out, every connection holds the same
  // list of broadcasts in the same order.
  std::vector<std::vector<std::string>> orders;
  for (const auto& c : connections) {
    std::vector<std::string> order;
    for (const auto& text : received(c.queue)) {
      std::string without = text.str();
      const auto at = without.find(R"("sequence":)") + 11;
      without.erase(at, without.find(',', at) - at);
      order.push_back(std::move(without));
    }
    EXPECT_EQ(order.size(), static_cast<std::size_t>(threads * per_thread));
    orders.push_back(std::move(order));
  }
  for (const auto& order : orders) EXPECT_EQ(order, orders[0]);
}

// A text of several pieces (a movement reply: its own bytes around texts
// shared with other replies) keeps them in order, shares what it was given
// and counts every byte; empty pieces are passed over.
TEST(OutText, OwnBytesAroundSharedTextsInOrder) {
  const SharedText first = std::make_shared<const std::string>("[1,2]");
  const SharedText second = std::make_shared<const std::string>("");
  const SharedText third = std::make_shared<const std::string>("\"c\"");
  OutText text;
  EXPECT_FALSE(text);
  text.reserve(32, 3);
  text.append_own("{\"a\":");
  EXPECT_TRUE(text);
  text.append_shared(first);
  text.append_own(",\"b\":\"");
  text.append_shared(second);
  text.append_own("\",\"c\":");
  text.append_shared(nullptr);  // nothing
  text.append_shared(third);
  text.append_shared(first);
  text.append_own("}");
  EXPECT_EQ(text.str(), R"({"a":[1,2],"b":"","c":"c"[1,2]})");
  EXPECT_EQ(text.size(), text.str().size());
  EXPECT_EQ(text.head(), R"({"a":)");
  EXPECT_EQ(text.body().get(), first.get());
  EXPECT_EQ(text.tail(), R"(,"b":")");
  std::vector<std::string_view> pieces;
  text.for_each_piece([&](std::string_view piece) { pieces.push_back(piece); });
  EXPECT_EQ(pieces, (std::vector<std::string_view>{R"({"a":)", "[1,2]", R"(,"b":")", R"(","c":)", "\"c\"", "[1,2]", "}"}));
  EXPECT_EQ(pieces[1].data(), first->data());  // shared, not copied
  EXPECT_EQ(pieces[5].data(), first->data());

  // A head, body and tail text is the same three pieces.
  const OutText three("<", first, ">");
  EXPECT_EQ(three.str(), "<[1,2]>");
  EXPECT_EQ(three.tail(), ">");
  const OutText whole(third);
  EXPECT_EQ(whole.str(), "\"c\"");
  EXPECT_TRUE(whole.head().empty());
  EXPECT_TRUE(whole.tail().empty());
}

// Each way of making a text: what it sends, its size, whether it is a text
// shared whole (the writer's one-buffer case), its head and tail, and that a
// copy sends the same bytes while the shared parts stay shared.
TEST(OutText, EveryFormSendsItsBytesAndCopiesAlike) {
  const SharedText body = std::make_shared<const std::string>("[1,2]");
  struct Case {
    const char* name;
    OutText text;
    std::string sent;
    bool whole;
    std::string_view head;
    std::string_view tail;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing", OutText(), "", false, "", ""});
  cases.push_back({"shared whole", OutText(body), "[1,2]", true, "", ""});
  cases.push_back({"empty head and tail", OutText("", body, ""), "[1,2]", true, "", ""});
  cases.push_back({"head, body, tail", OutText("<", body, ">"), "<[1,2]>", false, "<", ">"});
  cases.push_back({"only a tail", OutText("", body, ">"), "[1,2]>", false, "", ">"});
  cases.push_back({"joined own bytes", OutText(std::string("<>"), 1, body), "<[1,2]>", false, "<", ">"});
  cases.push_back({"own bytes without a body", OutText(std::string("ab"), 2, nullptr), "ab", false, "ab", ""});
  cases.push_back({"a reply", OutText::own("{\"ok\":true}"), "{\"ok\":true}", false, "{\"ok\":true}", ""});
  cases.push_back({"an empty reply", OutText::own(""), "", false, "", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutText copy = c.text;
    for (const OutText* text : {&c.text, &copy}) {
      EXPECT_EQ(text->str(), c.sent);
      EXPECT_EQ(text->size(), c.sent.size());
      EXPECT_EQ(static_cast<bool>(*text), !c.sent.empty());
      EXPECT_EQ(text->whole(), c.whole ? body.get() : nullptr);
      EXPECT_EQ(text->head(), c.head);
      EXPECT_EQ(text->tail(), c.tail);
      EXPECT_EQ(text->body().get(), c.text.body().get());
    }
  }
}

// The writer hands each written batch back as it takes the next: the written
// bytes stop counting as unsent then, and only then; texts queued meanwhile
// make the next batch, in order.
TEST(OutQueue, AWrittenBatchHandedBackStopsCountingAsItsSuccessorIsTaken) {
  asio::io_context io;
  const auto queue = OutQueue::create(io.get_executor());
  const auto text = [](std::string body) { return OutText(std::make_shared<const std::string>(std::move(body))); };
  ASSERT_TRUE(queue->push(text("aaaa")));
  ASSERT_TRUE(queue->push(text("bb")));
  std::vector<std::string> taken;
  std::vector<std::uint64_t> unsent;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::optional<OutBatch> batch = co_await queue->next_batch();
        for (const OutText& t : batch->texts()) taken.push_back(t.str());
        unsent.push_back(queue->unsent_bytes());  // the batch, still being written
        queue->push(text("ccc"));
        unsent.push_back(queue->unsent_bytes());
        batch = co_await queue->next_batch(std::move(batch));
        for (const OutText& t : batch->texts()) taken.push_back(t.str());
        unsent.push_back(queue->unsent_bytes());  // only the new batch
        batch = co_await queue->next_batch(std::move(batch));  // waits: nothing queued
        unsent.push_back(batch ? 1 : 0);
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken, (std::vector<std::string>{"aaaa", "bb", "ccc"}));
  ASSERT_EQ(unsent.size(), 3U);
  EXPECT_EQ(unsent, (std::vector<std::uint64_t>{6, 9, 3}));
  // Written and handed back while waiting: nothing is left unsent.
  EXPECT_EQ(queue->unsent_bytes(), 0U);
  queue->close();
  io.restart();
  io.run();
  EXPECT_EQ(unsent.size(), 4U);
}

}  // namespace
}  // namespace orvel::net
