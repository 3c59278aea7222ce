// Speed of the JSON text engine: reading typical client frames, and writing
// float and string values, each beside nlohmann json doing the same work and,
// for reading, simdjson as the practical limit of a validating reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "protocol/codec.hpp"
#include "protocol/coords_codec.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace {

namespace protocol = orvel::protocol;

// ---------------------------------------------------------------------------
// Client frames as a game client sends them.

enum class Frame { request_action, movement_snapshot, load_chunks };

std::string coord_text(std::int32_t x, std::int32_t z) {
  std::string out = "{\"x\":";
  protocol::write_i64(out, x);
  out += ",\"z\":";
  protocol::write_i64(out, z);
  out += '}';
  return out;
}

std::string vec3_text(float x, float y, float z) {
  std::string out = "{\"x\":";
  protocol::write_f32(out, x);
  out += ",\"y\":";
  protocol::write_f32(out, y);
  out += ",\"z\":";
  protocol::write_f32(out, z);
  out += '}';
  return out;
}

// Building a window wall on a tile border, with the free parameters a build
// menu sends along.
std::string request_action_text() {
  std::string out = R"({"request_id":"req-000183","type":"request_action","payload":{"action_id":"build_wall",)";
  out += R"("target":{"kind":"border","world_id":"local","chunk":)" + coord_text(-3, 12);
  out += ",\"local\":" + coord_text(17, 4) + R"(,"axis":"x"},)";
  out += R"("params":{"material":"wood_plank","height":2,"rotation":)";
  protocol::write_f32(out, 1.5707964f);
  out += R"(,"variant":"window","snap":true,"offset":[0.25,0.0,-0.5]}}})";
  return out;
}

// A running character with an axe in hand, sent many times a second.
std::string movement_snapshot_text() {
  std::string out = R"({"type":"movement_snapshot","payload":{"sequence":18231,"position":)";
  out += vec3_text(-412.37524f, 14.062012f, 1033.9172f);
  out += ",\"chunk\":" + coord_text(-13, 32) + ",\"rotation_y\":";
  protocol::write_f32(out, 2.3561945f);
  out += ",\"velocity\":" + vec3_text(-3.2471027f, -0.98000014f, 3.2471027f);
  out += R"(,"animation":"run","active_item_id":"stone_axe","stats":{"hp":{"current":)";
  protocol::write_f32(out, 87.5f);
  out += R"(,"maximum":100.0},"stamina":{"current":)";
  protocol::write_f32(out, 42.318176f);
  out += R"(,"maximum":100.0}}}})";
  return out;
}

// The whole square of 100 by 100 chunks around the player, as a client asks
// for it after a teleport.
std::string load_chunks_text() {
  std::string out = R"({"request_id":"req-000184","type":"load_chunks","payload":{"world_id":"local","chunks":[)";
  bool first = true;
  for (std::int32_t z = -50; z < 50; ++z) {
    for (std::int32_t x = -50; x < 50; ++x) {
      if (!first) out += ',';
      first = false;
      out += coord_text(x, z);
    }
  }
  out += "]}}";
  return out;
}

const std::string& frame_text(Frame frame) {
  static const std::string request_action = request_action_text();
  static const std::string movement_snapshot = movement_snapshot_text();
  static const std::string load_chunks = load_chunks_text();
  switch (frame) {
    case Frame::request_action: return request_action;
    case Frame::movement_snapshot: return movement_snapshot;
    case Frame::load_chunks: return load_chunks;
  }
  return request_action;
}

void count_frames(benchmark::State& state, const std::string& text) {
  const auto frames = static_cast<std::int64_t>(state.iterations());
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * static_cast<std::int64_t>(text.size()));
  state.counters["frame_bytes"] = static_cast<double>(text.size());
}

// ---------------------------------------------------------------------------
// Reading.

// Times one of the protocol's readers on one frame; a refused frame stops the
// benchmark with its fault text.
template <class Read>
void time_reader(benchmark::State& state, Frame frame, Read read) {
  const std::string& text = frame_text(frame);
  for (auto _ : state) {
    auto result = read(text);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  count_frames(state, text);
}

// The protocol reader into a free value: the same tree nlohmann builds.
void parse_orvel(benchmark::State& state, Frame frame) {
  time_reader(state, frame, [](std::string_view text) { return protocol::parse_value(text); });
}

// The protocol reader checking the text and keeping nothing: the pull
// parser's own speed, without building a tree.
void check_orvel(benchmark::State& state, Frame frame) {
  time_reader(state, frame, [](std::string_view text) { return protocol::check_json(text); });
}

void parse_nlohmann(benchmark::State& state, Frame frame) {
  const std::string& text = frame_text(frame);
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  count_frames(state, text);
}

// simdjson wants padding behind the text; the copy is made once, outside the
// timing, so the figure is simdjson at its best.
void parse_simdjson(benchmark::State& state, Frame frame) {
  const std::string& text = frame_text(frame);
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the frame");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  count_frames(state, text);
}

// The same frames decoded straight into typed records by the record codec,
// the way the connection reads a client frame: the envelope scanned with its
// request id read in place, then the message decoded from the kept members.
// The payload tables mirror the three requests; coordinates and targets are
// the protocol's own.
namespace typed {

using protocol::ChunkCoord;
using protocol::TargetRef;
using protocol::Vec3Dto;

struct ActionRequest {
  std::string action_id;
  TargetRef target;
  nlohmann::json params;
};
constexpr auto describe(std::type_identity<ActionRequest>) {
  return protocol::record<ActionRequest>("ActionRequest", protocol::field("action_id", &ActionRequest::action_id),
                                         protocol::field("target", &ActionRequest::target),
                                         protocol::field("params", &ActionRequest::params, protocol::defaulted));
}

struct StatValue {
  float current = 0.0f;
  float maximum = 0.0f;
};
constexpr auto describe(std::type_identity<StatValue>) {
  return protocol::record<StatValue>("CharacterStatValueDto", protocol::field("current", &StatValue::current),
                                     protocol::field("maximum", &StatValue::maximum));
}

struct Stats {
  std::optional<StatValue> hp;
  std::optional<StatValue> stamina;
};
constexpr auto describe(std::type_identity<Stats>) {
  return protocol::record<Stats>("CharacterStatsDto", protocol::field("hp", &Stats::hp, protocol::defaulted),
                                 protocol::field("stamina", &Stats::stamina, protocol::defaulted));
}

struct MovementSnapshot {
  std::uint32_t sequence = 0;
  Vec3Dto position;
  std::optional<ChunkCoord> chunk;
  float rotation_y = 0.0f;
  Vec3Dto velocity;
  std::string animation;
  std::optional<std::string> active_item_id;
  std::optional<Stats> stats;
};
constexpr auto describe(std::type_identity<MovementSnapshot>) {
  using M = MovementSnapshot;
  return protocol::record<M>("MovementSnapshot", protocol::field("sequence", &M::sequence),
                             protocol::field("position", &M::position),
                             protocol::field("chunk", &M::chunk, protocol::defaulted),
                             protocol::field("rotation_y", &M::rotation_y), protocol::field("velocity", &M::velocity),
                             protocol::field("animation", &M::animation),
                             protocol::field("active_item_id", &M::active_item_id, protocol::defaulted),
                             protocol::field("stats", &M::stats, protocol::defaulted));
}

struct LoadChunksRequest {
  std::string world_id;
  std::vector<ChunkCoord> chunks;
};
constexpr auto describe(std::type_identity<LoadChunksRequest>) {
  return protocol::record<LoadChunksRequest>("LoadChunksRequest",
                                             protocol::field("world_id", &LoadChunksRequest::world_id),
                                             protocol::field("chunks", &LoadChunksRequest::chunks));
}

struct Message {
  std::variant<ActionRequest, MovementSnapshot, LoadChunksRequest> value;
};
constexpr auto describe(std::type_identity<Message>) {
  return protocol::message<Message>("ClientMessage", "type", "payload", &Message::value, "request_action",
                                    "movement_snapshot", "load_chunks");
}

struct Envelope {
  std::optional<std::string> request_id;
  Message message;
};

std::expected<Envelope, protocol::JsonError> parse_envelope(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kMessageKeys{"type", "payload"};
  Envelope envelope;
  auto scan = protocol::scan_object(text, "struct ClientEnvelope", protocol::KeepRule{kMessageKeys, 3},
                                    protocol::in_place("request_id", envelope.request_id));
  if (!scan) return std::unexpected(scan.error());
  auto message = protocol::decode_message<Message>(*scan);
  if (!message) return std::unexpected(message.error());
  if (auto end = scan->finish(); !end) return std::unexpected(end.error());
  envelope.message = std::move(*message);
  return envelope;
}

}  // namespace typed

void decode_orvel(benchmark::State& state, Frame frame) {
  // The message alternatives stand in the order of the frames.
  auto once = typed::parse_envelope(frame_text(frame));
  if (!once || once->message.value.index() != static_cast<std::size_t>(frame)) {
    state.SkipWithError("frame not decoded as its own request");
    return;
  }
  time_reader(state, frame, [](std::string_view text) { return typed::parse_envelope(text); });
}

#define ORVEL_PARSE_BENCHMARKS(frame)                     \
  BENCHMARK_CAPTURE(decode_orvel, frame, Frame::frame);   \
  BENCHMARK_CAPTURE(parse_orvel, frame, Frame::frame);    \
  BENCHMARK_CAPTURE(check_orvel, frame, Frame::frame);    \
  BENCHMARK_CAPTURE(parse_nlohmann, frame, Frame::frame); \
  BENCHMARK_CAPTURE(parse_simdjson, frame, Frame::frame)

ORVEL_PARSE_BENCHMARKS(request_action);
ORVEL_PARSE_BENCHMARKS(movement_snapshot);
ORVEL_PARSE_BENCHMARKS(load_chunks);

// ---------------------------------------------------------------------------
// Writing. Each side writes the same values as one JSON array into a fresh
// string: ours through the protocol writers, nlohmann through dump() of a
// prepared array value holding them.

constexpr std::size_t kValueCount = 1024;

// What the server writes as 32-bit floats: world positions, velocities,
// facing angles and whole stat values, in turn.
std::vector<float> f32_values() {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> position(-4096.0f, 4096.0f);
  std::uniform_real_distribution<float> velocity(-12.0f, 12.0f);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831855f);
  std::uniform_int_distribution<int> stat(0, 100);
  std::vector<float> values;
  values.reserve(kValueCount);
  for (std::size_t i = 0; values.size() < kValueCount; ++i) {
    switch (i % 4) {
      case 0: values.push_back(position(rng)); break;
      case 1: values.push_back(velocity(rng)); break;
      case 2: values.push_back(angle(rng)); break;
      default: values.push_back(static_cast<float>(stat(rng))); break;
    }
  }
  return values;
}

// Numbers of free JSON values: widened 32-bit floats (tree yaws, floor
// heights) and doubles of stored documents, half and half.
std::vector<double> f64_values() {
  std::vector<double> values;
  values.reserve(kValueCount);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> wide(-10000.0, 10000.0);
  for (float value : f32_values()) {
    values.push_back(values.size() % 2 == 0 ? static_cast<double>(value) : wide(rng));
  }
  return values;
}

// Ids, item names and chat lines; a few carry a quote, a line break, a tab or
// characters beyond ASCII.
std::vector<std::string> string_values() {
  static const char* const kWords[] = {"the", "wall", "by", "north", "gate", "is", "down", "bring",
                                       "stone", "axes", "café", "über", "日本", "ok", "\"now\"", "line\nbreak"};
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> small(0, 63);
  std::vector<std::string> values;
  values.reserve(kValueCount);
  while (values.size() < kValueCount) {
    switch (values.size() % 4) {
      case 0:
        values.push_back("tree-" + std::to_string(small(rng)) + "-" + std::to_string(small(rng)) + "-" +
                         std::to_string(small(rng)));
        break;
      case 1: values.emplace_back("stone_axe"); break;
      case 2: values.emplace_back("local"); break;
      default: {
        std::string line;
        const int words = 6 + small(rng) % 14;
        for (int w = 0; w < words; ++w) {
          if (w != 0) line += (small(rng) == 0) ? '\t' : ' ';
          line += kWords[word(rng)];
        }
        values.push_back(std::move(line));
      }
    }
  }
  return values;
}

template <class Values>
nlohmann::json as_array(const Values& values) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

template <class Values, class WriteOne>
void write_array_orvel(benchmark::State& state, const Values& values, WriteOne write_one) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.push_back('[');
    bool first = true;
    for (const auto& value : values) {
      if (!first) out.push_back(',');
      first = false;
      write_one(out, value);
    }
    out.push_back(']');
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void dump_nlohmann(benchmark::State& state, const nlohmann::json& value) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  if (value.is_array()) state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_f32_orvel(benchmark::State& state) {
  write_array_orvel(state, f32_values(), [](std::string& out, float value) { protocol::write_f32(out, value); });
}
// nlohmann holds a float as a double and writes the widened value's digits.
void write_f32_nlohmann(benchmark::State& state) { dump_nlohmann(state, as_array(f32_values())); }

void write_f64_orvel(benchmark::State& state) {
  write_array_orvel(state, f64_values(), [](std::string& out, double value) { protocol::write_f64(out, value); });
}
void write_f64_nlohmann(benchmark::State& state) { dump_nlohmann(state, as_array(f64_values())); }

void write_string_orvel(benchmark::State& state) {
  write_array_orvel(state, string_values(),
                    [](std::string& out, const std::string& value) { protocol::write_string(out, value); });
}
void write_string_nlohmann(benchmark::State& state) { dump_nlohmann(state, as_array(string_values())); }

BENCHMARK(write_f32_orvel);
BENCHMARK(write_f32_nlohmann);
BENCHMARK(write_f64_orvel);
BENCHMARK(write_f64_nlohmann);
BENCHMARK(write_string_orvel);
BENCHMARK(write_string_nlohmann);

// A whole free value: the parameters and state documents the server echoes.
nlohmann::json free_document() {
  nlohmann::json doc = protocol::parse_value(request_action_text()).value();
  nlohmann::json entities = nlohmann::json::array();
  const auto floats = f32_values();
  const auto strings = string_values();
  for (std::size_t i = 0; i < 64; ++i) {
    entities.push_back({{"id", strings[i * 4]},
                        {"yaw", static_cast<double>(floats[i * 4 + 2])},
                        {"scale", static_cast<double>(floats[i * 4 + 1])},
                        {"tile", {{"x", static_cast<std::int64_t>(i) - 32}, {"z", static_cast<std::int64_t>(i * 3)}}},
                        {"note", strings[i * 4 + 3]},
                        {"alive", i % 3 != 0}});
  }
  doc["entities"] = std::move(entities);
  return doc;
}

void write_value_orvel(benchmark::State& state) {
  const nlohmann::json doc = free_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    protocol::write_value(out, doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
void write_value_nlohmann(benchmark::State& state) { dump_nlohmann(state, free_document()); }

BENCHMARK(write_value_orvel);
BENCHMARK(write_value_nlohmann);

}  // namespace

BENCHMARK_MAIN();
