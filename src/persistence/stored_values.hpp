// The read rules for stored columns (integers in range, the right storage
// class, text that is valid UTF-8) and the texts that name stored values in
// error messages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Column.h>

#include "support/utf8.hpp"

namespace orvel::persistence {

using orvel::is_valid_utf8;

// Why a text that is not valid UTF-8 can't be stored or read; none for one
// that is.
std::optional<std::string> utf8_fault(std::string_view text);

// A text in double quotes for a message: quotes, backslashes, control bytes
// and bytes that are not valid UTF-8 escaped; cut short after 60 bytes.
std::string quote_text(std::string_view text);

// A stored value as a message shows it: 42, REAL 1.5, TEXT "abc",
// BLOB of 3 bytes, NULL.
std::string describe_value(const SQLite::Column& column);

// Each gives the column's value, or why it can't be read as that type.
// A text view lasts until the statement moves to its next row.
std::expected<std::int32_t, std::string> read_i32(const SQLite::Column& column);
std::expected<std::uint32_t, std::string> read_u32(const SQLite::Column& column);
std::expected<float, std::string> read_f32(const SQLite::Column& column);
std::expected<std::string_view, std::string> read_text(const SQLite::Column& column);

}  // namespace orvel::persistence
