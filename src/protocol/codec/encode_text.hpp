// Writing a value as compact JSON text, in one of two forms. The protocol's
// text: records as objects with their keys in declared order, a tagged record
// with its tag first, a message as its tag and payload, 32-bit floats by the
// float rule. The free value's text: byte for byte what writing the value's
// free value (encode_value) gives, without building it: every object's keys
// in byte order, 32-bit floats widened to their double. Non-finite floats
// are null in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/codec/kinds.hpp"
#include "protocol/codec/object_keys.hpp"
#include "protocol/json_text.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol::codec {

// The protocol's text (messages, stored rows) or the free value's text
// (documents stored as their free value was written: the caves).
enum class TextForm : std::uint8_t { declared, free_value };

template <TextForm form = TextForm::declared, class T>
void write(std::string& out, const T& value);

// The members of an object whose keys `Keys` names, in the form's order and
// without the braces; `member.template operator()<i>()` writes the value of
// the i-th declared key.
template <TextForm form, class Keys, class Member>
void write_members(std::string& out, const Member& member) {
  static constexpr auto& keys =
      object_keys<Keys, form == TextForm::free_value ? KeyOrder::bytes : KeyOrder::declared>;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((out.append(keys.before(K)), member.template operator()<keys.member[K]>()), ...);
  }(std::make_index_sequence<keys.member.size()>{});
}

// A message's two members, "type":"<tag>","payload":{...}, in the form's
// order.
template <TextForm form = TextForm::declared, class M>
void write_message_members(std::string& out, const M& message) {
  constexpr auto& decl = decl_of<M>;
  const auto& alternatives = message.*decl.member;
  write_members<form, MessageKeys<M>>(out, [&]<std::size_t I>() {
    if constexpr (I == 0) {
      write_string(out, decl.tags[alternatives.index()]);
    } else {
      std::visit([&](const auto& payload) { write<form>(out, payload); }, alternatives);
    }
  });
}

// A record's fields, the tag of the tagged record holding it first when
// `Keys` names one.
template <TextForm form, class Keys, class R>
void write_record_members(std::string& out, const R& value, std::string_view tag = {}) {
  constexpr std::size_t first_field = Keys::names.size() - RecordKeys<R>::names.size();
  write_members<form, Keys>(out, [&]<std::size_t I>() {
    if constexpr (I < first_field) {
      write_string(out, tag);
    } else {
      write<form>(out, value.*std::get<I - first_field>(decl_of<R>.fields).member);
    }
  });
}

template <TextForm form, class T>
void write(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_i64(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    write_u64(out, value);
  } else if constexpr (std::is_same_v<T, float> && form == TextForm::free_value) {
    write_f64(out, static_cast<double>(value));  // a free value holds the float's double
  } else if constexpr (std::is_same_v<T, float>) {
    write_f32(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    write_f64(out, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    write_value(out, value);
  } else if constexpr (std::is_same_v<T, JsonText> && form == TextForm::free_value) {
    write_value(out, value.value());  // the value it holds, whatever order its text has
  } else if constexpr (std::is_same_v<T, JsonText>) {
    out.append(value.text());  // already written by the writer
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write<form>(out, *value);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write<form>(out, element);
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    static_assert(form == TextForm::declared ||
                      std::is_same_v<typename T::key_compare, std::less<std::string>> ||
                      std::is_same_v<typename T::key_compare, std::less<>>,
                  "a free value holds its keys in byte order: the map must be too");
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      write<form>(out, element);
    }
    out.push_back('}');
  } else if constexpr (RecordType<T>) {
    out.push_back('{');
    write_record_members<form, RecordKeys<T>>(out, value);
    out.push_back('}');
  } else if constexpr (UnitEnumType<T>) {
    const auto index = static_cast<std::size_t>(value);
    constexpr auto& names = decl_of<T>.names;
    if (index < names.size()) {
      write_string(out, names[index]);
    } else {
      out.append("null");  // not a declared enumerator
    }
  } else if constexpr (TaggedType<T>) {
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    const std::string_view tag = decl.tags[alternatives.index()];
    out.push_back('{');
    std::visit(
        [&]<class A>(const A& alternative) { write_record_members<form, TaggedKeys<T, A>>(out, alternative, tag); },
        alternatives);
    out.push_back('}');
  } else if constexpr (MessageType<T>) {
    out.push_back('{');
    write_message_members<form>(out, value);
    out.push_back('}');
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

}  // namespace orvel::protocol::codec
