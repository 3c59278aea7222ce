// Every finite 32-bit float through its text: written by the float writer,
// read back by the readers' own path (nearest double, then nearest float).
// Each must come back as itself, and its digits must be the shortest digits
// of its exact value except where a shorter or different text is what reads
// back through the double; those floats are listed, and the run fails when
// they are not the ones the writer's tests know. Every one of the 2^32 bit
// patterns (zeros, infinities and NaNs too) must also give the very bytes the
// earlier writer gave, kept below as the reference; so must the same values
// widened to doubles and a billion random doubles through the 64-bit writer,
// which shares the layout. With --midpoints it also lists every midpoint
// between two floats that a decimal of at most nine digits reaches through a
// double (the floats beside them are the only ones whose text can differ).
//
//   ./build/release/bench/f32_text_sweep [--threads N] [--midpoints]
//
// Not a Google Benchmark: a check of all 2^32 bit patterns, about five
// minutes on four threads of the release build.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/f64_shortest.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/shortest_digits.hpp"

namespace {

// ---------------------------------------------------------------------------
// The writers as they were before the 32-bit digit search was rewritten,
// kept here alone and unchanged as the reference whose text the sweep
// compares with byte for byte: the digit search that drops one digit at a
// time, the test in double arithmetic for floats beside a midpoint and the
// search through the reader for those, and the number layout as it was (the
// 64-bit writer's too).
namespace earlier {

using orvel::protocol::JsonNumber;
using orvel::protocol::JsonReader;
using orvel::protocol::number_as_f32;

namespace detail {

using orvel::protocol::detail::log10_pow2;
using orvel::protocol::detail::log10_pow5;
using orvel::protocol::detail::pow5bits;
using orvel::protocol::detail::shorten;
using orvel::protocol::detail::shortest_f64;
using orvel::protocol::detail::u128;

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

}  // namespace detail

// The words for the cases that carry no digits; true when one was written.
template <class Float>
bool write_special(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return true;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      out.append("-0.0", 4);
    } else {
      out.append("0.0", 3);
    }
    return true;
  }
  return false;
}

// Digit pairs "00" to "99".
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten that fit 64 bits.
constexpr auto kPow10 = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 10;  // wraps once, after the last
  }
  return powers;
}();

// How many decimal digits a non-zero value has.
int decimal_length(std::uint64_t value) {
  // bit_width times log10(2) (about 1233 / 4096) is the length or one more.
  const int guess = static_cast<int>(std::bit_width(value)) * 1233 >> 12;
  return guess + 1 - (value < kPow10[guess] ? 1 : 0);
}

// Writes `value` below 10^8 as exactly eight digits ending at `end`: four
// pairs that do not wait on one another.
void write_eight_digits(char* end, std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  std::memcpy(end - 8, kPairs + 2 * (high / 100), 2);
  std::memcpy(end - 6, kPairs + 2 * (high % 100), 2);
  std::memcpy(end - 4, kPairs + 2 * (low / 100), 2);
  std::memcpy(end - 2, kPairs + 2 * (low % 100), 2);
}

// Writes the decimal digits of a non-zero value backwards, ending at `end`.
void write_digits(char* end, std::uint64_t digits) {
  // Eight at a time while more are left, then the last up to eight in
  // 32-bit arithmetic.
  while (digits >= 100000000) {
    write_eight_digits(end, static_cast<std::uint32_t>(digits % 100000000));
    digits /= 100000000;
    end -= 8;
  }
  auto rest = static_cast<std::uint32_t>(digits);
  if (rest >= 10000) {
    const std::uint32_t low = rest % 10000;
    std::memcpy(end - 4, kPairs + 2 * (low / 100), 2);
    std::memcpy(end - 2, kPairs + 2 * (low % 100), 2);
    rest /= 10000;
    end -= 4;
  }
  if (rest >= 100) {
    std::memcpy(end - 2, kPairs + 2 * (rest % 100), 2);
    rest /= 100;
    end -= 2;
  }
  if (rest >= 10) {
    std::memcpy(end - 2, kPairs + 2 * rest, 2);
  } else {
    end[-1] = static_cast<char>('0' + rest);
  }
}

// Room for a number's text and the scratch bytes written beyond it.
constexpr std::size_t kMaxNumberText = 48;

// Writes a value's sign and shortest digits (digits times ten to
// `exponent`), in the protocol's plain form when the first digit stands at
// decimal exponents min..max (-6..15 at the widest) and in exponent form
// otherwise. Writes at most kMaxNumberText bytes to `dst`, bytes past the
// returned end being scratch. The digits go straight to their places: reading back bytes
// just written a pair at a time, in wider moves, stalls the processor.
char* write_number(char* dst, bool negative, std::uint64_t digits, int exponent, int min_plain_exp, int max_plain_exp) {
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  const int count = decimal_length(digits);
  const auto n = static_cast<std::size_t>(count);
  exponent += count - 1;
  if (negative) *dst++ = '-';
  if (exponent >= min_plain_exp && exponent <= max_plain_exp) {
    if (exponent < 0) {
      // "0.", then -exponent - 1 zeros (five at most).
      std::memcpy(dst, "0.00000", 8);
      dst += 1 - exponent;
      write_digits(dst + n, digits);
      return dst + n;
    }
    const auto whole = static_cast<std::size_t>(exponent + 1);
    if (n <= whole) {
      write_digits(dst + n, digits);
      std::memset(dst + n, '0', 16);  // whole - n zeros, fifteen at most
      dst += whole;
      *dst++ = '.';
      *dst++ = '0';
      return dst;
    }
    // All digits one place on, then the whole part again in its place.
    write_digits(dst + n + 1, digits);
    write_digits(dst + whole, digits / kPow10[n - whole]);
    dst[whole] = '.';
    return dst + n + 1;
  }
  write_digits(dst + n + 1, digits);
  dst[0] = dst[1];
  if (n > 1) {
    dst[1] = '.';
    dst += n + 1;
  } else {
    dst += 1;
  }
  *dst++ = 'e';
  *dst++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) *dst++ = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) *dst++ = static_cast<char>('0' + magnitude / 10 % 10);
  *dst++ = static_cast<char>('0' + magnitude % 10);
  return dst;
}

// Writes the number straight into the end of `out`.
void append_number(std::string& out, bool negative, std::uint64_t digits, int exponent, int min_plain_exp,
                   int max_plain_exp) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + kMaxNumberText, [&](char* data, std::size_t) {
    const char* end = write_number(data + old_size, negative, digits, exponent, min_plain_exp, max_plain_exp);
    return static_cast<std::size_t>(end - data);
  });
}

// --- 32-bit float text that reads back through the readers' path ---
//
// The readers take a floating number to the nearest double and that to the
// nearest float. Where a decimal lies within half a double's spacing of the
// midpoint between two floats, the double is the midpoint itself and the tie
// goes to the float with the even mantissa, whichever side of the midpoint
// the decimal was on. The shortest digits of the exact value are then not
// always the shortest that read back: 0x15ae43fd is "7.0385307e-26", not
// "7.038531e-26" (which reads back as 0x15ae43fe, whose own shortest text it
// becomes). Decimals of at most nine digits come that close to a midpoint
// only a few hundred times in the whole float range; a quick test in double
// arithmetic finds every float that has such a midpoint beside it, and only
// those go the slow way, through the reader itself.

// 10^-29 .. 10^54, each the nearest double.
constexpr double kPowersOfTen[] = {1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54};
constexpr int kPowersOfTenMin = -29;

// floor(log10(2^e)) for the binary exponents of floats (-149 .. 127).
constexpr int floor_log10_pow2(int e) {
  return e >= 0 ? static_cast<int>(detail::log10_pow2(e)) : -static_cast<int>(detail::log10_pow2(-e)) - 1;
}
static_assert(floor_log10_pow2(0) == 0 && floor_log10_pow2(3) == 0 && floor_log10_pow2(4) == 1);
static_assert(floor_log10_pow2(-1) == -1 && floor_log10_pow2(-3) == -1 && floor_log10_pow2(-4) == -2);
static_assert(floor_log10_pow2(-149) == -45 && floor_log10_pow2(127) == 38);

// For a float in [2^e, 2^(e+1)) (no power of two in range being within
// 2^-25 of a power of ten but 1) both midpoints beside it, and its shortest
// digits, lie in the decades of E = floor(log10(2^e)) and E + 1. Times
// 10^(9 - E) they lie between 10^9 and 2 * 10^10, where every decimal of at
// most nine significant digits in those decades is a whole number. Half
// that scale (applied to the sum of two neighbours), by binary exponent
// e + 149.
constexpr std::array<double, 277> kMidpointHalfScales = [] {
  std::array<double, 277> scales{};
  for (int e = -149; e <= 127; ++e) {
    const int power = 9 - floor_log10_pow2(e);
    scales[static_cast<std::size_t>(e + 149)] = kPowersOfTen[power - kPowersOfTenMin] * 0.5;
  }
  return scales;
}();

// Whether a decimal of at most nine significant digits, other than the
// midpoint itself, may lie within half a double's spacing of a midpoint,
// given the midpoint times 10^(9 - E), where such decimals are whole numbers.
// The scaled value is off by at most two roundings (the scale's and the
// product's) and half a spacing is at most 2^-53 of the value, so a margin
// of 2^-50 of it misses none. A whole scaled value is an exact tie, which
// reads the same through a double, when the scaling was exact.
bool near_short_decimal(double scaled, bool exact_scaling) {
  const double rounded = (scaled + 0x1.8p52) - 0x1.8p52;  // to the nearest whole number; scaled < 2^52
  const double off = scaled - rounded;
  // Without branches: nearly every float passes this test.
  return (std::fabs(off) <= scaled * 0x1p-50) & ((off != 0) | !exact_scaling);
}

// True when a decimal near one of the midpoints beside the float could make
// the readers' result differ from reading the exact decimal: the shortest
// digits might then read back as a neighbour, or a shorter text might read
// back as this float. Depends on the float alone, so that it runs beside the
// digit search.
bool midpoint_may_mislead(std::uint32_t magnitude) {
  const std::uint32_t biased = magnitude >> 23;
  // From 2^24 to 2^53 the midpoints are whole numbers that a double holds
  // with room to spare: only a decimal equal to one lies that close.
  if (biased >= 127 + 24 && biased < 127 + 53) return false;
  const int binary_exponent = biased != 0 ? static_cast<int>(biased) - 127
                                          : static_cast<int>(std::bit_width(magnitude)) - 1 - 149;
  const double half_scale = kMidpointHalfScales[static_cast<std::size_t>(binary_exponent + 149)];
  // 10^k for 0 <= k <= 12 needs at most 28 bits beside the power of two,
  // and a midpoint has at most 25: the product is exact.
  const bool exact_scaling = half_scale >= 0.5 && half_scale <= 0.5e12;
  const double value = std::bit_cast<float>(magnitude);
  const double twice_above = magnitude == 0x7F7FFFFFu
                                 ? 0x1.ffffffp128
                                 : value + static_cast<double>(std::bit_cast<float>(magnitude + 1));
  const double twice_below = value + static_cast<double>(std::bit_cast<float>(magnitude - 1));
  return near_short_decimal(twice_above * half_scale, exact_scaling) |
         near_short_decimal(twice_below * half_scale, exact_scaling);
}

// What the readers make of digits times ten to `exponent`, written as the
// writer writes them.
JsonNumber read_written(std::uint64_t digits, int exponent) {
  char text[kMaxNumberText];
  const char* end = write_number(text, false, digits, exponent, -6, 12);
  JsonReader reader(std::string_view(text, static_cast<std::size_t>(end - text)));
  return reader.read_number();
}

// The digits of `value` (positive, finite) rounded to `length` significant
// digits, the nearest to its exact value.
detail::DecimalF32 nearest_digits(float value, int length) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, length - 1);
  detail::DecimalF32 decimal{0, 0};
  const char* p = text;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') decimal.digits = decimal.digits * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  int exponent = 0;
  std::from_chars(p + (*(p + 1) == '+' ? 2 : 1), written.ptr, exponent);
  decimal.exponent = exponent - (length - 1);
  return decimal;
}

// The fewest digits that read back as `value` (positive, finite) through the
// readers' own path, and among those the nearest to its exact value. At each
// length only the two decimals on either side of the value can be nearest;
// nine digits always read back.
// Out of line: it runs for a few floats in a hundred thousand.
[[gnu::cold, gnu::noinline]] detail::DecimalF32 digits_reading_back(float value, detail::DecimalF32 shortest) {
  for (int length = 1; length <= 9; ++length) {
    const detail::DecimalF32 nearest = nearest_digits(value, length);
    const JsonNumber read = read_written(nearest.digits, nearest.exponent);
    if (number_as_f32(read) == value) return nearest;
    // The one on the other side of the value, with as many digits.
    detail::DecimalF32 other = nearest;
    if (read.f < static_cast<double>(value)) {
      ++other.digits;
    } else if (other.digits > kPow10[static_cast<std::size_t>(length - 1)]) {
      --other.digits;
    } else {
      other = {other.digits * 10 - 1, other.exponent - 1};
    }
    if (number_as_f32(read_written(other.digits, other.exponent)) == value) return other;
  }
  return shortest;  // not reached
}

std::string f32_text(float value) {
  std::string out;
  if (write_special(out, value)) return out;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  detail::DecimalF32 decimal = detail::shortest_f32(magnitude);
  if (midpoint_may_mislead(magnitude)) decimal = digits_reading_back(std::bit_cast<float>(magnitude), decimal);
  append_number(out, (bits >> 31) != 0, decimal.digits, decimal.exponent, -6, 12);
  return out;
}

std::string f64_text(double value) {
  std::string out;
  if (write_special(out, value)) return out;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto [digits, exponent] = detail::shortest_f64(bits & 0x7FFFFFFFFFFFFFFFu);
  append_number(out, (bits >> 63) != 0, digits, exponent, -5, 15);
  return out;
}

}  // namespace earlier

using orvel::protocol::JsonReader;

// The floats whose text is not the shortest digits of their exact value.
constexpr std::uint32_t kKnownDifferent[] = {0x15ae43fdu, 0x15ae43feu, 0x95ae43fdu, 0x95ae43feu};

float read_back(std::string_view text) {
  JsonReader reader(text);
  return orvel::protocol::number_as_f32(reader.read_number());
}

// Significant digits of a number text: no sign, point, exponent, nor leading
// or trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

struct Findings {
  std::mutex mutex;
  std::vector<std::uint32_t> not_reading_back;
  std::vector<std::uint32_t> different;
  std::vector<std::uint32_t> unlike_earlier_f32;
  std::vector<std::uint64_t> unlike_earlier_f64;
  std::vector<std::pair<std::uint32_t, std::string>> midpoints;
};

// The 64-bit writer's text of `value` against the earlier writer's.
void compare_f64(double value, std::string& text, Findings& findings) {
  text.clear();
  orvel::protocol::write_f64(text, value);
  if (text != earlier::f64_text(value)) {
    const std::lock_guard lock(findings.mutex);
    findings.unlike_earlier_f64.push_back(std::bit_cast<std::uint64_t>(value));
  }
}

void sweep_texts(std::uint64_t first, std::uint64_t step, Findings& findings) {
  std::string text;
  std::string wide_text;
  char shortest[64];
  for (std::uint64_t bits = first; bits <= 0xFFFFFFFFu; bits += step) {
    const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    text.clear();
    orvel::protocol::write_f32(text, value);
    if (text != earlier::f32_text(value)) {
      const std::lock_guard lock(findings.mutex);
      findings.unlike_earlier_f32.push_back(static_cast<std::uint32_t>(bits));
    }
    compare_f64(static_cast<double>(value), wide_text, findings);
    if (!std::isfinite(value) || value == 0) continue;
    if (std::bit_cast<std::uint32_t>(read_back(text)) != bits) {
      const std::lock_guard lock(findings.mutex);
      findings.not_reading_back.push_back(static_cast<std::uint32_t>(bits));
      continue;
    }
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    if (significant_digits(text) != significant_digits(std::string_view(shortest, r.ptr))) {
      const std::lock_guard lock(findings.mutex);
      findings.different.push_back(static_cast<std::uint32_t>(bits));
    }
  }
}

// Random doubles through the 64-bit writer: every other one with few
// mantissa bits set, which reaches the exact quotients and whole numbers.
constexpr std::uint64_t kRandomDoubles = std::uint64_t{1} << 30;

void sweep_random_doubles(unsigned first, unsigned step, Findings& findings) {
  std::mt19937_64 rng(20240611 + first);
  std::string text;
  constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
  for (std::uint64_t i = first; i < kRandomDoubles; i += step) {
    std::uint64_t bits = rng();
    if (i % 2 == 1) bits = (bits & ~kMantissa) | (rng() & rng() & rng() & kMantissa);
    compare_f64(std::bit_cast<double>(bits), text, findings);
  }
}

// Midpoints between positive neighbours whose nearest nine-digit decimal is
// not the midpoint itself but reads as it through a double.
void sweep_midpoints(std::uint32_t first, std::uint32_t step, Findings& findings) {
  char nine[64];
  char exact[160];
  for (std::uint64_t bits = first; bits < 0x7F7FFFFFu; bits += step) {
    const double below = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    const double above = std::bit_cast<float>(static_cast<std::uint32_t>(bits + 1));
    const double midpoint = below + (above - below) / 2;
    const auto r = std::to_chars(nine, nine + sizeof nine, midpoint, std::chars_format::scientific, 8);
    double read = 0;
    std::from_chars(nine, r.ptr, read);
    if (read != midpoint) continue;
    // Forty digits show any difference from the midpoint's exact expansion.
    const auto e = std::to_chars(exact, exact + sizeof exact, midpoint, std::chars_format::scientific, 40);
    const std::string_view digits(exact, static_cast<std::size_t>(std::find(exact, e.ptr, 'e') - exact));
    if (digits.find_first_not_of('0', 10) == std::string_view::npos) continue;
    const std::lock_guard lock(findings.mutex);
    findings.midpoints.emplace_back(static_cast<std::uint32_t>(bits), std::string(nine, r.ptr));
  }
}

template <class Work>
double run_threads(unsigned threads, Work work) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t, threads);
  for (auto& thread : pool) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 4;
  bool midpoints = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--midpoints") {
      midpoints = true;
    } else {
      std::fprintf(stderr, "usage: %s [--threads N] [--midpoints]\n", argv[0]);
      return 2;
    }
  }

  Findings findings;
  const double seconds =
      run_threads(threads, [&](unsigned first, unsigned step) { sweep_texts(first, step, findings); });
  const double double_seconds =
      run_threads(threads, [&](unsigned first, unsigned step) { sweep_random_doubles(first, step, findings); });
  std::sort(findings.not_reading_back.begin(), findings.not_reading_back.end());
  std::sort(findings.different.begin(), findings.different.end());
  std::sort(findings.unlike_earlier_f32.begin(), findings.unlike_earlier_f32.end());
  std::sort(findings.unlike_earlier_f64.begin(), findings.unlike_earlier_f64.end());
  std::printf("every finite float written and read back in %.1f s on %u threads\n", seconds, threads);
  std::printf("%zu do not read back as themselves\n", findings.not_reading_back.size());
  for (std::uint32_t bits : findings.not_reading_back) std::printf("  %08x\n", bits);
  std::printf("%zu have a text other than the shortest digits of their exact value:\n", findings.different.size());
  for (std::uint32_t bits : findings.different) {
    std::string text;
    orvel::protocol::write_f32(text, std::bit_cast<float>(bits));
    std::printf("  %08x %s\n", bits, text.c_str());
  }
  std::printf("%zu of the 2^32 bit patterns are written unlike the earlier writer:\n",
              findings.unlike_earlier_f32.size());
  for (std::uint32_t bits : findings.unlike_earlier_f32) {
    std::string text;
    orvel::protocol::write_f32(text, std::bit_cast<float>(bits));
    std::printf("  %08x %s, earlier %s\n", bits, text.c_str(), earlier::f32_text(std::bit_cast<float>(bits)).c_str());
  }
  std::printf("%zu of the 2^32 floats widened and %llu random doubles (%.1f s) are written unlike the earlier "
              "64-bit writer:\n",
              findings.unlike_earlier_f64.size(), static_cast<unsigned long long>(kRandomDoubles), double_seconds);
  for (std::uint64_t bits : findings.unlike_earlier_f64) {
    std::string text;
    orvel::protocol::write_f64(text, std::bit_cast<double>(bits));
    std::printf("  %016llx %s, earlier %s\n", static_cast<unsigned long long>(bits), text.c_str(),
                earlier::f64_text(std::bit_cast<double>(bits)).c_str());
  }

  if (midpoints) {
    const double midpoint_seconds =
        run_threads(threads, [&](unsigned first, unsigned step) { sweep_midpoints(first, step, findings); });
    std::sort(findings.midpoints.begin(), findings.midpoints.end());
    std::printf("%zu midpoints reached by a nine-digit decimal through a double (%.1f s); the float below each:\n",
                findings.midpoints.size(), midpoint_seconds);
    for (const auto& [bits, text] : findings.midpoints) std::printf("  %08x %s\n", bits, text.c_str());
  }

  const bool as_known = std::equal(findings.different.begin(), findings.different.end(), std::begin(kKnownDifferent),
                                   std::end(kKnownDifferent));
  const bool as_earlier = findings.unlike_earlier_f32.empty() && findings.unlike_earlier_f64.empty();
  return findings.not_reading_back.empty() && as_known && as_earlier ? 0 : 1;
}
