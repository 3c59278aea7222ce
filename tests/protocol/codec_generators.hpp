// Random values of any type the codec knows, one generator per kind of
// declaration (records, unit enumerations, tagged records, messages) and of
// value (integers, floats, strings, optionals, lists, arrays, maps, free
// values), with the edge values that break writers and readers drawn often.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "protocol/codec.hpp"

namespace orvel::protocol::testing {

using Rng = std::mt19937_64;

// Valid UTF-8 pieces, escapes and control characters included.
inline constexpr std::string_view kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\x01", "\x1f", "\x7f",
                                               "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "kind", "_"};

inline bool one_in(Rng& rng, std::uint64_t n) { return rng() % n == 0; }

// Any bits, or one of the values that floats trip on: not finite, signed
// zero, the smallest subnormal, the extremes, and short decimals.
inline float random_float(Rng& rng) {
  constexpr float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                                std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest(), 0.1f, 2.1f, 1e13f, 1e-7f};
  if (one_in(rng, 4)) return kSpecial[rng() % std::size(kSpecial)];
  return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
}

// Finite only: a free value keeps no non-finite number (its text has none).
inline double random_double(Rng& rng) {
  constexpr double kSpecial[] = {-0.0, 0.0, 0.1, 1e-7, 1e16, 5e-324, std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest(), 3.0};
  if (one_in(rng, 3)) return kSpecial[rng() % std::size(kSpecial)];
  double value = std::bit_cast<double>(rng());
  return std::isfinite(value) ? value : 0.5;
}

template <class I>
I random_integer(Rng& rng) {
  using Limits = std::numeric_limits<I>;
  if (one_in(rng, 3)) {
    constexpr I kSpecial[] = {I{0}, I{1}, Limits::max(), Limits::min(), static_cast<I>(Limits::max() - 1)};
    return kSpecial[rng() % std::size(kSpecial)];
  }
  return static_cast<I>(rng());
}

inline std::string random_string(Rng& rng) {
  std::string out;
  for (auto n = rng() % 6; n > 0; --n) out += kPieces[rng() % std::size(kPieces)];
  return out;
}

// A free value of every JSON kind, nested at most `depth` levels.
inline nlohmann::json random_free_value(Rng& rng, int depth) {
  switch (rng() % (depth > 0 ? 8 : 6)) {
    case 0: return nullptr;
    case 1: return one_in(rng, 2);
    case 2: return random_integer<std::int64_t>(rng);
    case 3: return random_integer<std::uint64_t>(rng);
    case 4: return random_double(rng);
    case 5: return random_string(rng);
    case 6: {
      nlohmann::json array = nlohmann::json::array();
      for (auto n = rng() % 4; n > 0; --n) array.push_back(random_free_value(rng, depth - 1));
      return array;
    }
    default: {
      nlohmann::json object = nlohmann::json::object();
      for (auto n = rng() % 4; n > 0; --n) object[random_string(rng)] = random_free_value(rng, depth - 1);
      return object;
    }
  }
}

template <class T>
void randomize(Rng& rng, T& out) {
  using namespace codec;
  if constexpr (std::is_same_v<T, bool>) {
    out = one_in(rng, 2);
  } else if constexpr (std::is_integral_v<T>) {
    out = random_integer<T>(rng);
  } else if constexpr (std::is_same_v<T, float>) {
    out = random_float(rng);
  } else if constexpr (std::is_same_v<T, double>) {
    out = random_double(rng);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = random_string(rng);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = random_free_value(rng, 3);
  } else if constexpr (std::is_same_v<T, protocol::JsonText>) {
    out = protocol::JsonText::of_value(random_free_value(rng, 3));
  } else if constexpr (IsOptional<T>::value) {
    if (one_in(rng, 2)) {
      out.reset();
    } else {
      randomize(rng, out.emplace());
    }
  } else if constexpr (IsVector<T>::value) {
    out.resize(rng() % 4);
    for (auto& element : out) randomize(rng, element);
  } else if constexpr (IsStdArray<T>::value) {
    for (auto& element : out) randomize(rng, element);
  } else if constexpr (IsStringMap<T>::value) {
    out.clear();
    for (auto n = rng() % 4; n > 0; --n) randomize(rng, out[random_string(rng)]);
  } else if constexpr (RecordType<T>) {
    std::apply([&](const auto&... fields) { (randomize(rng, out.*fields.member), ...); }, decl_of<T>.fields);
  } else if constexpr (UnitEnumType<T>) {
    out = static_cast<T>(rng() % decl_of<T>.names.size());
  } else if constexpr (VariantType<T>) {
    constexpr auto& decl = decl_of<T>;
    with_index<std::remove_cvref_t<decltype(decl)>::size>(rng() % decl.size, [&]<std::size_t I>() {
      randomize(rng, (out.*decl.member).template emplace<I>());
    });
  } else {
    static_assert(kAlwaysFalse<T>, "no generator for this type");
  }
}

}  // namespace orvel::protocol::testing
