// A client frame's envelope: an object holding an id and a message's tag
// and payload members, in any order, beside members that are only checked.
//
// Two readers give the same answer. The one-pass reader goes through the
// frame once: the id, the tag and the payload are read where they stand,
// whatever their order (a payload met before the tag is checked and passed
// over, then read once the tag is known), every other member checked and
// passed over. It does not place faults: on any fault, the frame is read
// again by the two-pass reader, which gives every fault its text and place.
// The two-pass reader scans the object up to its closing brace, reading the
// id in place and keeping the message's members as checked slices; the
// message is then read from those slices, every fault of it placed at the
// closing brace; last, only whitespace may follow the brace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Which of the envelope's own members a key names.
enum class EnvelopeMember : std::uint8_t { id, tag, content, other };

// Just after the opening quote of an envelope's key, when it is none of the
// keys as they are usually written: reads the key and tells which member it
// names.
EnvelopeMember read_envelope_key(JsonReader& reader, std::string_view id_key, std::string_view tag_key,
                                 std::string_view content_key);

// The one-pass reading of a frame (see the top of this file) into `id` and
// `message`: true when the frame is read, false on any fault (which the
// one-pass reader does not place), `id` and `message` then holding whatever
// was read up to the fault. `id_key_is_plain` tells whether the id's key may
// be matched on a key's text (reader_detail::is_plain_name(id_key)), which
// a caller with a constant key works out once.
template <class M>
bool read_frame_in_one_pass(std::string_view text, std::string_view id_key, bool id_key_is_plain,
                            std::optional<std::string>& id, M& message) {
  constexpr auto& decl = decl_of<M>;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  try {
    JsonReader reader(text);
    TextSource source(reader, Reading::one_pass);
    if (source.peek_value() != '{') return false;
    bool seen_id = false;
    std::size_t tag = kNone;
    bool seen_content = false;
    std::size_t content_at = kNone;  // a payload passed over until the tag is read
    const auto read_content = [&] {
      with_index<std::remove_cvref_t<decltype(decl)>::size>(
          tag, [&]<std::size_t I>() { decode(source, (message.*decl.member).template emplace<I>()); });
    };
    id.reset();
    constexpr bool plain_keys =
        reader_detail::is_plain_name(decl.tag_key) && reader_detail::is_plain_name(decl.content_key);
    source.nested('}', [&] {
      bool first = true;
      while (reader.map_key_open(first)) {
        EnvelopeMember member = EnvelopeMember::other;
        if (plain_keys && reader.take_key(decl.tag_key)) {
          member = EnvelopeMember::tag;
        } else if (plain_keys && reader.take_key(decl.content_key)) {
          member = EnvelopeMember::content;
        } else if (id_key_is_plain && reader.take_key(id_key)) {
          member = EnvelopeMember::id;
        } else {
          member = read_envelope_key(reader, id_key, decl.tag_key, decl.content_key);
        }
        reader.map_colon();
        switch (member) {
          case EnvelopeMember::id:
            if (seen_id) source.model_fault(text::duplicate_field(id_key));
            seen_id = true;
            decode(source, id);
            break;
          case EnvelopeMember::tag:
            if (tag != kNone) source.model_fault(text::duplicate_field(decl.tag_key));
            tag = source.unit_variant(decl.tags);
            break;
          case EnvelopeMember::content:
            if (seen_content) source.model_fault(text::duplicate_field(decl.content_key));
            seen_content = true;
            if (tag != kNone) {
              read_content();
            } else {
              reader.peek_ws();
              content_at = reader.index();
              reader.skip_value();
            }
            break;
          case EnvelopeMember::other:
            reader.skip_value();
            break;
        }
      }
      reader.map_end();
    });
    if (tag == kNone) source.model_fault(text::missing_field(decl.tag_key));
    if (!seen_content) source.model_fault(text::missing_field(decl.content_key));
    if (content_at != kNone) {
      const std::size_t end = reader.index();
      reader.seek(content_at);
      read_content();
      reader.seek(end);
    }
    reader.finish();
    return true;
  } catch (JsonFault&) {
    return false;
  }
}

// The two-pass reading of a frame, each fault in its turn: the object's own
// faults (its syntax anywhere, the id's faults, a repeated id) where they
// stand, then the message's faults at the closing brace, then anything but
// whitespace after the brace.
template <class M>
std::expected<FrameRead<M>, JsonError> read_frame_in_two_passes(std::string_view text, std::string_view id_key,
                                                                std::string_view envelope_name) {
  constexpr auto& decl = decl_of<M>;
  return catch_fault([&] {
    FrameRead<M> frame;
    const ScannedFrame scanned = scan_frame(text, envelope_name, id_key, decl.tag_key, decl.content_key, frame.id);
    frame.message = read_message<M>(scanned.members(), FaultPlace::in_text(text, scanned.close + 1));
    finish_frame(text, scanned);
    return frame;
  });
}

}  // namespace codec

// Reads a whole frame: in one pass, and on any fault again in two, which
// places the fault (see the top of this file). The answer, frame or fault,
// is the two-pass reader's; a differential fuzz target holds the two to it
// (fuzz/frame_readers_fuzz.cpp).
//
//   auto frame = read_frame<ClientMessage>(text, "request_id", "ClientEnvelope");
template <class M>
  requires codec::MessageType<M>
std::expected<FrameRead<M>, JsonError> read_frame(std::string_view text, std::string_view id_key,
                                                  std::string_view envelope_name) {
  std::expected<FrameRead<M>, JsonError> frame(std::in_place);
  if (!codec::read_frame_in_one_pass<M>(text, id_key, reader_detail::is_plain_name(id_key), frame->id,
                                        frame->message)) {
    frame = codec::read_frame_in_two_passes<M>(text, id_key, envelope_name);
  }
  return frame;
}

// Appends a message's two members, "type":"<tag>","payload":{...}, for an
// envelope that writes its own members around them.
template <class M>
  requires codec::MessageType<M>
void encode_message_members(std::string& out, const M& message) {
  TextOut text(out);
  codec::write_message_members(text, message);
}

}  // namespace orvel::protocol
