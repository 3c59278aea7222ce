// Reading a value of any type the codec knows out of a source (text read in
// place or buffered, or a free value): scalars, containers, records in object
// or array form, unit enumerations and tagged records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/codec/declarations.hpp"
#include "protocol/codec/fault_text.hpp"
#include "protocol/codec/kinds.hpp"
#include "protocol/codec/source_base.hpp"
#include "protocol/codec/text_source.hpp"
#include "protocol/codec/tree_source.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_text.hpp"

namespace orvel::protocol::codec {

template <class Src, class T>
void decode(Src& src, T& out);

template <class I, class Src>
I decode_integer(Src& src) {
  if constexpr (requires(I value) { src.short_integer(value); }) {
    I value{};
    if (src.short_integer(value)) return value;
  }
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

// Whether every field name of R can be matched on a key's text (see
// reader_detail::is_plain_name); any field table's names can.
template <class R>
inline constexpr bool plain_field_names = [] {
  for (const std::string_view name : field_names<R>) {
    if (!reader_detail::is_plain_name(name)) return false;
  }
  return true;
}();

// The fewest bytes the text of a T can take where a frame holds one (as a
// list's element): what a one-pass list's room is estimated from. A lower
// bound; 1 where nothing better is known.
template <class T>
constexpr std::size_t min_text_bytes() {
  if constexpr (std::is_same_v<T, bool>) {
    return 4;  // true
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsStringMap<T>::value) {
    return 2;  // "", [], {}
  } else if constexpr (IsOptional<T>::value) {
    constexpr std::size_t held = min_text_bytes<typename T::value_type>();
    return held < 4 ? held : 4;  // or null
  } else if constexpr (IsStdArray<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    return 2 + n * min_text_bytes<typename T::value_type>() + (n > 0 ? n - 1 : 0);
  } else if constexpr (RecordType<T>) {
    // As an array, the shorter form: its required fields' values and commas.
    return std::apply(
        [](const auto&... fields) {
          std::size_t required = 0;
          std::size_t bytes = 2;
          ((fields.presence == Presence::required
                ? (++required,
                   bytes += min_text_bytes<typename std::remove_cvref_t<decltype(fields)>::member_type>())
                : 0),
           ...);
          return bytes + (required > 0 ? required - 1 : 0);
        },
        decl_of<T>.fields);
  } else {
    return 1;
  }
}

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
  // Keys are looked up in the order the record declares them: the field
  // after the last one read is tried first.
  std::size_t expected = 0;
  if constexpr (plain_field_names<R> && requires { access.take_field(std::string_view()); }) {
    // The usual text first: the fields in declared order, each key right
    // after the comma and written plain, matched on its text (each name's
    // length is known here, so the comparison is a few loads).
    std::apply(
        [&](const auto&... fields) {
          [[maybe_unused]] std::size_t i = 0;
          (
              [&](const auto& f) {
                if (expected == i++ && access.take_field(f.name)) {
                  seen[expected++] = true;
                  decode(access.value_after_colon(), out.*f.member);
                }
              }(fields),
              ...);
        },
        decl_of<R>.fields);
  }
  while (true) {
    std::size_t index = 0;
    std::string_view key;
    if constexpr (requires { access.next_field(std::span<const std::string_view>(names), expected, key); }) {
      index = access.next_field(names, plain_field_names<R> ? expected : names.size(), key);
      if (index == Access::kEnd) break;
    } else {
      const auto next = access.next_key();
      if (!next) break;
      key = *next;
      index = find_name(names, key);
    }
    if (index == names.size()) {
      if constexpr (requires { access.refuses_unknown_keys(); }) {
        if (access.refuses_unknown_keys()) access.fault(text::unknown_field(key, names));
      }
      access.skip_value();
      continue;
    }
    if (seen[index]) access.fault(text::duplicate_field(names[index]));
    seen[index] = true;
    expected = index + 1;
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
    out = src.free_text();
  } else if constexpr (IsOptional<T>::value) {
    if (src.take_null()) {
      out.reset();
    } else {
      decode(src, out.emplace());
    }
  } else if constexpr (IsVector<T>::value) {
    src.visit_seq(std::string_view("a sequence"), [&](auto& seq) {
      out.clear();
      using Element = typename T::value_type;
      out.reserve(seq.room_for(sizeof(Element), min_text_bytes<Element>()));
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
    static_assert(kAlwaysFalse<T>, "a message is read from a frame: read_frame");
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
    if (reading_ == Reading::one_pass && reader_detail::is_plain_name(decl.tag_key) &&
        r_->first_key_is(decl.tag_key)) {
      // The tag comes first: the variant's fields follow it where they
      // stand, and the tag may not come again.
      nested('}', [&] {
        bool first = true;
        r_->map_key_open(first);
        r_->take_key(decl.tag_key);
        r_->map_colon();
        const std::size_t index = variant_tag(tags);
        Map map{this, false};
        map.passed_over = decl.tag_key;
        map.tag_read = true;
        variant_from(map, decl, index, out);
        map.finish();
      });
      return;
    }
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
    if (reading_ == Reading::in_place) {
      JsonReader inner(r_->text().substr(start, end - start));
      TextSource buffered(inner, Reading::buffered);
      read_members(buffered);
    } else {
      r_->seek(start);
      read_members(*this);
    }
    return;
  }
  if (c == '[') {
    if (reading_ == Reading::in_place) {
      std::size_t rest = 0;
      const std::size_t index = scan_tag_element(decl.tag_key, tags, rest);
      JsonReader inner(r_->text().substr(start, r_->index() - start));
      inner.seek(rest - start);
      TextSource buffered(inner, Reading::buffered);
      Seq seq{&buffered, false};
      variant_from(seq, decl, index, out);
      seq.finish();
    } else {
      const auto read_elements = [&] {
        bool first = true;
        if (!r_->seq_next(first)) model_fault(text::missing_field(decl.tag_key));
        const std::size_t index = variant_tag(tags);
        Seq seq{this, false};
        variant_from(seq, decl, index, out);
        seq.finish();
      };
      if (reading_ == Reading::one_pass) {
        // Not checked before: its nesting is counted.
        nested(']', read_elements);
      } else {
        r_->eat();
        read_elements();
      }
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
    const std::size_t index = TreeSource(tag->second, reading_, path_).variant_tag(tags);
    Map map = map_of(Reading::buffered);
    map.passed_over = decl.tag_key;
    variant_from(map, decl, index, out);
    return;
  }
  if (v_->is_array()) {
    const auto& elements = v_->get_ref<const nlohmann::json::array_t&>();
    if (elements.empty()) model_fault(text::missing_field(decl.tag_key));
    const std::size_t index = TreeSource(elements.front(), reading_, path_).variant_tag(tags);
    Seq seq = seq_from(1, Reading::buffered);
    variant_from(seq, decl, index, out);
    seq.finish();
    return;
  }
  invalid_type([&] { return "internally tagged enum " + std::string(decl.name); });
}

}  // namespace orvel::protocol::codec
