// Every type on the protocol's list of registered records, written and read
// back through every way of reading, on random values of every kind; and the
// check that every table in the protocol library's files is on that list.
#include "protocol/registered_records.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "codec_generators.hpp"
#include "codec_test_support.hpp"
#include "protocol/codec/frame.hpp"

namespace orvel::protocol {
namespace {

using testing::Rng;

// A value read back from `text` is the written value again, and writes the
// same text, which pins every float to its bits. A value holding a float
// that is not finite was written with null, and no reading takes it back.
template <class T>
void expect_read_back(const std::expected<T, JsonError>& read, const T& original, const std::string& text,
                      const char* way) {
  SCOPED_TRACE(way);
  if (find_non_finite(original)) {
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message.starts_with("invalid type: null, expected f32")) << read.error().message;
    return;
  }
  ASSERT_TRUE(read) << text << ": " << read.error().to_string();
  EXPECT_TRUE(*read == original) << text;
  EXPECT_EQ(encode_text(*read), text);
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
  expect_read_back(testing::read_framed<T>(text), original, text, "frame payload");
  expect_read_back(decode_value<T>(encode_value(original)), original, text, "free value");
}

template <class T>
void check_round_trips(Rng& rng, int rounds) {
  SCOPED_TRACE(std::string(codec::decl_of<T>.name));
  for (int i = 0; i < rounds && !::testing::Test::HasFatalFailure(); ++i) {
    T original{};
    testing::randomize(rng, original);
    if constexpr (codec::MessageType<T>) {
      check_message(original);
    } else {
      check_value(original);
    }
  }
}

TEST(CodecRoundTrip, EveryRegisteredRecordReadsBackAsWritten) {
  Rng rng(20261212);
  codec::for_each_type(ProtocolRecords{}, [&]<class T>() { check_round_trips<T>(rng, 200); });
}

// The record's name in its table is how its type is spelled in `describe`,
// and every table in the protocol's own files (comments aside) is of a
// listed type: a new table that is not listed is found here.
TEST(CodecRoundTrip, EveryTableOfTheProtocolLibraryIsListed) {
  std::set<std::string, std::less<>> listed;
  codec::for_each_type(ProtocolRecords{}, [&]<class T>() { listed.emplace(codec::decl_of<T>.name); });
  ASSERT_EQ(listed.size(), ProtocolRecords::size) << "a type is listed twice";

  constexpr std::string_view table = "describe(std::type_identity<";
  const std::filesystem::path root = std::filesystem::path(ORVEL_SOURCE_DIR) / "src" / "protocol";
  std::set<std::string, std::less<>> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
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
                                           << " is not on ProtocolRecords";
        found.insert(type);
      }
    }
  }
  EXPECT_EQ(found, listed);
}

}  // namespace
}  // namespace orvel::protocol
