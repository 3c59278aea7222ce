// Number text, string escaping and the free-value writer.
#include "protocol/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvel::protocol {
namespace {

std::string f32_text(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}
std::string f64_text(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

TEST(JsonWriter, F32Text) {
  struct Case { float value; const char* text; };
  const Case cases[] = {
      {0.7f, "0.7"},           {100.0f, "100.0"},       {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},    {1.5e13f, "1.5e+13"},    {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-0.0f, "-0.0"},         {0.0f, "0.0"},           {12.34f, "12.34"},
      {12340000000.0f, "12340000000.0"}, {0.001234f, "0.001234"}, {0.5f, "0.5"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},      {-2.5f, "-2.5"},
      {std::numeric_limits<float>::infinity(), "null"}, {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text);
}

TEST(JsonWriter, F64Text) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {0.00001, "0.00001"}, {1234567890123456.0, "1234567890123456.0"}, {1e-6, "1e-6"},
      {1.2345678901234568e16, "1.2345678901234568e+16"}, {2.5, "2.5"}, {-0.0, "-0.0"},
      {static_cast<double>(0.7f), "0.699999988079071"}, {static_cast<double>(2.1f), "2.0999999046325684"},
      {1e300, "1e+300"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740991.0, "9007199254740991.0"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1e23, "1e+23"}, {0.1, "0.1"}, {-123456.0, "-123456.0"}, {0.000012345, "0.000012345"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text);
}

// The significant digits of a number text, without sign, point, exponent and
// leading or trailing zeros.
std::string significant_digits(const std::string& text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// The text of a finite non-zero double reads back as it and carries the
// standard library's shortest digits.
testing::AssertionResult is_shortest_f64(double d) {
  const std::string text = f64_text(d);
  double back = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), back).ec != std::errc{} ||
      std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(d)) {
    return testing::AssertionFailure() << text << " does not read back";
  }
  char shortest[64];
  const auto r = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific);
  if (significant_digits(text) != significant_digits(std::string(shortest, r.ptr))) {
    return testing::AssertionFailure() << text << " against " << std::string(shortest, r.ptr);
  }
  return testing::AssertionSuccess();
}

// Random bit patterns: the text reads back to the same value and no shorter
// digit string would.
TEST(JsonWriter, RandomFloatsRoundTripWithShortestDigits) {
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 200000; ++i) {
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const auto d = std::bit_cast<double>(rng());
    if (std::isfinite(f)) {
      const std::string text = f32_text(f);
      float back = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), back).ec, std::errc{}) << text;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
      char shortest[64];
      auto r = std::to_chars(shortest, shortest + 64, f, std::chars_format::scientific);
      ASSERT_EQ(significant_digits(text), significant_digits(std::string(shortest, r.ptr))) << text;
    }
    if (std::isfinite(d)) {
      ASSERT_TRUE(is_shortest_f64(d));
    }
  }
}

// Doubles where the digit search meets its edge cases: exact quotients
// (powers of two and ten, whole numbers, mantissas with few bits set), the
// uneven gap below a power of two, subnormals, the ends of the range, and
// every kind of widened 32-bit float.
TEST(JsonWriter, EdgeDoublesHaveShortestDigits) {
  std::vector<double> values = {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), 9007199254740991.0, 9007199254740993.0,
                                1e23, 5e-324, 0.1, 0.3, 2.0 / 3.0};
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; ++e) values.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  for (std::uint64_t m = 1; m <= 2000; ++m) {
    values.push_back(std::bit_cast<double>(m));
    values.push_back(std::bit_cast<double>((std::uint64_t{1} << 52) - m));
    values.push_back(static_cast<double>(m) * 1e15);
    values.push_back(static_cast<double>(m) / 100.0);
  }
  std::mt19937_64 rng(64);
  for (int i = 0; i < 50000; ++i) {
    const std::uint64_t sparse = rng() & rng() & rng() & ((std::uint64_t{1} << 52) - 1);
    values.push_back(std::bit_cast<double>((rng() & ~((std::uint64_t{1} << 52) - 1)) | sparse));
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng()))));
  }
  for (const double v : std::vector<double>(values)) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
  }
  for (const double v : values) {
    if (std::isfinite(v) && v != 0) {
      ASSERT_TRUE(is_shortest_f64(v));
      ASSERT_TRUE(is_shortest_f64(-v));
    }
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"a\nb\"c\x01", R"("a\nb\"c\u0001")"},
      {"\xc3\xa9/", "\"\xc3\xa9/\""},
      {std::string("\b\t\f\r\\\x1b\x7f", 7), "\"\\b\\t\\f\\r\\\\\\u001b\x7f\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, FreeValueSortsKeysAndWidensFloats) {
  nlohmann::json value = nlohmann::json::object();
  value["b"] = 1;
  value["a"] = nlohmann::json::object({{"d", nullptr}, {"c", nlohmann::json::array({true})}});
  value["f"] = f32_value(0.7f);
  value["n"] = f32_value(std::numeric_limits<float>::infinity());
  value["u"] = std::numeric_limits<std::uint64_t>::max();
  value["i"] = std::numeric_limits<std::int64_t>::min();
  value["\xc3\xa9"] = "x";
  value["Z"] = 2.5;
  EXPECT_EQ(to_text(value),
            R"({"Z":2.5,"a":{"c":[true],"d":null},"b":1,"f":0.699999988079071,"i":-9223372036854775808,"n":null,"u":18446744073709551615,)"
            "\"\xc3\xa9\":\"x\"}");
  // A non-finite double placed directly never reaches the text either.
  EXPECT_EQ(to_text(nlohmann::json(std::numeric_limits<double>::infinity())), "null");
}

}  // namespace
}  // namespace orvel::protocol
