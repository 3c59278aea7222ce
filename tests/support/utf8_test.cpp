// UTF-8 well-formedness: the length of the sequence at the start of a text,
// the offset of the byte that breaks a malformed one, and whole texts.
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace orvel {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, SequenceLengthAndTheByteThatBreaksIt) {
  struct Case {
    std::string_view text;
    std::size_t length;  // 0: malformed
    std::size_t bad;     // for a malformed sequence
  };
  const Case cases[] = {
      // Well-formed: the first and last code point of each length, the
      // neighbours of the surrogates, and a sequence followed by more text.
      {"\0"sv, 1, 0},
      {"A"sv, 1, 0},
      {"\x7f"sv, 1, 0},
      {"\xc2\x80"sv, 2, 0},
      {"\xdf\xbf"sv, 2, 0},
      {"\xe0\xa0\x80"sv, 3, 0},
      {"\xed\x9f\xbf"sv, 3, 0},  // U+D7FF
      {"\xee\x80\x80"sv, 3, 0},  // U+E000
      {"\xef\xbf\xbf"sv, 3, 0},
      {"\xf0\x90\x80\x80"sv, 4, 0},
      {"\xf4\x8f\xbf\xbf"sv, 4, 0},  // U+10FFFF
      {"\xc3\xa9xyz"sv, 2, 0},
      {"\xe2\x82\xac\x80"sv, 3, 0},  // what follows is not this sequence's concern
      // Bytes that never lead a sequence.
      {"\x80"sv, 0, 0},
      {"\xbf"sv, 0, 0},
      {"\xc0\x80"sv, 0, 0},  // overlong U+0000
      {"\xc1\xbf"sv, 0, 0},  // overlong U+007F
      {"\xf5\x80\x80\x80"sv, 0, 0},
      {"\xff"sv, 0, 0},
      // Overlong forms.
      {"\xe0\x80\x80"sv, 0, 1},
      {"\xe0\x9f\xbf"sv, 0, 1},
      {"\xf0\x80\x80\x80"sv, 0, 1},
      {"\xf0\x8f\xbf\xbf"sv, 0, 1},
      // Surrogates.
      {"\xed\xa0\x80"sv, 0, 1},  // U+D800
      {"\xed\xbf\xbf"sv, 0, 1},  // U+DFFF
      // Above U+10FFFF.
      {"\xf4\x90\x80\x80"sv, 0, 1},
      {"\xf4\xbf\xbf\xbf"sv, 0, 1},
      // A continuation byte missing in the middle or at the end.
      {"\xc3("sv, 0, 1},
      {"\xe2(\xa1"sv, 0, 1},
      {"\xe2\x82("sv, 0, 2},
      {"\xf0\x9f\x98("sv, 0, 3},
      {"\xe2\x82\xc3\xa9"sv, 0, 2},
      // Truncated: `bad` is the text's size.
      {"\xc3"sv, 0, 1},
      {"\xe2\x82"sv, 0, 2},
      {"\xe2"sv, 0, 1},
      {"\xf0\x9f\x98"sv, 0, 3},
      {"\xf4"sv, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::size_t bad = 12345;
    EXPECT_EQ(utf8_sequence_length(c.text, &bad), c.length);
    EXPECT_EQ(bad, c.length == 0 ? c.bad : 12345u);
    EXPECT_EQ(utf8_sequence_length(c.text), c.length);
  }
}

// Whole texts, with the fault before, inside and after the eight ASCII bytes
// the check skips at a time.
TEST(Utf8, WholeTexts) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {""sv, true},
      {"plain"sv, true},
      {"exactly8"sv, true},
      {"sixteen ascii ok"sv, true},
      {"\0\0\0\0\0\0\0\0\0"sv, true},
      {"12345678\xc3\xa9"sv, true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ok"sv, true},
      {"\x80"sv, false},
      {"1234567\x80"sv, false},
      {"12345678\x80"sv, false},
      {"12345678\xc3"sv, false},
      {"abcdefghijklmno\xff"sv, false},
      {"abcdefgh\xed\xa0\x80"sv, false},
      {"\xc3\xa9\xc0\x80"sv, false},
      {"ok \xf4\x90\x80\x80 ok"sv, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace orvel
