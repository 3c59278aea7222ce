// Every finite 32-bit float through its text: written by the float writer,
// read back by the readers' own path (nearest double, then nearest float).
// Each must come back as itself, and its digits must be the shortest digits
// of its exact value except where a shorter or different text is what reads
// back through the double; those floats are listed, and the run fails when
// they are not the ones the writer's tests know. With --midpoints it also
// lists every midpoint between two floats that a decimal of at most nine
// digits reaches through a double (the floats beside them are the only ones
// whose text can differ).
//
//   ./build/release/bench/f32_text_sweep [--threads N] [--midpoints]
//
// Not a Google Benchmark: a check of all 2^32 bit patterns, about a minute on
// four threads of the release build.
#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace {

using orvel::protocol::JsonReader;

// The floats whose text is not the shortest digits of their exact value.
constexpr std::uint32_t kKnownDifferent[] = {0x15ae43fdu, 0x15ae43feu, 0x95ae43fdu, 0x95ae43feu};

float read_back(std::string_view text) {
  JsonReader reader(text);
  return orvel::protocol::number_as_f32(reader.read_number());
}

// Significant digits of a number text: no sign, point, exponent, nor leading
// or trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

struct Findings {
  std::mutex mutex;
  std::vector<std::uint32_t> not_reading_back;
  std::vector<std::uint32_t> different;
  std::vector<std::pair<std::uint32_t, std::string>> midpoints;
};

void sweep_texts(std::uint64_t first, std::uint64_t step, Findings& findings) {
  std::string text;
  char shortest[64];
  for (std::uint64_t bits = first; bits <= 0xFFFFFFFFu; bits += step) {
    const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(value) || value == 0) continue;
    text.clear();
    orvel::protocol::write_f32(text, value);
    if (std::bit_cast<std::uint32_t>(read_back(text)) != bits) {
      const std::lock_guard lock(findings.mutex);
      findings.not_reading_back.push_back(static_cast<std::uint32_t>(bits));
      continue;
    }
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    if (significant_digits(text) != significant_digits(std::string_view(shortest, r.ptr))) {
      const std::lock_guard lock(findings.mutex);
      findings.different.push_back(static_cast<std::uint32_t>(bits));
    }
  }
}

// Midpoints between positive neighbours whose nearest nine-digit decimal is
// not the midpoint itself but reads as it through a double.
void sweep_midpoints(std::uint32_t first, std::uint32_t step, Findings& findings) {
  char nine[64];
  char exact[160];
  for (std::uint64_t bits = first; bits < 0x7F7FFFFFu; bits += step) {
    const double below = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const double above = std::bit_cast<float>(static_cast<std::uint32_t>(bits + 1));
    const double midpoint = below + (above - below) / 2;
    const auto r = std::to_chars(nine, nine + sizeof nine, midpoint, std::chars_format::scientific, 8);
    double read = 0;
    std::from_chars(nine, r.ptr, read);
    if (read != midpoint) continue;
    // Forty digits show any difference from the midpoint's exact expansion.
    const auto e = std::to_chars(exact, exact + sizeof exact, midpoint, std::chars_format::scientific, 40);
    const std::string_view digits(exact, static_cast<std::size_t>(std::find(exact, e.ptr, 'e') - exact));
    if (digits.find_first_not_of('0', 10) == std::string_view::npos) continue;
    const std::lock_guard lock(findings.mutex);
    findings.midpoints.emplace_back(static_cast<std::uint32_t>(bits), std::string(nine, r.ptr));
  }
}

template <class Work>
double run_threads(unsigned threads, Work work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t, threads);
  for (auto& thread : pool) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 4;
  bool midpoints = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--midpoints") {
      midpoints = true;
    } else {
      std::fprintf(stderr, "usage: %s [--threads N] [--midpoints]\n", argv[0]);
      return 2;
    }
  }

  Findings findings;
  const double seconds =
      run_threads(threads, [&](unsigned first, unsigned step) { sweep_texts(first, step, findings); });
  std::sort(findings.not_reading_back.begin(), findings.not_reading_back.end());
  std::sort(findings.different.begin(), findings.different.end());
  std::printf("every finite float written and read back in %.1f s on %u threads\n", seconds, threads);
  std::printf("%zu do not read back as themselves\n", findings.not_reading_back.size());
  for (std::uint32_t bits : findings.not_reading_back) std::printf("  %08x\n", bits);
  std::printf("%zu have a text other than the shortest digits of their exact value:\n", findings.different.size());
  for (std::uint32_t bits : findings.different) {
    std::string text;
    orvel::protocol::write_f32(text, std::bit_cast<float>(bits));
    std::printf("  %08x %s\n", bits, text.c_str());
  }

  if (midpoints) {
    const double midpoint_seconds =
        run_threads(threads, [&](unsigned first, unsigned step) { sweep_midpoints(first, step, findings); });
    std::sort(findings.midpoints.begin(), findings.midpoints.end());
    std::printf("%zu midpoints reached by a nine-digit decimal through a double (%.1f s); the float below each:\n",
                findings.midpoints.size(), midpoint_seconds);
    for (const auto& [bits, text] : findings.midpoints) std::printf("  %08x %s\n", bits, text.c_str());
  }

  const bool as_known = std::equal(findings.different.begin(), findings.different.end(), std::begin(kKnownDifferent),
                                   std::end(kKnownDifferent));
  return findings.not_reading_back.empty() && as_known ? 0 : 1;
}
