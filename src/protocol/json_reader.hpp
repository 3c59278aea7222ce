// The strict JSON reader: a pull parser over one text with exact fault texts
// and places, exact number reading, and the free-value reader built on it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "protocol/json_error.hpp"
#include "protocol/json_plain_bytes.hpp"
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

// The reader's steps taken at every value: always inlined, so that a
// name or a length known where they are called is folded into them.
#define ORVEL_READER_INLINE [[gnu::always_inline]] inline

namespace reader_detail {
// Bytes a string can hold without a closer look: printable ASCII other than
// the quote and the backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}
inline constexpr auto kPlain = make_plain_table();

// A name that a key's text can be matched against byte for byte (take_key):
// printable ASCII other than the quote and the backslash, which a string
// holds as it is written.
constexpr bool is_plain_name(std::string_view name) noexcept {
  for (const char c : name) {
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// A byte that would carry a number on: a digit, the point or an exponent.
constexpr bool continues_number(char c) noexcept { return is_digit(c) || c == '.' || c == 'e' || c == 'E'; }

// Powers of ten that a double holds exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace reader_detail

// Pull parser over one text. Every step that refuses the text throws a placed
// JsonFault. Two places exist for a fault: at the byte being looked at
// (`fail_peek`) and after what was consumed so far (`fail`).
//
// The steps a frame takes at every value (whitespace, the colon, the comma, a
// key's quote, a short string without escapes, a short number) are inline
// and handle the usual text themselves; anything else goes to the full step,
// which gives the same result and the same faults.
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
  // fail_peek("EOF while parsing a value"), kept out of the inline steps.
  [[noreturn]] void fail_eof_value() const;

  // Skips space, tab, line feed and carriage return; the next byte or kEof.
  ORVEL_READER_INLINE int peek_ws() noexcept {
    if (i_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c > ' ') return c;
    }
    return peek_ws_slow();
  }
  int peek() const noexcept { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : kEof; }
  void eat() noexcept { ++i_; }

  // Nesting: `enter` is called on the opening bracket before it is eaten.
  void enter() {
    if (--depth_left_ == 0) fail_nesting();
  }
  void leave() noexcept { ++depth_left_; }

  // The rest of a literal whose first letter was eaten ("ull" for null).
  void ident(std::string_view rest) {
    if (text_.size() - i_ >= rest.size() && std::memcmp(text_.data() + i_, rest.data(), rest.size()) == 0) {
      i_ += rest.size();
      return;
    }
    ident_slow(rest);
  }
  // A number starting at the next byte ('-' or a digit).
  ORVEL_READER_INLINE JsonNumber read_number() {
    JsonNumber number;
    if (short_number(number)) return number;
    return scan_number(true);
  }
  // An integer written in at most 18 digits ("-0" is not one) and followed
  // by no more of a number, as read_number would read it: its value, and the
  // place after it in *end; false (and nothing moved) for any other text.
  ORVEL_READER_INLINE bool short_integer(std::int64_t& value, std::size_t& end) const noexcept {
    ShortPart part;
    if (!short_integer_part(part) || (part.end < text_.size() && reader_detail::continues_number(text_[part.end])) ||
        (part.negative && part.significand == 0)) {
      return false;
    }
    const auto magnitude = static_cast<std::int64_t>(part.significand);
    value = part.negative ? -magnitude : magnitude;
    end = part.end;
    return true;
  }
  // A string whose opening quote was eaten: the text with its escapes decoded.
  // The view stays valid until the next string is read.
  ORVEL_READER_INLINE std::string_view read_string() {
    const std::size_t end = plain_run();
    if (end < text_.size() && text_[end] == '"') {
      const std::string_view result = text_.substr(i_, end - i_);
      i_ = end + 1;
      return result;
    }
    return scan_string<true>();
  }
  void skip_string() {
    const std::size_t end = plain_run();
    if (end < text_.size() && text_[end] == '"') {
      i_ = end + 1;
      return;
    }
    scan_string<false>();
  }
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
  ORVEL_READER_INLINE bool seq_next(bool& first) {
    const std::size_t n = text_.size();
    if (i_ < n) {
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c == ']') return false;
      if (first) {
        if (c > ' ') {
          first = false;
          return true;
        }
      } else if (c == ',' && i_ + 1 < n) {
        const auto d = static_cast<unsigned char>(text_[i_ + 1]);
        if (d > ' ' && d != ']') {
          ++i_;
          return true;
        }
      }
    }
    return seq_next_slow(first);
  }
  // The closing bracket of an array whose elements were all read.
  ORVEL_READER_INLINE void seq_end() {
    if (i_ < text_.size() && text_[i_] == ']') {
      ++i_;
      return;
    }
    seq_end_slow();
  }
  // Object steps: true while a member follows; its key (decoded) is stored in
  // *key when key is not null. The colon is read by map_colon.
  bool map_next(bool& first, std::string_view* key) {
    if (!map_key_open(first)) return false;
    if (key != nullptr) {
      *key = read_string();
    } else {
      skip_string();
    }
    return true;
  }
  // The same step up to the key: true while a member follows, the reader
  // then standing just after its key's opening quote, where the key is read
  // (read_string, skip_string, take_key).
  ORVEL_READER_INLINE bool map_key_open(bool& first) {
    const std::size_t n = text_.size();
    if (i_ + 1 < n) {
      const char c = text_[i_];
      if (c == ',') {
        if (!first && text_[i_ + 1] == '"') {
          i_ += 2;
          return true;
        }
      } else if (c == '"') {
        if (first) {
          first = false;
          ++i_;
          return true;
        }
      } else if (c == '}') {
        return false;
      }
    }
    return map_key_open_slow(first);
  }
  // At the next member of an object, when it follows at once (the comma,
  // unless `first`, then the key's quote) and its key is written as exactly
  // `name` (as take_key takes it): reads up to past the key, as map_key_open
  // and take_key would, and returns true. Else moves nothing.
  ORVEL_READER_INLINE bool take_member_key(bool& first, std::string_view name) noexcept {
    const std::size_t n = name.size();
    std::size_t j = i_;
    if (!first) {
      if (j >= text_.size() || text_[j] != ',') return false;
      ++j;
    }
    if (text_.size() - j > n + 1 && text_[j] == '"' && text_[j + 1 + n] == '"' &&
        std::memcmp(text_.data() + j + 1, name.data(), n) == 0) {
      i_ = j + n + 2;
      first = false;
      return true;
    }
    return false;
  }
  // Just after a key's opening quote: when the key is exactly `name`
  // (printable ASCII without quote or backslash) reads it and returns true,
  // else moves nothing.
  ORVEL_READER_INLINE bool take_key(std::string_view name) noexcept {
    const std::size_t n = name.size();
    if (text_.size() - i_ > n && text_[i_ + n] == '"' && (n == 0 || text_[i_] == name[0]) &&
        std::memcmp(text_.data() + i_, name.data(), n) == 0) {
      i_ += n + 1;
      return true;
    }
    return false;
  }
  // At an object's opening brace: whether its first key is written as
  // exactly `name` (as take_key takes it). Moves nothing.
  bool first_key_is(std::string_view name) const noexcept {
    std::size_t j = i_ + 1;
    while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\n' || text_[j] == '\t' || text_[j] == '\r')) ++j;
    const std::size_t n = name.size();
    return j < text_.size() && text_[j] == '"' && text_.size() - (j + 1) > n && text_[j + 1 + n] == '"' &&
           std::memcmp(text_.data() + j + 1, name.data(), n) == 0;
  }
  ORVEL_READER_INLINE void map_colon() {
    if (i_ < text_.size() && text_[i_] == ':') {
      ++i_;
      return;
    }
    map_colon_slow();
  }
  ORVEL_READER_INLINE void map_end() {
    if (i_ < text_.size() && text_[i_] == '}') {
      ++i_;
      return;
    }
    map_end_slow();
  }
  // Only whitespace may follow the value.
  void finish();

 private:
  // Where the run of plain bytes from the reader's place ends: eight bytes
  // at a time while eight are left (a byte below 0x20, a quote, a backslash
  // or one of 0x80 and above ends it), then one at a time.
  ORVEL_READER_INLINE std::size_t plain_run() const noexcept {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::size_t j = i_;
    if constexpr (std::endian::native == std::endian::little) {
      while (n - j >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + j, 8);
        const std::uint64_t stop = json_stop_bytes(word);
        if (stop != 0) return j + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
        j += 8;
      }
    }
    while (j < n && reader_detail::kPlain[static_cast<unsigned char>(data[j])]) ++j;
    return j;
  }
  // The integer part of a number at the reader's place, as short_integer
  // and short_number take it: a sign, then 0 or up to 18 digits not starting
  // with 0. Moves nothing.
  struct ShortPart {
    bool negative = false;
    std::uint64_t significand = 0;
    std::size_t digits = 0;  // significant digits: none for 0
    std::size_t end = 0;
  };
  ORVEL_READER_INLINE bool short_integer_part(ShortPart& part) const noexcept {
    using reader_detail::is_digit;
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::size_t j = i_;
    part.negative = j < n && data[j] == '-';
    if (part.negative) ++j;
    if (j >= n || !is_digit(data[j])) return false;
    part.significand = static_cast<std::uint64_t>(data[j] - '0');
    if (data[j++] == '0') {
      if (j < n && is_digit(data[j])) return false;
      part.digits = 0;
    } else {
      part.digits = 1;
      const std::size_t limit = j + 17 < n ? j + 17 : n;
      while (j < limit && is_digit(data[j])) {
        part.significand = part.significand * 10 + static_cast<std::uint64_t>(data[j++] - '0');
        ++part.digits;
      }
    }
    part.end = j;
    return true;
  }
  // A number written as an integer of at most 18 digits, or with a point and
  // at most 15 digits in all, read straight: a double then is the quotient of
  // two doubles held exactly, which rounds once, as the full reading does.
  // False (nothing moved) for any other text.
  ORVEL_READER_INLINE bool short_number(JsonNumber& number) noexcept {
    using reader_detail::continues_number;
    using reader_detail::is_digit;
    ShortPart part;
    if (!short_integer_part(part)) return false;
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::size_t j = part.end;
    std::uint64_t significand = part.significand;
    if (j >= n || !continues_number(data[j])) {
      if (significand == 0 && part.negative) return false;  // "-0" is a float
      if (part.negative) {
        number.kind = JsonNumber::Kind::signed_integer;
        number.i = -static_cast<std::int64_t>(significand);
      } else {
        number.kind = JsonNumber::Kind::unsigned_integer;
        number.u = significand;
      }
      i_ = j;
      return true;
    }
    if (data[j] != '.') return false;
    ++j;
    const std::size_t fraction = j;
    std::size_t digits = part.digits;
    while (j < n && is_digit(data[j]) && digits < 15) {
      significand = significand * 10 + static_cast<std::uint64_t>(data[j++] - '0');
      if (significand != 0) ++digits;
    }
    if (j == fraction || (j < n && continues_number(data[j])) || j - fraction > 22) return false;
    const double value = static_cast<double>(significand) / reader_detail::kExactPowersOfTen[j - fraction];
    number.kind = JsonNumber::Kind::floating;
    number.f = part.negative ? -value : value;
    i_ = j;
    return true;
  }
  [[noreturn]] void fail_nesting() const;
  int peek_ws_slow() noexcept;
  void ident_slow(std::string_view rest);
  bool seq_next_slow(bool& first);
  void seq_end_slow();
  bool map_key_open_slow(bool& first);
  void map_colon_slow();
  void map_end_slow();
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
