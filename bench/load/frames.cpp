// Client frames written with the protocol's writer and codec, and the pull
// reader pass over server frames.
#include "load/frames.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "protocol/client_messages.hpp"
#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::load {

namespace {

using protocol::JsonReader;

// {"request_id":"<n>","type":"<type>","payload":
void open_frame(std::string& out, std::uint64_t request_id, std::string_view type) {
  // Writes the envelope up to the payload's value, so every caller must write the payload and then
  // one more '}' for the envelope. The reservation covers a small frame; the large frames reserve
  // again in large_frame.
  out.reserve(160);
  out += R"({"request_id":")";
  protocol::write_u64(out, request_id);
  out += R"(","type":)";
  protocol::write_string(out, type);
  out += R"(,"payload":)";
}

// Separates members: the first member after an opening brace passes first=true and every later one
// gets a leading comma. A caller that forgets the flag writes "{," and the frame is refused.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out.push_back(',');
  protocol::write_string(out, name);
  out.push_back(':');
}

// A frame whose payload starts with the world's id, up to that id.
void open_world_payload(std::string& out, std::uint64_t request_id, std::string_view type) {
  // Leaves the payload object open with world_id as its first member, so callers add members with
  // key(out, name) and close with "}}".
  open_frame(out, request_id, type);
  out.push_back('{');
  key(out, "world_id", true);
  protocol::write_string(out, world_id);
}

// A request_action frame up to its target: {"request_id":...,"payload":{"action_id":...,"target":{...}
void open_action(std::string& out, std::uint64_t request_id, std::string_view action_id,
                 const protocol::TargetRef& target) {
  // The payload object and the frame both stay open after the target: action_frame closes them at
  // once, and large_action_frame adds params first.
  open_frame(out, request_id, "request_action");
  out.push_back('{');
  key(out, "action_id", true);
  protocol::write_string(out, action_id);
  key(out, "target");
  protocol::encode_text(out, target);
}

// The whole text must be digits. Empty text, a sign, trailing characters or a number above 2^64-1
// give none; "42" gives 42, but "42a" and "" give none.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The array's declared length must equal the number of entries. Two names map to chat_message, and
// frame_kind_name returns the first match, so it reports "chat_message" for that kind.
constexpr std::array<std::pair<std::string_view, FrameKind>, 12> frame_kinds{{
    {"server_status", FrameKind::server_status},
    {"response", FrameKind::response},
    {"chat_message", FrameKind::chat_message},
    {"chat", FrameKind::chat_message},
    {"action_started", FrameKind::action_started},
    {"action_progress", FrameKind::action_progress},
    {"action_completed", FrameKind::action_completed},
    {"action_failed", FrameKind::action_failed},
    {"action_cancelled", FrameKind::action_cancelled},
    {"player_snapshots", FrameKind::player_snapshots},
    {"world_delta", FrameKind::world_delta},
    {"terrain_chunks_snapshot", FrameKind::terrain_chunks_snapshot},
}};

// A linear search over the table; any type not in it, a misspelt one included, is other.
FrameKind kind_of(std::string_view type) {
  for (const auto& [name, kind] : frame_kinds) {
    if (name == type) return kind;
  }
  return FrameKind::other;
}

// Only a value that starts like a number is read as one. Null, a string, a boolean, an object or
// an array is skipped whole, so the reader stays on the next member. Integers become doubles,
// which hold them exactly only up to 2^53.
std::optional<double> read_number(JsonReader& reader) {
  const int c = reader.peek_ws();
  if (c != '-' && (c < '0' || c > '9')) {
    reader.skip_value();
    return std::nullopt;
  }
  const protocol::JsonNumber number = reader.read_number();
  switch (number.kind) {
    case protocol::JsonNumber::Kind::unsigned_integer:
      return static_cast<double>(number.u);
    case protocol::JsonNumber::Kind::signed_integer:
      return static_cast<double>(number.i);
    case protocol::JsonNumber::Kind::floating:
      return number.f;
  }
  return std::nullopt;
}

// A string value into `out`; any other value is passed over.
void read_text(JsonReader& reader, std::string& out) {
  // eat consumes the opening quote before read_string, and the returned view is copied at once. A
  // non-string leaves `out` unchanged, which after ServerFrame::clear means empty.
  if (reader.peek_ws() != '"') {
    reader.skip_value();
    return;
  }
  reader.eat();
  out.assign(reader.read_string());
}

// Calls `member(key)` for each member of the object that stands next; the
// callback reads or skips the value. Any other value is passed over.
template <class F>
void read_object(JsonReader& reader, F&& member) {
  // The callback must consume exactly one value per key, or map_next is left on the wrong text.
  // enter and leave pair around the object's members, as they do in count_elements and
  // scan_frame_head.
  if (reader.peek_ws() != '{') {
    reader.skip_value();
    return;
  }
  reader.enter();
  reader.eat();
  bool first = true;
  std::string_view key_view;
  std::string key_text;
  while (reader.map_next(first, &key_view)) {
    key_text.assign(key_view);  // the view ends with the next string read
    reader.map_colon();
    member(std::string_view(key_text));
  }
  reader.map_end();
  reader.leave();
}

// Each element is skipped, not read, so elements of any kind count one each; for example,
// [1,{},[2]] counts 3. A value that is not an array counts 0.
std::uint32_t count_elements(JsonReader& reader) {
  if (reader.peek_ws() != '[') {
    reader.skip_value();
    return 0;
  }
  reader.enter();
  reader.eat();
  std::uint32_t count = 0;
  bool first = true;
  while (reader.seq_next(first)) {
    reader.skip_value();
    ++count;
  }
  reader.seq_end();
  reader.leave();
  return count;
}

// One envelope member other than the payload.
void read_envelope_member(JsonReader& reader, std::string_view name, ServerFrame& out) {
  // A request id counts only as a string of decimal digits. A numeric or null id leaves request_id
  // empty, and so does any string that parse_u64 refuses.
  if (name == "request_id") {
    if (reader.peek_ws() == '"') {
      reader.eat();
      out.request_id = parse_u64(reader.read_string());
    } else {
      reader.skip_value();
    }
  } else if (name == "sequence") {
    // A negative or non-numeric sequence is ignored, and a fraction is cut toward zero, so 3.7
    // gives 3.
    if (const auto number = read_number(reader); number && *number >= 0.0) {
      out.sequence = static_cast<std::uint64_t>(*number);
    }
  } else if (name == "type") {
    if (reader.peek_ws() == '"') {
      reader.eat();
      // Envelope members are taken in any order, and a repeated member overwrites the earlier one.
      out.kind = kind_of(reader.read_string());
    } else {
      reader.skip_value();
    }
  } else {
    reader.skip_value();
  }
}

// The reader refuses the 128th level of nesting; a client frame's free value
// (params, state) stands at the third (envelope, payload, value).
constexpr std::size_t deepest_level = protocol::JsonReader::kNestingLimit - 1;
// If kNestingLimit is 128, deepest_level is 127 and each chain in write_large_value is 127 - 3 - 1
// = 123 arrays deep. With the object and its "p" array, the value is then 125 levels deep, the
// figure that large_value_name reports.
constexpr std::size_t value_level = 3;

// Appends `count` spaces: what makes a frame up to its exact size.
void pad(std::string& out, std::size_t count) { out.append(count, ' '); }

// Writes the value into `out` in `bytes` bytes.
void write_large_value(std::string& out, LargeValue value, std::size_t bytes) {
  // `end` is where the value must stop and left() is the room still free. Each loop appends a
  // piece only while the closing text still fits after it, and spaces fill the remainder, so the
  // value is exactly `bytes` long. `bytes` must cover the opening and closing text (8 bytes for
  // nested_arrays, 2 for the others) or left() wraps; large_frame always gives at least 16.
  const std::size_t end = out.size() + bytes;
  const auto left = [&] { return end - out.size(); };
  switch (value) {
    case LargeValue::nested_arrays: {
      // The object, its array, then chains down to the deepest level.
      const std::size_t chain_depth = deepest_level - value_level - 1;
      // Every chain is 2 * chain_depth bytes. Once no whole chain fits, single "[]" pieces use up
      // what is left before the spaces.
      std::string chain(chain_depth, '[');
      chain.append(chain_depth, ']');
      out += R"({"p":[)";
      constexpr std::size_t closing = 2;  // ]}
      bool first = true;
      while (left() >= closing + chain.size() + (first ? 0 : 1)) {
        if (!first) out.push_back(',');
        out += chain;
        first = false;
      }
      while (left() >= closing + 2 + (first ? 0 : 1)) {
        if (!first) out.push_back(',');
        out += "[]";
        first = false;
      }
      pad(out, left() - closing);
      out += "]}";
      break;
    }
    case LargeValue::empty_arrays: {
      // For example, with bytes = 10: '[' leaves 9, then "[]", ",[]" and ",[]" leave 1. No further
      // piece fits, so no spaces are added, and ']' ends "[[],[],[]]" at exactly 10 bytes.
      out.push_back('[');
      bool first = true;
      while (left() >= 1 + 2 + (first ? 0 : 1)) {
        if (!first) out.push_back(',');
        out += "[]";
        first = false;
      }
      pad(out, left() - 1);
      out.push_back(']');
      break;
    }
    case LargeValue::flat_object: {
      out.push_back('{');
      constexpr std::size_t member = 13;  // "k00000000":0
      bool first = true;
      std::uint32_t key = 0;
      char digits[16];
      // Keys stop at 100,000,000 so every key keeps eight digits and every member stays 13 bytes;
      // past that point the rest is spaces.
      while (left() >= 1 + member + (first ? 0 : 1) && key < 100'000'000) {
        if (!first) out.push_back(',');
        std::snprintf(digits, sizeof(digits), "%08u", key++);
        out += "\"k";
        out += digits;
        out += "\":0";
        first = false;
      }
      pad(out, left() - 1);
      out.push_back('}');
      break;
    }
  }
}

// The frame as `head`, the value, then `tail`, `frame_bytes` long in all
// (or as short as the value allows).
std::string large_frame(std::string head, std::string_view tail, LargeValue value, std::size_t frame_bytes) {
  // For example, a 100-byte head, a 2-byte tail and frame_bytes 1000 give an 898-byte value and a
  // 1000-byte frame. frame_bytes 110 is under 100 + 2 + 16, so the value is 16 bytes and the frame
  // 118.
  const std::size_t smallest = 16;
  const std::size_t around = head.size() + tail.size();
  const std::size_t value_bytes = frame_bytes > around + smallest ? frame_bytes - around : smallest;
  std::string out = std::move(head);
  out.reserve(around + value_bytes);
  write_large_value(out, value, value_bytes);
  out += tail;
  return out;
}

// Each known payload member fills its field and unknown members are skipped. For "ok", only true
// or false sets the field; skip_value consumes the literal either way, so null leaves the field
// none.
void read_payload(JsonReader& reader, ServerFrame& out) {
  read_object(reader, [&](std::string_view name) {
    if (name == "text") {
      read_text(reader, out.text);
    } else if (name == "action_instance_id") {
      read_text(reader, out.action_instance_id);
    } else if (name == "character_id") {
      read_text(reader, out.character_id);
    } else if (name == "progress") {
      out.progress = read_number(reader);
    } else if (name == "duration_seconds") {
      out.duration_seconds = read_number(reader);
    } else if (name == "ok") {
      const int c = reader.peek_ws();
      if (c == 't' || c == 'f') out.ok = c == 't';
      reader.skip_value();
    } else if (name == "error") {
      // Only the error object's code is kept; every other member is skipped.
      read_object(reader, [&](std::string_view inner) {
        if (inner == "code") {
          read_text(reader, out.error_code);
        } else {
          reader.skip_value();
        }
      });
    } else if (name == "players") {
      out.players = count_elements(reader);
    } else {
      reader.skip_value();
    }
  });
}

}  // namespace

// An empty payload object, followed by the envelope's closing brace.
std::string server_status_frame(std::uint64_t request_id) {
  std::string out;
  open_frame(out, request_id, "server_status");
  out += "{}}";
  return out;
}

std::string hello_frame(std::uint64_t request_id, std::string_view player_name) {
  std::string out;
  open_frame(out, request_id, "hello");
  out.push_back('{');
  key(out, "client_version", true);
  // The client version sent is the server's own version, taken from support/version.hpp.
  protocol::write_string(out, server_version);
  key(out, "player_name");
  protocol::write_string(out, player_name);
  out += "}}";
  return out;
}

std::string update_interest_frame(std::uint64_t request_id, protocol::ChunkCoord center, std::uint32_t radius) {
  std::string out;
  open_world_payload(out, request_id, "update_interest");
  key(out, "center_chunk");
  protocol::encode_text(out, center);
  key(out, "radius");
  protocol::write_u64(out, radius);
  out += "}}";
  return out;
}

std::string movement_frame(std::uint64_t request_id, std::uint32_t sequence, const protocol::Vec3Dto& position,
                           protocol::ChunkCoord chunk) {
  std::string out;
  open_frame(out, request_id, "movement_snapshot");
  out.push_back('{');
  key(out, "sequence", true);
  protocol::write_u64(out, sequence);
  key(out, "position");
  protocol::encode_text(out, position);
  key(out, "chunk");
  protocol::encode_text(out, chunk);
  key(out, "rotation_y");
  // Rotation, velocity and animation are fixed; only the sequence, position and chunk vary between
  // calls.
  protocol::write_f32(out, 0.5f);
  key(out, "velocity");
  protocol::encode_text(out, protocol::Vec3Dto{1.0f, 0.0f, 0.5f});
  key(out, "animation");
  protocol::write_string(out, "walk");
  out += "}}";
  return out;
}

std::string chat_frame(std::uint64_t request_id, std::string_view text) {
  std::string out;
  open_frame(out, request_id, "chat");
  out.push_back('{');
  key(out, "text", true);
  protocol::write_string(out, text);
  key(out, "channel");
  protocol::write_string(out, "local");
  out += "}}";
  return out;
}

std::string entity_state_frame(std::uint64_t request_id, std::string_view entity_id, std::string_view state) {
  std::string out;
  open_world_payload(out, request_id, "entity_state_update");
  key(out, "entity_id");
  protocol::write_string(out, entity_id);
  key(out, "state");
  // `state` goes in unescaped, so it must be one complete JSON value or the frame is malformed.
  out += state;
  out += "}}";
  return out;
}

std::string load_chunks_frame(std::uint64_t request_id, std::span<const protocol::ChunkCoord> chunks) {
  std::string out;
  // Reserves about 16 bytes per chunk on top of the envelope.
  out.reserve(160 + chunks.size() * 16);
  open_world_payload(out, request_id, "load_chunks");
  key(out, "chunks");
  out.push_back('[');
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out.push_back(',');
    protocol::encode_text(out, chunks[i]);
  }
  out += "]}}";
  return out;
}

std::string_view large_value_name(LargeValue value) {
  switch (value) {
    case LargeValue::nested_arrays:
      return "arrays nested 125 deep";
    case LargeValue::empty_arrays:
      return "[[],[],...]";
    case LargeValue::flat_object:
      return "flat object";
  }
  return "?";
}

std::string large_action_frame(std::uint64_t request_id, LargeValue value, std::size_t frame_bytes) {
  std::string head;
  // A tile target in world "local" with fixed coordinates. The "params" key is left open at the
  // payload's level so the value lands at value_level, and the tail "}}" closes the payload and
  // then the envelope.
  const protocol::TargetRef tile{protocol::TargetRef::Tile{std::string(world_id), {5, 5}, {3, 4}}};
  open_action(head, request_id, "craft_item", tile);
  key(head, "params");
  return large_frame(std::move(head), "}}", value, frame_bytes);
}

std::string large_entity_state_frame(std::uint64_t request_id, LargeValue value, std::size_t frame_bytes) {
  std::string head;
  // Same layout as large_action_frame, with the value as the state of entity "load-large".
  open_world_payload(head, request_id, "entity_state_update");
  key(head, "entity_id");
  protocol::write_string(head, "load-large");
  key(head, "state");
  return large_frame(std::move(head), "}}", value, frame_bytes);
}

std::string action_frame(std::uint64_t request_id, std::string_view action_id, const protocol::TargetRef& target) {
  std::string out;
  open_action(out, request_id, action_id, target);
  out += "}}";
  return out;
}

// Clearing keeps the strings' storage. `bytes` is left as it is because the client sets it for
// each frame.
void ServerFrame::clear() {
  request_id.reset();
  sequence.reset();
  kind = FrameKind::other;
  text.clear();
  action_instance_id.clear();
  character_id.clear();
  progress.reset();
  duration_seconds.reset();
  ok.reset();
  error_code.clear();
  players = 0;
  payload_read = false;
}

std::expected<void, protocol::JsonError> scan_server_frame(std::string_view text, ServerFrame& out) {
  // Clearing first makes every member absent from this frame read as none or empty. A reader
  // failure inside the lambda, such as fail_peek on text that does not start with '{', comes back
  // as the returned error, and fields already read stay set. The payload may come before or after
  // the type.
  out.clear();
  return protocol::catch_fault([&] {
    JsonReader reader(text);
    if (reader.peek_ws() != '{') reader.fail_peek("expected a frame object");
    read_object(reader, [&](std::string_view name) {
      if (name == "payload") {
        read_payload(reader, out);
        out.payload_read = true;
      } else {
        read_envelope_member(reader, name, out);
      }
    });
    reader.finish();
  });
}

bool scan_frame_head(std::string_view head, ServerFrame& out) {
  out.clear();
  bool reached = false;
  const auto scanned = protocol::catch_fault([&] {
    JsonReader reader(head);
    if (reader.peek_ws() != '{') reader.fail_peek("expected a frame object");
    reader.enter();
    reader.eat();
    bool first = true;
    std::string_view key_view;
    std::string key_text;
    // The loop returns at the key "payload" before its colon, so the text after it, which may be
    // cut off, is never read; read_object cannot be used because it would go on to the object's
    // end. A head cut inside an earlier member makes the reader fail and gives false, as does an
    // envelope with no payload. Members read before either case stay in `out`.
    while (reader.map_next(first, &key_view)) {
      if (key_view == "payload") {
        reached = true;
        return;
      }
      // Copied only after the payload test, because the view ends once read_envelope_member reads
      // a string.
      key_text.assign(key_view);
      reader.map_colon();
      read_envelope_member(reader, key_text, out);
    }
  });
  return scanned.has_value() && reached;
}

std::string_view frame_kind_name(FrameKind kind) {
  for (const auto& [name, known] : frame_kinds) {
    if (known == kind) return name;
  }
  return "other";
}

std::optional<std::uint64_t> action_number(std::string_view action_instance_id) {
  constexpr std::string_view prefix = "action-";
  // For example, "action-12" gives 12, while "action-", "action-1x" and "task-12" give none.
  if (!action_instance_id.starts_with(prefix)) return std::nullopt;
  return parse_u64(action_instance_id.substr(prefix.size()));
}

std::optional<std::string> check_client_frames() {
  const protocol::TargetRef corner{protocol::TargetRef::Corner{std::string(world_id), {3, 4}, {5, 6}}};
  const std::array<protocol::ChunkCoord, 2> chunks{{{0, 0}, {3, 4}}};
  // The large values at a small size: the same nesting and members.
  constexpr std::size_t small = 64 * 1024;
  // Order matters here. The six large frames sit at indices 7 to 12 with sizes small + 0 to small
  // + 5, and the size check below recomputes those sizes as small + (i - 7).
  const std::array<std::string, 14> frames{
      server_status_frame(1),
      hello_frame(2, "load-1"),
      update_interest_frame(3, {1, 2}, 1),
      movement_frame(4, 7, {1.5f, 2.0f, -3.25f}, {1, 2}),
      chat_frame(5, "f 1 2"),
      action_frame(6, "lower_corner", corner),
      load_chunks_frame(7, chunks),
      large_action_frame(8, LargeValue::nested_arrays, small),
      large_action_frame(9, LargeValue::empty_arrays, small + 1),
      large_action_frame(10, LargeValue::flat_object, small + 2),
      large_entity_state_frame(11, LargeValue::nested_arrays, small + 3),
      large_entity_state_frame(12, LargeValue::empty_arrays, small + 4),
      large_entity_state_frame(13, LargeValue::flat_object, small + 5),
      entity_state_frame(14, "door-1", R"({"open":true,"by":"load-1"})"),
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::string& frame = frames[i];
    // Only the first 300 bytes of a frame go into the message, so a refused 64 KiB frame stays
    // readable.
    const std::string shown = frame.size() > 300 ? frame.substr(0, 300) + "..." : frame;
    if (auto parsed = protocol::parse_client_envelope(frame); !parsed) {
      return shown + ": " + parsed.error().to_string();
    }
    // The large frames are made to their size exactly.
    const bool sized = i >= 7 && i < 13;
    if (sized && frame.size() != small + (i - 7)) return shown + ": " + std::to_string(frame.size()) + " bytes";
  }
  return std::nullopt;
}

}  // namespace orvel::load
