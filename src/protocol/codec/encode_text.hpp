// Writing a value as compact JSON text: records as objects with their keys
// in declared order, a tagged record with its tag first, a message as its tag
// and payload, 32-bit floats by the float rule, non-finite floats as null.
#pragma once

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

inline void write_key(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

template <class T>
void write(std::string& out, const T& value);

// A message's two members, "type":"<tag>","payload":{...}, without the
// braces of the object that holds them.
template <class M>
void write_message_members(std::string& out, const M& message) {
  constexpr auto& decl = decl_of<M>;
  const auto& alternatives = message.*decl.member;
  write_key(out, decl.tag_key);
  write_string(out, decl.tags[alternatives.index()]);
  out.push_back(',');
  write_key(out, decl.content_key);
  std::visit([&](const auto& payload) { write(out, payload); }, alternatives);
}

template <class R>
void write_fields(std::string& out, const R& value, bool first) {
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& f) {
              if (!first) out.push_back(',');
              first = false;
              write_key(out, f.name);
              write(out, value.*f.member);
            }(fields),
            ...);
      },
      decl_of<R>.fields);
}

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_i64(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    write_u64(out, value);
  } else if constexpr (std::is_same_v<T, float>) {
    write_f32(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    write_f64(out, value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    write_value(out, value);
  } else if constexpr (std::is_same_v<T, JsonText>) {
    out.append(value.text());  // already written by the writer
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write(out, *value);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write(out, element);
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      write(out, element);
    }
    out.push_back('}');
  } else if constexpr (RecordType<T>) {
    out.push_back('{');
    write_fields(out, value, true);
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
    out.push_back('{');
    write_key(out, decl.tag_key);
    write_string(out, decl.tags[alternatives.index()]);
    std::visit([&](const auto& alternative) { write_fields(out, alternative, false); }, alternatives);
    out.push_back('}');
  } else if constexpr (MessageType<T>) {
    out.push_back('{');
    write_message_members(out, value);
    out.push_back('}');
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

}  // namespace orvel::protocol::codec
