// Refusal constructors and the writer of server frames.
#include "protocol/server_messages.hpp"

#include <ostream>
#include <utility>

#include "protocol/codec/frame.hpp"
#include "protocol/server_codec.hpp"

namespace orvel::protocol {

ResponsePayload ResponsePayload::failure(std::string_view code, std::string_view message) {
  // Both views are copied into owned strings, so the caller's buffers need not outlive the call.
  return ResponsePayload{false, ErrorDto{std::string(code), std::string(message)}};
}

ResponsePayload ResponsePayload::failure_with_message(std::string_view code, std::string message) {
  // The built sentence is moved in, not copied again.
  return ResponsePayload{false, ErrorDto{std::string(code), std::move(message)}};
}

void PrintTo(const ResponsePayload& payload, std::ostream* out) { *out << encode_text(payload); }

// The name comes from the same tag table the encoder uses, so it always matches the "type" written
// on the wire.
std::string_view ServerMessage::type_name() const noexcept { return tag_of(*this); }

void ServerEnvelope::serialize(std::string& out) const {
  out.append(R"({"request_id":)");
  encode_text(out, request_id);
  out.append(R"(,"server_tick":)");
  write_u64(out, server_tick);
  out.append(R"(,"sequence":)");
  write_u64(out, sequence);
  // encode_message_members writes the "type" and "payload" members without braces, so the comma
  // and the closing brace are added here.
  out.push_back(',');
  encode_message_members(out, message);
  out.push_back('}');
}

std::string ServerEnvelope::to_text() const {
  std::string out;
  serialize(out);
  return out;
}

}  // namespace orvel::protocol
