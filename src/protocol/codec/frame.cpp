// The scan of a client frame's envelope, the check of what follows it and
// the envelope's keys read in one pass.
#include "protocol/codec/frame.hpp"

namespace orvel::protocol::codec {

ScannedFrame scan_frame(std::string_view text, std::string_view envelope_name, std::string_view id_key,
                        std::string_view tag_key, std::string_view content_key, std::optional<std::string>& id) {
  JsonReader reader(text);
  TextSource source(reader, Reading::in_place);
  ScannedFrame scanned;
  // Anything but an object is refused before any member is read.
  if (source.peek_value() != '{') source.invalid_type([&] { return text::struct_named(envelope_name); });
  bool seen_id = false;
  source.nested('}', [&] {
    bool first = true;
    std::string_view key;
    while (reader.map_next(first, &key)) {
      if (key == id_key) {
        // A second id is a fault even though the first was already decoded in place.
        if (seen_id) source.model_fault(text::duplicate_field(id_key));
        seen_id = true;
        reader.map_colon();
        decode(source, id);
        continue;
      }
      // A member is kept only under the tag or payload key and while slots remain; past three it
      // is still validated but dropped, as read_message would refuse it anyway.
      const bool kept = scanned.count < scanned.kept.size() && (key == tag_key || key == content_key);
      std::string owned = kept ? std::string(key) : std::string();
      reader.map_colon();
      // Whitespace is skipped first so the kept slice begins at the value's first byte; skip_value
      // validates the value and leaves the index at its end.
      reader.peek_ws();
      const std::size_t begin = reader.index();
      reader.skip_value();
      if (kept) scanned.kept[scanned.count++] = KeptMember{std::move(owned), text.substr(begin, reader.index() - begin)};
    }
    // Taken after the last member, so it is the closing brace's index; the brace itself is
    // consumed later by finish_frame.
    scanned.close = reader.index();
  });
  return scanned;
}

EnvelopeMember read_envelope_key(JsonReader& reader, std::string_view id_key, std::string_view tag_key,
                                 std::string_view content_key) {
  const std::string_view key = reader.read_string();
  // Keys are compared in order id, tag, content, so if two of these keys were equal the earlier
  // one would win.
  if (key == id_key) return EnvelopeMember::id;
  if (key == tag_key) return EnvelopeMember::tag;
  if (key == content_key) return EnvelopeMember::content;
  return EnvelopeMember::other;
}

void finish_frame(std::string_view text, const ScannedFrame& scanned) {
  JsonReader reader(text);
  // Reading resumes just past the brace, and finish accepts only trailing whitespace.
  reader.seek(scanned.close + 1);
  reader.finish();
}

}  // namespace orvel::protocol::codec
