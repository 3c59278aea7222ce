// UTF-8 well-formedness.
#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvel {

std::size_t utf8_sequence_length(std::string_view text, std::size_t* bad) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto refuse = [&](std::size_t at) -> std::size_t {
    if (bad != nullptr) *bad = at;
    return 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return refuse(0);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return refuse(text.size());
    const bool ok = i == 1 ? (byte(i) >= low && byte(i) <= high) : (byte(i) >= 0x80 && byte(i) <= 0xBF);
    if (!ok) return refuse(i);
  }
  return length;
}

bool is_valid_utf8(std::string_view text) noexcept {
  // Most texts are ASCII: skip eight such bytes at a time.
  while (text.size() >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data(), sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    text.remove_prefix(8);
  }
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace orvel
