// The last step of the 64-bit floats' shortest-digits search: dropping
// decimal digits while the bounds still allow it, then rounding to the
// digits nearest the exact value.
#pragma once

#include <cstdint>

namespace orvel::protocol::detail {

__extension__ typedef unsigned __int128 u128;

// Bits of 5^e (1 for e = 0), and floor(log10(2^e)) and floor(log10(5^e)),
// exact for the exponents of both float widths.
constexpr std::int32_t pow5bits(std::int32_t e) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(e) * 1217359u) >> 19) + 1;
}
constexpr std::uint32_t log10_pow2(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 78913u) >> 18; }
constexpr std::uint32_t log10_pow5(std::int32_t e) { return (static_cast<std::uint32_t>(e) * 732923u) >> 20; }

template <class UInt>
struct Shortened {
  UInt digits;
  std::int32_t removed;  // digits dropped from the right
};

// vr is the value scaled to whole decimal units, vp and vm the upper and
// lower bounds of what reads back as the same float; the flags say whether
// vr and vm are exact, and last_removed is the highest digit already cut from
// vr (zero when none was).
template <class UInt>
constexpr Shortened<UInt> shorten(UInt vr, UInt vp, UInt vm, bool vr_trailing_zeros, bool vm_trailing_zeros,
                                  std::uint32_t last_removed, bool accept_bounds) {
  std::int32_t removed = 0;
  // Drops the last digit of the three bounds, remembering the one dropped from vr.
  const auto drop_digit = [&] {
    last_removed = static_cast<std::uint32_t>(vr % 10);
    vr /= 10;
    vp /= 10;
    vm /= 10;
    ++removed;
  };
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // Rare: an exact quotient, where ties and an included lower bound matter.
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      drop_digit();
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last_removed == 0;
        drop_digit();
      }
    }
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
    const bool up = (vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5;
    return {static_cast<UInt>(vr + (up ? 1 : 0)), removed};
  }
  // Only the highest dropped digit decides the rounding here, so two digits
  // can go at a time.
  bool round_up = last_removed >= 5;
  if (vp / 100 > vm / 100) {
    round_up = vr % 100 >= 50;
    vr /= 100;
    vp /= 100;
    vm /= 100;
    removed += 2;
  }
  while (vp / 10 > vm / 10) {
    drop_digit();
    round_up = last_removed >= 5;
  }
  return {static_cast<UInt>(vr + ((vr == vm || round_up) ? 1 : 0)), removed};
}

}  // namespace orvel::protocol::detail
