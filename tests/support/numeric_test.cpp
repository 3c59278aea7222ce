// Saturating casts, NaN-aware max and floor division.
#include "support/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvel {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Numeric, SaturatingI32) {
  struct Case { float in; std::int32_t out; };
  // NaN gives 0. Infinities and 2^31 (2147483648, one past INT32_MAX) saturate, and fractions are
  // cut toward zero, so -1.7 gives -1.
  for (auto c : {Case{kNan, 0}, Case{kInf, INT32_MAX}, Case{-kInf, INT32_MIN}, Case{2147483648.0f, INT32_MAX},
                 Case{-2147483648.0f, INT32_MIN}, Case{-1.7f, -1}, Case{1.7f, 1}, Case{-0.0f, 0}}) {
    EXPECT_EQ(saturating_i32(c.in), c.out) << c.in;
  }
}

TEST(Numeric, NarrowToF32RoundsAtTheTopOfTheRange) {
  EXPECT_EQ(narrow_to_f32(1e39), kInf);
  EXPECT_EQ(narrow_to_f32(-1e39), -kInf);
  // Just below halfway between FLT_MAX and 2^128 the value rounds down to FLT_MAX; exactly halfway
  // (0x1.ffffffp127) it rounds up to infinity.
  EXPECT_EQ(narrow_to_f32(0x1.fffffefffffffp127), std::numeric_limits<float>::max());
  EXPECT_EQ(narrow_to_f32(0x1.ffffffp127), kInf);
  EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
}

TEST(Numeric, NanMaxIgnoresNan) {
  EXPECT_EQ(nan_max(kNan, 2.0f), 2.0f);
  EXPECT_EQ(nan_max(2.0f, kNan), 2.0f);
  EXPECT_EQ(nan_max(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(nan_min(kNan, 2.0f), 2.0f);
}

TEST(Numeric, FloorDivRoundsDown) {
  struct Case { std::int32_t a, b, q; };
  // The quotient rounds toward negative infinity, so -7 / 2 gives -4. INT32_MIN / -1 saturates to
  // INT32_MAX.
  for (auto c : {Case{7, 2, 3}, Case{-7, 2, -4}, Case{-1, 32, -1}, Case{32, 32, 1}, Case{-32, 32, -1},
                 Case{7, -2, -4}, Case{INT32_MIN, -1, INT32_MAX}, Case{INT32_MIN, 32, -67108864}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
  }
}

TEST(Numeric, WrappingArithmetic) {
  EXPECT_EQ(wrapping_add(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrapping_sub(INT32_MIN, 1), INT32_MAX);
  // 65536 × 65536 = 2^32, which wraps to 0 in 32 bits.
  EXPECT_EQ(wrapping_mul(65536, 65536), 0);
}

}  // namespace
}  // namespace orvel
