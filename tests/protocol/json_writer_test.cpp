// Number text, string escaping and the free-value writer.
#include "protocol/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "protocol/json_reader.hpp"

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
      // "7.038531e-26", the shortest digits of 0x15ae43fd, reads through the
      // nearest double as the midpoint to 0x15ae43fe and ties to it; so it
      // is that float's shortest text, and 0x15ae43fd needs eight digits.
      {std::bit_cast<float>(0x15ae43fdu), "7.0385307e-26"}, {std::bit_cast<float>(0x95ae43fdu), "-7.0385307e-26"},
      {std::bit_cast<float>(0x15ae43feu), "7.038531e-26"}, {std::bit_cast<float>(0x95ae43feu), "-7.038531e-26"},
      {std::bit_cast<float>(0x15ae43fcu), "7.03853e-26"},
      // Each place the form changes, with nine digits where a float has them.
      {9.999999e-7f, "9.999999e-7"},
      {0.0000042f, "0.0000042"},
      {std::bit_cast<float>(0x3728d2b4u), "0.0000100626385"},
      {std::bit_cast<float>(0x3c249796u), "0.0100459065"},
      {0.125f, "0.125"},
      {std::bit_cast<float>(0x4123be9cu), "10.2340355"},
      {8388607.5f, "8388607.5"},
      {16777215.0f, "16777215.0"},
      {16777216.0f, "16777216.0"},
      {33554432.0f, "33554432.0"},
      {123456790.0f, "123456790.0"},
      {1073741824.0f, "1073741800.0"},
      {std::bit_cast<float>(0x51ba58d4u), "100044276000.0"},
      {9.9999998e12f, "1e+13"},
      {std::bit_cast<float>(0x03ae442bu), "1.02424515e-36"},
      {-3.0517578e-5f, "-0.000030517578"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::bit_cast<float>(0x007fffffu), "1.1754942e-38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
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
      // Seventeen digits in each form.
      {0.1 + 0.2, "0.30000000000000004"}, {0.000012345678901234568, "0.000012345678901234568"},
      {1234.5678901234567, "1234.5678901234567"}, {123456789012345.67, "123456789012345.67"},
      {1000000000000000.2, "1000000000000000.2"}, {-2.5e-10, "-2.5e-10"},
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

// What the readers make of a number text in a 32-bit float field: the
// nearest double, then the nearest float.
float read_as_f32(const std::string& text) {
  JsonReader reader(text);
  return number_as_f32(reader.read_number());
}

// The floats whose text is not the shortest digits of their exact value (a
// sweep of every finite float, bench/f32_text_sweep.cpp, found no others).
bool reads_differently_through_a_double(float f) {
  const auto magnitude = std::bit_cast<std::uint32_t>(f) & 0x7FFFFFFFu;
  return magnitude == 0x15ae43fdu || magnitude == 0x15ae43feu;
}

// The text of a finite non-zero float reads back as it through the readers'
// path and, apart from the known floats, carries the standard library's
// shortest digits.
testing::AssertionResult is_shortest_f32(float f) {
  const std::string text = f32_text(f);
  if (std::bit_cast<std::uint32_t>(read_as_f32(text)) != std::bit_cast<std::uint32_t>(f)) {
    return testing::AssertionFailure() << text << " does not read back";
  }
  char shortest[64];
  const auto r = std::to_chars(shortest, shortest + sizeof shortest, f, std::chars_format::scientific);
  if (!reads_differently_through_a_double(f) &&
      significant_digits(text) != significant_digits(std::string(shortest, r.ptr))) {
    return testing::AssertionFailure() << text << " against " << std::string(shortest, r.ptr);
  }
  return testing::AssertionSuccess();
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
    if (std::isfinite(f) && f != 0) {
      ASSERT_TRUE(is_shortest_f32(f));
    }
    if (std::isfinite(d)) {
      ASSERT_TRUE(is_shortest_f64(d));
    }
  }
}

// Every bit pattern in steps of 4093 (about a million floats spread over the
// whole range, both signs): each reads back through the readers' path with
// the shortest digits. bench/f32_text_sweep.cpp checks every one of them.
TEST(JsonWriter, SampledFloatsReadBackThroughTheReader) {
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) {
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isfinite(f) && f != 0) {
      ASSERT_TRUE(is_shortest_f32(f));
    }
  }
}

// A search that needs no theory: at each length from one digit up, the
// decimals next to the nearest one that read back as `f` (positive) through
// the readers' path, and of those the nearest to `f`; its significant digits.
std::string brute_force_digits(float f) {
  for (int length = 1; length <= 9; ++length) {
    char nearest[64];
    const auto end = std::to_chars(nearest, nearest + sizeof nearest, f, std::chars_format::scientific, length - 1);
    const std::string text(nearest, end.ptr);
    const std::string digits = significant_digits(text);
    std::int64_t d = std::stoll(digits + std::string(static_cast<std::size_t>(length) - digits.size(), '0'));
    const int exponent = std::stoi(text.substr(text.find('e') + 1)) - (length - 1);
    struct Candidate { std::int64_t digits; int exponent; };
    const Candidate candidates[] = {{d - 1, exponent}, {d, exponent}, {d + 1, exponent}, {d * 10 - 1, exponent - 1}};
    std::string best;
    long double best_distance = 0;
    for (const auto& c : candidates) {
      if (c.digits <= 0) continue;
      const std::string candidate = std::to_string(c.digits) + "e" + std::to_string(c.exponent);
      if (significant_digits(candidate).size() > static_cast<std::size_t>(length)) continue;
      if (std::bit_cast<std::uint32_t>(read_as_f32(candidate)) != std::bit_cast<std::uint32_t>(f)) continue;
      const long double distance = std::fabs(std::strtold(candidate.c_str(), nullptr) - static_cast<long double>(f));
      if (best.empty() || distance < best_distance) {
        best = significant_digits(candidate);
        best_distance = distance;
      }
    }
    if (!best.empty()) return best;
  }
  return {};
}

// The midpoints between two floats that a decimal of at most nine digits
// reaches through the nearest double (not being the midpoint itself), each
// given by the float below it: every one there is in the whole float range,
// found by bench/f32_text_sweep --midpoints. Only the floats beside them can
// have a text other than the shortest digits of their exact value.
constexpr std::uint32_t kMidpointsReachedThroughADouble[] = {
    0x008394ecu, 0x010394ecu, 0x018394ecu, 0x01fc7b05u, 0x020394ecu, 0x054f28eau, 0x0668797eu, 0x06e8797eu,
    0x09c170a7u, 0x0a4170a7u, 0x0ac170a7u, 0x0b4170a7u, 0x0bc170a7u, 0x0d6c8f51u, 0x0d7a88a6u, 0x0d80c2a8u,
    0x0ebda5a7u, 0x0f18377du, 0x0f3da5a7u, 0x0fbda5a7u, 0x103da5a7u, 0x10bda5a7u, 0x120289d0u, 0x128289d0u,
    0x130289d0u, 0x138289d0u, 0x140289d0u, 0x142e43fdu, 0x14ae43fdu, 0x152e43fdu, 0x156f368au, 0x15ae43fdu,
    0x15ef368au, 0x162e43fdu, 0x16ae43fdu, 0x172e43fdu, 0x1781364au, 0x17ae43fdu, 0x182e43fdu, 0x18ae43fdu,
    0x18ebe5bbu, 0x190f731eu, 0x192e43fdu, 0x198f731eu, 0x1a0f731eu, 0x1a8f731eu, 0x1b7db1c4u, 0x1bfdb1c4u,
    0x1c09ce4fu, 0x1c7db1c4u, 0x1c89ce4fu, 0x1e00cc97u, 0x1f1750e3u, 0x1f9750e3u, 0x1fe96de6u, 0x2189d2fau,
    0x2209d2fau, 0x2289d2fau, 0x2309d2fau, 0x23fb2a73u, 0x247b2a73u, 0x26304dc0u, 0x2815a1f5u, 0x28207bf4u,
    0x2c2eae8bu, 0x2caeae8bu, 0x2cf757cau, 0x2d2eae8bu, 0x2ed4c14fu, 0x30159cc1u, 0x32216499u, 0x3392aacbu,
    0x36a0532cu, 0x3720532cu, 0x37de6021u, 0x385e6021u, 0x5fe23a02u, 0x60623a02u, 0x62311ee0u, 0x62b11ee0u,
    0x63311ee0u, 0x639e9434u, 0x63b11ee0u, 0x63c3a98cu, 0x6443a98cu, 0x64c3a98cu, 0x652c7c35u, 0x6543a98cu,
    0x65c3a98cu, 0x6643a98cu, 0x66c3a98cu, 0x6743a98cu, 0x67491eecu, 0x6846643cu, 0x68c6643cu, 0x6b82fb50u,
    0x6c02fb50u, 0x6c266474u, 0x6f90ea49u, 0x77848b65u, 0x7798ef9cu, 0x77ad53d3u, 0x77c1b80au, 0x77d61c41u,
    0x77ea8078u, 0x7818ef9cu, 0x787ee4afu, 0x7898ef9cu, 0x78fee4afu, 0x7918ef9cu, 0x797ee4afu, 0x7998ef9cu,
    0x79fee4afu, 0x7a7ee4afu, 0x7afee4afu, 0x7b2a8868u, 0x7c52e6b1u, 0x7c948969u, 0x7cd2e6b1u, 0x7e434f5fu
};

TEST(JsonWriter, FloatsBesideMidpointsReachedThroughADoubleHaveTheShortestTextThatReadsBack) {
  for (const std::uint32_t below : kMidpointsReachedThroughADouble) {
    for (const std::uint32_t bits : {below, below + 1}) {
      const auto f = std::bit_cast<float>(bits);
      SCOPED_TRACE(f32_text(f));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(read_as_f32(f32_text(f))), bits);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(read_as_f32(f32_text(-f))), bits | 0x80000000u);
      EXPECT_EQ(significant_digits(f32_text(f)), brute_force_digits(f));
    }
  }
}

// Floats where the digit search meets its edge cases: every binary exponent
// with its first and last mantissas and a few with one bit set (the gap
// below a power of two is half the gap above), both ends of the subnormals,
// and the floats whose midpoint to a neighbour is itself a multiple of a
// power of ten, so that the exact products decide whether it is taken.
TEST(JsonWriter, EdgeFloatsHaveShortestDigits) {
  std::vector<std::uint32_t> patterns;
  for (std::uint32_t biased = 0; biased <= 254; ++biased) {
    for (const std::uint32_t fraction : {0u, 1u, 2u, 3u, 0x400000u, 0x400001u, 0x7FFFFEu, 0x7FFFFFu}) {
      patterns.push_back(biased << 23 | fraction);
    }
  }
  // The midpoints (2c + 1) * 2^(q - 1) and (2c - 1) * 2^(q - 1) beside c * 2^q
  // are multiples of 10^j when j < q and 5^j divides 2c + 1 or 2c - 1, that
  // is c = (m * 5^j - side) / 2 for odd m: the first and last three mantissas
  // of each kind, for every exponent and power.
  constexpr std::int64_t kFirst = std::int64_t{1} << 23;
  constexpr std::int64_t kEnd = std::int64_t{1} << 24;
  for (int q = 1; q <= 104; ++q) {
    std::int64_t five_power = 1;
    for (int j = 1; j < q && j <= 10; ++j) {
      five_power *= 5;
      for (const std::int64_t side : {1, -1}) {
        const std::int64_t first_m = ((2 * kFirst + side + five_power - 1) / five_power) | 1;
        const std::int64_t last_m = ((2 * kEnd + side - 1) / five_power - 1) | 1;
        for (std::int64_t n = 0; n < 3; ++n) {
          for (const std::int64_t m : {first_m + 2 * n, last_m - 2 * n}) {
            const std::int64_t c = (m * five_power - side) / 2;
            if (c < kFirst || c >= kEnd) continue;
            patterns.push_back(static_cast<std::uint32_t>(q + 150) << 23 | static_cast<std::uint32_t>(c - kFirst));
          }
        }
      }
    }
  }
  for (const std::uint32_t bits : patterns) {
    const auto f = std::bit_cast<float>(bits);
    if (f == 0) continue;
    ASSERT_TRUE(is_shortest_f32(f)) << std::hex << bits;
    ASSERT_TRUE(is_shortest_f32(-f)) << std::hex << bits;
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

// Strings are checked and copied eight bytes at a time (four and four below
// eight, one by one below four): every length up to three words, with each
// kind of byte at each place, against an escape written byte by byte.
TEST(JsonWriter, StringsOfEveryLengthWithASpecialByteAnywhere) {
  const auto reference = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        static constexpr const char* kShort[] = {"b", "t", "n", nullptr, "f", "r"};
        const char* short_form = byte >= 8 && byte <= 13 ? kShort[byte - 8] : nullptr;
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out += short_form != nullptr ? std::string("\\") + short_form : std::string(escape);
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  const char specials[] = {'"', '\\', '\0', '\x1f', '\n', '\x0b', '\x7f', ' ', '\x80', '\xff', '/'};
  for (std::size_t length = 0; length <= 24; ++length) {
    const std::string plain = std::string("abcdefghijklmnopqrstuvwxyz").substr(0, length);
    for (std::size_t at = 0; at <= length; ++at) {
      for (const char special : specials) {
        std::string text = plain;
        if (at < length) text[at] = special;
        SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " byte " << int(special));
        std::string out = "[";
        const bool ascii = write_string(out, text);
        EXPECT_EQ(out, std::string("[").append(reference(text)));
        const bool expect_ascii = at == length || static_cast<unsigned char>(special) < 0x80;
        EXPECT_EQ(ascii, expect_ascii);
      }
    }
  }
}

TEST(JsonWriter, IntegersAreTheirDecimalDigits) {
  const std::int64_t signed_cases[] = {0, 1, -1, 9, 10, -10, 99, 100, 12345678, 123456789, -987654321012,
                                       std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t value : signed_cases) {
    std::string out = "x";
    write_i64(out, value);
    EXPECT_EQ(out, std::string("x").append(std::to_string(value)));
  }
  const std::uint64_t unsigned_cases[] = {0, 7, 10, 4294967295u, 4294967296u, 10000000000000000000u,
                                          std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t value : unsigned_cases) {
    std::string out;
    write_u64(out, value);
    EXPECT_EQ(out, std::to_string(value));
  }
}

// A text written piece by piece into a string that must grow many times,
// with a writer that only knows the string in the middle: the string holds
// exactly the text at the end, and what it held before stays.
TEST(JsonWriter, TextOutGrowsAndHandsTheStringOver) {
  std::string out = "before:";
  std::string expected = out;
  {
    TextOut text(out);
    for (int i = 0; i < 2000; ++i) {
      text.put(i % 2 == 0 ? '[' : ',');
      write_i64(text, -i);
      write_string(text, std::string(static_cast<std::size_t>(i % 17), 'q'));
      write_f32(text, static_cast<float>(i) / 8.0f);
      expected += i % 2 == 0 ? "[" : ",";
      expected += std::to_string(-i) + "\"" + std::string(static_cast<std::size_t>(i % 17), 'q') + "\"";
      std::string number;
      write_f32(number, static_cast<float>(i) / 8.0f);
      expected += number;
      if (i % 500 == 0) {
        text.with_string([](std::string& s) { s += "<with>"; });
        expected += "<with>";
      }
    }
    text.append("end");
    expected += "end";
  }
  EXPECT_EQ(out, expected);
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
