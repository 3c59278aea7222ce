// The frame reader and writer of client envelopes.
#include "protocol/client_messages.hpp"

#include <utility>

#include "protocol/client_codec.hpp"
#include "protocol/codec/frame.hpp"

namespace orvel::protocol {

std::string_view ClientMessage::type_name() const noexcept { return tag_of(*this); }

std::expected<ClientEnvelope, JsonError> parse_client_envelope(std::string_view text) {
  auto frame = read_frame<ClientMessage>(text, "request_id", "ClientEnvelope");
  if (!frame) return std::unexpected(std::move(frame.error()));
  return ClientEnvelope{std::move(frame->id), std::move(frame->message)};
}

std::string client_envelope_text(const ClientEnvelope& envelope) {
  std::string out = "{";
  if (envelope.request_id) {
    out.append(R"("request_id":)");
    write_string(out, *envelope.request_id);
    out.push_back(',');
  }
  encode_message_members(out, envelope.message);
  out.push_back('}');
  return out;
}

std::optional<std::string> non_finite_field(const ClientMessage& message) {
  return std::visit([](const auto& request) { return find_non_finite(request); }, message.value);
}

}  // namespace orvel::protocol
