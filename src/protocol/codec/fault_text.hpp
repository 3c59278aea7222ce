// The wording of the data-model faults ("invalid type: …, expected …",
// "missing field `x`", "unknown variant `y`, expected one of …") and the
// lookup of a name among a declaration's names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvel::protocol::codec {

namespace text {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names);
std::string unknown_field(std::string_view field, std::span<const std::string_view> names);
std::string struct_named(std::string_view name);
std::string struct_with(std::string_view name, std::size_t fields, bool variant);
std::string in_sequence(std::size_t count);
std::string array_of_length(std::size_t length);
}  // namespace text

// What was expected, given as a text or as a function that words it (so
// that the words are only put together when a fault happens).
template <class E>
std::string expect_text(const E& expected) {
  if constexpr (std::is_invocable_v<const E&>) {
    return expected();
  } else {
    return std::string(std::string_view(expected));
  }
}

// The position of `name` among `names`, or names.size(). Length and first
// byte are compared before the rest.
inline std::size_t find_name(std::span<const std::string_view> names, std::string_view name) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view candidate = names[i];
    if (candidate.size() == name.size() && (name.empty() || candidate[0] == name[0]) && candidate == name) return i;
  }
  return names.size();
}

}  // namespace orvel::protocol::codec
