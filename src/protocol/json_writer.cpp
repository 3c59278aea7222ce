// Number text, string escaping and the compact free-value writer.
#include "protocol/json_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>

#include "protocol/f32_shortest.hpp"
#include "protocol/f64_shortest.hpp"

namespace orvel::protocol {
namespace {

// The words for the cases that carry no digits, at `dst`: the end of the
// word, or null when the value has digits.
template <class Float>
char* write_special_at(char* dst, Float value) {
  if (!std::isfinite(value)) {
    std::memcpy(dst, "null", 4);
    return dst + 4;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(dst, "-0.0", 4);
      return dst + 4;
    }
    std::memcpy(dst, "0.0", 3);
    return dst + 3;
  }
  return nullptr;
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

// Writes a value's sign and shortest digits (digits times ten to
// `exponent`), in the protocol's plain form when the first digit stands at
// decimal exponents min..max (-6..15 at the widest) and in exponent form
// otherwise. Writes at most kNumberRoom bytes to `dst`, bytes past the
// returned end being scratch. The digits go straight to their places, each
// pair stored apart: reading back bytes just written a pair at a time, in
// wider moves, stalls the processor, and so does gathering them in a
// register first (a longer chain of products before the first store).
// Inlined into each writer, where the compiler sees the digits' width.
[[gnu::always_inline]] inline char* write_number(char* dst, bool negative, std::uint64_t digits, int exponent,
                                                 int min_plain_exp, int max_plain_exp) {
  // The digit search leaves a short decimal's digits with trailing zeros
  // (up to eight for 12.75): dropped four at a time, then two, then one,
  // instead of one division a zero.
  while (digits % 10000 == 0) {
    digits /= 10000;
    exponent += 4;
  }
  if (digits % 100 == 0) {
    digits /= 100;
    exponent += 2;
  }
  if (digits % 10 == 0) {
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
    // In 32 bits where the digits allow (a 32-bit float's always do): a
    // 64-bit division takes several times as long.
    const std::uint64_t power = kPow10[n - whole];
    write_digits(dst + whole, digits <= 0xFFFFFFFFu
                                  ? static_cast<std::uint32_t>(digits) / static_cast<std::uint32_t>(power)
                                  : digits / power);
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

// Appends the text that `write(dst)` writes (at most kNumberRoom bytes,
// those past the end it returns being scratch) straight into the string.
template <class Write>
void append_number_text(std::string& out, Write write) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + kNumberRoom, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + old_size) - data);
  });
}

// Whole numbers below 2^24 (stats, counts, round positions) are written as
// they are, with ".0": every neighbour is a whole number too, so all their
// digits are needed and nothing shorter reads back the same. The number, or
// zero when the float is not one.
std::uint32_t small_whole_number(std::uint32_t magnitude) {
  const std::uint32_t biased = magnitude >> 23;
  if (biased - 127 > 23) return 0;
  const std::uint32_t shift = 127 + 23 - biased;
  const std::uint32_t m = (1u << 23) | (magnitude & ((1u << 23) - 1));
  return (m & ((1u << shift) - 1)) == 0 ? m >> shift : 0;
}

// --- 32-bit float text that reads back through the readers' path ---
//
// The readers take a floating number to the nearest double and that to the
// nearest float. Where a decimal lies within half a double's spacing of the
// midpoint between two floats, the double is the midpoint itself and the tie
// goes to the float with the even mantissa, whichever side of the midpoint
// the decimal was on. Decimals of at most nine digits come that close to 120
// midpoints in the whole float range (bench/f32_text_sweep --midpoints lists
// them), and of the floats beside those, two have shortest digits other than
// those of their exact value: 0x15ae43fd, whose "7.038531e-26" reads back as
// 0x15ae43fe, needs eight digits, "7.0385307e-26"; and that shorter text is
// then 0x15ae43fe's own, its exact value's being "7.0385313e-26". The
// writer's tests check every float beside those midpoints against a search
// through the reader, and the sweep every float there is.
detail::DecimalF32 f32_decimal(std::uint32_t magnitude) {
  if (magnitude - 0x15ae43fdu <= 1u) [[unlikely]] {
    return magnitude == 0x15ae43fdu ? detail::DecimalF32{70385307, -33} : detail::DecimalF32{7038531, -32};
  }
  return detail::shortest_f32(magnitude);
}

// Writes a finite, non-zero float (its bits). Inlined into both writers.
[[gnu::always_inline]] inline char* write_f32_number(char* dst, std::uint32_t bits) {
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  const bool negative = (bits >> 31) != 0;
  if (const std::uint32_t whole = small_whole_number(magnitude); whole != 0) {
    const auto n = static_cast<std::size_t>(decimal_length(whole));
    *dst = '-';
    dst += negative ? 1 : 0;
    write_digits(dst + n, whole);
    std::memcpy(dst + n, ".0", 2);
    return dst + n + 2;
  }
  const detail::DecimalF32 decimal = f32_decimal(magnitude);
  return write_number(dst, negative, decimal.digits, decimal.exponent, -6, 12);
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

char* write_f32_at(char* dst, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // Zero, the infinities and NaN: words without digits.
  if ((bits & 0x7FFFFFFFu) - 1 >= 0x7F7FFFFFu) return write_special_at(dst, value);
  return write_f32_number(dst, bits);
}

char* write_f64_at(char* dst, double value) {
  if (char* end = write_special_at(dst, value)) return end;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto [digits, exponent] = detail::shortest_f64(bits & 0x7FFFFFFFFFFFFFFFu);
  return write_number(dst, (bits >> 63) != 0, digits, exponent, -5, 15);
}

// The words without digits are told apart before the string is grown by a
// number's room; the digits' writer is inlined here as in write_f32_at.
void write_f32(std::string& out, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if ((bits & 0x7FFFFFFFu) - 1 >= 0x7F7FFFFFu) {
    append_number_text(out, [value](char* dst) { return write_special_at(dst, value); });
    return;
  }
  append_number_text(out, [bits](char* dst) { return write_f32_number(dst, bits); });
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value) || value == 0) {
    append_number_text(out, [value](char* dst) { return write_special_at(dst, value); });
    return;
  }
  append_number_text(out, [value](char* dst) { return write_f64_at(dst, value); });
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

// Any string, in its quotes, at most 6 bytes for each of its bytes and the
// quotes; `ascii` is cleared when a byte is not ASCII.
char* write_escaped_string_at(char* dst, std::string_view text, bool& ascii) {
  *dst++ = '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    ascii &= byte < 0x80;
    if (!kNeedsEscape[byte]) {
      *dst++ = c;
      continue;
    }
    *dst++ = '\\';
    switch (byte) {
      case '"': *dst++ = '"'; break;
      case '\\': *dst++ = '\\'; break;
      case '\b': *dst++ = 'b'; break;
      case '\t': *dst++ = 't'; break;
      case '\n': *dst++ = 'n'; break;
      case '\f': *dst++ = 'f'; break;
      case '\r': *dst++ = 'r'; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[5] = {'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        std::memcpy(dst, escape, 5);
        dst += 5;
      }
    }
  }
  *dst++ = '"';
  return dst;
}

}  // namespace

void TextOut::open(std::size_t length, std::size_t n) {
  std::size_t size = out_.capacity();
  if (length + n > size) size = std::max(length + n, 2 * size);
  // The bytes past the text are the writer's to fill; nothing reads them.
  out_.resize_and_overwrite(size, [](char*, std::size_t all) { return all; });
  at_ = out_.data() + length;
  end_ = out_.data() + out_.size();
}

char* write_u64_at(char* dst, std::uint64_t value) {
  const auto n = static_cast<std::size_t>(value == 0 ? 1 : decimal_length(value));
  write_digits(dst + n, value);
  return dst + n;
}

char* write_i64_at(char* dst, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  if (value >= 0) return write_u64_at(dst, bits);
  *dst = '-';
  return write_u64_at(dst + 1, 0 - bits);
}

// Straight into the string, by the digit pairs of the float writer.
void write_i64(std::string& out, std::int64_t value) {
  append_number_text(out, [value](char* dst) { return write_i64_at(dst, value); });
}

void write_u64(std::string& out, std::uint64_t value) {
  append_number_text(out, [value](char* dst) { return write_u64_at(dst, value); });
}

bool write_escaped_string(TextOut& out, std::string_view text) {
  bool ascii = true;
  out.done(write_escaped_string_at(out.room(6 * text.size() + 2), text, ascii));
  return ascii;
}

bool write_string(std::string& out, std::string_view text) {
  TextOut into(out);
  return write_string(into, text);
}

void write_value(TextOut& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out.append("null");
      return;
    case Type::boolean:
      out.append(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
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
      out.put('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.put(',');
        first = false;
        write_value(out, element);
      }
      out.put(']');
      return;
    }
    case Type::object: {
      // The object map is ordered by std::string's comparison, which is byte order.
      out.put('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.put(',');
        first = false;
        write_string(out, key);
        out.put(':');
        write_value(out, element);
      }
      out.put('}');
      return;
    }
  }
}

void write_value(std::string& out, const nlohmann::json& value) {
  TextOut into(out);
  write_value(into, value);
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
