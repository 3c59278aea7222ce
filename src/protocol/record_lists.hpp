// Lists of types as the protocol keeps them: a list type, the lists a list
// of lists makes in order, the variant of a list's types, and the list
// macros that name each type once.
//
// A list macro names its types in entries X(Type) (a record, an enumeration
// or a tagged record), X(Type, "name") (a message's payload with its name
// under "type") and M(Type) (a message, read only from a frame):
//
//   #define ORVEL_SOME_RECORDS(X, M) X(ChunkCoord) X(HelloRequest, "hello") M(ClientMessage)
//
// Explicit instantiation needs every type named, which only a macro can do
// from one list (registered_instances.hpp); everything else is made from the
// macro's types by ORVEL_PROTOCOL_TYPE_LIST, so that each type is named once.
#pragma once

#include <cstddef>
#include <variant>

namespace orvel::protocol {
namespace codec {

template <class... T>
struct TypeList {
  static constexpr std::size_t size = sizeof...(T);
};

// The types of several lists, in order, as one list.
template <class... Lists>
struct Joined {
  using type = TypeList<>;
};
template <class... T>
struct Joined<TypeList<T...>> {
  using type = TypeList<T...>;
};
template <class... A, class... B, class... Rest>
struct Joined<TypeList<A...>, TypeList<B...>, Rest...> : Joined<TypeList<A..., B...>, Rest...> {};

template <class Families>
struct JoinedFamilies;
template <class... Families>
struct JoinedFamilies<TypeList<Families...>> : Joined<Families...> {};

template <class List>
struct WithoutFirst;
template <class First, class... Rest>
struct WithoutFirst<TypeList<First, Rest...>> {
  using type = TypeList<Rest...>;
};

template <class List>
struct VariantOver;
template <class... T>
struct VariantOver<TypeList<T...>> {
  using type = std::variant<T...>;
};

}  // namespace codec

// Each library lists the types it gives tables (protocol/registered_records.hpp,
// world/registered_records.hpp, simulation/content_records.hpp), so that the
// round-trip tests and the fuzz targets go over every one of them.
template <class... T>
using RecordList = codec::TypeList<T...>;

// A library's list told in families (a list of lists) and the one list
// they make in order: generic checks over a long list can then compile each
// family on its own (the round-trip tests, the records fuzz target).
template <class... Families>
using RecordFamilies = codec::TypeList<Families...>;
template <class Families>
using JoinedRecords = typename codec::JoinedFamilies<Families>::type;

// One of the list's types: the alternatives of a message.
template <class List>
using VariantOf = typename codec::VariantOver<List>::type;

}  // namespace orvel::protocol

// The types of a list macro, in order, as a RecordList.
#define ORVEL_PROTOCOL_LISTED(T, ...) , T
#define ORVEL_PROTOCOL_TYPE_LIST(list)       \
  typename ::orvel::protocol::codec::WithoutFirst< \
      ::orvel::protocol::codec::TypeList<void list(ORVEL_PROTOCOL_LISTED, ORVEL_PROTOCOL_LISTED)>>::type

// The tags of a list macro's payloads, each behind a comma, for message().
#define ORVEL_PROTOCOL_TAG_OF(T, name) , ::orvel::protocol::tag<T>(name)
#define ORVEL_PROTOCOL_TAGS(list) list(ORVEL_PROTOCOL_TAG_OF, ORVEL_PROTOCOL_TAG_OF)
