// What a record's table is made of: the declarations that codec.hpp's
// vocabulary builds (a record and its fields, a unit enumeration and its
// names, a tagged record or a message and its tags), as the engine reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

namespace orvel::protocol {

// A required field must be present; a defaulted one keeps the value of a
// default-constructed record when its key is absent or when an array ends
// before it. A std::optional member is optional: an absent key or null gives
// none (it still needs its element in an array unless it is also defaulted).
enum class Presence : std::uint8_t { required, defaulted };

namespace codec {

template <class Record, class Member>
struct FieldDecl {
  using member_type = Member;
  std::string_view name;  // plain ASCII, written as is
  Member Record::*member;
  Presence presence;
};

template <class Record, class... Fields>
struct RecordDecl {
  static constexpr std::size_t size = sizeof...(Fields);
  std::string_view name;  // as named in errors: "struct <name>"
  std::tuple<Fields...> fields;
};

// One enumerator and the name it is written as.
template <class Enum>
struct EnumName {
  Enum value;
  std::string_view text;
};

// Names in enumerator order: the enumerator of value i is written as names[i].
template <class Enum, std::size_t N>
struct UnitEnumDecl {
  std::string_view name;
  std::array<std::string_view, N> names;
};

// One alternative of a variant and the tag it is written with.
template <class Alternative>
struct TagDecl {
  std::string_view text;
};

// A record whose variants are records, told apart by a tag key written first
// ("kind"); tags[i] names the variant's alternative i.
template <class Holder, class Variant>
struct TaggedDecl {
  static constexpr std::size_t size = std::variant_size_v<Variant>;
  std::string_view name;
  std::string_view tag_key;
  Variant Holder::*member;
  std::array<std::string_view, size> tags;
};

// A message: its tag under one key ("type") and its payload under another ("payload").
template <class Holder, class Variant>
struct MessageDecl {
  static constexpr std::size_t size = std::variant_size_v<Variant>;
  std::string_view name;
  std::string_view tag_key;
  std::string_view content_key;
  Variant Holder::*member;
  std::array<std::string_view, size> tags;
};

}  // namespace codec
}  // namespace orvel::protocol
