// The declarative record codec, as a record's author meets it. A record,
// unit enumeration, tagged record or message is declared once, as a table
// returned by a constexpr `describe` function beside the type; that table
// alone gives the type its text and free-value writers, its readers and its
// non-finite float finder.
//
// A member held as JsonText (a value kept as its finished text) is spliced
// into text as it is and otherwise read and written like a free value.
//
//   enum class Mood : std::uint8_t { calm, cross };
//   struct Ping { std::string id; std::uint32_t count = 0; std::optional<std::string> note; Mood mood{}; };
//   constexpr auto describe(std::type_identity<Mood>) {
//     return unit_enum<Mood>("Mood", name(Mood::calm, "calm"), name(Mood::cross, "cross"));
//   }
//   constexpr auto describe(std::type_identity<Ping>) {
//     return record<Ping>("Ping", field("id", &Ping::id), field("count", &Ping::count, defaulted),
//                         field("note", &Ping::note), field("mood", &Ping::mood, defaulted));
//   }
//   auto ping = decode_text<Ping>(R"({"id":"a"})");  // std::expected<Ping, JsonError>
//   std::string text = encode_text(*ping);            // {"id":"a","count":0,"note":null,"mood":"calm"}
//
// A table lives beside its type; once a second file needs it, in the
// `*_codec.hpp` header of the type's header (coords_codec.hpp,
// entities_codec.hpp, client_codec.hpp, server_codec.hpp), and every protocol
// type with a table is on the list of registered_records.hpp. The engine is
// in codec/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/codec/declarations.hpp"
#include "protocol/codec/decode.hpp"
#include "protocol/codec/encode_text.hpp"
#include "protocol/codec/encode_value.hpp"
#include "protocol/codec/kinds.hpp"
#include "protocol/codec/non_finite.hpp"
#include "protocol/codec/registration.hpp"
#include "protocol/json_error.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/record_lists.hpp"

namespace orvel::protocol {

// ---------------------------------------------------------------------------
// Declaring
// ---------------------------------------------------------------------------

// A field is required unless declared `defaulted` (see Presence).
inline constexpr Presence defaulted = Presence::defaulted;

template <class Record, class Member>
constexpr codec::FieldDecl<Record, Member> field(std::string_view name, Member Record::*member,
                                                 Presence presence = Presence::required) {
  return {name, member, presence};
}

// A record: its name (as faults say it: "struct <name>") and its fields in
// written order.
template <class Record, class... Members>
constexpr codec::RecordDecl<Record, codec::FieldDecl<Record, Members>...> record(
    std::string_view name, codec::FieldDecl<Record, Members>... fields) {
  return {name, {fields...}};
}

// An enumerator and its name.
template <class Enum>
  requires std::is_enum_v<Enum>
constexpr codec::EnumName<Enum> name(Enum value, std::string_view text) {
  return {value, text};
}

namespace codec {
// Not constexpr: a table that calls it does not compile, and the compiler's
// message names it.
inline void enum_names_must_follow_the_enumerators_in_order() {}
}  // namespace codec

// A unit enumeration written as its enumerators' names. The i-th name must
// name the enumerator of value i: a table that pairs them otherwise does not
// compile.
template <class Enum, class... Names>
  requires(sizeof...(Names) > 0 && (std::is_same_v<Names, codec::EnumName<Enum>> && ...))
consteval codec::UnitEnumDecl<Enum, sizeof...(Names)> unit_enum(std::string_view type_name, Names... names) {
  std::size_t position = 0;
  ((static_cast<std::size_t>(std::to_underlying(names.value)) == position++
        ? void()
        : codec::enum_names_must_follow_the_enumerators_in_order()),
   ...);
  return {type_name, {names.text...}};
}

// An alternative of a variant and the tag it is written with.
template <class Alternative>
constexpr codec::TagDecl<Alternative> tag(std::string_view text) {
  return {text};
}

// A record holding one of several records, written as one object with the
// tag under `tag_key` first and then the alternative's fields. The tags are
// given with their alternatives' types, in the variant's order.
template <class Holder, class Variant, class... Alternatives>
constexpr codec::TaggedDecl<Holder, Variant> tagged(std::string_view name, std::string_view tag_key,
                                                    Variant Holder::*member, codec::TagDecl<Alternatives>... tags) {
  static_assert(std::is_same_v<Variant, std::variant<Alternatives...>>,
                "one tag per alternative, each given with its alternative's type in the variant's order");
  return {name, tag_key, member, {tags.text...}};
}

// A message: its tag under `tag_key` ("type") and its payload under
// `content_key` ("payload"). Tags as for tagged().
template <class Holder, class Variant, class... Alternatives>
constexpr codec::MessageDecl<Holder, Variant> message(std::string_view name, std::string_view tag_key,
                                                      std::string_view content_key, Variant Holder::*member,
                                                      codec::TagDecl<Alternatives>... tags) {
  static_assert(std::is_same_v<Variant, std::variant<Alternatives...>>,
                "one tag per alternative, each given with its alternative's type in the variant's order");
  return {name, tag_key, content_key, member, {tags.text...}};
}

// ---------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------

// Reads stored text (a row of the store, a chunk column): the value with
// whitespace around it and nothing else. Faults carry their real place.
template <class T>
std::expected<T, JsonError> decode_text(std::string_view text) {
  return catch_fault([&] {
    JsonReader reader(text);
    codec::TextSource source(reader, codec::Reading::in_place);
    T out{};
    source.whole([&] { codec::decode(source, out); });
    reader.finish();
    return out;
  });
}

// Reads a value out of a free JSON value (cave documents). Faults have no place.
template <class T>
std::expected<T, JsonError> decode_value(const nlohmann::json& value) {
  return catch_fault([&] {
    codec::TreeSource source(value, codec::Reading::free_value);
    T out{};
    codec::decode(source, out);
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
    codec::ValuePath root;
    root.refuse_unknown_keys = unknown_keys == UnknownKeys::refused;
    codec::TreeSource source(value, codec::Reading::free_value, &root);
    T out{};
    codec::decode(source, out);
    return out;
  });
}

// Appends the compact text of a value: records as objects with their keys in
// declared order, 32-bit floats by the float rule, non-finite floats as null.
template <class T>
void encode_text(std::string& out, const T& value) {
  codec::write(out, value);
}

template <class T>
std::string encode_text(const T& value) {
  std::string out;
  // One allocation instead of a chain of doublings.
  out.reserve(codec::text_size_estimate(value));
  codec::write(out, value);
  return out;
}

using codec::TextNotes;

// As encode_text(out, value), for a stored row: `notes` says whether the
// text may hold a float that is not finite or a string beyond ASCII, found as
// the writer met them, so that the store searches for the one and checks the
// other only then.
template <class T>
void encode_text_noted(std::string& out, const T& value, TextNotes& notes) {
  TextOut text(out);
  codec::write_noted<codec::TextForm::declared>(text, value, notes);
}

// The value as a free JSON value: keys sorted, 32-bit floats widened exactly.
template <class T>
nlohmann::json encode_value(const T& value) {
  return codec::value_of(value);
}

// Appends the text of the value's free value, byte for byte what
// to_text(encode_value(value)) gives, without building the free value:
// every object's keys in byte order (each table sorted once, when it is
// compiled), 32-bit floats widened to their double ("2.0999999046325684"),
// non-finite floats as null. Stored documents kept in that form (the caves)
// are written this way.
template <class T>
void encode_value_text(std::string& out, const T& value) {
  codec::write<codec::TextForm::free_value>(out, value);
}

template <class T>
std::string encode_value_text(const T& value) {
  std::string out;
  out.reserve(256);
  codec::write<codec::TextForm::free_value>(out, value);
  return out;
}

// Appends a record's object in the same form, with the value of each member
// written by the caller: `write_member(out, field)` for each field of the
// record's table in the byte order of their keys, `field` being the table's
// entry (its `name`, its `member` and its `member_type`). For a document
// joined from parts written before, or from some elements of its lists.
template <class R, class WriteMember>
  requires codec::RecordType<R>
void encode_value_text_by_member(std::string& out, WriteMember&& write_member) {
  TextOut text(out);
  text.put('{');
  codec::write_members<codec::TextForm::free_value, codec::RecordKeys<R>>([&]<std::size_t I>(std::string_view before) {
    text.append(before);
    text.with_string([&](std::string& into) { write_member(into, std::get<I>(codec::decl_of<R>.fields)); });
  });
  text.put('}');
}

// The first float that is not finite, named by its path ("position[1]",
// "stats.hp.current", "skills.mining.xp"), or none.
template <class T>
std::optional<std::string> find_non_finite(const T& value) {
  if (!codec::find_non_finite_in(value, nullptr)) return std::nullopt;
  std::string path;
  codec::find_non_finite_in(value, &path);
  return path;
}

// The tag of a tagged record's or a message's alternative at `index` (its
// position in the variant); empty past the last one.
template <class T>
  requires codec::VariantType<T>
constexpr std::string_view variant_tag(std::size_t index) noexcept {
  constexpr auto& tags = codec::decl_of<T>.tags;
  return index < tags.size() ? tags[index] : std::string_view();
}

// The tag of the alternative that `value` holds.
template <class T>
  requires codec::VariantType<T>
constexpr std::string_view tag_of(const T& value) noexcept {
  return variant_tag<T>((value.*codec::decl_of<T>.member).index());
}

// ---------------------------------------------------------------------------
// Registering (the list types and list macros: protocol/record_lists.hpp)
// ---------------------------------------------------------------------------

// True when every type with a table that a listed type holds (through its
// fields, alternatives, optionals, lists and maps) is listed too.
template <class... T>
consteval bool every_part_listed(RecordList<T...> list) {
  return codec::lists_every_part(list);
}

}  // namespace orvel::protocol
