// Reads values from a free JSON value. Read with a path, every fault names
// the place of its value, and the root may refuse keys that name no field.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/codec/declarations.hpp"
#include "protocol/codec/fault_text.hpp"
#include "protocol/codec/source_base.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_text.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol::codec {

// Holds a pointer to a JSON value it does not own. That value, and any Seq or Map made from it,
// must outlive every TreeSource read from them. Its SourceBase gets no source of its own and a
// pending fault place.
class TreeSource : public SourceBase {
 public:
  // Without a path, no steps are built for children, and faults carry no place.
  TreeSource(const nlohmann::json& value, Reading reading, const ValuePath* path = nullptr) noexcept
      : SourceBase(nullptr, reading, FaultPlace::pending(), path), v_(&value) {}

  template <class E>
  [[noreturn]] void invalid_type(const E& expected) const {
    // The message pairs what was found in the value with the expected text. This never returns.
    scalar_fault(text::invalid_type(found_value(*v_), expect_text(expected)));
  }
  std::optional<JsonNumber> as_number() const noexcept;
  template <class E>
  JsonNumber number(const E& expected) const {
    // Any JSON number is accepted. Every other type faults.
    if (auto number = as_number()) return *number;
    invalid_type(expected);
  }
  template <class E>
  std::string_view string(const E& expected) const {
    if (!v_->is_string()) invalid_type(expected);
    // The view points into the JSON string and stays valid only as long as that value does.
    return v_->get_ref<const std::string&>();
  }
  bool boolean() const;
  // This only tests for null and moves nothing forward.
  bool take_null() const noexcept { return v_->is_null(); }
  void free_value(nlohmann::json& out) const { out = *v_; }
  JsonText free_text() const { return JsonText::received(to_text(*v_)); }

  // Walks an array. at is the index of the next element and count is the number of elements taken
  // since this Seq was made. next() must return true before each value() or field_value(), because
  // both read the element at at - 1.
  struct Seq {
    static constexpr bool is_map = false;
    const nlohmann::json::array_t* elements;
    Reading reading;
    std::size_t at = 0;
    std::size_t count = 0;
    const TreeSource* src;
    // A single step is shared by every child. Each value() or field_value() overwrites it, so a
    // child TreeSource must be finished with before the next one is made.
    ValuePath step{};
    bool next() noexcept {
      if (at >= elements->size()) return false;
      ++at;
      ++count;
      return true;
    }
    TreeSource value() noexcept {
      if (src->path_ == nullptr) return TreeSource((*elements)[at - 1], reading);
      step = ValuePath{src->path_, ValuePath::Step::element, {}, at - 1, false};
      return TreeSource((*elements)[at - 1], reading, &step);
    }
    // The element holding a record's field: its place is named by the field.
    TreeSource field_value(std::string_view name) noexcept {
      if (src->path_ == nullptr) return TreeSource((*elements)[at - 1], reading);
      step = ValuePath{src->path_, ValuePath::Step::member, name, 0, false};
      return TreeSource((*elements)[at - 1], reading, &step);
    }
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    void finish() const;
    // Both arguments are ignored. The room is the count of elements left.
    std::size_t room_for(std::size_t, std::size_t) const noexcept { return elements->size() - at; }
  };

  // Walks an object's members in its own iteration order. current and current_key hold the member
  // last returned by next_key(), and value() reads it, so value() is valid only after next_key()
  // has given a key.
  struct Map {
    static constexpr bool is_map = true;
    nlohmann::json::object_t::const_iterator it;
    nlohmann::json::object_t::const_iterator end;
    Reading reading;
    const TreeSource* src;
    // A key to skip while walking. Every member with this key is passed over.
    std::optional<std::string_view> passed_over{};
    const nlohmann::json* current = nullptr;
    std::string_view current_key{};
    ValuePath step{};
    std::optional<std::string_view> next_key() {
      while (it != end) {
        const auto& [key, element] = *it++;
        // The passed-over key is never handed to the body.
        if (passed_over && key == *passed_over) continue;
        current = &element;
        current_key = key;
        return std::string_view(key);
      }
      return std::nullopt;
    }
    TreeSource value() noexcept {
      if (src->path_ == nullptr) return TreeSource(*current, reading);
      step = ValuePath{src->path_, ValuePath::Step::member, current_key, 0, false};
      return TreeSource(*current, reading, &step);
    }
    bool refuses_unknown_keys() const noexcept {
      // Without a path there is no root to ask, so unknown keys are never refused this way.
      return src->path_ != nullptr && src->path_->root().refuse_unknown_keys;
    }
    // next_key() has already moved past the member, so skipping needs no work.
    void skip_value() const noexcept {}
    [[noreturn]] void fault(std::string message) const { src->model_fault(std::move(message)); }
    // Maps have no length to check when they end.
    void finish() const noexcept {}
  };

  Seq seq_from(std::size_t first, Reading reading) const noexcept {
    // v_ must hold an array, and callers test is_array() first. Elements before first are neither
    // read nor counted.
    return Seq{&v_->get_ref<const nlohmann::json::array_t&>(), reading, first, 0, this, {}};
  }
  Map map_of(Reading reading) const noexcept {
    // v_ must hold an object, and callers test is_object() first.
    const auto& members = v_->get_ref<const nlohmann::json::object_t&>();
    return Map{members.begin(), members.end(), reading, this};
  }

  template <class E, class Body>
  void visit_struct(const E& expected, Body&& body) const {
    // A record may come as an array of fields in order, or as an object keyed by field name.
    if (v_->is_array()) {
      Seq seq = seq_from(0, reading_);
      body(seq);
      // Only the array form checks for surplus elements when it ends.
      seq.finish();
    } else if (v_->is_object()) {
      Map map = map_of(reading_);
      body(map);
    } else {
      invalid_type(expected);
    }
  }
  template <class E, class Body>
  void visit_seq(const E& expected, Body&& body) const {
    if (!v_->is_array()) invalid_type(expected);
    Seq seq = seq_from(0, reading_);
    body(seq);
    seq.finish();
  }
  template <class E, class Body>
  void visit_map(const E& expected, Body&& body) const {
    if (!v_->is_object()) invalid_type(expected);
    Map map = map_of(reading_);
    body(map);
  }

  std::size_t unit_variant(std::span<const std::string_view> names) const;
  std::size_t variant_tag(std::span<const std::string_view> names) const;

  // Defined with the reading of records (decode.hpp).
  template <class Holder, class Variant>
  void tagged(const TaggedDecl<Holder, Variant>& decl, Holder& out) const;

 private:
  const nlohmann::json* v_;
};

}  // namespace orvel::protocol::codec
