// Writing a value as a free JSON value: keys sorted by the value itself,
// 32-bit floats widened exactly, non-finite floats as null.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/codec/kinds.hpp"
#include "protocol/json_text.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol::codec {

// Declared ahead of put_fields, which calls it for each field while the record and tagged branches
// below call put_fields back.
template <class T>
nlohmann::json value_of(const T& value);

template <class R>
void put_fields(nlohmann::json::object_t& object, const R& value) {
  // The fold walks decl_of<R>.fields in declaration order, writing each field's value under its
  // name; insert_or_assign lets a later write under a name already present replace the earlier
  // value.
  std::apply([&](const auto&... fields) { (object.insert_or_assign(std::string(fields.name), value_of(value.*fields.member)), ...); },
             decl_of<R>.fields);
}

template <class T>
nlohmann::json value_of(const T& value) {
  // Tested before the integer branches because bool is an unsigned integral type; without it, true
  // would be written as the number 1.
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // Every signed width is widened to int64_t, so an int8_t of -5 is stored as the JSON integer
    // -5.
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return f32_value(value);
  } else if constexpr (std::is_same_v<T, double>) {
    // JSON has no NaN or infinity, so a non-finite double such as 1.0 / 0.0 is written as null.
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    // A string_view is copied into a std::string so the JSON value owns its text.
    return std::string(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return value.value();
  } else if constexpr (IsOptional<T>::value) {
    // An empty optional is written as null; a present one is written as its contained value.
    return value ? value_of(*value) : nlohmann::json(nullptr);
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    nlohmann::json array = nlohmann::json::array();
    auto& elements = array.get_ref<nlohmann::json::array_t&>();
    // std::size covers vector, std::array and span alike; reserving first means the pushes below
    // never reallocate.
    elements.reserve(std::size(value));
    for (const auto& element : value) elements.push_back(value_of(element));
    return array;
  } else if constexpr (IsStringMap<T>::value) {
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    // Keys of a std::map are unique, so insert_or_assign here only ever inserts.
    for (const auto& [key, element] : value) members.insert_or_assign(key, value_of(element));
    return object;
  } else if constexpr (RecordType<T>) {
    nlohmann::json object = nlohmann::json::object();
    put_fields(object.get_ref<nlohmann::json::object_t&>(), value);
    return object;
  } else if constexpr (UnitEnumType<T>) {
    // The enumerator's underlying value is the index into the declared names; a value outside
    // them, say 5 with three names, is written as null instead of reading past the array.
    const auto index = static_cast<std::size_t>(value);
    constexpr auto& names = decl_of<T>.names;
    return index < names.size() ? nlohmann::json(std::string(names[index])) : nlohmann::json(nullptr);
  } else if constexpr (TaggedType<T>) {
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    // The held alternative's fields go in first and the tag after, so under insert_or_assign the
    // tag replaces any field that shares the tag's key.
    std::visit([&](const auto& alternative) { put_fields(members, alternative); }, alternatives);
    // alternatives.index() picks the tag at the same position in decl.tags as the alternative in
    // the variant.
    members.insert_or_assign(std::string(decl.tag_key), std::string(decl.tags[alternatives.index()]));
    return object;
  } else if constexpr (MessageType<T>) {
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    members.insert_or_assign(std::string(decl.tag_key), std::string(decl.tags[alternatives.index()]));
    // Unlike a tagged record, the payload is nested as its own value under content_key, beside the
    // tag.
    members.insert_or_assign(std::string(decl.content_key),
                             std::visit([](const auto& payload) { return value_of(payload); }, alternatives));
    return object;
  } else {
    // Depending on T, the assertion fires only when this branch is instantiated, that is for a
    // type no branch above matches.
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

}  // namespace orvel::protocol::codec
