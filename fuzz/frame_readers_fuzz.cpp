// Differential libFuzzer target of the two client frame readers
// (codec/frame.hpp). Whatever bytes a client sends:
//  - a frame the one-pass reader accepts, the two-pass reader accepts too,
//    as the same envelope written to the same text (which pins every float
//    to its bits, -0 included);
//  - parse_client_envelope, which reads in one pass and on any fault again
//    in two, gives the two-pass reader's answer: the same envelope, or the
//    same fault with the same text, line and column.
// The one-pass reader may refuse a frame the two-pass reader accepts (it
// gives up on any fault it meets and leaves the frame to the other); the
// tests (tests/protocol/frame_readers_test.cpp) hold it to taking the frames
// clients send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/client_messages.hpp"

namespace {

namespace protocol = orvel::protocol;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  orvel::fuzz::fail("frame_readers_fuzz", what, detail);
}

bool same_envelope(const protocol::ClientEnvelope& a, const protocol::ClientEnvelope& b) {
  return a == b && protocol::client_envelope_text(a) == protocol::client_envelope_text(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto one = protocol::parse_client_envelope_in_one_pass(text);
  const auto two = protocol::parse_client_envelope_in_two_passes(text);
  if (one) {
    if (!two) fail("the one-pass reader accepted a frame the two-pass reader refuses", two.error().to_string());
    if (!same_envelope(*one, *two)) fail("the readers read the frame differently", text);
  }
  const auto whole = protocol::parse_client_envelope(text);
  if (whole.has_value() != two.has_value()) fail("parse_client_envelope and the two-pass reader disagree", text);
  if (whole) {
    if (!same_envelope(*whole, *two)) fail("parse_client_envelope read the frame differently", text);
  } else if (whole.error() != two.error() || whole.error().to_string() != two.error().to_string()) {
    fail("parse_client_envelope gave another fault", whole.error().to_string() + "\n" + two.error().to_string());
  }
  return 0;
}
