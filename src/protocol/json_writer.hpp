// The JSON text writer: number text of 32-bit and 64-bit floats, string
// escaping, and compact free JSON values with sorted keys. Everything appends
// to a caller's buffer so that a message is built in one growing string,
// either through the string or piece by piece into its memory (TextOut).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/json_plain_bytes.hpp"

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
// True when every byte of `text` is ASCII: the text written can then hold
// no malformed UTF-8 of the string's making.
bool write_string(std::string& out, std::string_view text);

// --- Writing piece by piece into one string ---

// A text written into a caller's string piece by piece, each piece straight
// into the string's memory after one test for room, instead of through the
// string's own append with its checks and calls for every key, comma and
// number. The string is held open to its whole capacity while the text is
// written and cut to what was written when it closes (its destructor, on
// every way out). Nothing else touches the string meanwhile: writers that
// only know the string go through `with_string`.
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out), at_(nullptr), end_(nullptr) { open(out.size(), 0); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() {
    if (at_ != nullptr) out_.resize(length());
  }

  // Room for `n` more bytes at the end of the text; write them, then give
  // `done` the end of what was written.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) [[unlikely]] open(length(), n);
    return at_;
  }
  void done(char* end) { at_ = end; }

  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  // Text already in JSON form (a key with its quotes and colon, a word). A
  // literal's copy is a few moves where this is inlined.
  void append(std::string_view text) {
    char* into = room(text.size());
    if (!text.empty()) std::memcpy(into, text.data(), text.size());
    at_ = into + text.size();
  }

  // Lets `write(std::string&)` append to the text.
  template <class Write>
  void with_string(Write&& write) {
    out_.resize(length());
    at_ = end_ = nullptr;  // the string is whole should `write` throw
    write(out_);
    open(out_.size(), 0);
  }

 private:
  std::size_t length() const { return static_cast<std::size_t>(at_ - out_.data()); }
  // Holds the string open, its first `length` bytes the text, with room
  // for at least `n` more.
  void open(std::size_t length, std::size_t n);

  std::string& out_;
  char* at_;   // the end of the text written
  char* end_;  // the end of the string's memory
};

// Room a number's text needs: the text and the scratch bytes written beyond it.
inline constexpr std::size_t kNumberRoom = 48;

// The writers above, writing at `dst` and returning the end of the text. A
// number needs kNumberRoom bytes at `dst`, an integer 20.
char* write_f32_at(char* dst, float value);
char* write_f64_at(char* dst, double value);
char* write_i64_at(char* dst, std::int64_t value);
char* write_u64_at(char* dst, std::uint64_t value);

inline void write_f32(TextOut& out, float value) { out.done(write_f32_at(out.room(kNumberRoom), value)); }
inline void write_f64(TextOut& out, double value) { out.done(write_f64_at(out.room(kNumberRoom), value)); }
inline void write_i64(TextOut& out, std::int64_t value) { out.done(write_i64_at(out.room(20), value)); }
inline void write_u64(TextOut& out, std::uint64_t value) { out.done(write_u64_at(out.room(20), value)); }

namespace detail {

// Copies `text` to `dst` eight bytes at a time (the last eight overlapping
// those before; four and four below eight; one by one below four) and tells
// whether a byte needs an escape or is not ASCII: zero when none does.
[[gnu::always_inline]] inline std::uint64_t copy_plain_bytes(char* dst, std::string_view text) {
  const char* src = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    std::uint64_t special = 0;
    std::uint64_t word = 0;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::memcpy(&word, src + i, 8);
      special |= json_stop_bytes(word);
      std::memcpy(dst + i, &word, 8);
    }
    std::memcpy(&word, src + size - 8, 8);
    std::memcpy(dst + size - 8, &word, 8);
    return special | json_stop_bytes(word);
  }
  if (size >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, src, 4);
    std::memcpy(&last, src + size - 4, 4);
    std::memcpy(dst, &first, 4);
    std::memcpy(dst + size - 4, &last, 4);
    return json_stop_bytes(first | std::uint64_t{last} << 32);
  }
  std::uint64_t word = kEachByte * 'a';  // plain bytes where the text has none
  for (std::size_t i = 0; i < size; ++i) {
    dst[i] = src[i];
    word = word << 8 | static_cast<unsigned char>(src[i]);
  }
  return json_stop_bytes(word);
}

}  // namespace detail

// The string writer's way for a string with bytes to escape or beyond ASCII.
bool write_escaped_string(TextOut& out, std::string_view text);

// Inline: most strings (ids, names) hold nothing to escape and are copied as
// they are.
[[gnu::always_inline]] inline bool write_string(TextOut& out, std::string_view text) {
  char* dst = out.room(text.size() + 2);
  if (detail::copy_plain_bytes(dst + 1, text) != 0) [[unlikely]] return write_escaped_string(out, text);
  dst[0] = '"';
  dst[text.size() + 1] = '"';
  out.done(dst + text.size() + 2);
  return true;
}
void write_value(TextOut& out, const nlohmann::json& value);

// A free JSON value in compact form with object keys in byte order.
void write_value(std::string& out, const nlohmann::json& value);
std::string to_text(const nlohmann::json& value);

// A 32-bit float placed into a free JSON value: widened exactly to a double,
// or null when it is not finite.
nlohmann::json f32_value(float value);

}  // namespace orvel::protocol
