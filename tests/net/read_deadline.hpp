// The deadline every read of the test clients has: a wait that names what
// it waits for, and when the deadline passes first it throws ReadTimeout,
// "timed out after 10 s waiting for <what>". Thrown, it fails the test with
// that text at once (gtest reports the exception), instead of a lost message
// hanging the test until ctest kills it.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvel::net::testing {

// A client's deadline unless the test gives it another.
inline constexpr std::chrono::milliseconds default_deadline{10'000};

class ReadTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One wait: when it ends, its length (for the message) and what it waits for.
struct Deadline {
  Deadline(std::chrono::milliseconds length_in, std::string_view what_in)
      : at(std::chrono::steady_clock::now() + length_in), length(length_in), what(what_in) {}

  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds length;
  std::string what;

  // "timed out after 10 s waiting for <what>" (0.25 s, 1.5 s for parts of a second).
  [[noreturn]] void fail() const {
    const auto ms = length.count();
    std::string seconds = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
      std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
      while (fraction.back() == '0') fraction.pop_back();
      seconds += "." + fraction;
    }
    throw ReadTimeout("timed out after " + seconds + " s waiting for " + what);
  }
  bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

}  // namespace orvel::net::testing
