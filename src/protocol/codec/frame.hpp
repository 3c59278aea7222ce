// A client frame's envelope: an object holding an id and a message's tag
// and payload members, in any order, beside members that are only checked.
// Its reading is one piece: the object is scanned once up to its closing
// brace, the id read in place and the message's members kept as validated
// slices; the message is then read from those slices, every fault of it
// placed at the closing brace; last, only whitespace may follow the brace.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/codec/decode.hpp"
#include "protocol/codec/encode_text.hpp"
#include "protocol/codec/fault_place.hpp"
#include "protocol/codec/fault_text.hpp"
#include "protocol/codec/kinds.hpp"
#include "protocol/json_error.hpp"
#include "protocol/json_reader.hpp"

namespace orvel::protocol {

// What a frame holds: the id it carries, if any, and its message.
template <class M>
struct FrameRead {
  std::optional<std::string> id;
  M message{};
};

namespace codec {

// A member of the frame kept for later: its decoded key and the validated
// text of its value.
struct KeptMember {
  std::string key;
  std::string_view value;
};

// Only the first three members under the tag or payload key can matter: a
// third one is refused as repeated, so no frame makes the reader keep more.
struct ScannedFrame {
  std::array<KeptMember, 3> kept{};
  std::size_t count = 0;
  std::size_t close = 0;  // index of the closing brace
  std::span<const KeptMember> members() const noexcept { return std::span(kept).first(count); }
};

// Reads the frame's object up to (not past) its closing brace: the member
// under `id_key` is read in place into `id` (given twice: "duplicate
// field"), members under the tag and payload keys are kept, every other
// member is validated only. A value that is not an object is refused as
// "invalid type: …, expected struct <envelope_name>". Throws a placed fault.
ScannedFrame scan_frame(std::string_view text, std::string_view envelope_name, std::string_view id_key,
                        std::string_view tag_key, std::string_view content_key, std::optional<std::string>& id);

// The brace is consumed and only whitespace may follow it.
void finish_frame(std::string_view text, const ScannedFrame& scanned);

// Reads a message from kept members, in text order; the first decides the
// order of reading (a payload met first waits for the tag); a third one is
// refused as a duplicate. The tag is read like a unit variant, the payload as
// a buffered value. Every fault is raised at `place`.
template <class M>
M read_message(std::span<const KeptMember> members, const FaultPlace& place) {
  constexpr auto& decl = decl_of<M>;
  std::size_t at = 0;
  const auto next = [&]() -> const KeptMember* {
    if (at >= members.size()) return nullptr;
    return &members[at++];
  };
  const auto is_tag = [&](const KeptMember* member) { return member->key == decl.tag_key; };
  const auto read_tag = [&](std::string_view slice) {
    JsonReader reader(slice);
    TextSource source(reader, Reading::buffered, place);
    return source.unit_variant(decl.tags);
  };
  M out{};
  const auto read_payload = [&](std::size_t index, std::string_view slice) {
    JsonReader reader(slice);
    TextSource source(reader, Reading::buffered, place);
    with_index<std::remove_cvref_t<decltype(decl)>::size>(
        index, [&]<std::size_t I>() { decode(source, (out.*decl.member).template emplace<I>()); });
  };
  const KeptMember* first = next();
  if (first == nullptr) fault_at(place, text::missing_field(decl.tag_key));
  const KeptMember* second = next();
  if (is_tag(first)) {
    const std::size_t index = read_tag(first->value);
    if (second == nullptr) fault_at(place, text::missing_field(decl.content_key));
    if (is_tag(second)) fault_at(place, text::duplicate_field(decl.tag_key));
    read_payload(index, second->value);
  } else {
    if (second == nullptr) fault_at(place, text::missing_field(decl.tag_key));
    if (!is_tag(second)) fault_at(place, text::duplicate_field(decl.content_key));
    read_payload(read_tag(second->value), first->value);
  }
  if (const KeptMember* third = next()) {
    fault_at(place, text::duplicate_field(is_tag(third) ? decl.tag_key : decl.content_key));
  }
  return out;
}

}  // namespace codec

// Reads a whole frame, each fault in its turn: the object's own faults
// (its syntax anywhere, the id's faults, a repeated id) where they stand,
// then the message's faults at the closing brace, then anything but
// whitespace after the brace.
//
//   auto frame = read_frame<ClientMessage>(text, "request_id", "ClientEnvelope");
template <class M>
  requires codec::MessageType<M>
std::expected<FrameRead<M>, JsonError> read_frame(std::string_view text, std::string_view id_key,
                                                  std::string_view envelope_name) {
  constexpr auto& decl = codec::decl_of<M>;
  return catch_fault([&] {
    FrameRead<M> frame;
    const codec::ScannedFrame scanned =
        codec::scan_frame(text, envelope_name, id_key, decl.tag_key, decl.content_key, frame.id);
    frame.message =
        codec::read_message<M>(scanned.members(), codec::FaultPlace::in_text(text, scanned.close + 1));
    codec::finish_frame(text, scanned);
    return frame;
  });
}

// Appends a message's two members, "type":"<tag>","payload":{...}, for an
// envelope that writes its own members around them.
template <class M>
  requires codec::MessageType<M>
void encode_message_members(std::string& out, const M& message) {
  codec::write_message_members(out, message);
}

}  // namespace orvel::protocol
