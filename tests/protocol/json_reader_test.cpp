// The strict reader: every syntax fault with its place, numbers, free values,
// nesting and escapes.
#include "protocol/json_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "protocol/json_writer.hpp"

namespace orvel::protocol {
namespace {

// Turns check_json's result into one string, "accepted" or the fault's own text, so each case
// below is checked with a single string comparison.
std::string fault_of(std::string_view text) {
  auto result = check_json(text);
  return result ? std::string("accepted") : result.error().to_string();
}

TEST(JsonReader, SyntaxFaultsAndTheirPlaces) {
  struct Case { std::string text; const char* fault; };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,"b"})", "expected `:` at line 1 column 11"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[\n  x]", "expected value at line 2 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e400]", "number out of range at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\n\"a\":\"x\ny\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 7"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc3(\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xe0\x80\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xf0\x9f\x98\"", "invalid UTF-8 in string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {R"({"a":1}})", "trailing characters at line 1 column 8"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  // Streaming c.text after the check labels any failing case with its input.
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// These sit just inside the limits the faults above cross. 127 nested brackets are accepted where
// 128 fault. A zero with a huge exponent reads as zero, and a tiny exponent underflows to zero,
// while "1e400" faults as out of range.
TEST(JsonReader, AcceptsWellFormedTexts) {
  const std::string texts[] = {
      " \t\r\n{ \"a\" : [ 1 , -2.5e-3 , true , false , null , \"\" ] , \"b\" : { } } \n",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"",
      "-0", "0e999999999999", "1e-999999999999",
      std::string(127, '[') + std::string(127, ']'),
      std::string(126, '[') + "{\"a\":1}" + std::string(126, ']'),
  };
  // A text is accepted only when fault_of yields exactly "accepted", so any fault text fails the
  // check and shows its place.
  for (const auto& text : texts) EXPECT_EQ(fault_of(text), "accepted") << text;
}

// Integers without sign, fraction or exponent that fit 64 bits come out unsigned. Negative ones
// that fit come out signed. Anything else, including "-0" and integers one past either 64-bit
// limit, comes out floating.
TEST(JsonReader, NumbersAreClassifiedAndReadExactly) {
  using Kind = JsonNumber::Kind;
  // Only the field matching kind is checked, so the other two are left at zero.
  struct Case { const char* text; Kind kind; std::uint64_t u; std::int64_t i; double f; };
  const Case cases[] = {
      {"0", Kind::unsigned_integer, 0, 0, 0},
      {"18446744073709551615", Kind::unsigned_integer, UINT64_MAX, 0, 0},
      {"-1", Kind::signed_integer, 0, -1, 0},
      {"-9223372036854775808", Kind::signed_integer, 0, INT64_MIN, 0},
      {"-0", Kind::floating, 0, 0, -0.0},
      {"-0.0", Kind::floating, 0, 0, -0.0},
      {"1.0", Kind::floating, 0, 0, 1.0},
      {"1e2", Kind::floating, 0, 0, 100.0},
      {"1E+2", Kind::floating, 0, 0, 100.0},
      {"25e-4", Kind::floating, 0, 0, 0.0025},
      {"0.1", Kind::floating, 0, 0, 0.1},
      {"18446744073709551616", Kind::floating, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", Kind::floating, 0, 0, -9223372036854775809.0},
      {"1e-400", Kind::floating, 0, 0, 0.0},
      {"-1e-400", Kind::floating, 0, 0, -0.0},
      {"0.000001e-320", Kind::floating, 0, 0, 0.0},
      {"4.9e-324", Kind::floating, 0, 0, std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", Kind::floating, 0, 0, std::numeric_limits<double>::max()},
      {"0.30000000000000004", Kind::floating, 0, 0, 0.30000000000000004},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    const JsonNumber n = reader.read_number();
    EXPECT_EQ(n.kind, c.kind) << c.text;
    // The reader must stop exactly at the end of the number, having taken nothing before or after
    // it.
    EXPECT_EQ(reader.index(), std::string_view(c.text).size()) << c.text;
    switch (c.kind) {
      case Kind::unsigned_integer: EXPECT_EQ(n.u, c.u) << c.text; break;
      case Kind::signed_integer: EXPECT_EQ(n.i, c.i) << c.text; break;
      case Kind::floating:
        // Comparing bit patterns tells -0.0 from 0.0 and catches a last-bit rounding difference
        // that == on doubles could hide.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(n.f), std::bit_cast<std::uint64_t>(c.f)) << c.text;
        break;
    }
  }
}

// Short integers and short decimals are read by an inline shortcut; every
// other number by the full reading. Both give the number std::from_chars
// gives (integers exactly), whichever side of the shortcut's limits (18
// integer digits, 15 significant digits and 22 fraction digits) it falls on,
// followed by whatever ends a value.
TEST(JsonReader, ShortNumbersReadAsTheFullReadingReadsThem) {
  // A fixed seed makes every run draw the same 200,000 numbers, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  // Builds count random decimal digits. With lead_nonzero the first digit is drawn from 1 to 9,
  // because the reader refuses a leading zero such as "01".
  const auto digits = [&](std::size_t count, bool lead_nonzero) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
      const auto low = lead_nonzero && k == 0 ? 1 : 0;
      out.push_back(static_cast<char>('0' + low + static_cast<int>(rng() % static_cast<unsigned>(10 - low))));
    }
    return out;
  };
  // The empty end makes the number end the text. The others are characters that close a value, and
  // read_number must leave them unread.
  const char* const ends[] = {"", ",", "]", "}", " ", "\n"};
  for (int round = 0; round < 200'000; ++round) {
    std::string text = rng() % 3 == 0 ? "-" : "";
    // From 1 to 21 integer digits, crossing both the shortcut's 18-digit limit and the 20 digits a
    // uint64 can hold.
    const std::size_t int_digits = 1 + rng() % 21;
    text += rng() % 5 == 0 ? "0" : digits(int_digits, true);
    const bool fraction = rng() % 3 != 0;
    if (fraction) {
      text += '.';
      // In one round of four, 0 to 24 zeros are put in front of the fraction digits. Together with
      // up to 20 further digits, this crosses the 22 fraction-digit limit.
      text += std::string(rng() % 4 == 0 ? rng() % 25 : 0, '0');
      text += digits(1 + rng() % 20, false);
    }
    const bool exponent = rng() % 8 == 0;
    // About one round in eight gets an exponent from -20 to 19.
    if (exponent) text.append("e").append(std::to_string(static_cast<int>(rng() % 40) - 20));
    const std::string written = text + ends[rng() % std::size(ends)];
    JsonReader reader(written);
    const JsonNumber n = reader.read_number();
    // text excludes the end that was appended, so this checks that the end was left unread.
    ASSERT_EQ(reader.index(), text.size()) << text;
    const bool negative = text[0] == '-';
    const std::string_view unsigned_text = std::string_view(text).substr(negative ? 1 : 0);
    std::uint64_t whole = 0;
    const auto as_integer = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), whole);
    // An integer is expected only when from_chars reads the whole unsigned part with no overflow.
    // A negative one must also have a magnitude from 1 to 2^63, since "-0" reads as floating and
    // -2^63 is INT64_MIN.
    const bool integer = !fraction && !exponent && as_integer.ec == std::errc{} &&
                         as_integer.ptr == unsigned_text.data() + unsigned_text.size() &&
                         (!negative || (whole != 0 && whole <= (std::uint64_t{1} << 63)));
    if (integer) {
      if (negative) {
        ASSERT_EQ(n.kind, JsonNumber::Kind::signed_integer) << text;
        // ~whole + 1 negates in unsigned arithmetic. For whole = 5 it gives the bit pattern of -5,
        // and for whole = 2^63 it gives INT64_MIN without signed overflow.
        EXPECT_EQ(n.i, static_cast<std::int64_t>(~whole + 1)) << text;
      } else {
        ASSERT_EQ(n.kind, JsonNumber::Kind::unsigned_integer) << text;
        EXPECT_EQ(n.u, whole) << text;
      }
      continue;
    }
    double expected = 0.0;
    const auto as_double = std::from_chars(text.data(), text.data() + text.size(), expected);
    if (as_double.ec == std::errc::result_out_of_range) continue;  // the full reading's own cases
    ASSERT_EQ(n.kind, JsonNumber::Kind::floating) << text;
    // Every in-range number that is not an integer must match std::from_chars bit for bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n.f), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

TEST(JsonReader, FreeValuesSortKeysAndKeepTheLastRepeatedKey) {
  struct Case { const char* text; const char* written; };
  const Case cases[] = {
      {R"({"b":1,"a":{"d":null,"c":[true]}})", R"({"a":{"c":[true],"d":null},"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2.50})", R"({"a":2.5,"b":1})"},
      {R"( [1, -1, 1.5, "x", false, null, {}, []] )", R"([1,-1,1.5,"x",false,null,{},[]])"},
      {R"({"\u00e9":1,"Z":2,"a\u0000":3})", "{\"Z\":2,\"a\\u0000\":3,\"\xc3\xa9\":1}"},
      {"-0", "-0.0"},
      {"1e300", "1e+300"},
  };
  for (const auto& c : cases) {
    auto value = parse_value(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().to_string();
    EXPECT_EQ(to_text(*value), c.written) << c.text;
  }
  auto numbers = parse_value("[1,-1,1.0]");
  ASSERT_TRUE(numbers);
  // The tree keeps the reader's classes: 1 unsigned, -1 signed but not unsigned, and 1.0 floating.
  EXPECT_TRUE((*numbers)[0].is_number_unsigned());
  EXPECT_TRUE((*numbers)[1].is_number_integer() && !(*numbers)[1].is_number_unsigned());
  EXPECT_TRUE((*numbers)[2].is_number_float());
  EXPECT_EQ(parse_value("[1,]").error().to_string(), "trailing comma at line 1 column 4");
}

// The free value's text written straight from the reader, and the same
// through a tree: both, or the same fault.
std::string canonical_of(std::string_view text) {
  // catch_fault turns a fault raised inside the lambda into an error result. finish is needed so
  // that text after the value faults here as it does in parse_value; without it "[1] x" would
  // pass.
  auto result = catch_fault([&] {
    JsonReader reader(text);
    std::string out = reader.read_canonical_text();
    reader.finish();
    return out;
  });
  // Both helpers prefix faults with "fault: ", so a fault on one side can never equal written text
  // on the other.
  return result ? *result : "fault: " + result.error().to_string();
}
std::string tree_written(std::string_view text) {
  // The tree path is the reference the direct canonical reading must match, written text and fault
  // alike.
  auto value = parse_value(text);
  return value ? to_text(*value) : "fault: " + value.error().to_string();
}

// A text of a random value as a client might write it: spaces anywhere,
// keys in any order and repeated, escapes, every number form.
void random_text(std::mt19937_64& rng, int depth, std::string& out) {
  // In one call of four, this appends one or two whitespace characters. It starts 0 to 2 places
  // into the four-character literal, so the slice never passes its end; offset 2 with count 2
  // gives "\t\r".
  const auto space = [&] {
    if (rng() % 4 == 0) out.append(" \n\t\r" + rng() % 3, 1 + rng() % 2);
  };
  // The numbers sit on the class boundaries: -0 and -0.0, the uint64 maximum and one past it,
  // INT64_MIN and one below it, the smallest subnormal and the largest double.
  static const char* const numbers[] = {"0",    "-0",  "1",     "-1",    "2.50", "1e5", "1E-7", "-0.0",
                                        "1e15", "1e16", "123456789012345678", "18446744073709551615",
                                        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                                        "0.1",  "5e-324", "1.7976931348623157e308"};
  static const char* const strings[] = {R"("")", R"("a")", R"("b")", R"("\u00e9")", "\"\xc3\xa9\"", R"("\n\"\\")",
                                        R"("\u0000")", R"("\ud83d\ude00")", R"("A\/")", R"("Z")", R"("a\u0000")"};
  space();
  // At depth zero or below only scalars are chosen, so nesting stops. Cases 1 and 3 both pick
  // strings, which makes strings twice as likely as other scalars.
  const auto pick = depth <= 0 ? rng() % 4 : rng() % 6;
  switch (pick) {
    case 0: out.append(numbers[rng() % std::size(numbers)]); break;
    case 1: out.append(strings[rng() % std::size(strings)]); break;
    case 2: out.append(rng() % 2 ? "true" : (rng() % 2 ? "false" : "null")); break;
    case 3: out.append(strings[rng() % std::size(strings)]); break;
    case 4: {
      out.push_back('[');
      // decltype(n){0} gives i the same unsigned type as n, so the comparison mixes no signedness.
      // Commas go only between items, so no trailing comma is written.
      for (auto n = rng() % 5, i = decltype(n){0}; i < n; ++i) {
        if (i > 0) out.push_back(',');
        random_text(rng, depth - 1, out);
      }
      space();
      out.push_back(']');
      break;
    }
    default: {
      out.push_back('{');
      // Up to six members per object. Spaces may fall on either side of the key and after the
      // colon, since random_text begins and ends with space().
      for (auto n = rng() % 7, i = decltype(n){0}; i < n; ++i) {
        if (i > 0) out.push_back(',');
        space();
        out.append(strings[rng() % std::size(strings)]);
        space();
        out.push_back(':');
        random_text(rng, depth - 1, out);
      }
      space();
      out.push_back('}');
    }
  }
  space();
}

TEST(JsonReader, CanonicalTextIsTheTreeAsWritten) {
  // 127 levels is the deepest text accepted.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  std::string wide_unsorted = "{";
  // Keys are "k" plus i % 700 for i from 2000 down to 1, so most keys appear three times, in
  // descending order. The last value wins: for k5 (i = 1405, 705, 5) it is 5, and for k0 (i =
  // 1400, 700) it is 700.
  for (int i = 2000; i > 0; --i) wide_unsorted += "\"k" + std::to_string(i % 700) + "\":" + std::to_string(i) + ",";
  // Replaces the comma after the last member with the closing brace.
  wide_unsorted.back() = '}';
  const std::string cases[] = {
      R"({"b":1,"a":{"d":null,"c":[true]}})",
      R"({"a":1,"a":2})",
      R"({"a":{"y":1,"x":2},"a":{"x":3}})",
      R"({"b":{"b":{"b":0,"a":1},"a":{"b":2,"a":3}},"a":0})",
      R"( [1, -1, 1.5, "x", false, null, {}, []] )",
      R"({"\u00e9":1,"Z":2,"a\u0000":3,"a":4,"\"":5,"\\":6})",
      R"({"a\u0000":1,"a":2})",
      R"({"\u0061":1,"a":2})",
      "-0", "1e300", "1E400", "-1e-400", "18446744073709551616",
      deep, wide_unsorted,
      // Faults come out as the tree's reading gives them.
      "", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({"a":1 "b":2})", "[1e]", R"("\ud800")", "\"\xff\"",
      std::string(128, '['), "[1] x", R"({"b":1,"a":[1,2)",
  };
  // Each fixed case, faults included, must give the same string by both paths.
  for (const auto& text : cases) EXPECT_EQ(canonical_of(text), tree_written(text)) << text;

  // A different fixed seed from the number test, again repeatable.
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Depth 4 bounds nesting at five levels, well under the limit, so these texts test ordering,
    // repeats and escapes rather than depth.
    random_text(rng, 4, text);
    ASSERT_EQ(canonical_of(text), tree_written(text)) << text;
  }
}

// The enclosing object is level one, so nested(n) reaches n levels with n - 1 brackets.
TEST(JsonReader, NestingLimitCountsTheOutermostLevelAsOne) {
  // nested(3) gives {"a":[[0]]}, three levels in all.
  const auto nested = [](int levels) {
    std::string text = R"({"a":)";
    for (int i = 1; i < levels; ++i) text += "[";
    text += "0";
    for (int i = 1; i < levels; ++i) text += "]";
    return text + "}";
  };
  EXPECT_TRUE(parse_value(nested(127)));
  // `{"a":` takes five columns, so the 127th '[', the 128th level, is at column 5 + 127 = 132.
  EXPECT_EQ(parse_value(nested(128)).error().to_string(), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonReader, EscapesDecodeToUtf8) {
  auto value = parse_value(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000x")");
  ASSERT_TRUE(value);
  // The length 19 is given because the embedded zero byte would end a C-string constructor. The
  // count is 8 single-character escapes, 2 + 3 + 4 bytes for the three decoded characters, then
  // the zero byte and 'x'.
  EXPECT_EQ(value->get_ref<const std::string&>(),
            std::string("\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0x", 19));
  // A string without escapes is handed out as a slice of the text.
  JsonReader reader(R"("plain" )");
  // After eat, read_string's view begins at offset 1, just past the opening quote.
  reader.eat();
  const std::string_view plain = reader.read_string();
  EXPECT_EQ(plain, "plain");
  // Pointing into reader.text() shows the string was not copied, so the view lives only as long as
  // that text.
  EXPECT_EQ(plain.data(), reader.text().data() + 1);
}

// take_found reads a value and describes what it found. Integral floats keep a ".0" ("-0" becomes
// "-0.0", 1e15 is written in full), 1e300 keeps exponent form, strings are re-escaped and quoted,
// and containers are named only by kind.
TEST(JsonReader, RefusedValuesAreNamedByWhatWasFound) {
  struct Case { const char* text; const char* found; };
  const Case cases[] = {
      {"null", "null"}, {"true", "boolean `true`"}, {"false", "boolean `false`"},
      {"5", "integer `5`"}, {"-5", "integer `-5`"}, {"3.0", "floating point `3.0`"},
      {"-0", "floating point `-0.0`"}, {"1e15", "floating point `1000000000000000.0`"},
      {"1e300", "floating point `1e+300`"}, {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"}, {"{}", "map"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    // Each case is a fresh reader at offset 0, so take_found sees the whole text.
    EXPECT_EQ(reader.take_found(), c.found) << c.text;
  }
}

}  // namespace
}  // namespace orvel::protocol
