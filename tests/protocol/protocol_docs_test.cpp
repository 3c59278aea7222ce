// The client developers' page, docs/protocol.md, held to the protocol: every
// example line of it that is a whole frame or a whole world change must be
// one the server would accept or send. A client frame must pass the
// server's reader; a server frame must read back through the codec and
// write out byte for byte as the page shows it (its keys, their order, its
// numbers); a world change likewise. Lines cut with "…" are not whole and
// are skipped. The page must also show at least one whole example of every
// client message, of every server message short enough to show whole, and
// of every kind of world change its own table says the server sends.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/client_messages.hpp"
#include "protocol/codec.hpp"
#include "protocol/codec/frame.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/registered_instances.hpp"
#include "protocol/server_codec.hpp"
#include "protocol/server_messages.hpp"
#include "protocol/world_delta.hpp"

namespace orvel::protocol {
namespace {

constexpr std::string_view page_path = ORVEL_SOURCE_DIR "/docs/protocol.md";
constexpr std::string_view cut_mark = "\xE2\x80\xA6";  // …

struct Line {
  std::size_t number = 0;  // 1-based, in the page
  std::string text;
};

std::vector<std::string> page_lines() {
  std::ifstream file{std::string(page_path)};
  EXPECT_TRUE(file) << "cannot read " << page_path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The example lines: those inside ```json blocks, without their indent.
std::vector<Line> example_lines(const std::vector<std::string>& page) {
  std::vector<Line> examples;
  bool in_json = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::string_view line = trimmed(page[i]);
    if (line.starts_with("```")) {
      in_json = !in_json && line == "```json";
      continue;
    }
    if (in_json && !line.empty()) examples.push_back({i + 1, std::string(line)});
  }
  return examples;
}

// "{\"kind\":\"tree_removed\",…" gives tree_removed.
std::string kind_of(const WorldDelta& delta) {
  std::string text;
  delta.serialize(text);
  constexpr std::string_view head = R"({"kind":")";
  return text.substr(head.size(), text.find('"', head.size()) - head.size());
}

// The kinds of the changes a server message carries.
void collect_kinds(const ServerMessage& message, std::set<std::string>& kinds) {
  if (const auto* delta = std::get_if<WorldDeltaPayload>(&message.value)) {
    for (const WorldDelta& change : delta->deltas) kinds.insert(kind_of(change));
  }
  if (const auto* completed = std::get_if<ActionCompletedPayload>(&message.value)) {
    for (const WorldDelta& change : completed->result.world_deltas) kinds.insert(kind_of(change));
  }
}

template <class Message>
std::set<std::string> every_type_name() {
  using Alternatives = decltype(Message::value);
  std::set<std::string> names;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (names.insert(std::string(Message{std::variant_alternative_t<I, Alternatives>{}}.type_name())), ...);
  }(std::make_index_sequence<std::variant_size_v<Alternatives>>{});
  return names;
}

// The rows of the page's table whose header line begins with `header`.
std::vector<std::string_view> table_rows(const std::vector<std::string>& page, std::string_view header) {
  std::vector<std::string_view> rows;
  bool in_table = false;
  for (const std::string& raw : page) {
    const std::string_view line = trimmed(raw);
    if (line.starts_with(header)) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (!line.starts_with("|")) break;
    if (line.starts_with("|---")) continue;
    rows.push_back(line);
  }
  return rows;
}

// The first name in back quotes of a row, "" when it has none.
std::string first_quoted(std::string_view row) {
  const std::size_t open = row.find('`');
  const std::size_t close = row.find('`', open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) return "";
  return std::string(row.substr(open + 1, close - open - 1));
}

// The kinds the page's table of world changes names as sent (its last
// column is not "never").
std::set<std::string> kinds_the_page_says_are_sent(const std::vector<std::string>& page) {
  std::set<std::string> kinds;
  for (const std::string_view line : table_rows(page, "| kind | fields | sent by this server |")) {
    const std::size_t last = line.rfind('|', line.size() - 2);
    if (first_quoted(line).empty() || last == std::string_view::npos) continue;
    if (trimmed(line.substr(last + 1, line.size() - last - 2)) == "never") continue;
    kinds.insert(first_quoted(line));
  }
  return kinds;
}

std::string shown(const Line& line) {
  return "docs/protocol.md:" + std::to_string(line.number) + ": " + line.text.substr(0, 300);
}

TEST(ProtocolDocs, EveryWholeExampleIsOneTheServerAcceptsOrSends) {
  const std::vector<std::string> page = page_lines();
  std::set<std::string> client_types;
  std::set<std::string> server_types;
  std::set<std::string> kinds;
  std::size_t checked = 0;

  for (const Line& line : example_lines(page)) {
    if (line.text.find(cut_mark) != std::string::npos) continue;
    const bool frame = line.text.starts_with(R"({"request_id")");
    const bool change = line.text.starts_with(R"({"kind")");
    // Anything else (a record of a list, a piece of a document laid over
    // several lines) is not an example of its own.
    if (!frame && !change) continue;
    SCOPED_TRACE(shown(line));
    ++checked;

    if (change) {
      const auto delta = decode_text<WorldDelta>(line.text);
      ASSERT_TRUE(delta) << delta.error().to_string();
      std::string written;
      delta->serialize(written);
      EXPECT_EQ(written, line.text);
      kinds.insert(kind_of(*delta));
      continue;
    }

    const auto value = parse_value(line.text);
    ASSERT_TRUE(value) << value.error().to_string();
    if (!value->contains("server_tick")) {
      const auto envelope = parse_client_envelope(line.text);
      ASSERT_TRUE(envelope) << envelope.error().to_string();
      client_types.insert(std::string(envelope->message.type_name()));
      continue;
    }

    const auto read = read_frame<ServerMessage>(line.text, "request_id", "ServerEnvelope");
    ASSERT_TRUE(read) << read.error().to_string();
    const nlohmann::json& tick = value->at("server_tick");
    const nlohmann::json& sequence = value->at("sequence");
    ASSERT_TRUE(tick.is_number_unsigned() && sequence.is_number_unsigned());
    const ServerEnvelope envelope{read->id, tick.get<std::uint64_t>(), sequence.get<std::uint64_t>(),
                                  read->message};
    EXPECT_EQ(envelope.to_text(), line.text);
    server_types.insert(std::string(envelope.message.type_name()));
    collect_kinds(envelope.message, kinds);
  }
  EXPECT_GT(checked, 0u);

  EXPECT_EQ(client_types, every_type_name<ClientMessage>()) << "a client message has no whole example";
  // A world snapshot and a chunk are always cut.
  std::set<std::string> shown_whole = every_type_name<ServerMessage>();
  shown_whole.erase("world_snapshot");
  shown_whole.erase("terrain_chunks_snapshot");
  std::set<std::string> server_types_shown_whole = server_types;
  server_types_shown_whole.erase("world_snapshot");
  server_types_shown_whole.erase("terrain_chunks_snapshot");
  EXPECT_EQ(server_types_shown_whole, shown_whole) << "a server message has no whole example";

  const std::set<std::string> sent = kinds_the_page_says_are_sent(page);
  EXPECT_FALSE(sent.empty()) << "the table of world changes was not found";
  for (const std::string& kind : sent) {
    EXPECT_TRUE(kinds.contains(kind)) << "no whole example of the world change " << kind;
  }
}

// The page's tables of client and server messages name every message once:
// a reader counts the messages on them.
TEST(ProtocolDocs, TheMessageTablesNameEveryMessageOnce) {
  const std::vector<std::string> page = page_lines();
  const auto names = [&](std::string_view header) {
    std::multiset<std::string> named;
    for (const std::string_view row : table_rows(page, header)) named.insert(first_quoted(row));
    return named;
  };
  const auto every = [](const std::set<std::string>& types) {
    return std::multiset<std::string>(types.begin(), types.end());
  };
  EXPECT_EQ(names("| type | replies | also |"), every(every_type_name<ClientMessage>()));
  EXPECT_EQ(names("| type | sent | payload |"), every(every_type_name<ServerMessage>()));
}

}  // namespace
}  // namespace orvel::protocol
