// Number text, string escaping and the compact free-value writer.
#include "protocol/json_writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "protocol/f32_shortest.hpp"

namespace orvel::protocol {
namespace {

// Lays out shortest digits (`count` of them, the first non-zero) whose first
// digit stands at decimal `exponent`, in the protocol's plain form for
// exponents min..max and exponent form otherwise. Writes at most 48 bytes to
// `dst` and returns the end.
char* layout_number(char* dst, const char* digits, int count, int exponent, int min_plain_exp, int max_plain_exp) {
  const auto n = static_cast<std::size_t>(count);
  if (exponent >= min_plain_exp && exponent <= max_plain_exp) {
    if (exponent < 0) {
      const auto zeros = static_cast<std::size_t>(-exponent - 1);
      *dst++ = '0';
      *dst++ = '.';
      std::memset(dst, '0', zeros);
      dst += zeros;
      std::memcpy(dst, digits, n);
      return dst + n;
    }
    const auto whole = static_cast<std::size_t>(exponent + 1);
    if (n <= whole) {
      std::memcpy(dst, digits, n);
      dst += n;
      std::memset(dst, '0', whole - n);
      dst += whole - n;
      *dst++ = '.';
      *dst++ = '0';
      return dst;
    }
    std::memcpy(dst, digits, whole);
    dst += whole;
    *dst++ = '.';
    std::memcpy(dst, digits + whole, n - whole);
    return dst + (n - whole);
  }
  *dst++ = digits[0];
  if (n > 1) {
    *dst++ = '.';
    std::memcpy(dst, digits + 1, n - 1);
    dst += n - 1;
  }
  *dst++ = 'e';
  *dst++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) *dst++ = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) *dst++ = static_cast<char>('0' + magnitude / 10 % 10);
  *dst++ = static_cast<char>('0' + magnitude % 10);
  return dst;
}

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

}  // namespace

void write_f32(std::string& out, float value) {
  if (write_special(out, value)) return;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  auto [digits, exponent] = detail::shortest_f32(bits & 0x7FFFFFFFu);
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  // Digits from the last, two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digit_text[16];
  char* first = digit_text + 10;
  while (digits >= 100) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * (digits % 100), 2);
    digits /= 100;
  }
  if (digits >= 10) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * digits, 2);
  } else {
    *--first = static_cast<char>('0' + digits);
  }
  const auto count = static_cast<int>(digit_text + 10 - first);
  char text[48];
  char* start = text;
  if (bits >> 31) *start++ = '-';
  const char* end = layout_number(start, first, count, exponent + count - 1, -6, 12);
  out.append(text, static_cast<std::size_t>(end - text));
}

void write_f64(std::string& out, double value) {
  if (write_special(out, value)) return;
  // to_chars gives the shortest digits as "-d.ddde+XX".
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  char text[48];
  char* start = text;
  if (*p == '-') {
    *start++ = '-';
    ++p;
  }
  char digits[24];
  int count = 0;
  digits[count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[count++] = *p++;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  while (p < res.ptr) exponent = exponent * 10 + (*p++ - '0');
  if (negative_exponent) exponent = -exponent;
  const char* end = layout_number(start, digits, count, exponent, -5, 15);
  out.append(text, static_cast<std::size_t>(end - text));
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


void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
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
