// The JSON text writer: number text of 32-bit and 64-bit floats, string
// escaping, and compact free JSON values with sorted keys. Everything appends
// to a caller's buffer so that a message is built in one growing string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::protocol {

// Shortest digits that read back as the same float; plain decimal form for
// decimal exponents -6..12 ("0.000001", "100.0"), exponent form otherwise
// ("1e-7", "1.5e+13"). A non-finite value is written as null.
void write_f32(std::string& out, float value);

// A float as log lines and operators read it: write_f32's digits, and
// "NaN", "inf" or "-inf" where the JSON text would say null.
std::string f32_display_text(float value);

// As write_f32 with the shortest digits of a double and the plain form for
// exponents -5..15 ("0.00001", "1234567890123456.0", "1e-6").
void write_f64(std::string& out, double value);

void write_i64(std::string& out, std::int64_t value);
void write_u64(std::string& out, std::uint64_t value);

// A JSON string in double quotes: quote, backslash and control characters
// escaped, every other byte (the slash, U+007F and UTF-8 sequences) as is.
void write_string(std::string& out, std::string_view text);

// A free JSON value in compact form with object keys in byte order.
void write_value(std::string& out, const nlohmann::json& value);
std::string to_text(const nlohmann::json& value);

// A 32-bit float placed into a free JSON value: widened exactly to a double,
// or null when it is not finite.
nlohmann::json f32_value(float value);

}  // namespace orvel::protocol
