// Client frames written with the protocol's writer and codec, and the pull
// reader pass over server frames.
#include "load/frames.hpp"

#include <array>
#include <charconv>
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
  out.reserve(160);
  out += R"({"request_id":")";
  protocol::write_u64(out, request_id);
  out += R"(","type":)";
  protocol::write_string(out, type);
  out += R"(,"payload":)";
}

void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out.push_back(',');
  protocol::write_string(out, name);
  out.push_back(':');
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

FrameKind kind_of(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, FrameKind>, 11> kinds{{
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
  }};
  for (const auto& [name, kind] : kinds) {
    if (name == type) return kind;
  }
  return FrameKind::other;
}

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
  protocol::write_string(out, server_version);
  key(out, "player_name");
  protocol::write_string(out, player_name);
  out += "}}";
  return out;
}

std::string update_interest_frame(std::uint64_t request_id, protocol::ChunkCoord center, std::uint32_t radius) {
  std::string out;
  open_frame(out, request_id, "update_interest");
  out.push_back('{');
  key(out, "world_id", true);
  protocol::write_string(out, world_id);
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

std::string action_frame(std::uint64_t request_id, std::string_view action_id, const protocol::TargetRef& target) {
  std::string out;
  open_frame(out, request_id, "request_action");
  out.push_back('{');
  key(out, "action_id", true);
  protocol::write_string(out, action_id);
  key(out, "target");
  protocol::encode_text(out, target);
  out += "}}";
  return out;
}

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
}

std::expected<void, protocol::JsonError> scan_server_frame(std::string_view text, ServerFrame& out) {
  out.clear();
  return protocol::catch_fault([&] {
    JsonReader reader(text);
    if (reader.peek_ws() != '{') reader.fail_peek("expected a frame object");
    read_object(reader, [&](std::string_view name) {
      if (name == "request_id") {
        if (reader.peek_ws() == '"') {
          reader.eat();
          out.request_id = parse_u64(reader.read_string());
        } else {
          reader.skip_value();
        }
      } else if (name == "sequence") {
        if (const auto number = read_number(reader); number && *number >= 0.0) {
          out.sequence = static_cast<std::uint64_t>(*number);
        }
      } else if (name == "type") {
        if (reader.peek_ws() == '"') {
          reader.eat();
          out.kind = kind_of(reader.read_string());
        } else {
          reader.skip_value();
        }
      } else if (name == "payload") {
        read_payload(reader, out);
      } else {
        reader.skip_value();
      }
    });
    reader.finish();
  });
}

std::optional<std::uint64_t> action_number(std::string_view action_instance_id) {
  constexpr std::string_view prefix = "action-";
  if (!action_instance_id.starts_with(prefix)) return std::nullopt;
  return parse_u64(action_instance_id.substr(prefix.size()));
}

std::optional<std::string> check_client_frames() {
  const protocol::TargetRef corner{protocol::TargetRef::Corner{std::string(world_id), {3, 4}, {5, 6}}};
  const std::array<std::string, 6> frames{
      server_status_frame(1),
      hello_frame(2, "load-1"),
      update_interest_frame(3, {1, 2}, 1),
      movement_frame(4, 7, {1.5f, 2.0f, -3.25f}, {1, 2}),
      chat_frame(5, "f 1 2"),
      action_frame(6, "lower_corner", corner),
  };
  for (const std::string& frame : frames) {
    if (auto parsed = protocol::parse_client_envelope(frame); !parsed) {
      return frame + ": " + parsed.error().to_string();
    }
  }
  return std::nullopt;
}

}  // namespace orvel::load
