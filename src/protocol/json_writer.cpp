// Number text, string escaping and the compact free-value writer.
#include "protocol/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvel::protocol {
namespace {

// Lays out shortest digits in the protocol's plain or exponent form.
// `sci` is the output of to_chars in scientific format ("d.ddde+XX").
void layout_number(std::string& out, std::string_view sci, int min_plain_exp, int max_plain_exp) {
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  char digits[32];
  std::size_t n = 0;
  std::size_t e_pos = sci.find('e', pos);
  for (std::size_t i = pos; i < e_pos; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const auto count = static_cast<int>(n);
  if (exponent >= min_plain_exp && exponent <= max_plain_exp) {
    if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    } else if (count <= exponent + 1) {
      out.append(digits, n);
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out.append(".0");
    } else {
      const auto whole = static_cast<std::size_t>(exponent + 1);
      out.append(digits, whole);
      out.push_back('.');
      out.append(digits + whole, n - whole);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char exp_text[8];
  auto res = std::to_chars(exp_text, exp_text + sizeof exp_text, exponent < 0 ? -exponent : exponent);
  out.append(exp_text, res.ptr);
}

template <class Float>
void write_float(std::string& out, Float value, int min_plain_exp, int max_plain_exp) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  layout_number(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), min_plain_exp, max_plain_exp);
}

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

void write_f32(std::string& out, float value) { write_float(out, value, -6, 12); }
void write_f64(std::string& out, double value) { write_float(out, value, -5, 15); }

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
