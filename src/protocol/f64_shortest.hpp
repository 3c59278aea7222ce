// Shortest decimal digits of a double, found by exact integer arithmetic on
// its bits: the digits that read back as the same double, and among those the
// nearest to its exact value. The 128-bit power-of-five tables are built once
// at compile time. Checked against the standard library's shortest form.
#pragma once

#include <cstdint>

#include "protocol/shortest_digits.hpp"

namespace orvel::protocol::detail {

struct DecimalF64 {
  std::uint64_t digits;   // may end in zeros
  std::int32_t exponent;  // the value is digits times ten to this power
};

namespace f64s {

// Table entries hold the leading 125 bits of a power of five (or of its
// inverse), enough that the products below give exact floors for every double.
constexpr int kPow5InvBitcount = 125;
constexpr int kPow5Bitcount = 125;
constexpr int kInvCount = 292;  // q up to 291 for the largest exponent
constexpr int kPosCount = 326;  // i up to 325 for the smallest subnormal

// Just enough of an unsigned big integer to build the tables: 32-bit limbs,
// least significant first, 1,024 bits.
struct Big {
  static constexpr int kLimbs = 32;
  std::uint32_t limb[kLimbs]{};

  constexpr void mul_small(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& l : limb) {
      const std::uint64_t v = std::uint64_t{l} * factor + carry;
      l = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
  }
  constexpr void div_small(std::uint32_t divisor) {
    std::uint64_t rem = 0;
    for (int k = kLimbs - 1; k >= 0; --k) {
      const std::uint64_t v = (rem << 32) | limb[k];
      limb[k] = static_cast<std::uint32_t>(v / divisor);
      rem = v % divisor;
    }
  }
  constexpr bool bit(int n) const { return n >= 0 && ((limb[n / 32] >> (n % 32)) & 1u) != 0; }
  // Bits [from, from + 128) as a number; bits below zero read as zero.
  constexpr u128 bits_from(int from) const {
    u128 v = 0;
    for (int n = from + 127; n >= from; --n) v = (v << 1) | (bit(n) ? 1u : 0u);
    return v;
  }
};

struct Tables {
  u128 inv[kInvCount];  // floor(2^(pow5bits(i) - 1 + 125) / 5^i) + 1
  u128 pos[kPosCount];  // 5^i cut to its leading 125 bits
};

constexpr Tables make_tables() {
  Tables t{};
  Big p;
  p.limb[0] = 1;
  for (int i = 0; i < kPosCount; ++i) {
    // 5^i has exactly pow5bits(i) bits.
    t.pos[i] = p.bits_from(pow5bits(i) - kPow5Bitcount);
    p.mul_small(5);
  }
  for (int i = 0; i < kInvCount; ++i) {
    const int j = pow5bits(i) - 1 + kPow5InvBitcount;
    Big v;
    v.limb[j / 32] = 1u << (j % 32);
    // floor(floor(x / a) / b) = floor(x / ab): divide by 5^13 while it fits a limb.
    int left = i;
    for (; left >= 13; left -= 13) v.div_small(1220703125u);
    for (; left > 0; --left) v.div_small(5);
    t.inv[i] = v.bits_from(0) + 1;
  }
  return t;
}

inline constexpr Tables kTables = make_tables();

// floor(m * factor / 2^shift) for the shifts the tables are made for (64..127).
inline std::uint64_t mul_shift(std::uint64_t m, u128 factor, std::int32_t shift) {
  const u128 low = u128{m} * static_cast<std::uint64_t>(factor);
  const u128 high = u128{m} * static_cast<std::uint64_t>(factor >> 64);
  return static_cast<std::uint64_t>(((low >> 64) + high) >> (shift - 64));
}

constexpr bool multiple_of_pow5(std::uint64_t value, std::uint32_t p) {
  std::uint32_t count = 0;
  while (value % 5 == 0 && count < p) {
    value /= 5;
    ++count;
  }
  return count >= p;
}
constexpr bool multiple_of_pow2(std::uint64_t value, std::uint32_t p) {
  return (value & ((std::uint64_t{1} << p) - 1)) == 0;
}

}  // namespace f64s

// Finite, non-zero values only; the sign bit is ignored and is the caller's.
inline DecimalF64 shortest_f64(std::uint64_t bits) {
  using namespace f64s;
  const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  const auto biased = static_cast<std::uint32_t>((bits >> 52) & 0x7FFu);
  // Whole numbers below 2^53 (widened counts, stored totals): every
  // neighbour is at most one away, so nothing shorter than the whole number
  // itself reads back the same.
  if (biased >= 1023 && biased <= 1023 + 52) {
    const std::uint32_t shift = 1023 + 52 - biased;
    const std::uint64_t m = (std::uint64_t{1} << 52) | mantissa;
    if ((m & ((std::uint64_t{1} << shift) - 1)) == 0) return {m >> shift, 0};
  }
  std::int32_t e2;
  std::uint64_t m2;
  if (biased == 0) {
    e2 = 1 - 1023 - 52 - 2;
    m2 = mantissa;
  } else {
    e2 = static_cast<std::int32_t>(biased) - 1023 - 52 - 2;
    m2 = (std::uint64_t{1} << 52) | mantissa;
  }
  // The value is mv * 2^e2; every decimal strictly between mm and mp (and
  // on them when the mantissa is even) reads back as it.
  const bool accept_bounds = (m2 & 1) == 0;
  const std::uint64_t mv = 4 * m2;
  const std::uint64_t mp = 4 * m2 + 2;
  const std::uint64_t mm_shift = (mantissa != 0 || biased <= 1) ? 1 : 0;
  const std::uint64_t mm = 4 * m2 - 1 - mm_shift;

  std::uint64_t vr, vp, vm;
  std::int32_t e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  if (e2 >= 0) {
    // One decimal digit more than the bounds strictly need, so that the
    // digit loop below always sees the first digit it drops.
    const std::uint32_t q = log10_pow2(e2) - (e2 > 3 ? 1 : 0);
    e10 = static_cast<std::int32_t>(q);
    const std::int32_t k = kPow5InvBitcount + pow5bits(static_cast<std::int32_t>(q)) - 1;
    const std::int32_t i = -e2 + static_cast<std::int32_t>(q) + k;
    vr = mul_shift(mv, kTables.inv[q], i);
    vp = mul_shift(mp, kTables.inv[q], i);
    vm = mul_shift(mm, kTables.inv[q], i);
    // The quotients are exact only when 5^q divides the numerator; at most
    // one of the three can be a multiple of five.
    if (q <= 22) {
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mm, q);
      } else {
        vp -= multiple_of_pow5(mp, q) ? 1 : 0;
      }
    }
  } else {
    const std::uint32_t q = log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
    e10 = static_cast<std::int32_t>(q) + e2;
    const std::int32_t i = -e2 - static_cast<std::int32_t>(q);
    const std::int32_t k = pow5bits(i) - kPow5Bitcount;
    const std::int32_t j = static_cast<std::int32_t>(q) - k;
    vr = mul_shift(mv, kTables.pos[i], j);
    vp = mul_shift(mp, kTables.pos[i], j);
    vm = mul_shift(mm, kTables.pos[i], j);
    // Here the quotients are mv * 5^i / 2^q and the like: exact when 2^q
    // divides the numerator.
    if (q <= 1) {
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 63) {
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Both branches keep one digit more than the bounds need, so no digit has
  // been cut yet and the step below sees the first one it cuts.
  const auto [output, removed] = shorten(vr, vp, vm, vr_trailing_zeros, vm_trailing_zeros, 0, accept_bounds);
  return {output, e10 + removed};
}

}  // namespace orvel::protocol::detail
