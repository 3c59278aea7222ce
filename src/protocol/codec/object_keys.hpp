// The keys of the objects the text writer writes, worked out once per type
// at compile time: which member comes k-th and the text in front of its
// value (`"key":`, after a comma for all but the first). Declared order is
// the protocol's text; byte order is the order a free value holds its keys
// in, so that a value can be written as its free value would be without
// building one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/codec/kinds.hpp"

namespace orvel::protocol::codec {

// Which order a written object's keys come in.
enum class KeyOrder : std::uint8_t { declared, bytes };

// The keys of a record's object: its fields.
template <class R>
struct RecordKeys {
  static constexpr auto names = std::apply(
      [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)>{fields.name...}; },
      decl_of<R>.fields);
};

// The keys of a tagged record's object holding `Alternative`: the tag, then
// the alternative's fields.
template <class T, class Alternative>
struct TaggedKeys {
  static constexpr auto names = std::apply(
      [](const auto&... fields) {
        return std::array<std::string_view, 1 + sizeof...(fields)>{decl_of<T>.tag_key, fields.name...};
      },
      decl_of<Alternative>.fields);
};

// The keys of a message's object: the tag, then the payload.
template <class M>
struct MessageKeys {
  static constexpr std::array<std::string_view, 2> names{decl_of<M>.tag_key, decl_of<M>.content_key};
};

// Not constexpr: a table that calls it does not compile, and the compiler's
// message names it. A free value keeps one member per key, so an object that
// repeats a key has no free value to match.
inline void keys_of_an_object_must_differ() {}

// The members of an object with N keys in written order: member[k] is the
// position among the declared keys of the k-th one written, and `before(k)`
// the text in front of its value.
template <std::size_t N, std::size_t Chars>
struct ObjectKeys {
  std::array<std::size_t, N> member{};
  std::array<char, Chars> chars{};
  std::array<std::size_t, N + 1> starts{};

  constexpr std::string_view before(std::size_t k) const {
    return {chars.data() + starts[k], starts[k + 1] - starts[k]};
  }
};

template <std::size_t N>
consteval std::size_t key_text_size(const std::array<std::string_view, N>& names) {
  std::size_t size = N > 0 ? N - 1 : 0;  // the commas
  for (std::string_view name : names) size += name.size() + 3;
  return size;
}

// Byte order is what std::string_view's `<` gives: its characters compare
// as unsigned char, as the free value's std::string keys do.
template <class Keys, KeyOrder order>
consteval auto make_object_keys() {
  constexpr auto& names = Keys::names;
  constexpr std::size_t n = names.size();
  ObjectKeys<n, key_text_size(names)> keys;
  for (std::size_t i = 0; i < n; ++i) keys.member[i] = i;
  if constexpr (order == KeyOrder::bytes) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && names[keys.member[j]] < names[keys.member[j - 1]]; --j) {
        std::swap(keys.member[j], keys.member[j - 1]);
      }
    }
  }
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) keys_of_an_object_must_differ();
    }
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    keys.starts[k] = at;
    if (k > 0) keys.chars[at++] = ',';
    keys.chars[at++] = '"';
    for (char c : names[keys.member[k]]) keys.chars[at++] = c;
    keys.chars[at++] = '"';
    keys.chars[at++] = ':';
  }
  keys.starts[n] = at;
  return keys;
}

template <class Keys, KeyOrder order>
inline constexpr auto object_keys = make_object_keys<Keys, order>();

}  // namespace orvel::protocol::codec
