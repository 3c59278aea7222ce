// The records fuzz target's checks on one type, and their definition for a
// part of the list, for the units that instantiate it (records_fuzz.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/codec/frame.hpp"
#include "protocol/registered_instances.hpp"
#include "records_fuzz.hpp"

namespace orvel::fuzz::records {

namespace codec = orvel::protocol::codec;

// Reports a records finding under the target's name and aborts, so each finding ends the run.
[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  orvel::fuzz::fail("records_fuzz", what, detail);
}

// A refusal counts as placed when it has a line (lines count from 1) and a message; its column is
// not checked here.
inline void check_placed(const protocol::JsonError& error) {
  if (error.line == 0 || error.message.empty()) fail("unplaced fault", error.to_string());
}

// `read` is the reader matching how `value` was read: a frame reader for messages, stored text
// otherwise. A value holding a non-finite float must not read back at all. Any other value must
// read back equal, and writing it again must give the same bytes.
template <class T, class Read>
void check_text_round_trip(const T& value, Read read) {
  const std::string written = protocol::encode_text(value);
  auto again = read(written);
  if (protocol::find_non_finite(value)) {
    if (again) fail("a non-finite float survived the text", written);
    return;
  }
  if (!again) fail("written value does not read back", written + "\n" + again.error().to_string());
  if (!(*again == value)) fail("value changed through its text", written);
  if (protocol::encode_text(*again) != written) fail("text not stable", written);
}

// The text written straight from the value must equal the tree written as text, so both ways of
// writing agree before the tree is decoded back.
template <class T>
void check_value_round_trip(const T& value) {
  const nlohmann::json tree = protocol::encode_value(value);
  if (protocol::encode_value_text(value) != protocol::to_text(tree)) {
    fail("the free value's text differs from the free value written", protocol::to_text(tree));
  }
  auto again = protocol::decode_value<T>(tree);
  if (protocol::find_non_finite(value)) {
    if (again) fail("a non-finite float survived the free value", protocol::encode_text(value));
    return;
  }
  if (!again) fail("written free value does not read back", again.error().to_string());
  if (!(*again == value)) fail("value changed through its free value", protocol::encode_text(value));
}

// Reads `text` as a whole frame and keeps only its message; "request_id" and "Envelope" name the
// id field and the envelope in any fault.
template <class M>
std::expected<M, protocol::JsonError> read_message(std::string_view text) {
  auto frame = protocol::read_frame<M>(text, "request_id", "Envelope");
  if (!frame) return std::unexpected(std::move(frame.error()));
  return std::move(frame->message);
}

// Messages are checked only as frames. Every other type is read as stored text and then, if the
// text parses as JSON, also as a free value.
template <class T>
void check(std::string_view text) {
  if constexpr (codec::MessageType<T>) {
    auto message = read_message<T>(text);
    if (!message) return check_placed(message.error());
    check_text_round_trip(*message, read_message<T>);
  } else {
    auto stored = protocol::decode_text<T>(text);
    if (!stored) {
      check_placed(stored.error());
    } else {
      check_text_round_trip(*stored, [](std::string_view written) { return protocol::decode_text<T>(written); });
    }
    // Runs whether or not the stored reading succeeded; a free value its decoder refuses is not
    // checked further.
    const auto tree = protocol::parse_value(text);
    if (!tree) return;
    auto valued = protocol::decode_value<T>(*tree);
    if (valued) check_value_round_trip(*valued);
  }
}

template <class Part>
void check_in_part(std::size_t index, std::string_view text) {
  // Calls `check` with the type found at `index` in `Part`; the caller keeps `index` within the
  // part's size.
  codec::with_type_at(Part{}, index, [&]<class T>() { check<T>(text); });
}

}  // namespace orvel::fuzz::records
