// The record codec on small test tables: frame envelopes with a two-message
// table, and what each way of reading does differently.
#include "protocol/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec_generators.hpp"
#include "codec_test_support.hpp"

namespace orvel::protocol {
namespace {

// A message alternative with no fields. An empty object is its payload, while a non-empty array
// such as `[1]` is refused as `expected 0 elements`.
struct ServerStatusRequest {
  friend bool operator==(const ServerStatusRequest&, const ServerStatusRequest&) = default;
};
// The name given here is the one that faults quote, as in `expected struct ServerStatusRequest`
// when the payload is null.
constexpr auto describe(std::type_identity<ServerStatusRequest>) {
  return record<ServerStatusRequest>("ServerStatusRequest");
}

// client_version must be present. player_name may be left out and then stays an empty string, as
// the `no id: hello 1.0/` case shows.
struct HelloRequest {
  std::string client_version;
  std::string player_name;
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};
// The listed order gives the positions in the array form and the order keys are written in. With
// player_name defaulted, `["1.0"]` is accepted, `[]` is refused for lacking the required first
// field, and a three-element array is refused as too long.
constexpr auto describe(std::type_identity<HelloRequest>) {
  return record<HelloRequest>("HelloRequest", field("client_version", &HelloRequest::client_version),
                              field("player_name", &HelloRequest::player_name, defaulted));
}

// The alternative held decides the tag written under `type`; which tag was read decides the
// alternative decoded.
struct TestMessage {
  std::variant<ServerStatusRequest, HelloRequest> value;
};
// Tags are read from the key `type` and fields from the key `payload`. A tag may be a plain
// string, or a map with a single key whose value is null or `{}`. Any other form or name is
// refused, and the fault quotes both tags in table order.
constexpr auto describe(std::type_identity<TestMessage>) {
  return message<TestMessage>("TestMessage", "type", "payload", &TestMessage::value,
                              tag<ServerStatusRequest>("server_status"), tag<HelloRequest>("hello"));
}

// What the frame reader yields here: the id, read from a string (null leaves it empty), and the
// decoded message.
struct TestEnvelope {
  std::optional<std::string> request_id;
  TestMessage message;
};

// A frame reader over the two-message table.
std::expected<TestEnvelope, JsonError> parse_test_envelope(std::string_view text) {
  // The id key and the name quoted when the text is not an object are passed in. The reader
  // returns either the id and message or one placed JsonError.
  auto frame = read_frame<TestMessage>(text, "request_id", "TestEnvelope");
  // The error is passed through unchanged, so its line and column stay the ones the frame reader
  // found.
  if (!frame) return std::unexpected(frame.error());
  return TestEnvelope{std::move(frame->id), std::move(frame->message)};
}

// Flattens an envelope into one comparable line. For example, id r7 with a status request gives
// `id r7: server_status`, and no id with hello 2/ann gives `no id: hello 2/ann`.
std::string summary(const TestEnvelope& envelope) {
  std::string out = envelope.request_id ? "id " + *envelope.request_id + ": " : "no id: ";
  // Only the hello alternative carries text to show. With two alternatives, anything else is the
  // status request.
  if (const auto* hello = std::get_if<HelloRequest>(&envelope.message.value)) {
    return out + "hello " + hello->client_version + "/" + hello->player_name;
  }
  return out + "server_status";
}

// With n levels, the object and its n-1 arrays nest n deep; for example, 3 gives `{"x":[[]],...}`.
// The cases read 127 levels and refuse 128 at column 132, which is the 127th bracket: 5 bytes of
// `{"x":` plus 127.
std::string nested_member(int levels) {
  std::string text = R"({"x":)";
  for (int i = 1; i < levels; ++i) text += "[";
  for (int i = 1; i < levels; ++i) text += "]";
  return text + R"(,"type":"server_status","payload":{}})";
}

TEST(Codec, FrameEnvelopes) {
  struct Case { std::string text; std::string result; };
  // Envelope-level rules, case by case. A missing field is reported at the closing brace even when
  // trailing text follows, and whitespace after the frame is allowed. The id must be a string or
  // null. A repeated id is refused at its second key, before an unknown tag is judged. Members may
  // come in any order, and keys match after unescaping. Unknown members are skipped, yet still
  // scanned, so a number out of range inside one is refused.
  const Case cases[] = {
      {R"({"type":"hello"})", "missing field `payload` at line 1 column 16"},
      {R"({"type":"hello"}x)", "missing field `payload` at line 1 column 16"},
      {R"({"type":"server_status","payload":{}})", "no id: server_status"},
      {"{\"type\":\"server_status\",\"payload\":{}} \n\t\r", "no id: server_status"},
      {R"({"type":"server_status","payload":{}}x)", "trailing characters at line 1 column 38"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected struct TestEnvelope at line 1 column 0"},
      {R"("x")", "invalid type: string \"x\", expected struct TestEnvelope at line 1 column 3"},
      {R"({"request_id":5,"type":"hello"})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"request_id":"a","request_id":"a"})", "duplicate field `request_id` at line 1 column 30"},
      {R"({"request_id":"a","type":"nope","request_id":"a"})", "duplicate field `request_id` at line 1 column 44"},
      {R"({"payload":{},"type":"server_status","request_id":"r7"})", "id r7: server_status"},
      {R"({"request_id":null,"payload":["1.0"],"type":{"hello":null}})", "no id: hello 1.0/"},
      {R"({"type":{"hello":{}},"payload":{"player_name":"ann","client_version":"2"}})", "no id: hello 2/ann"},
      {R"({"ty\u0070e":"hello","x":[1e999],"payload":{"client_version":"3"}})",
       "number out of range at line 1 column 31"},
      {R"({"ty\u0070e":"hello","x":{"type":1},"payload":{"client_version":"3","z":[]}})", "no id: hello 3/"},
      {nested_member(127), "no id: server_status"},
      {nested_member(128), "recursion limit exceeded at line 1 column 132"},
  };
  // Success and failure are compared as one string. A case that reads when it should fail
  // therefore shows its summary in the mismatch.
  for (const auto& c : cases) {
    auto envelope = parse_test_envelope(c.text);
    EXPECT_EQ(envelope ? summary(*envelope) : envelope.error().to_string(), c.result) << c.text;
  }
}

// Every fault of the message is reported at the envelope's closing brace.
TEST(Codec, MessageFaultsSitAtTheClosingBrace) {
  // Each text is a single line whose last byte is the envelope's closing brace, so that brace's
  // column is the text's length. The cases also fix an order. An unknown tag is reported before a
  // bad payload that comes ahead of it, and a fault inside the payload is reported before a
  // repeated `type` after it. Matching of `type` is case-sensitive.
  struct Case { std::string text; const char* message; };
  const Case cases[] = {
      {R"({"payload":{}})", "missing field `type`"},
      {R"({"Type":"hello","payload":{}})", "missing field `type`"},
      {R"({"type":1,"payload":{}})", "invalid type: integer `1`, expected string or map"},
      {R"({"type":null,"payload":{}})", "invalid type: null, expected string or map"},
      {R"({"type":"Hello","payload":{}})", "unknown variant `Hello`, expected `server_status` or `hello`"},
      {R"({"type":{"nope":5},"payload":{}})", "unknown variant `nope`, expected `server_status` or `hello`"},
      {R"({"type":{},"payload":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":{"hello":null,"server_status":null},"payload":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":{"hello":1},"payload":{}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"hello","type":"hello","payload":{}})", "duplicate field `type`"},
      {R"({"payload":{},"payload":{}})", "duplicate field `payload`"},
      {R"({"payload":{"client_version":1},"type":"Hello"})",
       "unknown variant `Hello`, expected `server_status` or `hello`"},
      {R"({"type":"hello","payload":{"client_version":"1"},"type":1})", "duplicate field `type`"},
      {R"({"type":"hello","payload":{"client_version":"1"},"payload":1})", "duplicate field `payload`"},
      {R"({"type":"hello","payload":{"player_name":null},"type":1})",
       "invalid type: null, expected a string"},
      {R"({"type":"server_status","payload":null})", "invalid type: null, expected struct ServerStatusRequest"},
      {R"({"type":"server_status","payload":[1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"hello","payload":[]})", "invalid length 0, expected struct HelloRequest with 2 elements"},
      {R"({"type":"hello","payload":["a","b","c"]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"hello","payload":{"client_version":"1","client_version":"2","zz":[]}})",
       "duplicate field `client_version`"},
      {R"({"type":"hello","payload":{"player_name":"p"}})", "missing field `client_version`"},
  };
  for (const auto& c : cases) {
    auto envelope = parse_test_envelope(c.text);
    // An assertion rather than an expectation, because the next line reads error(), which needs a
    // failed result.
    ASSERT_FALSE(envelope) << c.text;
    EXPECT_EQ(envelope.error().to_string(), std::string(c.message) + " at line 1 column " + std::to_string(c.text.size()))
        << c.text;
  }
  // The brace's place counts lines like any other.
  EXPECT_EQ(parse_test_envelope("{\"type\":\"hello\"\n  }  ").error().to_string(),
            "missing field `payload` at line 2 column 3");
}

// --- the three ways of reading on one small table ---

enum class Side : std::uint8_t { north, south };
// Written as its name string. The cases read it from that string or from a single-key map, and the
// readers disagree over a `{}` value under the key.
constexpr auto describe(std::type_identity<Side>) {
  return unit_enum<Side>("Side", name(Side::north, "north"), name(Side::south, "south"));
}

// x and height must be given. side defaults to north, and an absent label is written as null.
struct Cell {
  std::int32_t x = 0;
  float height = 0.0f;
  Side side = Side::north;
  std::optional<std::string> label;
  friend bool operator==(const Cell&, const Cell&) = default;
};
// The listed order gives the positions in the array form. So `[1,2]` is x 1 and height 2.0, with
// the defaults filling the rest, and a fifth element is one too many.
constexpr auto describe(std::type_identity<Cell>) {
  return record<Cell>("Cell", field("x", &Cell::x), field("height", &Cell::height),
                      field("side", &Cell::side, defaulted), field("label", &Cell::label, defaulted));
}

// Stored-text reading. A value reads back as its written text, and a fault carries the line and
// column where reading stopped.
std::string read_as_text(std::string_view text) {
  auto cell = decode_text<Cell>(text);
  return cell ? encode_text(*cell) : cell.error().to_string();
}
// A frame's payload: its faults at the frame's closing brace, or (syntax,
// found when the frame is scanned) at their place in the payload's own text.
std::string read_as_frame(std::string_view text) {
  // read_framed wraps the value as `{"type":"v","payload":` + value + `}`, so the frame's columns
  // are offset by that 22-byte prefix.
  auto cell = testing::read_framed<Cell>(text);
  if (cell) return encode_text(*cell);
  const JsonError& fault = cell.error();
  const std::size_t prefix = testing::kFramePrefix.size();
  // The appended brace sits one past the prefix and the value; for `[1]` that is column 22+3+1 =
  // 26. Such faults are shown without a place, so the expectations read `at the closing brace`.
  if (fault.line == 1 && fault.column == prefix + text.size() + 1) return fault.message + " at the closing brace";
  // Faults found inside the payload are shifted back by the prefix, so their columns count from
  // the value's first byte as the stored-text reader's do. The trailing comma at column 19 shows
  // this in all three readers.
  if (fault.line == 1 && fault.column > prefix) return JsonError{fault.message, 1, fault.column - prefix}.to_string();
  // Faults on any other line, or inside the prefix, keep the frame's own place.
  return fault.to_string();
}
// Free-value reading. Syntax faults come from parse_value with a place, while the faults from
// decode_value carry none.
std::string read_as_value(std::string_view text) {
  auto value = parse_value(text);
  if (!value) return value.error().to_string();
  auto cell = decode_value<Cell>(*value);
  return cell ? encode_text(*cell) : cell.error().to_string();
}

// The readers differ on several inputs. Stored text refuses an extra element as trailing
// characters and an integer side as `expected value`. The frame names the length, and the free
// value says `fewer elements`. Only the frame takes `{"south":{}}` as a side, and only the free
// value accepts a repeated key, keeping the last. All three write an overflowing float such as
// 1e39 as null.
TEST(Codec, EachWayOfReadingPlacesAndWordsItsFaults) {
  struct Case { const char* text; const char* stored; const char* frame; const char* value; };
  const Case cases[] = {
      {R"([1,2.5,"south",null])", R"({"x":1,"height":2.5,"side":"south","label":null})",
       R"({"x":1,"height":2.5,"side":"south","label":null})", R"({"x":1,"height":2.5,"side":"south","label":null})"},
      {"[1,2]", R"({"x":1,"height":2.0,"side":"north","label":null})",
       R"({"x":1,"height":2.0,"side":"north","label":null})", R"({"x":1,"height":2.0,"side":"north","label":null})"},
      {R"([1,2,"north",null,5])", "trailing characters at line 1 column 19",
       "invalid length 5, expected 4 elements in sequence at the closing brace",
       "invalid length 5, expected fewer elements in array"},
      {R"([1,2,"north",null,])", "trailing comma at line 1 column 19",
       "trailing comma at line 1 column 19", "trailing comma at line 1 column 19"},
      {"[1]", "invalid length 1, expected struct Cell with 4 elements at line 1 column 3",
       "invalid length 1, expected struct Cell with 4 elements at the closing brace",
       "invalid length 1, expected struct Cell with 4 elements"},
      {R"({"x":1,"height":1,"side":{"south":{}}})", "invalid type: map, expected unit at line 1 column 34",
       R"({"x":1,"height":1.0,"side":"south","label":null})", "invalid type: map, expected unit"},
      {R"({"x":1,"height":1,"side":{"south":null}})", R"({"x":1,"height":1.0,"side":"south","label":null})",
       R"({"x":1,"height":1.0,"side":"south","label":null})", R"({"x":1,"height":1.0,"side":"south","label":null})"},
      {R"({"x":1,"height":1,"side":0})", "expected value at line 1 column 26",
       "invalid type: integer `0`, expected string or map at the closing brace",
       "invalid type: integer `0`, expected string or map"},
      {R"({"x":1,"height":1,"side":"east"})", "unknown variant `east`, expected `north` or `south` at line 1 column 31",
       "unknown variant `east`, expected `north` or `south` at the closing brace",
       "unknown variant `east`, expected `north` or `south`"},
      {R"({"x":1,"x":2,"height":1})", "duplicate field `x` at line 1 column 10",
       "duplicate field `x` at the closing brace", R"({"x":2,"height":1.0,"side":"north","label":null})"},
      {R"({"x":1,"x" :2,"height":1})", "duplicate field `x` at line 1 column 11",
       "duplicate field `x` at the closing brace", R"({"x":2,"height":1.0,"side":"north","label":null})"},
      {R"({"x":1 , "side":"south"} )", "missing field `height` at line 1 column 24",
       "missing field `height` at the closing brace", "missing field `height`"},
      {R"({"x":3.0,"height":1})", "invalid type: floating point `3.0`, expected i32 at line 1 column 8",
       "invalid type: floating point `3.0`, expected i32 at the closing brace",
       "invalid type: floating point `3.0`, expected i32"},
      {R"({"x":2147483648,"height":1})", "invalid value: integer `2147483648`, expected i32 at line 1 column 15",
       "invalid value: integer `2147483648`, expected i32 at the closing brace",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"x":-2147483648,"height":1e39,"label":"a"})",
       R"({"x":-2147483648,"height":null,"side":"north","label":"a"})",
       R"({"x":-2147483648,"height":null,"side":"north","label":"a"})",
       R"({"x":-2147483648,"height":null,"side":"north","label":"a"})"},
      {R"({"x":1,"height":null})", "invalid type: null, expected f32 at line 1 column 20",
       "invalid type: null, expected f32 at the closing brace", "invalid type: null, expected f32"},
      {R"("cell")", "invalid type: string \"cell\", expected struct Cell at line 1 column 6",
       "invalid type: string \"cell\", expected struct Cell at the closing brace",
       "invalid type: string \"cell\", expected struct Cell"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as_text(c.text), c.stored) << c.text;
    EXPECT_EQ(read_as_frame(c.text), c.frame) << c.text;
    EXPECT_EQ(read_as_value(c.text), c.value) << c.text;
  }
}

// Covers a sequence, a string-keyed map, a fixed-length array and a free JSON member. Every field
// is required, extra included.
struct Bag {
  std::vector<Cell> cells;
  std::map<std::string, Cell> named;
  std::array<float, 2> pair{};
  nlohmann::json extra;
  friend bool operator==(const Bag&, const Bag&) = default;
};
constexpr auto describe(std::type_identity<Bag>) {
  return record<Bag>("Bag", field("cells", &Bag::cells), field("named", &Bag::named), field("pair", &Bag::pair),
                     field("extra", &Bag::extra));
}

TEST(Codec, ContainersAndFreeValues) {
  // The input puts extra first, repeats the map key p, writes 2.50 and gives a cell in array form.
  // The expectations keep the last p, write fields in table order and sort extra's keys.
  const std::string text = R"({"extra":{"b":1,"a":[2.50,null]},"pair":[1,2],"named":{"p":[1,2],"p":[3,4]},"cells":[[5,6]]})";
  auto bag = decode_text<Bag>(text);
  ASSERT_TRUE(bag) << bag.error().to_string();
  EXPECT_EQ(encode_text(*bag),
            R"({"cells":[{"x":5,"height":6.0,"side":"north","label":null}],"named":{"p":{"x":3,"height":4.0,"side":"north","label":null}},"pair":[1.0,2.0],"extra":{"a":[2.5,null],"b":1}})");
  // The free-value form sorts the keys of every object, record fields included.
  EXPECT_EQ(to_text(encode_value(*bag)),
            R"({"cells":[{"height":6.0,"label":null,"side":"north","x":5}],"extra":{"a":[2.5,null],"b":1},"named":{"p":{"height":4.0,"label":null,"side":"north","x":3}},"pair":[1.0,2.0]})");
  // Decoding the free value gives back an equal Bag. Writing the text directly matches building
  // the value and printing it.
  EXPECT_EQ(decode_value<Bag>(encode_value(*bag)), bag);
  EXPECT_EQ(encode_value_text(*bag), to_text(encode_value(*bag)));

  struct Case { const char* text; const char* fault; };
  // Stored-text faults for each container kind, placed at the offending token. A third element in
  // pair is reported as trailing characters, and leaving out extra is refused.
  const Case cases[] = {
      {R"({"cells":{},"named":{},"pair":[1,2],"extra":0})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"cells":[],"named":[],"pair":[1,2],"extra":0})", "invalid type: sequence, expected a map at line 1 column 20"},
      {R"({"cells":[],"named":{},"pair":[1],"extra":0})", "invalid length 1, expected an array of length 2 at line 1 column 33"},
      {R"({"cells":[],"named":{},"pair":[1,2,3],"extra":0})", "trailing characters at line 1 column 36"},
      {R"({"cells":[],"named":{},"pair":5,"extra":0})", "invalid type: integer `5`, expected an array of length 2 at line 1 column 31"},
      {R"({"cells":[[1,2],[1,"2"]],"named":{},"pair":[1,2]})", "invalid type: string \"2\", expected f32 at line 1 column 22"},
      {R"({"cells":[],"named":{},"pair":[1,2]})", "missing field `extra` at line 1 column 36"},
  };
  for (const auto& c : cases) {
    auto result = decode_text<Bag>(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().to_string(), c.fault) << c.text;
  }
  // find_non_finite returns the path of the first non-finite float in field order, or nullopt.
  // Because named comes before pair, the map entry is reported while both are bad. Once named is
  // cleared, the array slot is reported as `pair[1]`.
  EXPECT_EQ(find_non_finite(*bag), std::nullopt);
  bag->named["p"].height = std::numeric_limits<float>::infinity();
  EXPECT_EQ(find_non_finite(*bag), "named.p.height");
  bag->pair[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(find_non_finite(*bag), "named.p.height");
  bag->named.clear();
  EXPECT_EQ(find_non_finite(*bag), "pair[1]");
}

// A value read with places names where each fault is and may refuse keys
// that name no field; read plainly, the same values give the plain faults.
TEST(Codec, AValueReadWithPlacesNamesThePlaceOfItsFaultAndMayRefuseUnknownKeys) {
  // Each row holds the refusing placed read's text and the plain read's text, each empty on
  // success. A misspelt key fails only the refusing read, and a map key with a space appears in
  // the path as it stands.
  struct Case { const char* text; const char* whole; const char* plain; };
  const Case cases[] = {
      {R"({"cells":[[5,6]],"named":{},"pair":[1,2],"extra":{"any":[1]}})", "", ""},
      {R"({"cells":[[5,6],{"x":1,"height":null}],"named":{},"pair":[1,2],"extra":0})",
       "cells[1].height: invalid type: null, expected f32", "invalid type: null, expected f32"},
      {R"({"cells":[],"named":{"a b":{"x":1,"height":1,"side":{"west":null}}},"pair":[1,2],"extra":0})",
       "named.a b.side: unknown variant `west`, expected `north` or `south`",
       "unknown variant `west`, expected `north` or `south`"},
      {R"({"cells":[],"named":{"p":{"x":1,"height":1,"side":{"south":1}}},"pair":[1,2],"extra":0})",
       "named.p.side: invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"cells":[{"x":1,"height":1,"hieght":2}],"named":{},"pair":[1,2],"extra":0})",
       "cells[0]: unknown field `hieght`, expected one of `x`, `height`, `side`, `label`", ""},
      {R"({"cels":[],"cells":[],"named":{},"pair":[1,2],"extra":0})",
       "unknown field `cels`, expected one of `cells`, `named`, `pair`, `extra`", ""},
      {R"({"cells":[{"x":1}],"named":{},"pair":[1,2],"extra":0})", "cells[0]: missing field `height`",
       "missing field `height`"},
      {R"({"cells":[],"named":{},"pair":[1,2,3],"extra":0})",
       "pair: invalid length 3, expected fewer elements in array", "invalid length 3, expected fewer elements in array"},
      {R"([[],{},[1,"2"],0])", "pair[1]: invalid type: string \"2\", expected f32",
       "invalid type: string \"2\", expected f32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_value(c.text);
    ASSERT_TRUE(value);
    // UnknownKeys::refused turns an unrecognized key at any depth into a fault naming its place,
    // such as `cells[0]`.
    const auto whole = decode_value_placed<Bag>(*value, UnknownKeys::refused);
    EXPECT_EQ(whole ? "" : whole.error().to_string(), c.whole);
    const auto plain = decode_value<Bag>(*value);
    EXPECT_EQ(plain ? "" : plain.error().to_string(), c.plain);
    // Skipping unknown keys, the faults are the plain ones, placed.
    const auto placed = decode_value_placed<Bag>(*value, UnknownKeys::skipped);
    // When skipping unknown keys, a value is accepted exactly when the plain reader accepts it.
    EXPECT_EQ(placed.has_value(), plain.has_value());
    if (!placed) {
      EXPECT_TRUE(placed.error().message.ends_with(plain.error().message)) << placed.error().message;
    }
    // When even the refusing read succeeds, its value equals the plain one, so placing changes
    // only faults.
    if (whole) {
      EXPECT_EQ(whole, plain);
    }
  }
}

// The free value's form: every object's keys in byte order (a message's
// payload before its type), floats as their widened double, a non-finite one
// and a missing label as null.
TEST(Codec, TheFreeValueFormWritesKeysInByteOrderAndFloatsWidened) {
  // 2.1f has no exact float form. The stored text prints its shortest form, 2.1, while the free
  // value widens it to the double 2.0999999046325684; the quote in the label is escaped either
  // way.
  const Cell cell{-3, 2.1f, Side::south, "a\"b"};
  EXPECT_EQ(encode_text(cell), R"({"x":-3,"height":2.1,"side":"south","label":"a\"b"})");
  EXPECT_EQ(encode_value_text(cell), R"({"height":2.0999999046325684,"label":"a\"b","side":"south","x":-3})");
  // A NaN height and an absent label both become null in the free value.
  const Cell odd{0, std::numeric_limits<float>::quiet_NaN(), Side::north, std::nullopt};
  EXPECT_EQ(encode_value_text(odd), R"({"height":null,"label":null,"side":"north","x":0})");
  const TestMessage hello{HelloRequest{"1.0", "ann"}};
  EXPECT_EQ(encode_text(hello), R"({"type":"hello","payload":{"client_version":"1.0","player_name":"ann"}})");
  EXPECT_EQ(encode_value_text(hello), R"({"payload":{"client_version":"1.0","player_name":"ann"},"type":"hello"})");
  // A message with no fields still writes an empty payload object.
  EXPECT_EQ(encode_value_text(TestMessage{ServerStatusRequest{}}), R"({"payload":{},"type":"server_status"})");
  // Writing directly and printing the built value must agree for records and messages alike.
  for (const auto* value : {&cell, &odd}) EXPECT_EQ(encode_value_text(*value), to_text(encode_value(*value)));
  EXPECT_EQ(encode_value_text(hello), to_text(encode_value(hello)));
}

// --- the test tables written and read back ---

// Written text reads back through every way of reading to the same value: its
// text again, which pins every float to its bits. A non-finite float is
// written as null and refuses the value.
template <class T>
void check_round_trips(testing::Rng& rng) {
  // 400 random values per type. The generator is shared with the caller, so each type's values
  // follow from the draws made before it.
  for (int i = 0; i < 400; ++i) {
    T original{};
    testing::randomize(rng, original);
    // The stored and frame readers start from this text; the free-value reader starts from
    // encode_value instead.
    const std::string text = encode_text(original);
    const auto stored = decode_text<T>(text);
    const auto framed = testing::read_framed<T>(text);
    const auto valued = decode_value<T>(encode_value(original));
    // A non-finite float is written as null, so a value holding one cannot be read back by any
    // reader; only refusal is checked. rfind from position 0 tests that the stored fault's message
    // begins with the f32 fault.
    if (find_non_finite(original)) {
      ASSERT_FALSE(stored) << text;
      EXPECT_EQ(stored.error().message.rfind("invalid type: null, expected f32", 0), 0u) << text;
      EXPECT_FALSE(framed) << text;
      EXPECT_FALSE(valued) << text;
      continue;
    }
    // These assertions stop the test before a failed result is dereferenced below.
    ASSERT_TRUE(stored) << text << ": " << stored.error().to_string();
    ASSERT_TRUE(framed) << text << ": " << framed.error().to_string();
    ASSERT_TRUE(valued) << text << ": " << valued.error().to_string();
    // Comparing re-encoded text rather than values checks each float as written bit for bit, so
    // -0.0 and 0.0 count as different.
    EXPECT_EQ(encode_text(*stored), text);
    EXPECT_EQ(encode_text(*framed), text);
    EXPECT_EQ(encode_text(*valued), text);
    // Equality with the original is checked only for the stored reader; the other two are held to
    // the same text.
    EXPECT_TRUE(*stored == original) << text;
    EXPECT_EQ(encode_value_text(original), to_text(encode_value(original))) << text;
  }
}

// Cell, Side and Bag draw from one seeded generator in this order, so the values each type gets
// depend on the order of these calls.
TEST(Codec, TheTestTablesRoundTrip) {
  testing::Rng rng(20261212);
  check_round_trips<Cell>(rng);
  check_round_trips<Side>(rng);
  check_round_trips<Bag>(rng);
}

}  // namespace
}  // namespace orvel::protocol
