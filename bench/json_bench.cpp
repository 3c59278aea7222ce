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

#include "protocol/client_messages.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "yardstick_parsers.hpp"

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

using orvel::bench::count_frames;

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

void parse_nlohmann(benchmark::State& state, Frame frame) { orvel::bench::time_nlohmann_parse(state, frame_text(frame)); }

void parse_simdjson(benchmark::State& state, Frame frame) { orvel::bench::time_simdjson_parse(state, frame_text(frame)); }

// The same frames decoded straight into typed records, the way a connection
// reads a client frame: the envelope scanned with its request id read in
// place, then the message decoded from the kept members.
void decode_orvel(benchmark::State& state, Frame frame) {
  static constexpr std::string_view kExpected[] = {"request_action", "movement_snapshot", "load_chunks"};
  auto once = protocol::parse_client_envelope(frame_text(frame));
  if (!once || once->message.type_name() != kExpected[static_cast<std::size_t>(frame)]) {
    state.SkipWithError("frame not decoded as its own request");
    return;
  }
  time_reader(state, frame, [](std::string_view text) { return protocol::parse_client_envelope(text); });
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

// One kind of game value at a time, written over and over into a string
// that keeps its room: the float writer's own cost per value, without the
// growth of a fresh string. Items per second are floats per second.
void BM_WriteF32(benchmark::State& state, std::vector<float> values) {
  std::string out;
  out.reserve(32 * values.size());
  for (auto _ : state) {
    out.clear();
    for (const float value : values) {
      protocol::write_f32(out, value);
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
// World positions and velocities, with a few bits below the point.
BENCHMARK_CAPTURE(BM_WriteF32, positions,
                  std::vector<float>{12.375f, 103.62501f, -0.25f, -412.37524f, 1033.9172f, 14.062012f, -3.2471027f,
                                     -0.98000014f});
// Whole stat values and counts.
BENCHMARK_CAPTURE(BM_WriteF32, whole, std::vector<float>{100.0f, 1.0f, 64.0f, -7.0f, 2048.0f, 250.0f, 3.0f, 12.0f});
// Angles, multipliers and rates: short decimals that binary does not hold.
BENCHMARK_CAPTURE(BM_WriteF32, fractions,
                  std::vector<float>{0.1f, 0.7f, 2.3561945f, 1.5707964f, 87.5f, 42.318176f, 0.02f, 1.1f});
// The exponent form at both ends of the range.
BENCHMARK_CAPTURE(BM_WriteF32, exponent_form,
                  std::vector<float>{1e-7f, 3.4e38f, 1.5e13f, -2.5e-9f, 3.4028235e38f, 6.02e23f, 1e20f,
                                     1.17549435e-38f});
// Subnormals, down to the smallest.
BENCHMARK_CAPTURE(BM_WriteF32, subnormals,
                  std::vector<float>{1e-45f, 1e-40f, -3e-42f, 5.877472e-39f, 1.1754942e-38f, 7e-44f, 2.5e-41f,
                                     9.9e-39f});
// The mix of write_f32_orvel below: positions, velocities, angles and stats.
BENCHMARK_CAPTURE(BM_WriteF32, mixed, f32_values());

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
