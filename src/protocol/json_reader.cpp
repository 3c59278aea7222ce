// The pull parser: whitespace, literals, numbers, strings with escapes and
// UTF-8 checks, array and object steps, nesting, and the free-value reader.
#include "protocol/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "protocol/json_writer.hpp"
#include "support/utf8.hpp"

namespace orvel::protocol {
namespace {

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
using reader_detail::kPlain;

// Where the members of one object start in its written text: held inline for
// the usual few members, on the heap past that.
class MemberStarts {
 public:
  // Sixteen starts fit inline; sort_members also uses this bound to pick insertion sort over a
  // stable sort.
  static constexpr std::size_t kInline = 16;
  bool empty() const noexcept { return size_ == 0; }
  void push_back(std::uint32_t start) {
    if (size_ < kInline) {
      inline_[size_] = start;
    } else {
      // On the seventeenth push the sixteen inline starts are copied to the heap once, and from
      // then on every start goes there, so span() reads a single contiguous store.
      if (size_ == kInline) heap_.assign(inline_.begin(), inline_.end());
      heap_.push_back(start);
    }
    ++size_;
  }
  std::span<std::uint32_t> span() noexcept {
    // Up to kInline starts live in inline_; past that, heap_ holds all of them, the first sixteen
    // included.
    return size_ <= kInline ? std::span<std::uint32_t>(inline_.data(), size_) : std::span<std::uint32_t>(heap_);
  }
  std::span<const std::uint32_t> view() noexcept { return span(); }

 private:
  std::array<std::uint32_t, kInline> inline_{};
  std::vector<std::uint32_t> heap_;
  // Counts every start pushed, whether it is held inline or on the heap.
  std::size_t size_ = 0;
};

// Encodes one code point as one to four UTF-8 bytes by its range. For example, 0xE9 becomes 0xC3
// 0xA9: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A result of -1 marks a byte that is not a hex digit; read_hex4 tests for it.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonError JsonReader::error_at(std::size_t index, std::string message) const {
  // An index past the end is clamped, so a fault at EOF lands just after the last byte.
  index = std::min(index, text_.size());
  const std::string_view head = text_.substr(0, index);
  const std::size_t last_lf = head.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  // No line feed lies between line_start and index, so counting up to line_start counts every line
  // feed in head.
  const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return JsonError{std::move(message), lines + 1, index - line_start};
}

// Throws a JsonFault whose place comes from error_here.
void JsonReader::fail(std::string message) const { throw JsonFault{error_here(std::move(message))}; }

// Reports the byte at i_ with a 1-based column. At EOF the place is clamped to just after the
// text.
void JsonReader::fail_peek(std::string message) const {
  throw JsonFault{error_at(std::min(i_ + 1, text_.size()), std::move(message))};
}

void JsonReader::fail_eof_value() const { fail_peek("EOF while parsing a value"); }

void JsonReader::fail_nesting() const { fail_peek("recursion limit exceeded"); }

// A fault at one byte of a string, counted on the line the byte belongs to: a
// raw line feed is reported at the end of the line it closes.
void JsonReader::fail_at_byte(std::size_t pos, std::string message) const {
  const std::string_view head = text_.substr(0, pos);
  const std::size_t last_lf = head.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  // Every line feed before `pos` is counted. A raw line feed at `pos` itself is excluded, so it
  // stays on the line it ends.
  const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  throw JsonFault{JsonError{std::move(message), lines + 1, pos - line_start + 1}};
}

// Passes only the four JSON whitespace bytes and leaves i_ on the next byte. That byte is returned
// through unsigned char, so values 0x80 and above stay positive. At the end, i_ equals the size
// and kEof is returned.
int JsonReader::peek_ws_slow() noexcept {
  const std::size_t n = text_.size();
  while (i_ < n) {
    const char c = text_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return kEof;
}

// Matches the rest of a literal after its first byte was eaten. i_ has already advanced past a
// mismatched byte when the fault is raised.
void JsonReader::ident_slow(std::string_view rest) {
  for (const char expected : rest) {
    if (i_ >= text_.size()) fail("EOF while parsing a value");
    // The post-increment means the place of "expected ident" follows the wrong byte.
    if (text_[i_++] != expected) fail("expected ident");
  }
}

// Expects i_ on a '-' or a digit inside the text. It checks the JSON grammar (no leading zeros, at
// least one digit after a point and in an exponent) and leaves i_ after the number. An integer
// without point or exponent that fits becomes unsigned, or signed when negative; everything else
// becomes floating.
JsonNumber JsonReader::scan_number(bool convert) {
  const std::size_t start = i_;
  const std::size_t n = text_.size();
  const bool negative = text_[i_] == '-';
  if (negative) ++i_;
  if (i_ >= n) fail("EOF while parsing a value");
  const char lead = text_[i_++];
  std::uint64_t significand = 0;
  bool significand_overflow = false;
  bool nonzero = false;
  std::size_t int_digits = 1;  // digits before the point, leading zero included
  if (lead == '0') {
    // "01" is refused, with the place at the second digit.
    if (i_ < n && is_digit(text_[i_])) fail_peek("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    nonzero = true;
    significand = static_cast<std::uint64_t>(lead - '0');
    while (i_ < n && is_digit(text_[i_])) {
      const auto digit = static_cast<std::uint64_t>(text_[i_] - '0');
      // Flags the step where significand*10+digit would pass 2^64-1. "18446744073709551615" still
      // fits; "...616" sets the flag and the number goes the floating way. The wrapped significand
      // is not used after that.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) significand_overflow = true;
      significand = significand * 10 + digit;
      ++int_digits;
      ++i_;
    }
  } else {
    fail("invalid number");
  }

  bool floating = false;
  // Counts zeros only while no nonzero digit has been seen, which happens only when the lead is
  // '0'. For "0.00012" the count is 3.
  std::int64_t leading_fraction_zeros = 0;  // zeros after the point before the first other digit
  if (i_ < n && text_[i_] == '.') {
    ++i_;
    floating = true;
    if (i_ >= n) fail_peek("EOF while parsing a value");
    if (!is_digit(text_[i_])) fail_peek("invalid number");
    while (i_ < n && is_digit(text_[i_])) {
      if (text_[i_] != '0') {
        nonzero = true;
      } else if (!nonzero) {
        ++leading_fraction_zeros;
      }
      ++i_;
    }
  }
  std::int64_t exponent = 0;
  if (i_ < n && (text_[i_] == 'e' || text_[i_] == 'E')) {
    ++i_;
    floating = true;
    bool positive_exponent = true;
    if (i_ < n && (text_[i_] == '+' || text_[i_] == '-')) {
      positive_exponent = text_[i_] == '+';
      ++i_;
    }
    if (i_ >= n) fail("EOF while parsing a value");
    if (!is_digit(text_[i_++])) fail("invalid number");
    exponent = text_[i_ - 1] - '0';
    while (i_ < n && is_digit(text_[i_])) {
      // Saturates far beyond any exponent a double can take.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[i_] - '0');
      ++i_;
    }
    // The saturated value keeps its sign, so a huge negative exponent still reads as an underflow.
    if (!positive_exponent) exponent = -exponent;
  }

  JsonNumber number;
  // A point or exponent always makes the number floating, even for "1.0" or "1e2".
  if (!floating && !significand_overflow) {
    if (!negative) {
      number.kind = JsonNumber::Kind::unsigned_integer;
      number.u = significand;
      return number;
    }
    // "-0" has significand 0 and goes the floating way, giving -0.0. "-9223372036854775808" has
    // significand 2^63, and its negation is the lowest int64. One more than that becomes floating.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      number.kind = JsonNumber::Kind::signed_integer;
      // Two's complement negation through unsigned arithmetic covers -2^63.
      number.i = static_cast<std::int64_t>(~significand + 1);
      return number;
    }
  }
  number.kind = JsonNumber::Kind::floating;
  // With convert false (a skip), the value is not needed; conversion only serves to refuse an
  // overflow.
  if (!convert) {
    // Only a number whose first digit stands at 10^308 or beyond can be out
    // of a double's range: below that, the text is all a skip needs.
    const std::int64_t magnitude = lead != '0' ? static_cast<std::int64_t>(int_digits) - 1 + exponent
                                               : exponent - leading_fraction_zeros - 1;
    // A number whose digits are all zero is zero whatever its exponent, as with "0e999", so it can
    // never overflow.
    if (!nonzero || magnitude < 308) return number;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + i_;
  double value = 0.0;
  // The scanned text, sign included, is handed to from_chars as it stands.
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double either way; the decimal exponent of the
    // first significant digit tells overflow from underflow.
    const std::int64_t magnitude = lead != '0' ? static_cast<std::int64_t>(int_digits) - 1 + exponent
                                               : exponent - leading_fraction_zeros - 1;
    // "1e400" has magnitude 400 and is refused. "1e-400" has magnitude -400 and falls through to a
    // signed zero.
    if (magnitude > 0) fail("number out of range");
    // An out-of-range result from from_chars leaves `value` unset here, so the zero is written
    // explicitly.
    value = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc{} || result.ptr != last) {
    fail("invalid number");  // not reached: the text was checked above
  }
  number.f = value;
  return number;
}

// Reached for a byte that scan_string does not pass as plain and that is neither a quote, a
// backslash nor a control byte. A nonzero length moves i_ past one whole sequence.
void JsonReader::check_utf8_sequence() {
  std::size_t bad = 0;
  const std::size_t length = utf8_sequence_length(text_.substr(i_), &bad);
  if (length == 0) {
    // When `bad` reaches the end of the text, the sequence was cut off, and the fault is reported
    // as EOF at the end.
    if (i_ + bad >= text_.size()) {
      i_ = text_.size();
      fail("EOF while parsing a string");
    }
    fail_at_byte(i_ + bad, "invalid UTF-8 in string");
  }
  i_ += length;
}

std::uint16_t JsonReader::read_hex4() {
  if (text_.size() - i_ < 4) {
    i_ = text_.size();
    fail("EOF while parsing a string");
  }
  unsigned value = 0;
  bool ok = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_value(text_[i_ + k]);
    if (digit < 0) ok = false;
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  // All four bytes are passed before a bad digit is refused, so the fault is placed after the
  // escape.
  i_ += 4;
  if (!ok) fail("invalid escape");
  return static_cast<std::uint16_t>(value);
}

// After the backslash. Appends the decoded character when `out` is not null.
void JsonReader::read_escape(std::string* out) {
  // Entered just after the backslash. Each accepted escape leaves i_ after its last byte.
  if (i_ >= text_.size()) fail("EOF while parsing a string");
  const char c = text_[i_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      const std::uint16_t first = read_hex4();
      // A code unit in DC00 to DFFF cannot start a character, so it is refused at once.
      if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
      std::uint32_t cp = first;
      if (first >= 0xD800 && first <= 0xDBFF) {
        // A leading surrogate must be followed at once by its trailing half.
        for (const char expected : {'\\', 'u'}) {
          if (i_ >= text_.size()) fail("EOF while parsing a string");
          if (text_[i_++] != expected) fail("unexpected end of hex escape");
        }
        const std::uint16_t second = read_hex4();
        if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) | static_cast<std::uint32_t>(second - 0xDC00));
      }
      // With a null `out`, the escape is only checked.
      if (out != nullptr) append_utf8(*out, cp);
      return;
    }
    default:
      fail("invalid escape");
  }
  if (out != nullptr) out->push_back(plain);
}

// Called after the opening quote. With Keep, it returns a view into the text when the string has
// no escapes; otherwise it returns scratch_, which is valid only until the next string read.
// Without Keep, it returns an empty view and only checks the string.
template <bool Keep>
std::string_view JsonReader::scan_string() {
  const char* data = text_.data();
  const std::size_t n = text_.size();
  std::size_t start = i_;
  bool copied = false;
  while (true) {
    while (i_ < n && kPlain[static_cast<unsigned char>(data[i_])]) ++i_;
    // The text ended before a closing quote.
    if (i_ >= n) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(data[i_]);
    if (c == '"') {
      std::string_view result;
      if constexpr (Keep) {
        // scratch_ already holds everything up to the last escape; the final plain run is added
        // here.
        if (copied) {
          scratch_.append(data + start, i_ - start);
          result = scratch_;
        } else {
          result = text_.substr(start, i_ - start);
        }
      }
      ++i_;
      return result;
    }
    if (c == '\\') {
      if constexpr (Keep) {
        if (!copied) {
          // scratch_ is cleared only at a string's first escape, so earlier escapes in the same
          // string are kept.
          scratch_.clear();
          copied = true;
        }
        scratch_.append(data + start, i_ - start);
      }
      ++i_;
      // The run before the backslash is already in scratch_, so the decoded character follows it
      // in order.
      read_escape(Keep ? &scratch_ : nullptr);
      // The next plain run starts after the escape.
      start = i_;
      continue;
    }
    if (c < 0x20) fail_at_byte(i_, "control character (\\u0000-\\u001F) found while parsing a string");
    // A valid multi-byte sequence stays in the current run. `start` is not moved, so the sequence
    // is copied with the plain bytes around it.
    check_utf8_sequence();
  }
}

// The inline string steps (json_reader.hpp) fall back to these.
template std::string_view JsonReader::scan_string<true>();
// Explicit instantiations: the header's inline steps call both forms without seeing this body.
template std::string_view JsonReader::scan_string<false>();

// Returns true with i_ on the next element's first byte. It returns false with i_ on ']', which
// seq_end then consumes. The first element needs no comma; later ones need one. "[1,]" is refused
// as a trailing comma, and "[1" as EOF while parsing a list.
bool JsonReader::seq_next_slow(bool& first) {
  int c = peek_ws();
  if (c == kEof) fail_peek("EOF while parsing a list");
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail_peek("expected `,` or `]`");
  eat();
  c = peek_ws();
  if (c == ']') fail_peek("trailing comma");
  if (c == kEof) fail_peek("EOF while parsing a value");
  return true;
}

// Consumes the closing ']'. A comma here is refused as a trailing comma when ']' follows it, and
// as trailing characters otherwise.
void JsonReader::seq_end_slow() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c == kEof) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// On true, it has consumed any separating comma and the key's opening quote, leaving the key
// string for the caller to read. On false, it stops on '}' for map_end. A comma before the first
// member reaches the "key must be a string" refusal.
bool JsonReader::map_key_open_slow(bool& first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c == kEof) {
    fail_peek("EOF while parsing an object");
  } else if (first) {
    first = false;
  } else {
    fail_peek("expected `,` or `}`");
  }
  if (c == '"') {
    eat();
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c == kEof) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

// Consumes the ':' between a key and its value.
void JsonReader::map_colon_slow() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  if (c == kEof) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Consumes the closing '}'; a comma here can only be trailing.
void JsonReader::map_end_slow() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c == kEof) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

// Nothing but whitespace may follow a value.
void JsonReader::finish() {
  if (peek_ws() != kEof) fail_peek("trailing characters");
}

// Checks one value and moves past it without building anything. Scalars go through the same ident,
// string and number steps that read_tree uses.
void JsonReader::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case kEof: fail_peek("EOF while parsing a value");
    case 'n': eat(); ident("ull"); return;
    case 't': eat(); ident("rue"); return;
    case 'f': eat(); ident("alse"); return;
    case '"': eat(); skip_string(); return;
    case '[': {
      // enter comes before the opening bracket is eaten and leave after the closing one, so the
      // same pairing holds in every recursive reader.
      enter();
      eat();
      bool first = true;
      while (seq_next(first)) skip_value();
      seq_end();
      leave();
      return;
    }
    case '{': {
      enter();
      eat();
      bool first = true;
      while (map_next(first, nullptr)) {
        map_colon();
        skip_value();
      }
      map_end();
      leave();
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber number;
        // short_number is tried first; scan_number(false) then checks the rest and refuses only
        // overflowing numbers.
        if (!short_number(number)) scan_number(false);
        return;
      }
      fail_peek("expected value");
  }
}

// Moves past one value without checking it, so it must only be used where the value is already
// known to be valid. It stops after the value, or at the end of the text.
void JsonReader::pass_checked_value() noexcept {
  const char* data = text_.data();
  const std::size_t n = text_.size();
  const auto pass_string = [&] {
    ++i_;
    while (i_ < n && data[i_] != '"') i_ += data[i_] == '\\' ? 2 : 1;
    // Passes the closing quote, clamped in case the text ends first.
    i_ = std::min(i_ + 1, n);
  };
  peek_ws();
  if (i_ >= n) return;
  if (data[i_] == '"') {
    pass_string();
    return;
  }
  if (data[i_] != '[' && data[i_] != '{') {
    // A number or a literal runs to the next separator.
    while (i_ < n && data[i_] != ',' && data[i_] != ']' && data[i_] != '}' && data[i_] != ' ' &&
           data[i_] != '\n' && data[i_] != '\t' && data[i_] != '\r') {
      ++i_;
    }
    return;
  }
  // Brackets outside strings are counted. For "[1,[2]]" the depth goes 1, 2, 1, 0 and returns
  // after the last ']'.
  std::size_t depth = 0;
  while (i_ < n) {
    const char c = data[i_];
    if (c == '"') {
      pass_string();
      continue;
    }
    ++i_;
    if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return;
    }
  }
}

// Builds an nlohmann::json tree from one value. Unsigned, signed and floating numbers keep their
// kinds.
nlohmann::json JsonReader::read_tree() {
  const int c = peek_ws();
  switch (c) {
    case kEof: fail_peek("EOF while parsing a value");
    case 'n': eat(); ident("ull"); return nullptr;
    case 't': eat(); ident("rue"); return true;
    case 'f': eat(); ident("alse"); return false;
    // The string is copied, because the view may point into scratch_, which the next string read
    // overwrites.
    case '"': eat(); return std::string(read_string());
    case '[': {
      enter();
      eat();
      nlohmann::json array = nlohmann::json::array();
      auto& elements = array.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      while (seq_next(first)) elements.push_back(read_tree());
      seq_end();
      leave();
      return array;
    }
    case '{': {
      enter();
      eat();
      nlohmann::json object = nlohmann::json::object();
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      std::string_view key;
      while (map_next(first, &key)) {
        // The key is copied before the value is read, because the value's own strings may
        // overwrite scratch_, where an escaped key's view points.
        std::string owned(key);
        map_colon();
        // insert_or_assign makes a repeated key keep its last value.
        members.insert_or_assign(std::move(owned), read_tree());
      }
      map_end();
      leave();
      return object;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const JsonNumber number = read_number();
        switch (number.kind) {
          case JsonNumber::Kind::unsigned_integer: return number.u;
          case JsonNumber::Kind::signed_integer: return number.i;
          case JsonNumber::Kind::floating: return number.f;
        }
      }
      fail_peek("expected value");
  }
}

// Appends one value as canonical text while checking it. There is no whitespace; strings go
// through write_string and numbers through the write_* forms of their kind. Object members are
// sorted by decoded key, and of a repeated key only the last member is kept.
void JsonReader::read_canonical(std::string& out) {
  const int c = peek_ws();
  switch (c) {
    case kEof: fail_peek("EOF while parsing a value");
    case 'n': eat(); ident("ull"); out.append("null"); return;
    case 't': eat(); ident("rue"); out.append("true"); return;
    case 'f': eat(); ident("alse"); out.append("false"); return;
    case '"': eat(); write_string(out, read_string()); return;
    case '[': {
      enter();
      eat();
      out.push_back('[');
      bool first = true;
      // seq_next clears `first` before the first element is read, so `any` is what tells whether a
      // comma is needed.
      bool any = false;
      while (seq_next(first)) {
        if (any) out.push_back(',');
        any = true;
        read_canonical(out);
      }
      seq_end();
      leave();
      out.push_back(']');
      return;
    }
    case '{': {
      enter();
      eat();
      // This offset is relative to `out`, because nested values and anything written earlier share
      // the same string.
      const std::size_t start = out.size();
      out.push_back('{');
      bool first = true;
      bool ordered = true;
      // Where each member starts, kept in case the keys come out of order.
      MemberStarts begins;
      std::string last_key;
      std::string_view key;
      while (map_next(first, &key)) {
        if (!begins.empty()) {
          out.push_back(',');
          // Order holds only while each key is strictly greater than the one before. A repeated
          // key also clears it, so duplicates reach sort_members, which drops all but the last.
          if (ordered && !(std::string_view(last_key) < key)) ordered = false;
        }
        // Starts are stored relative to the object's '{'. The first one is 1; each later one
        // points just past its comma.
        begins.push_back(static_cast<std::uint32_t>(out.size() - start));
        // The key's view ends with the next string read: kept only while the
        // order still holds, which is all it is needed for.
        if (ordered) last_key.assign(key);
        write_string(out, key);
        out.push_back(':');
        map_colon();
        read_canonical(out);
      }
      map_end();
      leave();
      out.push_back('}');
      // An object whose keys arrived in order is left as written.
      if (!ordered) sort_members(out, start, begins.view());
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const JsonNumber number = read_number();
        switch (number.kind) {
          case JsonNumber::Kind::unsigned_integer: write_u64(out, number.u); return;
          case JsonNumber::Kind::signed_integer: write_i64(out, number.i); return;
          case JsonNumber::Kind::floating: write_f64(out, number.f); return;
        }
      }
      fail_peek("expected value");
  }
}

std::string JsonReader::read_canonical_text() {
  std::string out;
  // A large value is measured by a first pass so that its text is allocated
  // once; a small one is not worth the second reading.
  constexpr std::size_t kMeasuredBytes = 4096;
  // Counts everything left in the text, not just the value.
  if (text_.size() - i_ > kMeasuredBytes) {
    // Whitespace is passed first so that a refusal is placed as read_tree
    // places it; the pass refuses what read_canonical would.
    peek_ws();
    const std::size_t start = i_;
    skip_value();
    const std::size_t extent = i_ - start;
    // The checking pass has moved i_ to the value's end; seeking back lets read_canonical read it
    // again. An 8000-byte value reserves 8000+1000+8=9008 bytes.
    seek(start);
    // Numbers may come out longer than they went in; an eighth more covers
    // most texts without a second allocation.
    out.reserve(extent + extent / 8 + 8);
  }
  read_canonical(out);
  return out;
}

namespace {

// The key of a member written at `member` (its opening quote), decoded; a key
// without escapes is its own text.
std::string_view member_key(std::string_view member, std::string& scratch) {
  // Scans from just after the opening quote to the closing quote. It steps over the byte after
  // each backslash, so an escaped quote does not end the key.
  std::size_t end = 1;
  bool escaped = false;
  while (member[end] != '"') {
    if (member[end] == '\\') {
      escaped = true;
      ++end;
    }
    ++end;
  }
  if (!escaped) return member.substr(1, end - 1);
  // Decodes only the quoted key, with a reader of its own. eat passes the opening quote, and
  // read_string returns the decoded text.
  JsonReader reader(member.substr(0, end + 1));
  reader.eat();
  scratch.assign(reader.read_string());
  return scratch;
}

}  // namespace

// Rewrites the object written at `start` in `out` with its members ordered by decoded key. Because
// the sort is stable, members with equal keys keep their arrival order, and only the last of them
// is written.
void JsonReader::sort_members(std::string& out, std::size_t start, std::span<const std::uint32_t> begins) {
  // Member i spans [begins[i], begins[i + 1] - 1): the byte between is a comma.
  const std::string_view object = std::string_view(out).substr(start);
  const auto end_of = [&](std::size_t i) {
    // The last member ends just before the closing '}'. In {"b":1,"a":2}, begins are 1 and 7, so
    // the members span [1,6) and [7,12).
    return i + 1 < begins.size() ? std::size_t{begins[i + 1]} - 1 : object.size() - 1;
  };
  // Each key once, decoded: its written text when it has no escapes. The
  // decoded ones are pointed at once none of them moves any more.
  std::vector<std::string_view> keys(begins.size());
  std::vector<std::string> decoded;
  std::vector<std::size_t> escaped;
  for (std::size_t i = 0; i < begins.size(); ++i) {
    std::string scratch;
    keys[i] = member_key(object.substr(begins[i]), scratch);
    // A decoded key is never empty, because each escape yields at least one byte, so a non-empty
    // scratch means the key had escapes.
    if (!scratch.empty()) {
      decoded.push_back(std::move(scratch));
      escaped.push_back(i);
    }
  }
  for (std::size_t d = 0; d < escaped.size(); ++d) keys[escaped[d]] = decoded[d];
  std::vector<std::uint32_t> order(begins.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Keys compare as bytes after decoding, the same comparison read_canonical uses to judge the
  // order.
  const auto before = [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; };
  if (order.size() <= MemberStarts::kInline) {
    // Insertion sort, stable and without a buffer, for the usual few members.
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::uint32_t member = order[i];
      std::size_t j = i;
      for (; j > 0 && before(member, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = member;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }

  std::string sorted;
  sorted.reserve(object.size());
  sorted.push_back('{');
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Of a run of equal keys, in arrival order, the last one stands.
    if (k + 1 < order.size() && keys[order[k]] == keys[order[k + 1]]) continue;
    // A size above 1 means a member already follows the '{'.
    if (sorted.size() > 1) sorted.push_back(',');
    const std::uint32_t i = order[k];
    sorted.append(object.substr(begins[i], end_of(i) - begins[i]));
  }
  sorted.push_back('}');
  // Only the object's own bytes are replaced; text before `start` is untouched.
  out.resize(start);
  out.append(sorted);
}

// Describes the next value for a message. Scalars are consumed; for an array or object the bracket
// is left in place.
std::string JsonReader::take_found() {
  const int c = peek_ws();
  switch (c) {
    case 'n': eat(); ident("ull"); return "null";
    case 't': eat(); ident("rue"); return "boolean `true`";
    case 'f': eat(); ident("alse"); return "boolean `false`";
    case '"': eat(); return found_string(read_string());
    case '[': return "sequence";
    case '{': return "map";
    default:
      if (c == '-' || is_digit(c)) return found_number(read_number());
      fail_peek("expected value");
  }
}

// Names the kind and writes the value in backticks, with numbers in their canonical form.
std::string found_number(const JsonNumber& number) {
  std::string out;
  switch (number.kind) {
    case JsonNumber::Kind::unsigned_integer:
      out = "integer `";
      write_u64(out, number.u);
      break;
    case JsonNumber::Kind::signed_integer:
      out = "integer `";
      write_i64(out, number.i);
      break;
    case JsonNumber::Kind::floating:
      out = "floating point `";
      write_f64(out, number.f);
      break;
  }
  out.push_back('`');
  return out;
}

std::string found_string(std::string_view text) {
  std::string out = "string ";
  write_string(out, text);
  return out;
}

// Describes a tree value in the same words take_found uses for text. A null or discarded value
// falls through to "null".
std::string found_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  JsonNumber number;
  switch (value.type()) {
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
      number.u = value.get<std::uint64_t>();
      return found_number(number);
    case Type::number_integer:
      number.kind = JsonNumber::Kind::signed_integer;
      number.i = value.get<std::int64_t>();
      return found_number(number);
    case Type::number_float:
      number.kind = JsonNumber::Kind::floating;
      number.f = value.get<double>();
      return found_number(number);
    case Type::string:
      return found_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::null:
    case Type::discarded:
      break;
  }
  return "null";
}

// Reads one whole text into a tree. Only whitespace may follow the value. The first refusal comes
// back as the error.
std::expected<nlohmann::json, JsonError> parse_value(std::string_view text) {
  return catch_fault([&] {
    JsonReader reader(text);
    nlohmann::json value = reader.read_tree();
    reader.finish();
    return value;
  });
}

// Checks one whole text the way parse_value does, without building a tree.
std::expected<void, JsonError> check_json(std::string_view text) {
  return catch_fault([&] {
    JsonReader reader(text);
    reader.skip_value();
    reader.finish();
  });
}

}  // namespace orvel::protocol
