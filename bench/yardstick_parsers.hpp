// The JSON parsers the protocol reader is measured against, timed on one
// frame's text: nlohmann's tree and simdjson's DOM. Each counts its frames
// and bytes the same way, so their rows compare with the reader's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace orvel::bench {

inline void count_frames(benchmark::State& state, const std::string& text) {
  const auto frames = static_cast<std::int64_t>(state.iterations());
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * static_cast<std::int64_t>(text.size()));
  state.counters["frame_bytes"] = static_cast<double>(text.size());
}

inline void time_nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  count_frames(state, text);
}

// simdjson wants padding behind the text; the copy is made once, outside the
// timing, and the parser is reused: simdjson at its best.
inline void time_simdjson_parse(benchmark::State& state, const std::string& text) {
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

}  // namespace orvel::bench
