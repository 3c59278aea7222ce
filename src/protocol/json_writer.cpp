// Number text, string escaping and the compact free-value writer.
#include "protocol/json_writer.hpp"

#include <array>
#include <bit>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstring>

#include "protocol/f32_shortest.hpp"
#include "protocol/f64_shortest.hpp"
#include "protocol/json_reader.hpp"

namespace orvel::protocol {
namespace {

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

}  // namespace

std::string f32_display_text(float value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<float>::infinity()) return "inf";
  if (value == -std::numeric_limits<float>::infinity()) return "-inf";
  std::string out;
  write_f32(out, value);
  return out;
}

void write_f32(std::string& out, float value) {
  if (write_special(out, value)) return;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  detail::DecimalF32 decimal = detail::shortest_f32(magnitude);
  if (midpoint_may_mislead(magnitude)) decimal = digits_reading_back(std::bit_cast<float>(magnitude), decimal);
  append_number(out, (bits >> 31) != 0, decimal.digits, decimal.exponent, -6, 12);
}

void write_f64(std::string& out, double value) {
  if (write_special(out, value)) return;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto [digits, exponent] = detail::shortest_f64(bits & 0x7FFFFFFFFFFFFFFFu);
  append_number(out, (bits >> 63) != 0, digits, exponent, -5, 15);
}

namespace {

// Bytes that need an escape: control characters, the quote and the backslash.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}
constexpr auto kNeedsEscape = make_escape_table();

}  // namespace


// Appended as pointer and length: libstdc++'s iterator-pair append goes
// through replace(), which clang builds (the fuzz targets) turn into a copy
// of the whole text on every call.
void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void write_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* data = text.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (!kNeedsEscape[byte]) continue;
    out.append(data + start, i - start);
    start = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(data + start, text.size() - start);
  out.push_back('"');
}

void write_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out.append("null");
      return;
    case Type::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Type::number_integer:
      write_i64(out, value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      write_u64(out, value.get<std::uint64_t>());
      return;
    case Type::number_float:
      write_f64(out, value.get<double>());
      return;
    case Type::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Type::binary:
      out.append("null");
      return;
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      // The object map is ordered by std::string's comparison, which is byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, element);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_text(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

nlohmann::json f32_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

}  // namespace orvel::protocol
