// libFuzzer target for reading client frames: any bytes must give either an
// envelope or an error placed inside the frame or at its very end. An
// accepted frame names the request its "type" names, keeps its request id,
// and written back by the field tables reads as the same envelope (unless it
// holds a float beyond the float range, which is written as null).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/client_messages.hpp"
#include "protocol/json_reader.hpp"

namespace {

// Whether (line, column) names a byte of the text or its end. A column counts
// bytes up to and including the byte meant, so it runs from 0 (an empty line
// or text) to the length of the line with its line feed.
bool is_place_in(std::string_view text, std::size_t line, std::size_t column) {
  if (line == 0) return false;
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return false;
    start = feed + 1;
  }
  const std::size_t feed = text.find('\n', start);
  const std::size_t line_bytes = feed == std::string_view::npos ? text.size() - start : feed - start + 1;
  return column <= line_bytes;
}

namespace protocol = orvel::protocol;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  orvel::fuzz::fail("client_envelope_fuzz", what, detail);
}

// The request name the frame gives under "type": a string, or the only key
// of an object; empty when the frame does not read as a free value.
std::string type_given(const nlohmann::json& frame) {
  const auto type = frame.find("type");
  if (type == frame.end()) return {};
  if (type->is_string()) return type->get<std::string>();
  if (type->is_object() && type->size() == 1) return type->begin().key();
  return {};
}

void check_accepted(std::string_view text, const protocol::ClientEnvelope& envelope) {
  // Reading is a pure function of the text.
  if (protocol::parse_client_envelope(text) != envelope) fail("read differently twice", text);
  // The same frame as a free value (which keeps the last of repeated keys;
  // an accepted frame repeats neither "type" nor "request_id").
  if (auto frame = protocol::parse_value(text); frame && frame->is_object()) {
    if (type_given(*frame) != envelope.message.type_name()) fail("read as another request", text);
    const auto id = frame->find("request_id");
    const bool id_given = id != frame->end() && !id->is_null();
    if (id_given != envelope.request_id.has_value() ||
        (id_given && (!id->is_string() || id->get<std::string>() != *envelope.request_id)))
      fail("request id changed", text);
  }
  const std::string written = protocol::client_envelope_text(envelope);
  auto again = protocol::parse_client_envelope(written);
  if (protocol::non_finite_field(envelope.message)) {
    if (again) fail("a non-finite float survived the text", written);
    return;
  }
  if (!again) fail("written frame does not read back", written + "\n" + again.error().to_string());
  if (*again != envelope) fail("frame changed through its text", written);
  if (protocol::client_envelope_text(*again) != written) fail("frame text not stable", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = protocol::parse_client_envelope(text);
  if (parsed) {
    check_accepted(text, *parsed);
    return 0;
  }
  const auto& error = parsed.error();
  if (error.message.empty() || !is_place_in(text, error.line, error.column)) fail("unplaced fault", error.to_string());
  const std::string place = " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  if (error.to_string() != error.message + place) fail("fault text without its place", error.to_string());
  return 0;
}
