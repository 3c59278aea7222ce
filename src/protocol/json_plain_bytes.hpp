// Eight bytes of a JSON string at a time: which of them a string holds as
// they are, and which end such a run. The reader finds where a run of plain
// bytes ends with it; the writer whether a string can be copied as it is.
#pragma once

#include <cstdint>

namespace orvel::protocol {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101u;

// The high bit of each byte of `word` that ends a run of plain string bytes:
// one below 0x20, a quote, a backslash, or one of 0x80 and above. Exact up
// to the lowest byte it marks (the first in text order on a little-endian
// machine); a borrow may mark bytes above that one as well, and only then.
constexpr std::uint64_t json_stop_bytes(std::uint64_t word) noexcept {
  const std::uint64_t quote = word ^ (kEachByte * '"');
  const std::uint64_t backslash = word ^ (kEachByte * '\\');
  const std::uint64_t below_space = (word - kEachByte * 0x20) & ~word;
  const std::uint64_t is_quote = (quote - kEachByte) & ~quote;
  const std::uint64_t is_backslash = (backslash - kEachByte) & ~backslash;
  return (word | below_space | is_quote | is_backslash) & (kEachByte * 0x80);
}

}  // namespace orvel::protocol
