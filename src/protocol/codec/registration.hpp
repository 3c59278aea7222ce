// Lists of the types a library declares to the codec, so that generic checks
// (the round-trip tests, the fuzz targets) can go over every one of them: the
// list type, a walk over it, and the check that a list holds every declared
// type that its types hold.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/codec/declarations.hpp"
#include "protocol/codec/kinds.hpp"
#include "protocol/record_lists.hpp"

namespace orvel::protocol::codec {

// Calls f.template operator()<T>() for each type of the list, in order.
template <class... T, class F>
void for_each_type(TypeList<T...>, F&& f) {
  (f.template operator()<T>(), ...);
}

// Calls f.template operator()<T>() for the type at `index` (below the list's size).
template <class... T, class F>
void with_type_at(TypeList<T...>, std::size_t index, F&& f) {
  std::size_t at = 0;
  ((at++ == index ? (f.template operator()<T>(), void()) : void()), ...);
}

template <class List, class T>
struct Contains;
template <class... L, class T>
struct Contains<TypeList<L...>, T> : std::bool_constant<(std::is_same_v<L, T> || ...)> {};

// The type that a field holds once optionals, lists, arrays and maps are looked through.
template <class T> struct Held { using type = T; };
template <class T> struct Held<std::optional<T>> : Held<T> {};
template <class T, class A> struct Held<std::vector<T, A>> : Held<T> {};
template <class T, std::size_t N> struct Held<std::array<T, N>> : Held<T> {};
template <class V, class C, class A> struct Held<std::map<std::string, V, C, A>> : Held<V> {};

// The types a declaration's fields or alternatives hold.
template <class D> struct Parts { using type = TypeList<>; };
template <class R, class... M> struct Parts<RecordDecl<R, FieldDecl<R, M>...>> {
  using type = TypeList<typename Held<M>::type...>;
};
template <class H, class... A> struct Parts<TaggedDecl<H, std::variant<A...>>> { using type = TypeList<A...>; };
template <class H, class... A> struct Parts<MessageDecl<H, std::variant<A...>>> { using type = TypeList<A...>; };

// A compiler message names Holder and Part when the part is missing.
template <class List, class Holder, class Part>
struct PartListed {
  static constexpr bool value = !Declared<Part> || Contains<List, Part>::value;
  static_assert(value, "a type with a table, held by a listed type, is missing from the list");
};

template <class List, class T>
consteval bool parts_listed() {
  static_assert(Declared<T>, "every type on the list has a table");
  return []<class... P>(TypeList<P...>) {
    return (PartListed<List, T, P>::value && ...);
  }(typename Parts<DeclOf<T>>::type{});
}

// True when every type with a table that a listed type holds (through its
// fields, its alternatives, and the optionals, lists and maps around them)
// is on the list too.
template <class... T>
consteval bool lists_every_part(TypeList<T...>) {
  return (parts_listed<TypeList<T...>, T>() && ...);
}

}  // namespace orvel::protocol::codec
