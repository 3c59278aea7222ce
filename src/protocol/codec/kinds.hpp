// How the engine tells types apart: the declaration of a described type and
// its kind (record, unit enumeration, tagged record, message), the containers
// it reads and writes, and the small compile-time helpers they share.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/codec/declarations.hpp"

namespace orvel::protocol::codec {

// A type's declaration is what `describe(std::type_identity<T>)`, found
// beside the type, returns.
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
// A type whose value holds one of several alternatives, each with its tag.
template <class T> concept VariantType = TaggedType<T> || MessageType<T>;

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

}  // namespace orvel::protocol::codec
