// The frame reader and writer of client envelopes.
#include "protocol/client_messages.hpp"

#include <utility>

#include "protocol/client_codec.hpp"
#include "protocol/codec/frame.hpp"

namespace orvel::protocol {

// Gives the tag of whichever request the message holds, from the same table the codec uses.
std::string_view ClientMessage::type_name() const noexcept { return tag_of(*this); }

namespace {
constexpr std::string_view kIdKey = "request_id";
// Worked out at compile time and handed to the one-pass reader each call.
constexpr bool kIdKeyIsPlain = reader_detail::is_plain_name(kIdKey);
constexpr std::string_view kEnvelopeName = "ClientEnvelope";
}  // namespace

// Read straight into the envelope handed out: a message moved on its way
// out costs a good part of reading a small frame.
std::expected<ClientEnvelope, JsonError> parse_client_envelope(std::string_view text) {
  // Made in place, so the one-pass reader fills its members with no later move.
  std::expected<ClientEnvelope, JsonError> envelope(std::in_place);
  // The one-pass reader is tried first. When it gives up, the two-pass reader runs and supplies
  // either the envelope or the error.
  if (!codec::read_frame_in_one_pass(text, kIdKey, kIdKeyIsPlain, envelope->request_id, envelope->message)) {
    auto frame = codec::read_frame_in_two_passes<ClientMessage>(text, kIdKey, kEnvelopeName);
    if (frame) {
      envelope->request_id = std::move(frame->id);
      envelope->message = std::move(frame->message);
    } else {
      // Members the failed one-pass read may have filled are dropped along with the envelope.
      envelope = std::unexpected(std::move(frame.error()));
    }
  }
  return envelope;
}

std::optional<ClientEnvelope> parse_client_envelope_in_one_pass(std::string_view text) {
  std::optional<ClientEnvelope> envelope(std::in_place);
  if (!codec::read_frame_in_one_pass(text, kIdKey, kIdKeyIsPlain, envelope->request_id, envelope->message)) {
    // A failed one-pass read gives no reason, only an empty result.
    envelope.reset();
  }
  return envelope;
}

std::expected<ClientEnvelope, JsonError> parse_client_envelope_in_two_passes(std::string_view text) {
  auto frame = codec::read_frame_in_two_passes<ClientMessage>(text, kIdKey, kEnvelopeName);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return ClientEnvelope{std::move(frame->id), std::move(frame->message)};
}

std::string client_envelope_text(const ClientEnvelope& envelope) {
  std::string out = "{";
  if (envelope.request_id) {
    // A missing request_id is left out of the text rather than written as null.
    out.append(R"("request_id":)");
    write_string(out, *envelope.request_id);
    out.push_back(',');
  }
  // The comma after request_id has already been written, so the message members follow it
  // directly.
  encode_message_members(out, envelope.message);
  out.push_back('}');
  return out;
}

std::optional<std::string> non_finite_field(const ClientMessage& message) {
  // find_non_finite runs on the request the message currently holds.
  return std::visit([](const auto& request) { return find_non_finite(request); }, message.value);
}

}  // namespace orvel::protocol
