// Shortest decimal digits of a 32-bit float, found from its bits with three
// products by one power of ten: the digits that read back as the same float,
// and among those the nearest to its exact value. Checked against the
// standard library's shortest form for every finite float.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "protocol/shortest_digits.hpp"

namespace orvel::protocol::detail {

struct DecimalF32 {
  std::uint32_t digits;   // may end in zeros
  std::int32_t exponent;  // the value is digits times ten to this power
};

namespace f32s {

// floor(log10(2^e)) and floor(log10(3/4 * 2^e)) for the binary exponents of
// floats, and floor(log2(10^e)) for the powers of ten they need.
constexpr std::int32_t floor_log10_pow2(std::int32_t e) { return (e * 1262611) >> 22; }
constexpr std::int32_t floor_log10_three_quarters_pow2(std::int32_t e) { return (e * 1262611 - 524031) >> 22; }
constexpr std::int32_t floor_log2_pow10(std::int32_t e) { return (e * 1741647) >> 19; }

// The powers of ten the search multiplies by: 10^-31 to 10^45.
constexpr int kMinPower = -31;
constexpr int kMaxPower = 45;

constexpr u128 pow5(int n) {
  u128 v = 1;
  for (int i = 0; i < n; ++i) v *= 5;
  return v;
}

constexpr int bit_width(u128 v) {
  int bits = 0;
  for (; v != 0; v >>= 1) ++bits;
  return bits;
}

// 10^e scaled by a power of two into [2^63, 2^64): exact up to 10^27, above
// the exact value by less than one otherwise. Sixty-four bits are enough for
// every float's products to come out as exact ones would; bench/f32_text_sweep
// shows it for each of them.
constexpr std::uint64_t scaled_pow10(int e) {
  if (e >= 0) {
    const u128 p = pow5(e);
    const int bits = bit_width(p);
    return bits <= 64 ? static_cast<std::uint64_t>(p << (64 - bits))
                      : static_cast<std::uint64_t>((p >> (bits - 64)) + 1);
  }
  // 2^(63 + bits) / 5^-e by long division: the quotient has 64 bits.
  const u128 p = pow5(-e);
  const int bits = bit_width(p);
  u128 remainder = 1;
  std::uint64_t quotient = 0;
  for (int i = 0; i < 63 + bits; ++i) {
    remainder <<= 1;
    quotient <<= 1;
    if (remainder >= p) {
      remainder -= p;
      quotient |= 1;
    }
  }
  return quotient + 1;
}

inline constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, kMaxPower - kMinPower + 1> table{};
  for (int e = kMinPower; e <= kMaxPower; ++e) table[static_cast<std::size_t>(e - kMinPower)] = scaled_pow10(e);
  return table;
}();

// Whether 2^a2 * 5^a5 * a <= 2^b2 * 5^b5 * b, exactly (every value fits 128 bits).
constexpr bool power_product_at_most(int a2, int a5, u128 a, int b2, int b5, u128 b) {
  const int twos = a2 < b2 ? a2 : b2;
  const int fives = a5 < b5 ? a5 : b5;
  return (a * pow5(a5 - fives) << (a2 - twos)) <= (b * pow5(b5 - fives) << (b2 - twos));
}

// The three logarithms hold for every exponent they are used with: the
// first two for each binary exponent of a float (times 3/4 where the gap
// below is half the gap above), the last for each power of ten in the table
// (whose top bit it places).
constexpr bool logarithms_hold() {
  for (int e = -149; e <= 104; ++e) {
    const int k = floor_log10_pow2(e);
    if (!power_product_at_most(k, k, 1, e, 0, 1) || power_product_at_most(k + 1, k + 1, 1, e, 0, 1)) return false;
    const int k34 = floor_log10_three_quarters_pow2(e);
    if (!power_product_at_most(k34 + 2, k34, 1, e, 0, 3) || power_product_at_most(k34 + 3, k34 + 1, 1, e, 0, 3)) {
      return false;
    }
  }
  for (int e = kMinPower; e <= kMaxPower; ++e) {
    const int b = floor_log2_pow10(e);
    if (!power_product_at_most(b, 0, 1, e, e, 1) || power_product_at_most(b + 1, 0, 1, e, e, 1)) return false;
  }
  return true;
}
static_assert(logarithms_hold());

// Rounded to odd: floor(x * g / 2^64), with its lowest bit set when the
// product is not a whole number. Every comparison of that with an even
// number then comes out as the exact product's would. Where 10^-k is not
// exact but the product can be whole (k from 1 to 10), the low part of a
// whole product is below x, and of any other at least 2^64 / 5^10: a low
// part up to `whole_below` counts as whole.
inline std::uint32_t round_to_odd(std::uint64_t g, std::uint32_t x, std::uint64_t whole_below) {
  const u128 p = static_cast<u128>(g) * x;
  return static_cast<std::uint32_t>(p >> 64) | (static_cast<std::uint64_t>(p) > whole_below ? 1u : 0u);
}

}  // namespace f32s

// Finite, non-zero values only; the sign is the caller's.
//
// The float is c * 2^q, and every decimal strictly between the midpoints to
// its neighbours (and on them when c is even) reads back as it. With 10^k
// the largest power of ten no wider than that interval, the interval holds
// at least one multiple of 10^k and at most one of 10^(k+1): that one when
// there is one, else the multiple of 10^k nearest the value (ties to even).
// The value and both midpoints are scaled to units of 10^k / 4 by one
// product each.
inline DecimalF32 shortest_f32(std::uint32_t bits) {
  using namespace f32s;
  const std::uint32_t fraction = bits & ((1u << 23) - 1);
  const std::uint32_t biased = bits >> 23;
  const std::uint32_t c = biased != 0 ? (1u << 23) | fraction : fraction;
  const std::int32_t q = biased != 0 ? static_cast<std::int32_t>(biased) - 150 : -149;
  // Above a power of two the gap below is half the gap above.
  const bool uneven = fraction == 0 && biased > 1;
  const std::int32_t k = uneven ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const std::uint64_t g = kPowersOfTen[static_cast<std::size_t>(-k - kMinPower)];
  // The value, 4c, and a quarter of the gap above it, both times 2^shift
  // so that the products come out in units of 10^k / 4.
  const std::int32_t shift = q + floor_log2_pow10(-k) + 1;  // 1 to 4
  const std::uint32_t value = c << (shift + 2);
  const std::uint32_t quarter_gap = 1u << shift;
  const std::uint64_t whole_below = static_cast<std::uint32_t>(k - 1) < 10 ? 0xFFFFFFFFu : 0;
  const std::uint32_t vb = round_to_odd(g, value, whole_below);
  const std::uint32_t vbl = round_to_odd(g, value - (uneven ? 1 : 2) * quarter_gap, whole_below);
  const std::uint32_t vbr = round_to_odd(g, value + 2 * quarter_gap, whole_below);
  const std::uint32_t excluded = c & 1;  // the midpoints themselves read back as a neighbour

  const std::uint32_t s = vb >> 2;  // floor of the value in units of 10^k
  // The multiples of 10^(k+1) on either side of the value.
  const std::uint32_t tens = s / 10;
  const bool lower_ten_in = vbl + excluded <= 40 * tens;
  const bool upper_ten_in = 40 * tens + 40 + excluded <= vbr;
  if (lower_ten_in != upper_ten_in) return {tens + (upper_ten_in ? 1 : 0), k + 1};
  const bool lower_in = vbl + excluded <= 4 * s;
  const bool upper_in = 4 * s + 4 + excluded <= vbr;
  if (lower_in != upper_in) return {s + (upper_in ? 1 : 0), k};
  // Both: the nearer, and the even one of a tie.
  const std::uint32_t quarters = vb & 3;  // past s, in quarters; odd when inexact
  return {s + ((quarters > 2 || (quarters == 2 && (s & 1) != 0)) ? 1 : 0), k};
}

}  // namespace orvel::protocol::detail
