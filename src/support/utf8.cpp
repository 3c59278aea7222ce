// UTF-8 well-formedness.
#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvel {

// Gets the length from the lead byte alone, then checks the bytes after it. Only the second byte
// gets a narrower range, set by the lead, which is how overlong forms, surrogates and code points
// above U+10FFFF are refused. For example, E0 80 80 sets low to 0xA0, so the 0x80 at offset 1 is
// refused with bad = 1.
std::size_t utf8_sequence_length(std::string_view text, std::size_t* bad) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto refuse = [&](std::size_t at) -> std::size_t {
    if (bad != nullptr) *bad = at;
    return 0;
  };
  // The text must not be empty, because byte 0 is read without a size check.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms. They fall to the final else with F5 to FF
  // and bare continuation bytes, and are refused at offset 0.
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
    // A text cut short inside a sequence reports its own size. For example, "\xE2\x82" stops at i
    // = 2 with bad = 2.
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
    // The mask picks the top bit of each of the eight bytes. On a hit the byte loop below starts
    // again at the first byte of this word.
    if ((word & 0x8080808080808080ULL) != 0) break;
    text.remove_prefix(8);
  }
  while (!text.empty()) {
    // The rest of an ASCII text (ids, names) without a call per byte.
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t decode_sequence(std::string_view bytes) noexcept {
  // The size of the view chooses the decode, and each mask strips the length marker. For example,
  // E2 82 AC gives (0x2 << 12) | (0x2 << 6) | 0x2C = 0x20AC.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (bytes.size()) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    // A malformed lead stops the trim, so such bytes are kept as ink.
    if (length == 0 || !is_white_space(decode_sequence(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    const std::string_view last = text.substr(start);
    // A stray continuation byte or a cut-off sequence fails the length test and stops the trim.
    // For example, a trailing C2 A0 backs up to C2, checks as length 2, decodes to 0xA0 and is
    // removed.
    if (utf8_sequence_length(last) != last.size() || !is_white_space(decode_sequence(last))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace orvel
