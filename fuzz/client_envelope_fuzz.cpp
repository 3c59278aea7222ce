// libFuzzer target for reading client frames: any bytes must give either an
// envelope or an error placed inside the frame or at its very end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/client_messages.hpp"

namespace {

// Whether (line, column) names a byte of the text or its end. A column counts
// bytes up to and including the byte meant, so it runs from 0 (an empty line
// or text) to the length of the line with its line feed.
bool is_place_in(std::string_view text, std::size_t line, std::size_t column) {
  if (line == 0) return false;
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return false;
    start = feed + 1;
  }
  const std::size_t feed = text.find('\n', start);
  const std::size_t line_bytes = feed == std::string_view::npos ? text.size() - start : feed - start + 1;
  return column <= line_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = orvel::protocol::parse_client_envelope(text);
  if (parsed) {
    // Reading is a pure function of the text.
    if (orvel::protocol::parse_client_envelope(text) != parsed) std::abort();
    return 0;
  }
  const auto& error = parsed.error();
  if (error.message.empty() || !is_place_in(text, error.line, error.column)) std::abort();
  const std::string place = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  const std::string full = error.to_string();
  if (full != error.message + place) std::abort();
  return 0;
}
