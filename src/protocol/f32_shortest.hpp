// Shortest decimal digits of a 32-bit float, found by exact integer
// arithmetic on its bits: the digits that read back as the same float, and
// among those the nearest to its exact value. Checked against the standard
// library's shortest form for every finite float.
#pragma once

#include <cstdint>

#include "protocol/shortest_digits.hpp"

namespace orvel::protocol::detail {

struct DecimalF32 {
  std::uint32_t digits;   // may end in zeros
  std::int32_t exponent;  // the value is digits times ten to this power
};

namespace f32s {

constexpr int kPow5InvBitcount = 59;
constexpr int kPow5Bitcount = 61;

constexpr u128 pow5(int i) {
  u128 v = 1;
  for (int k = 0; k < i; ++k) v *= 5;
  return v;
}

struct Tables {
  std::uint64_t inv[31];
  std::uint64_t pos[47];
};

constexpr Tables make_tables() {
  Tables t{};
  for (int i = 0; i < 31; ++i) {
    const int j = pow5bits(i) - 1 + kPow5InvBitcount;
    const u128 p = pow5(i);
    // floor(2^j / 5^i) + 1; 2^128 itself does not fit, so divide 2^j - 1
    // (5^i never divides a power of two, so the floor is the same for i > 0).
    u128 num = (j == 128) ? ~u128{0} : ((u128{1} << j) - (i == 0 ? 0 : 1));
    t.inv[i] = static_cast<std::uint64_t>(num / p + 1);
  }
  for (int i = 0; i < 47; ++i) {
    const int bits = pow5bits(i);
    const u128 p = pow5(i);
    t.pos[i] = static_cast<std::uint64_t>(bits <= kPow5Bitcount ? p << (kPow5Bitcount - bits) : p >> (bits - kPow5Bitcount));
  }
  return t;
}

inline constexpr Tables kTables = make_tables();

constexpr std::uint32_t mul_shift(std::uint32_t m, std::uint64_t factor, std::int32_t shift) {
  const std::uint64_t lo = static_cast<std::uint32_t>(factor);
  const std::uint64_t hi = factor >> 32;
  const std::uint64_t bits0 = m * lo;
  const std::uint64_t bits1 = m * hi;
  const std::uint64_t sum = (bits0 >> 32) + bits1;
  return static_cast<std::uint32_t>(sum >> (shift - 32));
}

constexpr std::uint32_t pow5_factor(std::uint32_t value) {
  std::uint32_t count = 0;
  while (value % 5 == 0) {
    value /= 5;
    ++count;
  }
  return count;
}
constexpr bool multiple_of_pow5(std::uint32_t value, std::uint32_t p) { return pow5_factor(value) >= p; }
constexpr bool multiple_of_pow2(std::uint32_t value, std::uint32_t p) { return (value & ((1u << p) - 1)) == 0; }

}  // namespace f32s

// Finite, non-zero values only; the sign is the caller's.
constexpr DecimalF32 shortest_f32(std::uint32_t bits) {
  using namespace f32s;
  const std::uint32_t mantissa = bits & ((1u << 23) - 1);
  const std::uint32_t biased = (bits >> 23) & 0xFFu;
  // Whole numbers below 2^24 (stats, counts, round positions): every
  // neighbour is a whole number too, so all their digits are needed and
  // nothing shorter reads back the same.
  if (biased >= 127 && biased <= 127 + 23) {
    const std::uint32_t shift = 127 + 23 - biased;
    const std::uint32_t m = (1u << 23) | mantissa;
    if ((m & ((1u << shift) - 1)) == 0) return {m >> shift, 0};
  }
  std::int32_t e2;
  std::uint32_t m2;
  if (biased == 0) {
    e2 = 1 - 127 - 23 - 2;
    m2 = mantissa;
  } else {
    e2 = static_cast<std::int32_t>(biased) - 127 - 23 - 2;
    m2 = (1u << 23) | mantissa;
  }
  const bool accept_bounds = (m2 & 1) == 0;
  const std::uint32_t mv = 4 * m2;
  const std::uint32_t mp = 4 * m2 + 2;
  const std::uint32_t mm_shift = (mantissa != 0 || biased <= 1) ? 1 : 0;
  const std::uint32_t mm = 4 * m2 - 1 - mm_shift;

  std::uint32_t vr, vp, vm;
  std::int32_t e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  std::uint32_t last_removed = 0;
  if (e2 >= 0) {
    const std::uint32_t q = log10_pow2(e2);
    e10 = static_cast<std::int32_t>(q);
    const std::int32_t k = kPow5InvBitcount + pow5bits(static_cast<std::int32_t>(q)) - 1;
    const std::int32_t i = -e2 + static_cast<std::int32_t>(q) + k;
    vr = mul_shift(mv, kTables.inv[q], i);
    vp = mul_shift(mp, kTables.inv[q], i);
    vm = mul_shift(mm, kTables.inv[q], i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      const std::int32_t l = kPow5InvBitcount + pow5bits(static_cast<std::int32_t>(q - 1)) - 1;
      last_removed = mul_shift(mv, kTables.inv[q - 1], -e2 + static_cast<std::int32_t>(q) - 1 + l) % 10;
    }
    if (q <= 9) {
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mm, q);
      } else {
        vp -= multiple_of_pow5(mp, q) ? 1 : 0;
      }
    }
  } else {
    const std::uint32_t q = log10_pow5(-e2);
    e10 = static_cast<std::int32_t>(q) + e2;
    const std::int32_t i = -e2 - static_cast<std::int32_t>(q);
    const std::int32_t k = pow5bits(i) - kPow5Bitcount;
    std::int32_t j = static_cast<std::int32_t>(q) - k;
    vr = mul_shift(mv, kTables.pos[i], j);
    vp = mul_shift(mp, kTables.pos[i], j);
    vm = mul_shift(mm, kTables.pos[i], j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      j = static_cast<std::int32_t>(q) - 1 - (pow5bits(i + 1) - kPow5Bitcount);
      last_removed = mul_shift(mv, kTables.pos[i + 1], j) % 10;
    }
    if (q <= 1) {
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 31) {
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  const auto [output, removed] = shorten(vr, vp, vm, vr_trailing_zeros, vm_trailing_zeros, last_removed, accept_bounds);
  return {output, e10 + removed};
}

}  // namespace orvel::protocol::detail
