// The declarative record codec. A record, unit enumeration, tagged record or
// message is declared once, as a table of its fields or names returned by a
// constexpr `describe` function in the type's namespace (the tables of the
// shared records are in coords_codec.hpp and entities_codec.hpp); that table
// alone gives the type its
// text writer, its free-value writer, its readers (stored text, a client
// frame's kept slices, a free JSON value) and its non-finite float finder.
// A member held as JsonText (a value kept as its finished text) is spliced
// into text as it is and otherwise read and written like a free value.
//
//   struct Ping { std::string id; std::uint32_t count = 0; std::optional<std::string> note; };
//   constexpr auto describe(std::type_identity<Ping>) {
//     return record<Ping>("Ping", field("id", &Ping::id), field("count", &Ping::count, defaulted),
//                         field("note", &Ping::note));
//   }
//   auto ping = decode_text<Ping>(R"({"id":"a"})");   // std::expected<Ping, JsonError>
//   std::string text = encode_text(*ping);             // {"id":"a","count":0,"note":null}
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/json_error.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_text.hpp"
#include "protocol/json_writer.hpp"
#include "support/numeric.hpp"

namespace orvel::protocol {

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

// A required field must be present; a defaulted one keeps the value of a
// default-constructed record when its key is absent or when an array ends
// before it. A std::optional member is optional: an absent key or null gives
// none (it still needs its element in an array unless it is also defaulted).
enum class Presence : std::uint8_t { required, defaulted };
inline constexpr Presence defaulted = Presence::defaulted;

template <class Record, class Member>
struct FieldDecl {
  using member_type = Member;
  std::string_view name;  // plain ASCII, written as is
  Member Record::*member;
  Presence presence;
};

template <class Record, class Member>
constexpr FieldDecl<Record, Member> field(std::string_view name, Member Record::*member,
                                          Presence presence = Presence::required) {
  return {name, member, presence};
}

template <class Record, class... Fields>
struct RecordDecl {
  static constexpr std::size_t size = sizeof...(Fields);
  std::string_view name;  // as named in errors: "struct <name>"
  std::tuple<Fields...> fields;
};

template <class Record, class... Members>
constexpr RecordDecl<Record, FieldDecl<Record, Members>...> record(std::string_view name,
                                                                   FieldDecl<Record, Members>... fields) {
  return {name, {fields...}};
}

// Variant names in declared order; the enumerator of position i must have the value i.
template <class Enum, std::size_t N>
struct UnitEnumDecl {
  std::string_view name;
  std::array<std::string_view, N> names;
};

template <class Enum, class... Names>
constexpr UnitEnumDecl<Enum, sizeof...(Names)> unit_enum(std::string_view name, Names... names) {
  return {name, {std::string_view(names)...}};
}

// A record whose variants are records, told apart by a tag key written first
// ("kind"); the tags follow the alternatives of the variant member in order.
template <class Holder, class Variant>
struct TaggedDecl {
  static constexpr std::size_t size = std::variant_size_v<Variant>;
  std::string_view name;
  std::string_view tag_key;
  Variant Holder::*member;
  std::array<std::string_view, size> tags;
};

template <class Holder, class Variant, class... Tags>
constexpr TaggedDecl<Holder, Variant> tagged(std::string_view name, std::string_view tag_key, Variant Holder::*member,
                                             Tags... tags) {
  static_assert(sizeof...(Tags) == std::variant_size_v<Variant>, "one tag per alternative");
  return {name, tag_key, member, {std::string_view(tags)...}};
}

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

template <class Holder, class Variant, class... Tags>
constexpr MessageDecl<Holder, Variant> message(std::string_view name, std::string_view tag_key,
                                               std::string_view content_key, Variant Holder::*member, Tags... tags) {
  static_assert(sizeof...(Tags) == std::variant_size_v<Variant>, "one tag per alternative");
  return {name, tag_key, content_key, member, {std::string_view(tags)...}};
}

// ---------------------------------------------------------------------------
// Kinds of type
// ---------------------------------------------------------------------------

namespace codec_detail {

template <class T>
using DeclOf = std::remove_cvref_t<decltype(describe(std::type_identity<T>{}))>;
template <class T>
concept Declared = requires { describe(std::type_identity<T>{}); };
template <class T>
inline constexpr auto decl_of = describe(std::type_identity<T>{});

template <class D> struct IsRecordDecl : std::false_type {};
template <class R, class... F> struct IsRecordDecl<RecordDecl<R, F...>> : std::true_type {};
template <class D> struct IsUnitEnumDecl : std::false_type {};
template <class E, std::size_t N> struct IsUnitEnumDecl<UnitEnumDecl<E, N>> : std::true_type {};
template <class D> struct IsTaggedDecl : std::false_type {};
template <class H, class V> struct IsTaggedDecl<TaggedDecl<H, V>> : std::true_type {};
template <class D> struct IsMessageDecl : std::false_type {};
template <class H, class V> struct IsMessageDecl<MessageDecl<H, V>> : std::true_type {};

template <class T> concept RecordType = Declared<T> && IsRecordDecl<DeclOf<T>>::value;
template <class T> concept UnitEnumType = Declared<T> && IsUnitEnumDecl<DeclOf<T>>::value;
template <class T> concept TaggedType = Declared<T> && IsTaggedDecl<DeclOf<T>>::value;
template <class T> concept MessageType = Declared<T> && IsMessageDecl<DeclOf<T>>::value;

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsStdArray : std::false_type {};
template <class T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsSpan : std::false_type {};
template <class T, std::size_t N> struct IsSpan<std::span<T, N>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class V, class C, class A> struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T> inline constexpr bool kAlwaysFalse = false;

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

// Calls f.template operator()<I>() for the I equal to `index` (below N).
template <std::size_t N, class F>
void with_index(std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (f.template operator()<I>(), void()) : void()), ...);
  }(std::make_index_sequence<N>{});
}

template <class E>
std::string expect_text(const E& expected) {
  if constexpr (std::is_invocable_v<const E&>) {
    return expected();
  } else {
    return std::string(std::string_view(expected));
  }
}

// The wording of the data-model faults.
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
std::string found_value(const nlohmann::json& value);
}  // namespace text

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) noexcept;

// The three ways of reading. Stored text is read straight from the text, as
// the store keeps it. A client frame's members are kept as validated slices
// and read as buffered values: an over-long array is an invalid length and a
// unit variant may hold {}. A free JSON value is read like a frame's buffered
// values, except that a unit variant holds only null and an over-long array
// names the whole array's length.
enum class Rules : std::uint8_t { stored_text, frame, free_value };

// Where a fault of buffered reading is reported: a fixed place of a text (a
// frame's closing brace), or nowhere. Computed only when a fault happens.
class FaultPlace {
 public:
  static FaultPlace none() noexcept { return {}; }
  static FaultPlace given(JsonError where) noexcept {
    FaultPlace place;
    place.given_ = std::move(where);
    return place;
  }
  static FaultPlace in_text(std::string_view text, std::size_t index) noexcept {
    FaultPlace place;
    place.text_ = text;
    place.index_ = index;
    place.in_text_ = true;
    return place;
  }
  JsonError make(std::string message) const;

 private:
  JsonError given_{};
  std::string_view text_{};
  std::size_t index_ = 0;
  bool in_text_ = false;
};

[[noreturn]] void fault_at(const FaultPlace& place, std::string message);

// Where a value stands inside a free JSON value read with places: the root,
// a member of an object or an element of an array, after the steps of its
// container. The steps live on the stack of the reading.
struct ValuePath {
  enum class Step : std::uint8_t { root, member, element };
  const ValuePath* up = nullptr;
  Step step = Step::root;
  std::string_view key;
  std::size_t index = 0;
  bool refuse_unknown_keys = false;  // set on the root
  // "cells[3].floor_height"; empty at the root.
  std::string text() const;
  const ValuePath& root() const noexcept { return up != nullptr ? up->root() : *this; }
};

// What the sources share: how their faults are placed and how variant names
// and positions are looked up.
class SourceBase {
 public:
  // A fault found on a scalar just read: stored text places it after the scalar.
  [[noreturn]] void scalar_fault(std::string message) const;
  // A fault of a record or container: stored text leaves it to the container.
  [[noreturn]] void model_fault(std::string message) const;
  std::size_t named_variant(std::string_view name, std::span<const std::string_view> names) const;
  std::size_t indexed_variant(const JsonNumber& number, std::size_t count) const;
  Rules rules() const noexcept { return rules_; }

 protected:
  SourceBase(const JsonReader* reader, Rules rules, FaultPlace place, const ValuePath* path = nullptr) noexcept
      : reader_(reader), rules_(rules), place_(std::move(place)), path_(path) {}
  // The message with the place of the value in front, when it is tracked.
  std::string placed(std::string message) const;
  const JsonReader* reader_;
  Rules rules_;
  FaultPlace place_;
  const ValuePath* path_;  // null unless a free value is read with places
};

template <class Src, class T>
void decode(Src& src, T& out);
template <class Access, class Holder, class Variant>
void variant_from(Access& access, const TaggedDecl<Holder, Variant>& decl, std::size_t index, Holder& out);

// Reads values from JSON text: stored text directly, or a validated slice by
// the frame rules.
class TextSource : public SourceBase {
 public:
  TextSource(JsonReader& reader, Rules rules, FaultPlace place = FaultPlace::none()) noexcept
      : SourceBase(&reader, rules, std::move(place)), r_(&reader) {}

  JsonReader& reader() noexcept { return *r_; }

  template <class E>
  [[noreturn]] void invalid_type(const E& expected) {
    std::string found = r_->take_found();
    scalar_fault(text::invalid_type(found, expect_text(expected)));
  }

  int peek_value();
  template <class E>
  JsonNumber number(const E& expected) {
    const int c = peek_value();
    if (c == '-' || (c >= '0' && c <= '9')) return r_->read_number();
    invalid_type(expected);
  }
  template <class E>
  std::string_view string(const E& expected) {
    if (peek_value() != '"') invalid_type(expected);
    r_->eat();
    return r_->read_string();
  }
  bool boolean();
  bool take_null();
  void free_value(nlohmann::json& out) { out = r_->read_tree(); }

  struct Seq {
    static constexpr bool is_map = false;
    TextSource* src;
    bool first = true;
    std::size_t count = 0;
    bool next() {
      if (!src->r_->seq_next(first)) return false;
      ++count;
      return true;
    }
    TextSource& value() noexcept { return *src; }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() { src->finish_seq(*this); }
    // How many elements a list should make room for (see count_ahead).
    std::size_t room_for(std::size_t element_size) { return src->count_ahead(first, element_size); }
  };

  struct Map {
    static constexpr bool is_map = true;
    TextSource* src;
    bool first = true;
    std::optional<std::string_view> passed_over{};  // a tag read before the members
    std::optional<std::string_view> next_key();
    TextSource& value() {
      src->r_->map_colon();
      return *src;
    }
    void skip_value() {
      src->r_->map_colon();
      src->r_->skip_value();
    }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() { src->r_->map_end(); }
  };

  // Opens an array or object (nesting counted), runs f and closes the level.
  // In stored text a fault without a place is placed once the reader has
  // gone on to the container's end.
  template <class F>
  void nested(char closer, F&& f) {
    r_->enter();
    r_->eat();
    if (rules_ != Rules::stored_text) {
      f();
    } else {
      try {
        f();
      } catch (JsonFault& fault) {
        if (fault.error.line == 0) {
          settle(closer);
          fault.error = r_->error_here(std::move(fault.error.message));
        }
        throw;
      }
    }
    r_->leave();
  }

  template <class E, class Body>
  void visit_struct(const E& expected, Body&& body) {
    const int c = peek_value();
    if (c == '[') {
      Seq seq{this};
      nested(']', [&] {
        body(seq);
        seq.finish();
      });
    } else if (c == '{') {
      Map map{this};
      nested('}', [&] {
        body(map);
        map.finish();
      });
    } else {
      invalid_type(expected);
    }
  }

  template <class E, class Body>
  void visit_seq(const E& expected, Body&& body) {
    if (peek_value() != '[') invalid_type(expected);
    Seq seq{this};
    nested(']', [&] {
      body(seq);
      seq.finish();
    });
  }

  template <class E, class Body>
  void visit_map(const E& expected, Body&& body) {
    if (peek_value() != '{') invalid_type(expected);
    Map map{this};
    nested('}', [&] {
      body(map);
      map.finish();
    });
  }

  std::size_t unit_variant(std::span<const std::string_view> names);
  std::size_t variant_tag(std::span<const std::string_view> names);

  template <class Holder, class Variant>
  void tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out);

 private:
  void settle(char closer);
  void finish_seq(Seq& seq);
  std::size_t count_ahead(bool first, std::size_t element_size);
  bool unit_value();
  std::size_t scan_tag_member(std::string_view tag_key, std::span<const std::string_view> tags);
  std::size_t scan_tag_element(std::string_view tag_key, std::span<const std::string_view> tags,
                               std::size_t& rest);

  JsonReader* r_;
};

// Reads values from a free JSON value. Read with a path, every fault names
// the place of its value, and the root may refuse keys that name no field.
class TreeSource : public SourceBase {
 public:
  TreeSource(const nlohmann::json& value, Rules rules, const ValuePath* path = nullptr) noexcept
      : SourceBase(nullptr, rules, FaultPlace::none(), path), v_(&value) {}

  template <class E>
  [[noreturn]] void invalid_type(const E& expected) const {
    scalar_fault(text::invalid_type(text::found_value(*v_), expect_text(expected)));
  }
  std::optional<JsonNumber> as_number() const noexcept;
  template <class E>
  JsonNumber number(const E& expected) const {
    if (auto number = as_number()) return *number;
    invalid_type(expected);
  }
  template <class E>
  std::string_view string(const E& expected) const {
    if (!v_->is_string()) invalid_type(expected);
    return v_->get_ref<const std::string&>();
  }
  bool boolean() const;
  bool take_null() const noexcept { return v_->is_null(); }
  void free_value(nlohmann::json& out) const { out = *v_; }

  struct Seq {
    static constexpr bool is_map = false;
    const nlohmann::json::array_t* elements;
    Rules rules;
    std::size_t at = 0;
    std::size_t count = 0;
    const TreeSource* src;
    ValuePath step{};
    bool next() noexcept {
      if (at >= elements->size()) return false;
      ++at;
      ++count;
      return true;
    }
    TreeSource value() noexcept {
      if (src->path_ == nullptr) return TreeSource((*elements)[at - 1], rules);
      step = ValuePath{src->path_, ValuePath::Step::element, {}, at - 1, false};
      return TreeSource((*elements)[at - 1], rules, &step);
    }
    // The element holding a record's field: its place is named by the field.
    TreeSource field_value(std::string_view name) noexcept {
      if (src->path_ == nullptr) return TreeSource((*elements)[at - 1], rules);
      step = ValuePath{src->path_, ValuePath::Step::member, name, 0, false};
      return TreeSource((*elements)[at - 1], rules, &step);
    }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() const;
    std::size_t room_for(std::size_t) const noexcept { return elements->size() - at; }
  };

  struct Map {
    static constexpr bool is_map = true;
    nlohmann::json::object_t::const_iterator it;
    nlohmann::json::object_t::const_iterator end;
    Rules rules;
    const TreeSource* src;
    std::optional<std::string_view> passed_over{};
    const nlohmann::json* current = nullptr;
    std::string_view current_key{};
    ValuePath step{};
    std::optional<std::string_view> next_key() {
      while (it != end) {
        const auto& [key, element] = *it++;
        if (passed_over && key == *passed_over) continue;
        current = &element;
        current_key = key;
        return std::string_view(key);
      }
      return std::nullopt;
    }
    TreeSource value() noexcept {
      if (src->path_ == nullptr) return TreeSource(*current, rules);
      step = ValuePath{src->path_, ValuePath::Step::member, current_key, 0, false};
      return TreeSource(*current, rules, &step);
    }
    bool refuses_unknown_keys() const noexcept {
      return src->path_ != nullptr && src->path_->root().refuse_unknown_keys;
    }
    void skip_value() const noexcept {}
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() const noexcept {}
  };

  Seq seq_from(std::size_t first, Rules rules) const noexcept {
    return Seq{&v_->get_ref<const nlohmann::json::array_t&>(), rules, first, 0, this, {}};
  }
  Map map_of(Rules rules) const noexcept {
    const auto& members = v_->get_ref<const nlohmann::json::object_t&>();
    return Map{members.begin(), members.end(), rules, this};
  }

  template <class E, class Body>
  void visit_struct(const E& expected, Body&& body) const {
    if (v_->is_array()) {
      Seq seq = seq_from(0, rules_);
      body(seq);
      seq.finish();
    } else if (v_->is_object()) {
      Map map = map_of(rules_);
      body(map);
    } else {
      invalid_type(expected);
    }
  }
  template <class E, class Body>
  void visit_seq(const E& expected, Body&& body) const {
    if (!v_->is_array()) invalid_type(expected);
    Seq seq = seq_from(0, rules_);
    body(seq);
    seq.finish();
  }
  template <class E, class Body>
  void visit_map(const E& expected, Body&& body) const {
    if (!v_->is_object()) invalid_type(expected);
    Map map = map_of(rules_);
    body(map);
  }

  std::size_t unit_variant(std::span<const std::string_view> names) const;
  std::size_t variant_tag(std::span<const std::string_view> names) const;

  template <class Holder, class Variant>
  void tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out) const;

 private:
  const nlohmann::json* v_;
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

template <class I, class Src>
I decode_integer(Src& src) {
  const JsonNumber n = src.number(integer_name<I>());
  using Limits = std::numeric_limits<I>;
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      if (n.u <= static_cast<std::uint64_t>(Limits::max())) return static_cast<I>(n.u);
      break;
    case JsonNumber::Kind::signed_integer:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(Limits::min())) return static_cast<I>(n.i);
      }
      break;
    case JsonNumber::Kind::floating:
      src.scalar_fault(text::invalid_type(found_number(n), integer_name<I>()));
  }
  src.scalar_fault(text::invalid_value(found_number(n), integer_name<I>()));
}

inline double number_as_f64(const JsonNumber& n) noexcept {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer: return static_cast<double>(n.u);
    case JsonNumber::Kind::signed_integer: return static_cast<double>(n.i);
    case JsonNumber::Kind::floating: return n.f;
  }
  return 0.0;
}

template <class R>
inline constexpr auto field_names = std::apply(
    [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)>{fields.name...}; },
    decl_of<R>.fields);

template <class Src, class R>
void decode_field(Src& src, std::size_t index, R& out) {
  std::size_t i = 0;
  std::apply([&](const auto&... fields) { ((i++ == index ? decode(src, out.*fields.member) : void()), ...); },
             decl_of<R>.fields);
}

template <class Access, class R>
void record_from_map(Access& access, R& out) {
  constexpr auto& names = field_names<R>;
  std::array<bool, names.size()> seen{};
  while (auto key = access.next_key()) {
    const std::size_t index = find_name(names, *key);
    if (index == names.size()) {
      if constexpr (requires { access.refuses_unknown_keys(); }) {
        if (access.refuses_unknown_keys()) access.fault(text::unknown_field(*key, names));
      }
      access.skip_value();
      continue;
    }
    if (seen[index]) access.fault(text::duplicate_field(names[index]));
    seen[index] = true;
    auto&& sub = access.value();
    decode_field(sub, index, out);
  }
  // The first absent required field in declared order is the one refused.
  std::size_t i = 0;
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& f) {
              if (seen[i++] || f.presence == Presence::defaulted) return;
              if constexpr (IsOptional<typename std::remove_cvref_t<decltype(f)>::member_type>::value) {
                (out.*f.member).reset();
              } else {
                access.fault(text::missing_field(f.name));
              }
            }(fields),
            ...);
      },
      decl_of<R>.fields);
}

template <class Access, class R>
void record_from_seq(Access& access, R& out, bool as_variant) {
  constexpr auto& decl = decl_of<R>;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& f) {
              if (access.next()) {
                auto&& sub = [&]() -> decltype(auto) {
                  if constexpr (requires { access.field_value(f.name); }) {
                    return access.field_value(f.name);
                  } else {
                    return access.value();
                  }
                }();
                decode(sub, out.*f.member);
              } else if (f.presence != Presence::defaulted) {
                access.fault(text::invalid_length(index, text::struct_with(decl.name, decl.size, as_variant)));
              }
              ++index;
            }(fields),
            ...);
      },
      decl.fields);
}

template <class Access, class Holder, class Variant>
void variant_from(Access& access, const TaggedDecl<Holder, Variant>& decl, std::size_t index, Holder& out) {
  with_index<std::variant_size_v<Variant>>(index, [&]<std::size_t I>() {
    auto& alternative = (out.*decl.member).template emplace<I>();
    static_assert(RecordType<std::remove_cvref_t<decltype(alternative)>>, "tagged alternatives are records");
    if constexpr (Access::is_map) {
      record_from_map(access, alternative);
    } else {
      record_from_seq(access, alternative, true);
    }
  });
}

template <class Src, class T>
void decode(Src& src, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = src.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    out = decode_integer<T>(src);
  } else if constexpr (std::is_same_v<T, float>) {
    out = number_as_f32(src.number(std::string_view("f32")));
  } else if constexpr (std::is_same_v<T, double>) {
    out = number_as_f64(src.number(std::string_view("f64")));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.assign(src.string(std::string_view("a string")));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    src.free_value(out);
  } else if constexpr (std::is_same_v<T, JsonText>) {
    nlohmann::json value;
    src.free_value(value);
    out = JsonText::of_value(value);
  } else if constexpr (IsOptional<T>::value) {
    if (src.take_null()) {
      out.reset();
    } else {
      decode(src, out.emplace());
    }
  } else if constexpr (IsVector<T>::value) {
    src.visit_seq(std::string_view("a sequence"), [&](auto& seq) {
      out.clear();
      out.reserve(seq.room_for(sizeof(typename T::value_type)));
      while (seq.next()) {
        auto&& element = seq.value();
        decode(element, out.emplace_back());
      }
    });
  } else if constexpr (IsStdArray<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const auto expected = [] { return text::array_of_length(n); };
    src.visit_seq(expected, [&](auto& seq) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!seq.next()) seq.fault(text::invalid_length(i, expected()));
        auto&& element = seq.value();
        decode(element, out[i]);
      }
    });
  } else if constexpr (IsStringMap<T>::value) {
    src.visit_map(std::string_view("a map"), [&](auto& map) {
      out.clear();
      while (auto key = map.next_key()) {
        std::string owned(*key);  // the key's text may be reused by the value
        typename T::mapped_type element{};
        auto&& sub = map.value();
        decode(sub, element);
        out.insert_or_assign(std::move(owned), std::move(element));
      }
    });
  } else if constexpr (RecordType<T>) {
    src.visit_struct([] { return text::struct_named(decl_of<T>.name); },
                     [&](auto& access) {
                       if constexpr (std::remove_cvref_t<decltype(access)>::is_map) {
                         record_from_map(access, out);
                       } else {
                         record_from_seq(access, out, false);
                       }
                     });
  } else if constexpr (UnitEnumType<T>) {
    out = static_cast<T>(src.unit_variant(decl_of<T>.names));
  } else if constexpr (TaggedType<T>) {
    src.tagged(decl_of<T>, out);
  } else if constexpr (MessageType<T>) {
    static_assert(kAlwaysFalse<T>, "a message is read from an envelope's kept members: decode_message");
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

template <class Holder, class Variant>
void TextSource::tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out) {
  const std::span<const std::string_view> tags(decl.tags);
  const int c = peek_value();
  const std::size_t start = r_->index();
  if (c == '{') {
    const std::size_t index = scan_tag_member(decl.tag_key, tags);
    const std::size_t end = r_->index();
    // The variant's fields are read from the members as buffered values.
    const auto read_members = [&](TextSource& source) {
      source.r_->eat();
      Map map{&source};
      map.passed_over = decl.tag_key;
      variant_from(map, decl, index, out);
      map.finish();
    };
    if (rules_ == Rules::stored_text) {
      JsonReader inner(r_->text().substr(start, end - start));
      TextSource buffered(inner, Rules::frame);
      read_members(buffered);
    } else {
      r_->seek(start);
      read_members(*this);
    }
    return;
  }
  if (c == '[') {
    if (rules_ == Rules::stored_text) {
      std::size_t rest = 0;
      const std::size_t index = scan_tag_element(decl.tag_key, tags, rest);
      JsonReader inner(r_->text().substr(start, r_->index() - start));
      inner.seek(rest - start);
      TextSource buffered(inner, Rules::frame);
      Seq seq{&buffered, false};
      variant_from(seq, decl, index, out);
      seq.finish();
    } else {
      r_->eat();
      bool first = true;
      if (!r_->seq_next(first)) model_fault(text::missing_field(decl.tag_key));
      const std::size_t index = variant_tag(tags);
      Seq seq{this, false};
      variant_from(seq, decl, index, out);
      seq.finish();
    }
    return;
  }
  invalid_type([&] { return "internally tagged enum " + std::string(decl.name); });
}

template <class Holder, class Variant>
void TreeSource::tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out) const {
  const std::span<const std::string_view> tags(decl.tags);
  if (v_->is_object()) {
    const auto& members = v_->get_ref<const nlohmann::json::object_t&>();
    const auto tag = members.find(std::string(decl.tag_key));
    if (tag == members.end()) model_fault(text::missing_field(decl.tag_key));
    const std::size_t index = TreeSource(tag->second, rules_, path_).variant_tag(tags);
    Map map = map_of(Rules::frame);
    map.passed_over = decl.tag_key;
    variant_from(map, decl, index, out);
    return;
  }
  if (v_->is_array()) {
    const auto& elements = v_->get_ref<const nlohmann::json::array_t&>();
    if (elements.empty()) model_fault(text::missing_field(decl.tag_key));
    const std::size_t index = TreeSource(elements.front(), rules_, path_).variant_tag(tags);
    Seq seq = seq_from(1, Rules::frame);
    variant_from(seq, decl, index, out);
    seq.finish();
    return;
  }
  invalid_type([&] { return "internally tagged enum " + std::string(decl.name); });
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

inline void write_key(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

template <class T>
void write(std::string& out, const T& value);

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
    out.append(value.text());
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
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    out.push_back('{');
    write_key(out, decl.tag_key);
    write_string(out, decl.tags[alternatives.index()]);
    out.push_back(',');
    write_key(out, decl.content_key);
    std::visit([&](const auto& payload) { write(out, payload); }, alternatives);
    out.push_back('}');
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

template <class T>
nlohmann::json value_of(const T& value);

template <class R>
void put_fields(nlohmann::json::object_t& object, const R& value) {
  std::apply([&](const auto&... fields) { (object.insert_or_assign(std::string(fields.name), value_of(value.*fields.member)), ...); },
             decl_of<R>.fields);
}

template <class T>
nlohmann::json value_of(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return f32_value(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return std::string(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, JsonText>) {
    return value.value();
  } else if constexpr (IsOptional<T>::value) {
    return value ? value_of(*value) : nlohmann::json(nullptr);
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value || IsSpan<T>::value) {
    nlohmann::json array = nlohmann::json::array();
    auto& elements = array.get_ref<nlohmann::json::array_t&>();
    elements.reserve(std::size(value));
    for (const auto& element : value) elements.push_back(value_of(element));
    return array;
  } else if constexpr (IsStringMap<T>::value) {
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    for (const auto& [key, element] : value) members.insert_or_assign(key, value_of(element));
    return object;
  } else if constexpr (RecordType<T>) {
    nlohmann::json object = nlohmann::json::object();
    put_fields(object.get_ref<nlohmann::json::object_t&>(), value);
    return object;
  } else if constexpr (UnitEnumType<T>) {
    const auto index = static_cast<std::size_t>(value);
    constexpr auto& names = decl_of<T>.names;
    return index < names.size() ? nlohmann::json(std::string(names[index])) : nlohmann::json(nullptr);
  } else if constexpr (TaggedType<T>) {
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    std::visit([&](const auto& alternative) { put_fields(members, alternative); }, alternatives);
    members.insert_or_assign(std::string(decl.tag_key), std::string(decl.tags[alternatives.index()]));
    return object;
  } else if constexpr (MessageType<T>) {
    constexpr auto& decl = decl_of<T>;
    const auto& alternatives = value.*decl.member;
    nlohmann::json object = nlohmann::json::object();
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    members.insert_or_assign(std::string(decl.tag_key), std::string(decl.tags[alternatives.index()]));
    members.insert_or_assign(std::string(decl.content_key),
                             std::visit([](const auto& payload) { return value_of(payload); }, alternatives));
    return object;
  } else {
    static_assert(kAlwaysFalse<T>, "no codec for this type: declare it with describe()");
  }
}

// ---------------------------------------------------------------------------
// Non-finite floats
// ---------------------------------------------------------------------------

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

}  // namespace codec_detail

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

// Reads stored text (a row of the store, a chunk column): the value with
// whitespace around it and nothing else. Faults carry their real place.
template <class T>
std::expected<T, JsonError> decode_text(std::string_view text) {
  return catch_fault([&] {
    JsonReader reader(text);
    codec_detail::TextSource source(reader, codec_detail::Rules::stored_text);
    T out{};
    codec_detail::decode(source, out);
    reader.finish();
    return out;
  });
}

// Reads a record out of a free JSON value (cave documents). Faults have no place.
template <class T>
std::expected<T, JsonError> decode_value(const nlohmann::json& value) {
  return catch_fault([&] {
    codec_detail::TreeSource source(value, codec_detail::Rules::free_value);
    T out{};
    codec_detail::decode(source, out);
    return out;
  });
}

enum class UnknownKeys : std::uint8_t { skipped, refused };

// As decode_value, but a fault names the place of the value where it was
// found, in front of its message ("cells[3].floor_height: invalid type:
// null, expected f32"); with UnknownKeys::refused a key that names no field
// of its record is a fault too ("unknown field `x`, expected ...").
template <class T>
std::expected<T, JsonError> decode_value_placed(const nlohmann::json& value, UnknownKeys unknown_keys) {
  return catch_fault([&] {
    codec_detail::ValuePath root;
    root.refuse_unknown_keys = unknown_keys == UnknownKeys::refused;
    codec_detail::TreeSource source(value, codec_detail::Rules::free_value, &root);
    T out{};
    codec_detail::decode(source, out);
    return out;
  });
}

// Reads one value of a client frame out of its kept slice; every fault is
// reported at `place` (the frame's closing brace), also a syntax fault of a
// slice that was not validated first.
template <class T>
std::expected<T, JsonError> decode_frame(std::string_view slice, const JsonError& place) {
  auto result = catch_fault([&] {
    JsonReader reader(slice);
    codec_detail::TextSource source(reader, codec_detail::Rules::frame, codec_detail::FaultPlace::given(place));
    T out{};
    codec_detail::decode(source, out);
    return out;
  });
  if (!result) {
    result.error().line = place.line;
    result.error().column = place.column;
  }
  return result;
}

// Appends the compact text of a value: records as objects with their keys in
// declared order, 32-bit floats by the float rule, non-finite floats as null.
template <class T>
void encode_text(std::string& out, const T& value) {
  codec_detail::write(out, value);
}

template <class T>
std::string encode_text(const T& value) {
  std::string out;
  // Most records are a few hundred bytes: one allocation instead of a
  // chain of doublings.
  out.reserve(256);
  codec_detail::write(out, value);
  return out;
}

// The value as a free JSON value: keys sorted, 32-bit floats widened exactly.
template <class T>
nlohmann::json encode_value(const T& value) {
  return codec_detail::value_of(value);
}

// Appends a message's two members, "type":"<tag>","payload":{...}, for an
// envelope that writes its own members around them.
template <class M>
  requires codec_detail::MessageType<M>
void encode_message_members(std::string& out, const M& message) {
  constexpr auto& decl = codec_detail::decl_of<M>;
  const auto& alternatives = message.*decl.member;
  codec_detail::write_key(out, decl.tag_key);
  write_string(out, decl.tags[alternatives.index()]);
  out.push_back(',');
  codec_detail::write_key(out, decl.content_key);
  std::visit([&](const auto& payload) { codec_detail::write(out, payload); }, alternatives);
}

// The first float that is not finite, named by its path ("position[1]",
// "stats.hp.current", "skills.mining.xp"), or none.
template <class T>
std::optional<std::string> find_non_finite(const T& value) {
  if (!codec_detail::find_non_finite_in(value, nullptr)) return std::nullopt;
  std::string path;
  codec_detail::find_non_finite_in(value, &path);
  return path;
}

// ---------------------------------------------------------------------------
// Building blocks of a client frame's envelope
// ---------------------------------------------------------------------------

// A member of a top-level object kept for later: its decoded key and the
// validated text of its value.
struct KeptMember {
  std::string key;
  std::string_view value;
};

// A top-level object read up to (not past) its closing brace.
struct ScannedObject {
  std::string_view text;
  std::vector<KeptMember> kept;  // in text order, repeated keys included
  std::size_t close = 0;         // index of the closing brace

  // Where every fault of decoding the kept members is reported: the brace.
  JsonError closing_place() const;
  // The brace is consumed and only whitespace may follow.
  std::expected<void, JsonError> finish() const;
};

// A member of the object read in place, where it stands, by the stored-text rules.
template <class T>
struct InPlaceField {
  std::string_view key;
  T* target;
};
template <class T>
InPlaceField<T> in_place(std::string_view key, T& target) {
  return {key, &target};
}

// Which of the other members are kept: those whose key is in `keys` (all
// when empty), at most `limit` of them; the rest are validated only.
struct KeepRule {
  std::span<const std::string_view> keys{};
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

namespace codec_detail {
void keep_member(JsonReader& reader, std::string_view key, const KeepRule& keep, std::vector<KeptMember>& kept);
}

// Reads a top-level object: a member whose key is one of the in-place fields
// is decoded at once (given twice: "duplicate field"), every other member is
// validated and kept or passed over. A value that is not an object is refused
// as "invalid type: …, expected <expecting>".
template <class... T>
std::expected<ScannedObject, JsonError> scan_object(std::string_view text, std::string_view expecting, KeepRule keep,
                                                    InPlaceField<T>... fields) {
  return catch_fault([&] {
    JsonReader reader(text);
    codec_detail::TextSource source(reader, codec_detail::Rules::stored_text);
    ScannedObject scan;
    scan.text = text;
    if (source.peek_value() != '{') source.invalid_type(expecting);
    [[maybe_unused]] std::array<bool, sizeof...(T)> seen{};
    source.nested('}', [&] {
      bool first = true;
      std::string_view key;
      while (reader.map_next(first, &key)) {
        bool handled = false;
        [[maybe_unused]] std::size_t index = 0;
        (
            [&](const auto& f) {
              const std::size_t i = index++;
              if (handled || key != f.key) return;
              handled = true;
              if (seen[i]) source.model_fault(codec_detail::text::duplicate_field(f.key));
              seen[i] = true;
              reader.map_colon();
              codec_detail::decode(source, *f.target);
            }(fields),
            ...);
        if (!handled) codec_detail::keep_member(reader, key, keep, scan.kept);
      }
      scan.close = reader.index();
    });
    return scan;
  });
}

namespace codec_detail {

template <class M>
std::expected<M, JsonError> read_message(std::span<const KeptMember> members, const FaultPlace& place) {
  constexpr auto& decl = decl_of<M>;
  return catch_fault([&] {
    std::size_t at = 0;
    const auto next = [&]() -> const KeptMember* {
      while (at < members.size()) {
        const KeptMember& member = members[at++];
        if (member.key == decl.tag_key || member.key == decl.content_key) return &member;
      }
      return nullptr;
    };
    const auto is_tag = [&](const KeptMember* member) { return member->key == decl.tag_key; };
    const auto read_tag = [&](std::string_view slice) {
      JsonReader reader(slice);
      TextSource source(reader, Rules::frame, place);
      return source.unit_variant(decl.tags);
    };
    M out{};
    const auto read_payload = [&](std::size_t index, std::string_view slice) {
      JsonReader reader(slice);
      TextSource source(reader, Rules::frame, place);
      with_index<std::remove_cvref_t<decltype(decl)>::size>(
          index, [&]<std::size_t I>() { decode(source, (out.*decl.member).template emplace<I>()); });
    };
    const KeptMember* first = next();
    if (first == nullptr) fault_at(place, text::missing_field(decl.tag_key));
    const KeptMember* second = next();
    if (is_tag(first)) {
      const std::size_t index = read_tag(first->value);
      if (second == nullptr) fault_at(place, text::missing_field(decl.content_key));
      if (is_tag(second)) fault_at(place, text::duplicate_field(decl.tag_key));
      read_payload(index, second->value);
    } else {
      if (second == nullptr) fault_at(place, text::missing_field(decl.tag_key));
      if (!is_tag(second)) fault_at(place, text::duplicate_field(decl.content_key));
      read_payload(read_tag(second->value), first->value);
    }
    if (const KeptMember* third = next()) {
      fault_at(place, text::duplicate_field(is_tag(third) ? decl.tag_key : decl.content_key));
    }
    return out;
  });
}

}  // namespace codec_detail

// Decodes a message from kept members: only members under the tag key and
// the payload key take part, in text order; the first decides the order of
// reading (a payload met first waits for the tag); a third one is refused as
// a duplicate. The tag is read like a unit variant, the payload by the frame
// rules. Every fault is reported at `place`.
template <class M>
  requires codec_detail::MessageType<M>
std::expected<M, JsonError> decode_message(std::span<const KeptMember> members, const JsonError& place) {
  return codec_detail::read_message<M>(members, codec_detail::FaultPlace::given(place));
}

// The same for the members of a scanned object, reported at its closing
// brace. A client frame is read in three steps, each fault in its turn:
//
//   std::optional<std::string> request_id;
//   static constexpr std::array<std::string_view, 2> kKeys{"type", "payload"};
//   auto scan = scan_object(text, "struct ClientEnvelope", KeepRule{kKeys, 3}, in_place("request_id", request_id));
//   if (!scan) return std::unexpected(scan.error());
//   auto message = decode_message<ClientMessage>(*scan);  // faults at the closing brace
//   if (!message) return std::unexpected(message.error());
//   if (auto end = scan->finish(); !end) return std::unexpected(end.error());  // whitespace only after it
template <class M>
  requires codec_detail::MessageType<M>
std::expected<M, JsonError> decode_message(const ScannedObject& scan) {
  return codec_detail::read_message<M>(scan.kept, codec_detail::FaultPlace::in_text(scan.text, scan.close + 1));
}

}  // namespace orvel::protocol
