// The round-trip check of a library's list of registered records, for the
// round-trip tests of every library that declares records to the codec:
// every listed type written and read back through every way of reading, on
// random values of every kind, its free value's text written straight
// against its free value written, and the check that every table in the
// library's own files is of a listed type.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "codec_generators.hpp"
#include "codec_test_support.hpp"
#include "protocol/codec.hpp"
#include "protocol/codec/frame.hpp"
#include "protocol/codec/registration.hpp"

namespace orvel::protocol::testing {

// What one reading of a written value gave back, for the checks that hold
// for every type (kept apart from the type so that they compile once).
struct ReadBack {
  bool non_finite = false;  // the original holds a float that is not finite
  bool read = false;
  std::string fault;        // the reading's refusal: its message, and with its place
  std::string placed_fault;
  bool same_value = false;  // the value read equals the original
  std::string rewritten;    // the value read, written again
};

// A value read back from `text` is the written value again, and writes the
// same text, which pins every float to its bits. A value holding a float
// that is not finite was written with null, and no reading takes it back.
inline void expect_read_back(const ReadBack& back, const std::string& text, const char* way) {
  SCOPED_TRACE(way);
  if (back.non_finite) {
    ASSERT_FALSE(back.read) << text;
    EXPECT_TRUE(back.fault.starts_with("invalid type: null, expected f32")) << back.fault;
    return;
  }
  ASSERT_TRUE(back.read) << text << ": " << back.placed_fault;
  EXPECT_TRUE(back.same_value) << text;
  EXPECT_EQ(back.rewritten, text);
}

template <class T>
void expect_read_back(const std::expected<T, JsonError>& read, const T& original, const std::string& text,
                      const char* way) {
  ReadBack back;
  back.non_finite = find_non_finite(original).has_value();
  back.read = read.has_value();
  if (read) {
    if (!back.non_finite) {
      back.same_value = *read == original;
      back.rewritten = encode_text(*read);
    }
  } else {
    back.fault = read.error().message;
    back.placed_fault = read.error().to_string();
  }
  expect_read_back(back, text, way);
}

// A message is read from a frame; its free value is its tag and its payload's value.
template <class M>
void check_message(const M& original) {
  const std::string text = encode_text(original);
  auto frame = read_frame<M>(text, "request_id", "TestEnvelope");
  const std::expected<M, JsonError> message =
      frame ? std::expected<M, JsonError>(std::move(frame->message)) : std::unexpected(frame.error());
  expect_read_back(message, original, text, "frame");

  const nlohmann::json value = encode_value(original);
  EXPECT_EQ(encode_value_text(original), to_text(value));
  ASSERT_TRUE(value.is_object() && value.size() == 2) << to_text(value);
  EXPECT_EQ(value.at("type").template get<std::string>(), tag_of(original));
  std::visit(
      [&](const auto& payload) {
        using Payload = std::remove_cvref_t<decltype(payload)>;
        expect_read_back(decode_value<Payload>(value.at("payload")), payload, encode_text(payload), "payload value");
      },
      original.*codec::decl_of<M>.member);
}

template <class T>
void check_value(const T& original) {
  const std::string text = encode_text(original);
  expect_read_back(decode_text<T>(text), original, text, "stored text");
  expect_read_back(read_framed<T>(text), original, text, "frame payload");
  const nlohmann::json value = encode_value(original);
  EXPECT_EQ(encode_value_text(original), to_text(value));
  expect_read_back(decode_value<T>(value), original, text, "free value");
}

template <class T>
void check_round_trips(Rng& rng, int rounds) {
  SCOPED_TRACE(std::string(codec::decl_of<T>.name));
  for (int i = 0; i < rounds && !::testing::Test::HasFatalFailure(); ++i) {
    T original{};
    randomize(rng, original);
    if constexpr (codec::MessageType<T>) {
      check_message(original);
    } else {
      check_value(original);
    }
  }
}

// Every type of the list, `rounds` random values each.
template <class List>
void check_every_listed_type(List list, Rng& rng, int rounds) {
  codec::for_each_type(list, [&]<class T>() { check_round_trips<T>(rng, rounds); });
}

// One family of a library's list (see RecordFamilies), `rounds` random values
// of each type. Only declared here: codec_round_trip_family.hpp defines it
// and each family is instantiated in a unit of its own, so that no unit
// compiles the codec's readers and writers for a whole long list.
template <class Family>
void check_family(Rng& rng, int rounds);

// Every family of the list, in order, on one sequence of random values: the
// same values as the whole list gone over at once.
template <class... Family>
void check_every_family(RecordFamilies<Family...>, Rng& rng, int rounds) {
  (check_family<Family>(rng, rounds), ...);
}

// The record's name in its table is how its type is spelled in `describe`,
// and every table in the files under `folder` (comments aside) is of a
// listed type: a new table that is not listed is found here. The types of
// `borrowed` are listed for what the library's records hold, and have their
// tables in another library.
template <class List, class Borrowed = RecordList<>>
void expect_every_table_listed(List list, const std::filesystem::path& folder, Borrowed borrowed = {}) {
  std::set<std::string, std::less<>> listed;
  codec::for_each_type(list, [&]<class T>() { listed.emplace(codec::decl_of<T>.name); });
  ASSERT_EQ(listed.size(), List::size) << "a type is listed twice";
  codec::for_each_type(borrowed, [&]<class T>() { listed.erase(std::string(codec::decl_of<T>.name)); });

  constexpr std::string_view table = "describe(std::type_identity<";
  std::set<std::string, std::less<>> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".hpp" && extension != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line.compare(start, 2, "//") == 0) continue;
      for (std::size_t at = line.find(table); at != std::string::npos; at = line.find(table, at + 1)) {
        const std::size_t begin = at + table.size();
        const std::size_t end = line.find(">)", begin);
        if (end == std::string::npos) continue;  // a lookup of a table, not a table
        const std::string type = line.substr(begin, end - begin);
        EXPECT_TRUE(listed.contains(type)) << entry.path().string() << ": the table of " << type
                                           << " is not on the list";
        found.insert(type);
      }
    }
  }
  EXPECT_EQ(found, listed);
}

}  // namespace orvel::protocol::testing
