// Writing a value as compact JSON text, in one of two forms. The protocol's
// text: records as objects with their keys in declared order, a tagged record
// with its tag first, a message as its tag and payload, 32-bit floats by the
// float rule. The free value's text: byte for byte what writing the value's
// free value (encode_value) gives, without building it: every object's keys
// in byte order, 32-bit floats widened to their double. Non-finite floats
// are null in both. A stored row's writer can have the writer note what it
// must refuse or check in the text (TextNotes).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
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

// What the writer met on its way that the writer of a stored row acts on,
// noted as it writes every float and string instead of searched for apart:
// a float that is not finite (written as null, so that the row would not
// read back), a string with bytes beyond ASCII (whose UTF-8 the store must
// check). Each is set when the text may hold one; the caller's own check
// then decides and names it. A free value or a kept text inside the value
// sets both, unlooked at.
struct TextNotes {
  bool non_finite = false;
  bool beyond_ascii = false;
};
// Notes nothing: every other text.
struct NoNotes {};

// Appends a value's text to a string.
template <TextForm form = TextForm::declared, class T>
void write(std::string& out, const T& value);

// The same, piece by piece into a text being written (see TextOut).
template <TextForm form = TextForm::declared, class T>
void write_to(TextOut& out, const T& value);

// A text of bounded length written into room made for all of it: the
// pieces of a value whose text has a bound known from its type (a position,
// stats) go in without a test each, the end held in a register.
struct BoundedOut {
  char* at;

  char* room(std::size_t) const { return at; }
  void done(char* end) { at = end; }
  void put(char c) { *at++ = c; }
  void append(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
};

// Writes into a TextOut or a BoundedOut.
template <TextForm form, class Out, class T, class Notes>
void write_noted(Out& out, const T& value, Notes& notes);

// A part of a value: without notes through `write_to`, whose instances a
// unit may have declared extern (codec/instances.hpp).
template <TextForm form, class Out, class T, class Notes>
void write_part(Out& out, const T& value, Notes& notes) {
  if constexpr (std::is_same_v<Notes, NoNotes> && std::is_same_v<Out, TextOut>) {
    write_to<form>(out, value);
  } else {
    write_noted<form>(out, value, notes);
  }
}

// The members of an object whose keys `Keys` names, in the form's order and
// without the braces; `member.template operator()<i>(before)` writes the
// text in front of the i-th declared key's value (`"key":`, after a comma
// for all but the first) and the value.
template <TextForm form, class Keys, class Member>
void write_members(const Member& member) {
  static constexpr auto& keys =
      object_keys<Keys, form == TextForm::free_value ? KeyOrder::bytes : KeyOrder::declared>;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (member.template operator()<keys.member[K]>(keys.before(K)), ...);
  }(std::make_index_sequence<keys.member.size()>{});
}

// Numbers: integers, and floats by the form (a free value holds a 32-bit
// float's double).
template <class T>
inline constexpr bool kNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// A number's text at `dst`, which has kNumberRoom bytes; the end of it.
template <TextForm form, class T>
char* write_number_at(char* dst, T value) {
  if constexpr (std::is_same_v<T, float> && form == TextForm::declared) {
    return write_f32_at(dst, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return write_f64_at(dst, static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    return write_i64_at(dst, value);
  } else {
    return write_u64_at(dst, value);
  }
}

// The most bytes the text of a value of type T can take, where its type alone
// bounds it: numbers and bools, and records and arrays of them; 0 for every
// other type. A number's text is at most 24 bytes (a double's
// "-2.2250738585072014e-308"; a 32-bit float's 17, an integer's 20).
template <class T>
consteval std::size_t max_text_size() {
  if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (kNumber<T>) {
    return 24;
  } else if constexpr (IsStdArray<T>::value) {
    constexpr std::size_t element = max_text_size<typename T::value_type>();
    return element == 0 ? 0 : 2 + std::tuple_size_v<T> * (element + 1);
  } else if constexpr (RecordType<T>) {
    return std::apply(
        [](const auto&... fields) {
          const std::size_t sizes[] = {
              0, max_text_size<typename std::remove_cvref_t<decltype(fields)>::member_type>()...};
          std::size_t size = 2 + key_text_size(RecordKeys<T>::names);
          for (std::size_t i = 1; i < std::size(sizes); ++i) {
            if (sizes[i] == 0) return std::size_t{0};
            size += sizes[i];
          }
          return size;
        },
        decl_of<T>.fields);
  } else {
    return 0;
  }
}

// What a value adds to the notes before its text is written.
template <class T, class Notes>
void note_value(Notes& notes, const T& value) {
  if constexpr (std::is_same_v<Notes, NoNotes>) {
    return;
  } else if constexpr (std::is_floating_point_v<T>) {
    notes.non_finite |= !std::isfinite(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, JsonText>) {
    notes.non_finite = true;
    notes.beyond_ascii = true;
  }
}

// A string, noting one beyond ASCII.
template <class Notes>
[[gnu::always_inline]] inline void write_string_noted(TextOut& out, std::string_view text, Notes& notes) {
  const bool ascii = write_string(out, text);
  if constexpr (!std::is_same_v<Notes, NoNotes>) notes.beyond_ascii |= !ascii;
}

// A member's value with the text in front of it; a number's in the same
// room as that text, one test for both. Strings (ids, names) are written
// here too, without a call.
template <TextForm form, class Out, class T, class Notes>
[[gnu::always_inline]] inline void write_keyed(Out& out, std::string_view before, const T& value, Notes& notes) {
  if constexpr (kNumber<T>) {
    note_value(notes, value);
    char* dst = out.room(before.size() + kNumberRoom);
    std::memcpy(dst, before.data(), before.size());
    out.done(write_number_at<form>(dst + before.size(), value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.append(before);
    write_string_noted(out, value, notes);
  } else {
    out.append(before);
    write_part<form>(out, value, notes);
  }
}

// A message's two members, "type":"<tag>","payload":{...}, in the form's
// order.
template <TextForm form = TextForm::declared, class M>
void write_message_members(TextOut& out, const M& message) {
  constexpr auto& decl = decl_of<M>;
  const auto& alternatives = message.*decl.member;
  write_members<form, MessageKeys<M>>([&]<std::size_t I>(std::string_view before) {
    out.append(before);
    if constexpr (I == 0) {
      write_string(out, decl.tags[alternatives.index()]);
    } else {
      std::visit([&](const auto& payload) { write_to<form>(out, payload); }, alternatives);
    }
  });
}

// The tag member of a tagged record. Its member index keeps the call
// dependent, so it is looked at only where a tag is written: a bounded
// writer, which holds no tagged record, has no `write_string`.
template <std::size_t I, class Out>
void write_tag_member(Out& out, std::string_view before, std::string_view tag) {
  out.append(before);
  write_string(out, tag);
}

// A record's fields, the tag of the tagged record holding it first when
// `Keys` names one.
template <TextForm form, class Keys, class Out, class R, class Notes>
void write_record_members(Out& out, const R& value, Notes& notes, std::string_view tag = {}) {
  constexpr std::size_t first_field = Keys::names.size() - RecordKeys<R>::names.size();
  write_members<form, Keys>([&]<std::size_t I>(std::string_view before) {
    if constexpr (I < first_field) {
      write_tag_member<I>(out, before, tag);
    } else {
      write_keyed<form>(out, before, value.*std::get<I - first_field>(decl_of<R>.fields).member, notes);
    }
  });
}

template <TextForm form, class T>
void write(std::string& out, const T& value) {
  TextOut text(out);
  write_to<form>(text, value);
}

template <TextForm form, class T>
void write_to(TextOut& out, const T& value) {
  NoNotes none;
  write_noted<form>(out, value, none);
}

template <TextForm form, class Out, class T, class Notes>
void write_noted(Out& out, const T& value, Notes& notes) {
  note_value(notes, value);
  if constexpr (std::is_same_v<Out, TextOut> && (RecordType<T> || IsStdArray<T>::value) &&
                max_text_size<T>() != 0) {
    // One test of room for the whole value (and a number's scratch bytes
    // beyond its last piece).
    BoundedOut bounded{out.room(max_text_size<T>() + kNumberRoom)};
    write_noted<form>(bounded, value, notes);
    out.done(bounded.at);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (kNumber<T>) {
    out.done(write_number_at<form>(out.room(kNumberRoom), value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    write_string_noted(out, value, notes);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    write_value(out, value);
  } else if constexpr (std::is_same_v<T, JsonText> && form == TextForm::free_value) {
    write_value(out, value.value());  // the value it holds, whatever order its text has
  } else if constexpr (std::is_same_v<T, JsonText>) {
    out.append(value.text());  // already written by the writer
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write_part<form>(out, *value, notes);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    out.put('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.put(',');
      first = false;
      write_part<form>(out, element, notes);
    }
    out.put(']');
  } else if constexpr (IsStringMap<T>::value) {
    static_assert(form == TextForm::declared ||
                      std::is_same_v<typename T::key_compare, std::less<std::string>> ||
                      std::is_same_v<typename T::key_compare, std::less<>>,
                  "a free value holds its keys in byte order: the map must be too");
    out.put('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.put(',');
      first = false;
      write_string_noted(out, key, notes);
      out.put(':');
      write_part<form>(out, element, notes);
    }
    out.put('}');
  } else if constexpr (RecordType<T>) {
    out.put('{');
    write_record_members<form, RecordKeys<T>>(out, value, notes);
    out.put('}');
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
    out.put('{');
    std::visit(
        [&]<class A>(const A& alternative) {
          write_record_members<form, TaggedKeys<T, A>>(out, alternative, notes, tag);
        },
        alternatives);
    out.put('}');
  } else if constexpr (MessageType<T>) {
    static_assert(std::is_same_v<Notes, NoNotes>, "messages are not stored rows");
    out.put('{');
    write_message_members<form>(out, value);
    out.put('}');
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

// About the length of a value's text in the protocol's form, to reserve a
// string once: the keys and punctuation of its records, the lengths of its
// strings and kept texts, and a generous length for each number and free
// value. Lists of numbers and records without strings cost nothing to
// measure.
template <class T>
std::size_t text_size_estimate(const T& value) {
  if constexpr (std::is_arithmetic_v<T> || UnitEnumType<T>) {
    return 12;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return value.size() + 2;
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return value.text().size();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return 64;
  } else if constexpr (IsOptional<T>::value) {
    return value ? text_size_estimate(*value) : 4;
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    using Element = std::remove_cvref_t<decltype(*std::begin(value))>;
    if constexpr (std::is_arithmetic_v<Element> || UnitEnumType<Element>) {
      return 2 + std::size(value) * 13;
    } else {
      std::size_t size = 2 + std::size(value);
      for (const auto& element : value) size += text_size_estimate(element);
      return size;
    }
  } else if constexpr (IsStringMap<T>::value) {
    std::size_t size = 2;
    for (const auto& [key, element] : value) size += key.size() + 4 + text_size_estimate(element);
    return size;
  } else if constexpr (RecordType<T>) {
    return std::apply(
        [&](const auto&... fields) {
          return 2 + key_text_size(RecordKeys<T>::names) +
                 (std::size_t{0} + ... + text_size_estimate(value.*fields.member));
        },
        decl_of<T>.fields);
  } else if constexpr (TaggedType<T> || MessageType<T>) {
    return 24 + std::visit([](const auto& alternative) { return text_size_estimate(alternative); },
                           value.*decl_of<T>.member);
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

}  // namespace orvel::protocol::codec
