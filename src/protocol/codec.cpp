// The non-template parts of the record codec: the wording of data-model
// faults, fault places, variant lookup, unit variants and tags, and the
// helpers of the frame envelope.
#include "protocol/codec.hpp"

#include <initializer_list>
#include <string>

namespace orvel::protocol {
namespace codec_detail {
namespace text {
namespace {

// Joins pieces by appending; also keeps clear of a false -Wrestrict report of
// GCC 12 on chains of string additions.
std::string concat(std::initializer_list<std::string_view> pieces) {
  // Sums the piece sizes first, so the single reserve covers the whole result and the appends
  // never reallocate.
  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

}  // namespace

// For example, invalid_type("null", "f32") gives "invalid type: null, expected f32".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return concat({"invalid value: ", found, ", expected ", expected});
}

// For example, invalid_length(5, in_sequence(3)) gives "invalid length 5, expected 3 elements in
// sequence".
std::string invalid_length(std::size_t length, std::string_view expected) {
  return concat({"invalid length ", std::to_string(length), ", expected ", expected});
}

std::string missing_field(std::string_view name) { return concat({"missing field `", name, "`"}); }

std::string duplicate_field(std::string_view name) { return concat({"duplicate field `", name, "`"}); }

namespace {

// "there are no <things>", "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
void append_expected_names(std::string& out, std::span<const std::string_view> names, std::string_view things) {
  if (names.empty()) {
    out.append(concat({"there are no ", things}));
  } else if (names.size() == 1) {
    out.append(concat({"expected `", names[0], "`"}));
  } else if (names.size() == 2) {
    out.append(concat({"expected `", names[0], "` or `", names[1], "`"}));
  } else {
    out.append("expected one of ");
    // Every name after the first is preceded by ", `", so the names a, b and c give "expected one
    // of `a`, `b`, `c`".
    for (std::size_t i = 0; i < names.size(); ++i) out.append(concat({i == 0 ? "`" : ", `", names[i], "`"}));
  }
}

}  // namespace

// For example, unknown_variant("x", {"a","b"}) gives "unknown variant `x`, expected `a` or `b`".
// With no names at all it gives "unknown variant `x`, there are no variants".
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  std::string out = concat({"unknown variant `", variant, "`, "});
  append_expected_names(out, names, "variants");
  return out;
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> names) {
  std::string out = concat({"unknown field `", field, "`, "});
  append_expected_names(out, names, "fields");
  return out;
}

std::string struct_named(std::string_view name) { return concat({"struct ", name}); }

// The element count decides the plural. struct_with("Ping", 1, true) gives "struct variant Ping
// with 1 element"; with 2 fields it ends in "2 elements".
std::string struct_with(std::string_view name, std::size_t fields, bool variant) {
  return concat({variant ? "struct variant " : "struct ", name, " with ", std::to_string(fields),
                 fields == 1 ? " element" : " elements"});
}

std::string in_sequence(std::size_t count) {
  return concat({std::to_string(count), count == 1 ? " element in sequence" : " elements in sequence"});
}

std::string array_of_length(std::size_t length) { return concat({"an array of length ", std::to_string(length)}); }

std::string found_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  JsonNumber number;
  switch (value.type()) {
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
      // An unsigned number sets only u and keeps the kind that a fresh JsonNumber starts with.
      number.u = value.get<std::uint64_t>();
      return found_number(number);
    case Type::number_integer:
      number.kind = JsonNumber::Kind::signed_integer;
      number.i = value.get<std::int64_t>();
      return found_number(number);
    case Type::number_float:
      number.kind = JsonNumber::Kind::floating;
      number.f = value.get<double>();
      return found_number(number);
    case Type::string:
      return found_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    // Null and discarded values leave the switch and are both worded as "null" below.
    case Type::null:
    case Type::discarded:
      break;
  }
  return "null";
}

}  // namespace text

// A linear search that returns the first match. names.size() is the not-found answer, and callers
// compare against it.
std::size_t find_name(std::span<const std::string_view> names, std::string_view name) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

void fault_at(const FaultPlace& place, std::string message) { throw JsonFault{place.make(std::move(message))}; }

// A place inside frame text computes its line and column from the byte index. Any other place
// carries the line and column it was given.
JsonError FaultPlace::make(std::string message) const {
  if (in_text_) return JsonReader(text_).error_at(index_, std::move(message));
  return JsonError{std::move(message), given_.line, given_.column};
}

// Builds the parent's text first, then appends this step. For example, root, then "cells", then
// element 3, then "floor_height" gives "cells[3].floor_height". The root contributes nothing, so
// no leading dot appears.
std::string ValuePath::text() const {
  if (step == Step::root) return {};
  std::string out = up != nullptr ? up->text() : std::string();
  if (step == Step::element) {
    append_index(&out, index);
  } else {
    append_name(&out, key);
  }
  return out;
}

std::string SourceBase::placed(std::string message) const {
  // A missing path or the root adds no prefix. Otherwise the result reads "<path>: <message>".
  if (path_ == nullptr || path_->step == ValuePath::Step::root) return message;
  std::string out = path_->text();
  out.append(": ");
  out.append(message);
  return out;
}

void SourceBase::scalar_fault(std::string message) const {
  // Stored text is placed at the reader's current position. Without a reader, and in every other
  // case, the place and path prefix are used.
  if (rules_ == Rules::stored_text && reader_ != nullptr) throw JsonFault{reader_->error_here(std::move(message))};
  throw JsonFault{place_.make(placed(std::move(message)))};
}

void SourceBase::model_fault(std::string message) const {
  if (rules_ == Rules::stored_text) throw JsonFault{JsonError{std::move(message), 0, 0}};
  throw JsonFault{place_.make(placed(std::move(message)))};
}

std::size_t SourceBase::named_variant(std::string_view name, std::span<const std::string_view> names) const {
  const std::size_t index = find_name(names, name);
  // scalar_fault throws, so the return is reached only when the name was found.
  if (index == names.size()) scalar_fault(text::unknown_variant(name, names));
  return index;
}

std::size_t SourceBase::indexed_variant(const JsonNumber& number, std::size_t count) const {
  if (number.kind != JsonNumber::Kind::unsigned_integer) {
    scalar_fault(text::invalid_type(found_number(number), "variant identifier"));
  }
  // The index must be below the count. With 3 alternatives the number 3 is refused with "...
  // expected variant index 0 <= i < 3".
  if (number.u >= count) {
    const std::string expected = "variant index 0 <= i < " + std::to_string(count);
    scalar_fault(text::invalid_value(found_number(number), expected));
  }
  return static_cast<std::size_t>(number.u);
}

// --- TextSource ---

int TextSource::peek_value() {
  const int c = r_->peek_ws();
  if (c == JsonReader::kEof) r_->fail_peek("EOF while parsing a value");
  return c;
}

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
  // Consumes nothing unless the next value starts with 'n', so the caller can go on to read a
  // non-null value from the same place.
  if (r_->peek_ws() != 'n') return false;
  r_->eat();
  r_->ident("ull");
  return true;
}

std::optional<std::string_view> TextSource::Map::next_key() {
  std::string_view key;
  while (src->r_->map_next(first, &key)) {
    // The passed-over key (such as a tag already read) has its colon and value consumed here, so
    // the caller never sees it.
    if (passed_over && key == *passed_over) {
      src->r_->map_colon();
      src->r_->skip_value();
      continue;
    }
    return key;
  }
  return std::nullopt;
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

// A list in a frame's slice is counted before it is read and made room for
// once, so a long chunk list never holds the spare half of a doubled buffer.
// The count is only a size hint: a quick pass over the commas of this level
// (the slice was checked when the frame was scanned). The room is capped at
// twice the list's text, so a list of tiny elements of the wrong kind can't
// make the reader reserve many times the frame before its first element is
// refused. Stored text is read in one pass: nothing is counted there.
std::size_t TextSource::count_ahead(bool first, std::size_t element_size) {
  if (rules_ != Rules::frame) return 0;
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
      // A backslash skips the character after it, so an escaped quote does not end the string.
      // Brackets and commas inside strings are never counted.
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
  // For example, "1, 2, 3]" read from its start gives 2 commas plus 1, so 3. A bare "]" leaves any
  // false and gives 0. When first is false, no element is added for the text ahead.
  if (any && first) ++count;
  // The cap is twice the bytes up to the closing bracket, divided by element_size, which must not
  // be zero. For "1, 2, 3]" (7 bytes) and element_size 4, the cap is 14/4 = 3.
  const std::size_t cap = 2 * (i - start) / element_size;
  return count < cap ? count : cap;
}

void TextSource::finish_seq(Seq& seq) {
  // Stored text gets no count of surplus elements: seq_end itself refuses whatever remains.
  if (rules_ == Rules::stored_text) {
    r_->seq_end();
    return;
  }
  std::size_t extra = 0;
  // Surplus elements in a frame are skipped and counted, so the fault reports the true length. For
  // example, 5 elements where 3 were read gives "invalid length 5, expected 3 elements in
  // sequence".
  while (r_->seq_next(seq.first)) {
    r_->skip_value();
    ++extra;
  }
  if (extra != 0) model_fault(text::invalid_length(seq.count + extra, text::in_sequence(seq.count)));
  r_->seq_end();
}

// A unit variant's value in a buffered object: null or {}.
bool TextSource::unit_value() {
  const int c = r_->peek_ws();
  // Null is accepted without being consumed. The caller seeks past the value afterwards anyway.
  if (c == 'n') return true;
  if (c != '{') return false;
  r_->eat();
  bool first = true;
  // True only for an empty object. A single member makes map_next return true.
  return !r_->map_next(first, nullptr);
}

std::size_t TextSource::unit_variant(std::span<const std::string_view> names) {
  const int c = peek_value();
  if (c == '"') {
    r_->eat();
    return named_variant(r_->read_string(), names);
  }
  if (rules_ == Rules::stored_text) {
    // Straight from the text: {"<name>":null} and nothing else.
    if (c != '{') r_->fail_peek("expected value");
    // enter and leave bracket the one level of nesting that the object adds.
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
  r_->eat();
  bool first = true;
  std::string_view key;
  // An empty map and a map with two keys get the same fault.
  if (!r_->map_next(first, &key)) model_fault(text::invalid_value("map", "map with a single key"));
  const std::string name(key);
  r_->map_colon();
  r_->peek_ws();
  // The value's start is remembered. It is skipped first so the single-key check comes before the
  // name check and before the unit check.
  const std::size_t value_at = r_->index();
  r_->skip_value();
  if (r_->map_next(first, nullptr)) model_fault(text::invalid_value("map", "map with a single key"));
  const std::size_t index = named_variant(name, names);
  r_->map_end();
  const std::size_t end = r_->index();
  // Seeks back to test the value as a unit, then seeks to the end of the map. On failure it seeks
  // back again so the fault points at the value.
  r_->seek(value_at);
  if (!unit_value()) {
    r_->seek(value_at);
    invalid_type(std::string_view("unit"));
  }
  r_->seek(end);
  return index;
}

std::size_t TextSource::variant_tag(std::span<const std::string_view> names) {
  const int c = peek_value();
  if (c == '"') {
    r_->eat();
    return named_variant(r_->read_string(), names);
  }
  // Straight from stored text a tag is a name only; buffered, a position too.
  if (rules_ != Rules::stored_text && (c == '-' || (c >= '0' && c <= '9'))) {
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
    // The tag may appear anywhere among the members. Other members are skipped, and the whole
    // object is consumed up to its closing brace.
    while (r_->map_next(first, &key)) {
      if (key != tag_key) {
        r_->map_colon();
        r_->skip_value();
        continue;
      }
      // A second tag member is a fault even when it names the same variant.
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
    // An empty array has no tag element and is worded as a missing tag field.
    if (!r_->seq_next(first)) model_fault(text::missing_field(tag_key));
    index = variant_tag(tags);
    // rest is left at the byte just after the tag, so the caller can read the remaining elements
    // from there.
    rest = r_->index();
    while (r_->seq_next(first)) r_->skip_value();
    r_->seq_end();
  });
  return index;
}

// --- TreeSource ---

std::optional<JsonNumber> TreeSource::as_number() const noexcept {
  JsonNumber number;
  switch (v_->type()) {
    case nlohmann::json::value_t::number_unsigned:
      number.u = v_->get<std::uint64_t>();
      return number;
    case nlohmann::json::value_t::number_integer: {
      const auto value = v_->get<std::int64_t>();
      // A non-negative signed integer is stored as unsigned, so indexed_variant accepts it the
      // same way as an unsigned number.
      if (value >= 0) {
        number.u = static_cast<std::uint64_t>(value);
      } else {
        number.kind = JsonNumber::Kind::signed_integer;
        number.i = value;
      }
      return number;
    }
    case nlohmann::json::value_t::number_float:
      number.kind = JsonNumber::Kind::floating;
      number.f = v_->get<double>();
      return number;
    default:
      return std::nullopt;
  }
}

bool TreeSource::boolean() const {
  if (!v_->is_boolean()) invalid_type(std::string_view("a boolean"));
  return v_->get<bool>();
}

void TreeSource::Seq::finish() const {
  if (at >= elements->size()) return;
  // A free value's surplus is worded by the array's full size. Any other reading reports the read
  // count plus the surplus.
  if (rules == Rules::free_value) src->model_fault(text::invalid_length(elements->size(), "fewer elements in array"));
  src->model_fault(text::invalid_length(count + (elements->size() - at), text::in_sequence(count)));
}

std::size_t TreeSource::unit_variant(std::span<const std::string_view> names) const {
  if (v_->is_string()) return named_variant(v_->get_ref<const std::string&>(), names);
  if (!v_->is_object()) invalid_type(std::string_view("string or map"));
  const auto& members = v_->get_ref<const nlohmann::json::object_t&>();
  // Any member count other than one is refused before the name is looked up.
  if (members.size() != 1) model_fault(text::invalid_value("map", "map with a single key"));
  const auto& [name, value] = *members.begin();
  const std::size_t index = named_variant(name, names);
  // Buffered frame values also take {} as a unit; a free value takes only null.
  if (value.is_null() || (rules_ == Rules::frame && value.is_object() && value.empty())) return index;
  // The fault is raised from a source on the member's value, so it is placed at that value.
  TreeSource(value, rules_, path_).invalid_type(std::string_view("unit"));
}

std::size_t TreeSource::variant_tag(std::span<const std::string_view> names) const {
  if (v_->is_string()) return named_variant(v_->get_ref<const std::string&>(), names);
  // Numbers of any kind go to indexed_variant, which refuses floats and negative numbers.
  if (auto number = as_number()) return indexed_variant(*number, names.size());
  invalid_type(std::string_view("variant identifier"));
}

// --- non-finite floats ---

void append_index(std::string* path, std::size_t index) {
  // A null path makes this a no-op. find_non_finite first searches without a path and builds one
  // only on a hit.
  if (!path) return;
  *path += '[';
  *path += std::to_string(index);
  *path += ']';
}

void append_name(std::string* path, std::string_view name) {
  if (!path) return;
  // A dot goes only between steps. "position" followed by index 1 gives "position[1]", and "stats"
  // followed by "hp" gives "stats.hp".
  if (!path->empty()) *path += '.';
  *path += name;
}

bool find_non_finite_in_value(const nlohmann::json& value, std::string* path) {
  // Only float numbers can be non-finite. Integers, strings, booleans and null count as finite.
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  const std::size_t length = path ? path->size() : 0;
  if (value.is_array()) {
    std::size_t index = 0;
    for (const auto& element : value) {
      append_index(path, index++);
      if (find_non_finite_in_value(element, path)) return true;
      // After each element that held no such float, the path is cut back to this level. On a hit
      // the path keeps the full place of the float.
      shrink(path, length);
    }
  } else if (value.is_object()) {
    for (const auto& [key, element] : value.get_ref<const nlohmann::json::object_t&>()) {
      append_name(path, key);
      if (find_non_finite_in_value(element, path)) return true;
      shrink(path, length);
    }
  }
  return false;
}

// --- envelope ---

void keep_member(JsonReader& reader, std::string_view key, const KeepRule& keep, std::vector<KeptMember>& kept) {
  // A member is kept while fewer than limit are held. An empty key list admits any key, and a
  // non-empty one admits only the keys it names.
  bool wanted = kept.size() < keep.limit;
  if (wanted && !keep.keys.empty()) wanted = find_name(keep.keys, key) != keep.keys.size();
  std::string owned = wanted ? std::string(key) : std::string();
  reader.map_colon();
  // Skips whitespace before taking begin, so the kept slice starts at the value's first byte. The
  // slice is a view into the reader's text and is only valid while that text lives.
  reader.peek_ws();
  const std::size_t begin = reader.index();
  reader.skip_value();
  if (wanted) kept.push_back(KeptMember{std::move(owned), reader.text().substr(begin, reader.index() - begin)});
}

}  // namespace codec_detail

// The error is built with an empty message and is used only for the line and column just past the
// closing brace.
JsonError ScannedObject::closing_place() const { return JsonReader(text).error_at(close + 1, std::string()); }

std::expected<void, JsonError> ScannedObject::finish() const {
  return catch_fault([&] {
    JsonReader reader(text);
    // The reader resumes just past the object, and finish faults if anything other than trailing
    // whitespace follows it.
    reader.seek(close + 1);
    reader.finish();
  });
}

}  // namespace orvel::protocol
