// Reads values from JSON text: in place, or from a kept slice as buffered values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/codec/declarations.hpp"
#include "protocol/codec/fault_text.hpp"
#include "protocol/codec/source_base.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_text.hpp"

namespace orvel::protocol::codec {

class TextSource : public SourceBase {
 public:
  TextSource(JsonReader& reader, Reading reading, FaultPlace place = FaultPlace::pending()) noexcept
      : SourceBase(&reader, reading, std::move(place)),
        r_(&reader),
        estimate_budget_(reading == Reading::one_pass ? reader.text().size() / 2 * 3 : 0) {}

  JsonReader& reader() noexcept { return *r_; }

  template <class E>
  [[noreturn]] void invalid_type(const E& expected) {
    std::string found = r_->take_found();
    scalar_fault(text::invalid_type(found, expect_text(expected)));
  }

  ORVEL_READER_INLINE int peek_value() {
    const int c = r_->peek_ws();
    if (c == JsonReader::kEof) r_->fail_eof_value();
    return c;
  }
  // Passes over a value: a buffered one comes from a slice the reader has
  // checked already, so only its end is looked for; any other is checked.
  void pass_value() {
    if (reading() == Reading::buffered) {
      r_->pass_checked_value();
    } else {
      r_->skip_value();
    }
  }
  template <class E>
  JsonNumber number(const E& expected) {
    const int c = peek_value();
    if (c == '-' || (c >= '0' && c <= '9')) return r_->read_number();
    invalid_type(expected);
  }
  // An integer of type I written as a short integer (see
  // JsonReader::short_integer) that I holds: read, and true; else false,
  // nothing moved, for number() to read or refuse.
  template <class I>
  ORVEL_READER_INLINE bool short_integer(I& out) {
    peek_value();
    std::int64_t value = 0;
    std::size_t end = 0;
    if (!r_->short_integer(value, end)) return false;
    if constexpr (std::is_signed_v<I>) {
      if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max()) return false;
    } else {
      if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<I>::max()) return false;
    }
    out = static_cast<I>(value);
    r_->seek(end);
    return true;
  }
  template <class E>
  std::string_view string(const E& expected) {
    if (peek_value() != '"') invalid_type(expected);
    r_->eat();
    return r_->read_string();
  }
  bool boolean();
  bool take_null();
  void free_value(nlohmann::json& out) { out = r_->read_tree(); }
  // A free value held as text: a small one as it was sent (checked, written
  // only when asked for), a large one written at once with its index.
  JsonText free_text() {
    constexpr std::size_t kKeptAsSent = 4096;
    r_->peek_ws();
    const std::size_t start = r_->index();
    pass_value();
    const std::size_t extent = r_->index() - start;
    if (extent <= kKeptAsSent) return JsonText::sent(std::string(r_->text().substr(start, extent)));
    r_->seek(start);
    return JsonText::received(r_->read_canonical_text());
  }

  struct Seq {
    static constexpr bool is_map = false;
    TextSource* src;
    bool first = true;
    std::size_t count = 0;
    bool next() {
      if (!src->r_->seq_next(first)) return false;
      ++count;
      return true;
    }
    TextSource& value() noexcept { return *src; }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() { src->finish_seq(*this); }
    // How many elements a list should make room for (see count_ahead), given
    // the size of an element and the fewest bytes its text can have.
    std::size_t room_for(std::size_t element_size, std::size_t min_text) {
      return src->count_ahead(first, element_size, min_text);
    }
  };

  struct Map {
    static constexpr bool is_map = true;
    static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
    TextSource* src;
    bool first = true;
    std::optional<std::string_view> passed_over{};  // a tag read before the members
    // The tag was read already, as the first member: the key is not passed
    // over again but refused as repeated.
    bool tag_read = false;
    std::optional<std::string_view> next_key();
    // The next member when it follows at once with its key written as
    // exactly `name`: read up to its colon; else nothing moves (see
    // JsonReader::take_member_key). A passed-over tag's name is not taken.
    ORVEL_READER_INLINE bool take_field(std::string_view name) {
      if (passed_over && name == *passed_over) return false;
      if (!src->r_->take_member_key(first, name)) return false;
      src->r_->map_colon();
      return true;
    }
    // The next member's position among `names`: names.size() for a key that
    // names none of them (the key is then in `key`), kEnd past the last
    // member. The name at `expected` is tried first, on the key's text.
    std::size_t next_field(std::span<const std::string_view> names, std::size_t expected, std::string_view& key) {
      JsonReader& r = *src->r_;
      while (r.map_key_open(first)) {
        if (expected < names.size() && (!passed_over || names[expected] != *passed_over) &&
            r.take_key(names[expected])) {
          return expected;
        }
        key = r.read_string();
        if (passed_over && key == *passed_over) {
          pass_tag();
          continue;
        }
        return find_name(names, key);
      }
      return kEnd;
    }
    TextSource& value() {
      src->r_->map_colon();
      return *src;
    }
    // The member's value once take_field has read its colon.
    TextSource& value_after_colon() noexcept { return *src; }
    void skip_value() {
      src->r_->map_colon();
      src->pass_value();
    }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() { src->r_->map_end(); }

   private:
    void pass_tag();
  };

  // Opens an array or object (nesting counted), runs f and closes the level.
  // Read in place, a fault still waiting for its place is placed once the
  // reader has gone on to the container's end.
  template <class F>
  void nested(char closer, F&& f) {
    r_->enter();
    r_->eat();
    if (reading_ != Reading::in_place) {
      f();
    } else {
      try {
        f();
      } catch (JsonFault& fault) {
        if (fault.placement == JsonFault::Placement::pending) {
          settle(closer);
          place_here(fault);
        }
        throw;
      }
    }
    r_->leave();
  }

  // Reads a whole text's value in place. A fault still waiting for its place
  // when the value is done (one of a tagged record's members, read aside
  // once its tag was found) is placed where reading stopped, as a container
  // would place it.
  template <class F>
  void whole(F&& f) {
    try {
      f();
    } catch (JsonFault& fault) {
      if (fault.placement == JsonFault::Placement::pending) place_here(fault);
      throw;
    }
  }

  template <class E, class Body>
  void visit_struct(const E& expected, Body&& body) {
    const int c = peek_value();
    if (c == '[') {
      Seq seq{this};
      nested(']', [&] {
        body(seq);
        seq.finish();
      });
    } else if (c == '{') {
      Map map{this};
      nested('}', [&] {
        body(map);
        map.finish();
      });
    } else {
      invalid_type(expected);
    }
  }

  template <class E, class Body>
  void visit_seq(const E& expected, Body&& body) {
    if (peek_value() != '[') invalid_type(expected);
    Seq seq{this};
    nested(']', [&] {
      body(seq);
      seq.finish();
    });
  }

  template <class E, class Body>
  void visit_map(const E& expected, Body&& body) {
    if (peek_value() != '{') invalid_type(expected);
    Map map{this};
    nested('}', [&] {
      body(map);
      map.finish();
    });
  }

  std::size_t unit_variant(std::span<const std::string_view> names);
  std::size_t variant_tag(std::span<const std::string_view> names);

  // Defined with the reading of records (decode.hpp).
  template <class Holder, class Variant>
  void tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out);

 private:
  void settle(char closer);
  void place_here(JsonFault& fault) const;
  void finish_seq(Seq& seq);
  std::size_t count_ahead(bool first, std::size_t element_size, std::size_t min_text);
  bool unit_value();
  std::size_t scan_tag_member(std::string_view tag_key, std::span<const std::string_view> tags);
  std::size_t scan_tag_element(std::string_view tag_key, std::span<const std::string_view> tags,
                               std::size_t& rest);

  JsonReader* r_;
  // Bytes that lists read in one pass may still reserve from an estimate.
  std::size_t estimate_budget_;
};

}  // namespace orvel::protocol::codec
