// UTF-8 well-formedness, shared by the JSON reader and the store's column
// checks (no overlong forms, no surrogates, nothing above U+10FFFF), and
// trimming Unicode white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvel {

// Length of the well-formed UTF-8 sequence at the start of `text` (not
// empty), or 0 when it is malformed. On 0, `*bad` (when given) is the offset
// of the first byte that breaks the sequence, or text.size() when the text
// ends inside it.
std::size_t utf8_sequence_length(std::string_view text, std::size_t* bad = nullptr) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// Every byte below 0x80: valid UTF-8 without a look at sequences. Inline, for
// the short ids checked on every write.
inline bool is_ascii(std::string_view text) noexcept {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    bits |= word;
  }
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080u) == 0;
}

// The text with the Unicode White_Space characters removed from both ends.
// Bytes that are not well-formed UTF-8 count as ink.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace orvel
