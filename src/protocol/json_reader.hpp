// The strict JSON reader: a pull parser over one text with exact fault texts
// and places, exact number reading, and the free-value reader built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "protocol/json_error.hpp"
#include "support/numeric.hpp"

namespace orvel::protocol {

// A refusal raised inside the reader and the record codec. It never leaves the
// protocol library: every entry point turns it into a JsonError value. The
// reader places every fault it raises; the codec may raise one that waits for
// its place, which the container holding the faulty value gives it once it
// has read up to its own end.
struct JsonFault {
  enum class Placement : std::uint8_t { placed, pending };
  JsonError error;
  Placement placement = Placement::placed;
};

// A number as written: an integer when it has no fraction, no exponent, is not
// "-0" and fits 64 bits (unsigned when not negative); otherwise a double.
struct JsonNumber {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// A number read into a 32-bit float field: an integer is rounded once,
// straight to the nearest float; any other number is read as the nearest
// double first and that is rounded to the nearest float. The float writer
// checks its texts against this same path.
inline float number_as_f32(const JsonNumber& n) noexcept {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer: return static_cast<float>(n.u);
    case JsonNumber::Kind::signed_integer: return static_cast<float>(n.i);
    case JsonNumber::Kind::floating: return narrow_to_f32(n.f);
  }
  return 0.0f;
}

// Pull parser over one text. Every step that refuses the text throws a placed
// JsonFault. Two places exist for a fault: at the byte being looked at
// (`fail_peek`) and after what was consumed so far (`fail`).
class JsonReader {
 public:
  static constexpr int kEof = -1;
  // Opening the 128th nested array or object refuses the text.
  static constexpr int kNestingLimit = 128;

  explicit JsonReader(std::string_view text) noexcept : text_(text) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t index() const noexcept { return i_; }
  // Moves back (or forward) to a place read before; used to read one member
  // list twice. The nesting count is left as it is.
  void seek(std::size_t index) noexcept { i_ = index; }

  // The place of a fault whose last consumed byte is just before `index`.
  JsonError error_at(std::size_t index, std::string message) const;
  JsonError error_here(std::string message) const { return error_at(i_, std::move(message)); }
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_peek(std::string message) const;

  // Skips space, tab, line feed and carriage return; the next byte or kEof.
  int peek_ws() noexcept;
  int peek() const noexcept { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : kEof; }
  void eat() noexcept { ++i_; }

  // Nesting: `enter` is called on the opening bracket before it is eaten.
  void enter();
  void leave() noexcept { ++depth_left_; }

  // The rest of a literal whose first letter was eaten ("ull" for null).
  void ident(std::string_view rest);
  // A number starting at the next byte ('-' or a digit).
  JsonNumber read_number();
  // A string whose opening quote was eaten: the text with its escapes decoded.
  // The view stays valid until the next string is read.
  std::string_view read_string();
  void skip_string();
  // One whole value after optional whitespace, checked and passed over.
  void skip_value();
  // The same over a value the reader has already accepted once (a frame's
  // kept slice): only its end is looked for. Stays within the text
  // whatever it holds.
  void pass_checked_value() noexcept;
  // One whole value after optional whitespace as a free JSON value: integers
  // as int64/uint64, other numbers as double, objects keeping the last of
  // repeated keys.
  nlohmann::json read_tree();
  // The same value written to `out` as the writer writes the tree read_tree
  // would make of it (compact, object keys in byte order with the last of
  // repeated keys kept, numbers and strings in the writer's form), without
  // building the tree: a free value then costs about its own text.
  void read_canonical(std::string& out);
  // read_canonical into a string of its own, sized from a first pass over
  // the value so that a large one is not grown by doubling.
  std::string read_canonical_text();
  // Reads the value that stands where another kind was wanted and names it
  // ("integer `5`", "string \"a\"", "sequence"); a bracket is not consumed.
  std::string take_found();

  // Array steps: true while an element follows (`first` tracks the comma).
  bool seq_next(bool& first);
  // The closing bracket of an array whose elements were all read.
  void seq_end();
  // Object steps: true while a member follows; its key (decoded) is stored in
  // *key when key is not null. The colon is read by map_colon.
  bool map_next(bool& first, std::string_view* key);
  void map_colon();
  void map_end();
  // Only whitespace may follow the value.
  void finish();

 private:
  template <bool Keep>
  std::string_view scan_string();
  // A number checked as read_number checks it; its value is worked out only
  // when `convert` (or when it may be out of range).
  JsonNumber scan_number(bool convert);
  void read_escape(std::string* out);
  std::uint16_t read_hex4();
  void check_utf8_sequence();
  // Puts the members of the object written at out[start..] in key order,
  // keeping the last of repeated keys; `begins` are where its members start,
  // counted from `start`.
  static void sort_members(std::string& out, std::size_t start, std::span<const std::uint32_t> begins);
  [[noreturn]] void fail_at_byte(std::size_t pos, std::string message) const;

  std::string_view text_;
  std::size_t i_ = 0;
  int depth_left_ = kNestingLimit;
  std::string scratch_;
};

// Runs a reading step that may throw a JsonFault and returns its result, or
// the fault as a value: the form every entry point hands out.
template <class F>
auto catch_fault(F&& step) -> std::expected<std::invoke_result_t<F&>, JsonError> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      step();
      return {};
    } else {
      return step();
    }
  } catch (JsonFault& fault) {
    return std::unexpected(std::move(fault.error));
  }
}

// "integer `5`", "floating point `1.5`", "string \"a\"": how a refused value is named.
std::string found_number(const JsonNumber& number);
std::string found_string(std::string_view text);
// The same for a free JSON value: also "boolean `true`", "null", "sequence", "map".
std::string found_value(const nlohmann::json& value);

// A whole text as a free JSON value (surrounding whitespace allowed).
std::expected<nlohmann::json, JsonError> parse_value(std::string_view text);
// Checks that a text is one well-formed JSON value, keeping nothing.
std::expected<void, JsonError> check_json(std::string_view text);

}  // namespace orvel::protocol
