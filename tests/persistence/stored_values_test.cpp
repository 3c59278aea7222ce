// Column read rules, UTF-8 checks and the quoting of stored values in
// messages.
#include "persistence/stored_values.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <limits>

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

// A REAL is narrowed to the nearest float (infinite beyond the float range),
// an INTEGER converted to the nearest float; nothing else is a float.
TEST(StoredValues, FloatColumns) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  SQLite::Statement row(db, "SELECT 0.1, 1e300, -1e300, 2, 16777217, -3, '1.5', x'00', NULL");
  ASSERT_TRUE(row.executeStep());
  const float read[] = {0.1f, inf, -inf, 2.0f, 16777216.0f, -3.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read_f32(row.getColumn(i)), read[i]) << i;
  EXPECT_EQ(read_f32(row.getColumn(6)).error(), "expected a REAL or an INTEGER, found TEXT \"1.5\"");
  EXPECT_EQ(read_f32(row.getColumn(7)).error(), "expected a REAL or an INTEGER, found BLOB of 1 bytes");
  EXPECT_EQ(read_f32(row.getColumn(8)).error(), "expected a REAL or an INTEGER, found NULL");
}

TEST(StoredValues, QuotedText) {
  EXPECT_EQ(quote_text("tree-1"), "\"tree-1\"");
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_text("\xc3\xa9\xff\n"), "\"\xc3\xa9\\xFF\\x0A\"");
  EXPECT_EQ(quote_text(std::string(70, 'x')), "\"" + std::string(60, 'x') + "\"...");
}

}  // namespace
}  // namespace orvel::persistence
