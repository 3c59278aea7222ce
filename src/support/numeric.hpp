// Float and integer helpers shared by every library: saturating float-to-integer
// casts, NaN-aware comparisons, floor division and wrapping 32-bit arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvel {

// Float to signed 32-bit integer: saturates at both ends, NaN gives 0.
constexpr std::int32_t saturating_i32(float value) noexcept {
  if (value != value) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

constexpr std::int32_t saturating_i32(double value) noexcept {
  if (value != value) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Float to unsigned 32-bit integer: negatives and NaN give 0, large values saturate.
constexpr std::uint32_t saturating_u32(float value) noexcept {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// 64-bit float to the nearest 32-bit float, overflowing to an infinity
// instead of leaving the conversion undefined.
constexpr float narrow_to_f32(double value) noexcept {
  // Doubles from here on round to infinity (the tie at FLT_MAX + half an ulp
  // rounds to even, which is infinity).
  constexpr double overflow = 0x1.ffffffp127;
  if (value >= overflow) return std::numeric_limits<float>::infinity();
  if (value <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// max/min that return the other operand when one of them is NaN
// (std::max would return whichever argument came first).
constexpr float nan_max(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? b : a;
}
constexpr float nan_min(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}

// Division rounding toward minus infinity. The divisor must not be 0;
// INT32_MIN / -1 saturates instead of overflowing.
constexpr std::int32_t floor_div(std::int32_t a, std::int32_t b) noexcept {
  if (b == -1) return a == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -a;
  std::int32_t q = a / b;
  std::int32_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  if (b == -1) return a == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -a;
  std::int64_t q = a / b;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) --q;
  return q;
}

// Wrapping 32-bit arithmetic: the result of the two's-complement hardware
// operation, without the undefined behaviour of signed overflow.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace orvel
