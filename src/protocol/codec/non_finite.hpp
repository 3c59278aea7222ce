// The search for the first float that is not finite, and the path that
// names it ("position[1]", "stats.hp.current", "skills.mining.xp").
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/codec/kinds.hpp"

namespace orvel::protocol::codec {

void append_index(std::string* path, std::size_t index);
void append_name(std::string* path, std::string_view name);
inline void shrink(std::string* path, std::size_t length) {
  if (path) path->resize(length);
}
bool find_non_finite_in_value(const nlohmann::json& value, std::string* path);

// True when a float inside `value` is not finite; `path`, when given, then
// names it. Records are searched without a path first, so the names are only
// built for a record that holds such a float.
template <class T>
bool find_non_finite_in(const T& value, std::string* path) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return !std::isfinite(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return find_non_finite_in_value(value, path);
  } else if constexpr (IsOptional<T>::value) {
    return value && find_non_finite_in(*value, path);
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    const std::size_t length = path ? path->size() : 0;
    std::size_t index = 0;
    for (const auto& element : value) {
      append_index(path, index++);
      if (find_non_finite_in(element, path)) return true;
      shrink(path, length);
    }
    return false;
  } else if constexpr (IsStringMap<T>::value) {
    const std::size_t length = path ? path->size() : 0;
    for (const auto& [key, element] : value) {
      append_name(path, key);
      if (find_non_finite_in(element, path)) return true;
      shrink(path, length);
    }
    return false;
  } else if constexpr (RecordType<T>) {
    const std::size_t length = path ? path->size() : 0;
    return std::apply(
        [&](const auto&... fields) {
          return ((append_name(path, fields.name), find_non_finite_in(value.*fields.member, path)
                                                       ? true
                                                       : (shrink(path, length), false)) ||
                  ...);
        },
        decl_of<T>.fields);
  } else if constexpr (TaggedType<T> || MessageType<T>) {
    return std::visit([&](const auto& alternative) { return find_non_finite_in(alternative, path); },
                      value.*decl_of<T>.member);
  } else {
    return false;
  }
}

}  // namespace orvel::protocol::codec
