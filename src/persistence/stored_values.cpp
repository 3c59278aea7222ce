// Column read rules and value descriptions.
#include "persistence/stored_values.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace orvel::persistence {
namespace {

// Builds the shared mismatch sentence from the wanted class and describe_value of what is stored.
// For example, a column holding the text abc gives: expected an INTEGER, found TEXT "abc".
std::string storage_class_mismatch(const char* expected, const SQLite::Column& column) {
  return std::string("expected ") + expected + ", found " + describe_value(column);
}

// The storage class is checked before the range, so a TEXT "5" is refused and never converted.
// Both bounds are inclusive. With high set to the 32-bit unsigned maximum, 4294967296 gives
// "4294967296 does not fit an unsigned 32-bit integer".
std::expected<std::int64_t, std::string> read_integer(const SQLite::Column& column, std::int64_t low,
                                                      std::int64_t high, const char* range_name) {
  if (column.getType() != SQLITE_INTEGER) return std::unexpected(storage_class_mismatch("an INTEGER", column));
  const std::int64_t value = column.getInt64();
  if (value < low || value > high)
    return std::unexpected(std::to_string(value) + " does not fit " + range_name);
  return value;
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view text) {
  if (is_valid_utf8(text)) return std::nullopt;
  return "the text " + quote_text(text) + " is not valid UTF-8";
}

// The limit counts bytes, not characters. A multi-byte sequence is always appended whole, so the
// quoted part can run a few bytes past 60 rather than split a character.
std::string quote_text(std::string_view text) {
  constexpr std::size_t limit = 60;
  std::string out = "\"";
  std::size_t shown = 0;
  while (!text.empty() && shown < limit) {
    const std::size_t length = utf8_sequence_length(text);
    const auto lead = static_cast<unsigned char>(text[0]);
    // A length of 0 is treated as a byte that starts no valid sequence. That byte, like a control
    // byte or DEL, is written as one escape, and the scan goes on at the next byte.
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      char escape[5];
      // The buffer holds the backslash, x, two hex digits and the terminator. For example, byte
      // 0x1B becomes \x1B.
      std::snprintf(escape, sizeof escape, "\\x%02X", lead);
      out += escape;
      text.remove_prefix(1);
      shown += 1;
      continue;
    }
    // Escaping the quote and the backslash keeps a quote inside the text from reading as the
    // closing quote.
    if (lead == '"' || lead == '\\') out.push_back('\\');
    out.append(text.substr(0, length));
    text.remove_prefix(length);
    shown += length;
  }
  out.push_back('"');
  // The dots go after the closing quote, and only when bytes were left out.
  if (!text.empty()) out += "...";
  return out;
}

std::string describe_value(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return std::to_string(column.getInt64());
    case SQLITE_FLOAT: {
      char text[32];
      // to_chars with no format gives the shortest text that reads back as the same double, for
      // example 1.5 gives "REAL 1.5". Integers get no prefix.
      const auto end = std::to_chars(text, text + sizeof text, column.getDouble()).ptr;
      return "REAL " + std::string(text, end);
    }
    case SQLITE_TEXT: {
      const char* data = column.getText();
      // The length comes from getBytes, not from a terminator, so an embedded NUL byte is kept and
      // shown as \x00.
      return "TEXT " + quote_text(std::string_view(data, static_cast<std::size_t>(column.getBytes())));
    }
    case SQLITE_BLOB:
      return "BLOB of " + std::to_string(column.getBytes()) + " bytes";
    default:
      // Only SQLITE_NULL is left to reach here.
      return "NULL";
  }
}

std::expected<std::int32_t, std::string> read_i32(const SQLite::Column& column) {
  const auto value = read_integer(column, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max(), "a signed 32-bit integer");
  if (!value) return std::unexpected(value.error());
  // The range check has already bounded the value, so the cast keeps it unchanged.
  return static_cast<std::int32_t>(*value);
}

std::expected<std::uint32_t, std::string> read_u32(const SQLite::Column& column) {
  // A low bound of 0 refuses negatives, so -1 is reported as not fitting.
  const auto value =
      read_integer(column, 0, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

std::expected<float, std::string> read_f32(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_FLOAT:
      return narrow_to_f32(column.getDouble());
    case SQLITE_INTEGER:
      // An INTEGER is converted as well. Magnitudes past 2^24 can round, for example 16777217
      // becomes 16777216.
      return static_cast<float>(column.getInt64());
    default:
      return std::unexpected(storage_class_mismatch("a REAL or an INTEGER", column));
  }
}

std::expected<std::string_view, std::string> read_text(const SQLite::Column& column) {
  if (column.getType() != SQLITE_TEXT) return std::unexpected(storage_class_mismatch("TEXT", column));
  const char* data = column.getText();
  // The view is sized by getBytes, so embedded NUL bytes are inside it and go through the UTF-8
  // check.
  const std::string_view text(data, static_cast<std::size_t>(column.getBytes()));
  if (auto fault = utf8_fault(text)) return std::unexpected(*std::move(fault));
  return text;
}

}  // namespace orvel::persistence
