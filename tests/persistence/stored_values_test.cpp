// UTF-8 checks and the quoting of stored values in messages.
#include "persistence/stored_values.hpp"

#include <gtest/gtest.h>

namespace orvel::persistence {
namespace {

TEST(StoredValues, Utf8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9", true},                 // é
      {"\xe2\x82\xac", true},             // €
      {"\xf0\x9f\x8c\xb2", true},         // 🌲
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
      {std::string_view("a\0b", 3), true},
      {"\xff", false},
      {"\x80", false},                    // lone continuation
      {"\xc3", false},                    // cut short
      {"\xe2\x82", false},
      {"\xc0\xaf", false},                // overlong slash
      {"\xe0\x80\xaf", false},            // overlong
      {"\xf0\x80\x80\xaf", false},        // overlong
      {"\xed\xa0\x80", false},            // surrogate U+D800
      {"\xf4\x90\x80\x80", false},        // above U+10FFFF
      {"ok\xc3\xa9then\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << quote_text(c.text);
}

TEST(StoredValues, QuotedText) {
  EXPECT_EQ(quote_text("tree-1"), "\"tree-1\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text("\xc3\xa9\xff\n"), "\"\xc3\xa9\\xFF\\x0A\"");
  EXPECT_EQ(quote_text(std::string(70, 'x')), "\"" + std::string(60, 'x') + "\"...");
}

}  // namespace
}  // namespace orvel::persistence
