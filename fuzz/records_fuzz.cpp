// Fuzz target of every record the protocol registers (ProtocolRecords): the
// first byte picks a type (its position on the list, modulo the list's
// length), the rest is its text. The text is read as stored
// text and, parsed, as a free value; a message is read as a frame. Whatever
// reads writes back to a text (or a free value) that reads to the same value
// and the same text again, unless it holds a float that is not finite, which
// no reading takes back; the free value's text, written straight, is the free
// value written. Every refusal of a text has its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/codec/frame.hpp"
#include "protocol/registered_records.hpp"

namespace {

namespace protocol = orvel::protocol;
namespace codec = orvel::protocol::codec;

[[noreturn]] void fail(const char* what, std::string_view detail) { orvel::fuzz::fail("records_fuzz", what, detail); }

void check_placed(const protocol::JsonError& error) {
  if (error.line == 0 || error.message.empty()) fail("unplaced fault", error.to_string());
}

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

template <class M>
std::expected<M, protocol::JsonError> read_message(std::string_view text) {
  auto frame = protocol::read_frame<M>(text, "request_id", "Envelope");
  if (!frame) return std::unexpected(std::move(frame.error()));
  return std::move(frame->message);
}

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
    const auto tree = protocol::parse_value(text);
    if (!tree) return;
    auto valued = protocol::decode_value<T>(*tree);
    if (valued) check_value_round_trip(*valued);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  codec::with_type_at(protocol::ProtocolRecords{}, data[0] % protocol::ProtocolRecords::size,
                      [&]<class T>() { check<T>(text); });
  return 0;
}
