// The codec's functions of one type, named for explicit instantiation. A
// unit that reads or writes a type whose functions are declared here with
// `extern` calls them instead of compiling them (and those of every type the
// type holds) again; one unit of the program instantiates them. Programs
// that go over long lists of types (the round-trip tests, the records fuzz
// target) spread the codec over several units this way, so that no unit
// compiles it for a whole list. Used at global scope, with a qualified type.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "protocol/codec/decode.hpp"
#include "protocol/codec/encode_text.hpp"
#include "protocol/codec/encode_value.hpp"
#include "protocol/codec/non_finite.hpp"

// `keyword` is `extern` for the declarations and empty for the instantiation.
#define ORVEL_CODEC_INSTANCES(keyword, T)                                                                     \
  keyword template void orvel::protocol::codec::decode(orvel::protocol::codec::TextSource&, T&);              \
  keyword template void orvel::protocol::codec::decode(orvel::protocol::codec::TreeSource&, T&);              \
  ORVEL_CODEC_WRITER_INSTANCES(keyword, T)

// A message is read only from a frame (read_frame), in the one unit that reads it.
#define ORVEL_CODEC_WRITER_INSTANCES(keyword, T)                                                              \
  keyword template void orvel::protocol::codec::write_to(orvel::protocol::TextOut&, const T&);                \
  keyword template nlohmann::json orvel::protocol::codec::value_of(const T&);                                 \
  keyword template bool orvel::protocol::codec::find_non_finite_in(const T&, std::string*);
