// Reading values from JSON text: scalars, unit variants, tags, and the steps
// of arrays and objects, in place or from a kept slice.
#include "protocol/codec/text_source.hpp"

namespace orvel::protocol::codec {

bool TextSource::boolean() {
  const int c = peek_value();
  if (c == 't') {
    r_->eat();
    r_->ident("rue");
    return true;
  }
  if (c == 'f') {
    r_->eat();
    r_->ident("alse");
    return false;
  }
  invalid_type(std::string_view("a boolean"));
}

bool TextSource::take_null() {
  if (r_->peek_ws() != 'n') return false;
  r_->eat();
  r_->ident("ull");
  return true;
}

std::optional<std::string_view> TextSource::Map::next_key() {
  std::string_view key;
  while (src->r_->map_next(first, &key)) {
    if (passed_over && key == *passed_over) {
      pass_tag();
      continue;
    }
    return key;
  }
  return std::nullopt;
}

void TextSource::Map::pass_tag() {
  if (tag_read) src->model_fault(text::duplicate_field(*passed_over));
  src->r_->map_colon();
  src->pass_value();
}

// Goes on to the end of a container after a fault inside it, as far as its
// closing bracket (or the comma after the faulty element) allows.
void TextSource::settle(char closer) {
  const int c = r_->peek_ws();
  if (c == closer) {
    r_->eat();
  } else if (closer == ']' && c == ',') {
    r_->eat();
    r_->peek_ws();
  }
}

// A list in a frame is made room for once, so a long chunk list never holds
// the spare half of a doubled buffer.
//
// Read in one pass, the room is estimated: no list can have more elements
// than the rest of the frame has room for, at the fewest bytes an element's
// text can take and a comma. Where that reserves at most 1.5 bytes a byte of
// the frame (a chunk, 8 bytes, takes at least "[0,0]" and a comma) and the
// frame's lists have not reserved 1.5 bytes a frame byte already, the
// estimate is taken; otherwise the list is counted.
//
// Counting is a quick pass over the commas of this level; it is only a size
// hint, and stays within the text whatever it holds (a buffered slice was
// checked when the frame was scanned, a one-pass list is checked as it is
// read). The room is capped at twice the list's text, so a list of tiny
// elements of the wrong kind can't make the reader reserve many times the
// frame before its first element is refused. Stored text is read in one
// pass with no estimate: nothing is counted there.
std::size_t TextSource::count_ahead(bool first, std::size_t element_size, std::size_t min_text) {
  if (reading_ == Reading::one_pass && min_text > 0 && 2 * element_size <= 3 * (min_text + 1)) {
    const std::size_t rest = r_->text().size() - r_->index();
    const std::size_t estimate = (rest + 1) / (min_text + 1);
    if (estimate * element_size <= estimate_budget_) {
      estimate_budget_ -= estimate * element_size;
      return estimate;
    }
  }
  if (reading_ != Reading::buffered && reading_ != Reading::one_pass) return 0;
  // The elements are the commas at this level, plus one unless the list is
  // empty; strings are passed over whole.
  const std::string_view text = r_->text();
  const std::size_t start = r_->index();
  std::size_t count = 0;
  bool any = !first;
  int depth = 0;
  std::size_t i = start;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      any = true;
    } else if (c == '[' || c == '{') {
      ++depth;
      any = true;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',') {
      if (depth == 0) ++count;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      any = true;
    }
  }
  if (any && first) ++count;
  const std::size_t cap = 2 * (i - start) / element_size;
  return count < cap ? count : cap;
}

void TextSource::place_here(JsonFault& fault) const {
  fault.error = r_->error_here(std::move(fault.error.message));
  fault.placement = JsonFault::Placement::placed;
}

void TextSource::finish_seq(Seq& seq) {
  if (reading_ == Reading::in_place) {
    r_->seq_end();
    return;
  }
  std::size_t extra = 0;
  while (r_->seq_next(seq.first)) {
    pass_value();
    ++extra;
  }
  if (extra != 0) model_fault(text::invalid_length(seq.count + extra, text::in_sequence(seq.count)));
  r_->seq_end();
}

// A unit variant's value in a buffered object: null or {}.
bool TextSource::unit_value() {
  const int c = r_->peek_ws();
  if (c == 'n') return true;
  if (c != '{') return false;
  r_->eat();
  bool first = true;
  return !r_->map_next(first, nullptr);
}

std::size_t TextSource::unit_variant(std::span<const std::string_view> names) {
  const int c = peek_value();
  if (c == '"') {
    r_->eat();
    return named_variant(r_->read_string(), names);
  }
  if (reading_ == Reading::in_place) {
    // Straight from the text: {"<name>":null} and nothing else.
    if (c != '{') r_->fail_peek("expected value");
    r_->enter();
    r_->eat();
    if (peek_value() != '"') invalid_type(std::string_view("variant identifier"));
    r_->eat();
    const std::size_t index = named_variant(r_->read_string(), names);
    r_->map_colon();
    if (peek_value() != 'n') invalid_type(std::string_view("unit"));
    r_->eat();
    r_->ident("ull");
    r_->leave();
    const int end = r_->peek_ws();
    if (end == '}') {
      r_->eat();
      return index;
    }
    if (end == JsonReader::kEof) r_->fail("EOF while parsing an object");
    r_->fail("expected value");
  }
  if (c != '{') invalid_type(std::string_view("string or map"));
  // Read in one pass, the text was not checked before: its nesting is counted.
  const bool counted = reading_ == Reading::one_pass;
  if (counted) r_->enter();
  r_->eat();
  bool first = true;
  std::string_view key;
  if (!r_->map_next(first, &key)) model_fault(text::invalid_value("map", "map with a single key"));
  const std::string name(key);
  r_->map_colon();
  r_->peek_ws();
  const std::size_t value_at = r_->index();
  pass_value();
  if (r_->map_next(first, nullptr)) model_fault(text::invalid_value("map", "map with a single key"));
  const std::size_t index = named_variant(name, names);
  r_->map_end();
  const std::size_t end = r_->index();
  r_->seek(value_at);
  if (!unit_value()) {
    r_->seek(value_at);
    invalid_type(std::string_view("unit"));
  }
  r_->seek(end);
  if (counted) r_->leave();
  return index;
}

std::size_t TextSource::variant_tag(std::span<const std::string_view> names) {
  const int c = peek_value();
  if (c == '"') {
    r_->eat();
    return named_variant(r_->read_string(), names);
  }
  // Straight from stored text a tag is a name only; buffered, a position too.
  if (reading_ != Reading::in_place && (c == '-' || (c >= '0' && c <= '9'))) {
    return indexed_variant(r_->read_number(), names.size());
  }
  invalid_type(std::string_view("variant identifier"));
}

std::size_t TextSource::scan_tag_member(std::string_view tag_key, std::span<const std::string_view> tags) {
  std::size_t index = 0;
  nested('}', [&] {
    bool first = true;
    bool seen = false;
    std::string_view key;
    while (r_->map_next(first, &key)) {
      if (key != tag_key) {
        r_->map_colon();
        pass_value();
        continue;
      }
      if (seen) model_fault(text::duplicate_field(tag_key));
      r_->map_colon();
      index = variant_tag(tags);
      seen = true;
    }
    if (!seen) model_fault(text::missing_field(tag_key));
    r_->map_end();
  });
  return index;
}

std::size_t TextSource::scan_tag_element(std::string_view tag_key, std::span<const std::string_view> tags,
                                         std::size_t& rest) {
  std::size_t index = 0;
  nested(']', [&] {
    bool first = true;
    if (!r_->seq_next(first)) model_fault(text::missing_field(tag_key));
    index = variant_tag(tags);
    rest = r_->index();
    while (r_->seq_next(first)) pass_value();
    r_->seq_end();
  });
  return index;
}

}  // namespace orvel::protocol::codec
