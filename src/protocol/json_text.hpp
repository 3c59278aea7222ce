// A JSON value held as its finished text: written once, shared by every
// message, batch and world that carries it, and never changed. Large
// documents (the world's caves) travel this way so that nobody builds,
// copies or frees a tree of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::protocol {

class JsonText {
 public:
  // null.
  JsonText();
  JsonText(std::nullptr_t) : JsonText() {}  // NOLINT: null is written as it reads
  // The text of a free value, as the writer writes it (keys sorted).
  static JsonText of_value(const nlohmann::json& value);
  // Text the writer has already written: one whole JSON value, taken as it
  // is, never read back. An empty text is taken as null.
  static JsonText written(std::string text);
  // The same for a text already shared by its writer, who must not change it
  // while a JsonText holds it. An empty text is taken as null.
  static JsonText written(std::shared_ptr<const std::string> text);
  // A free value the reader has just written (read_canonical): a large
  // object also gets an index of its members, so that looking one up stays
  // cheap on the thread that reads it (the shard) whatever the text's size.
  static JsonText received(std::string text);
  // A small value a client sent, checked by the reader but kept as it was
  // sent: written in the writer's form only when something asks for its
  // text, so that params a rule only looks into are never rewritten. The
  // text must hold one whole value the reader accepts, without whitespace
  // before it.
  static JsonText sent(std::string text);

  const std::string& text() const { return *shared(); }
  // The same text, for holders that keep it past this value.
  const std::shared_ptr<const std::string>& shared() const;
  // True when both hold the very same text (not a copy of it).
  bool same_text(const JsonText& other) const noexcept {
    return text_ == other.text_ && sent_ == other.sent_;
  }

  bool is_object() const noexcept;

  // What a rule reads of its params: the text of the member `key` when this
  // is an object that has it (the last one when a key repeats), and the
  // member read as a string or a boolean when it is one. A text the reader
  // refuses has no members.
  std::optional<std::string_view> member(std::string_view key) const;
  std::optional<std::string> string_member(std::string_view key) const;
  std::optional<bool> bool_member(std::string_view key) const;
  // The member when it is an integer of 0 or more, written without fraction
  // or exponent.
  std::optional<std::uint64_t> unsigned_member(std::string_view key) const;

  // The object without the members whose keys `drop` picks; this very value
  // when it picks none or this is not an object.
  JsonText without_members(const std::function<bool(std::string_view key)>& drop) const;
  // The object with member `key` set to the written value `value_text`, in
  // key order; an object of that one member when this is not an object.
  JsonText with_member(std::string_view key, std::string_view value_text) const;

  // The value, read back through the project's reader; null for a text the
  // reader refuses (which `written` may have been given).
  nlohmann::json value() const;

  // Equal when they hold the same value, whatever their texts.
  friend bool operator==(const JsonText& a, const JsonText& b);

 private:
  // Members of a large object that a lookup may start from or jump over:
  // every 64th one and every one whose text is long. Between two of them a
  // lookup reads at most 64 short members.
  struct MemberMark {
    std::uint32_t begin;  // the member's opening quote
    std::uint32_t next;   // the byte after the member (a comma or the closing brace)
  };
  using MemberMarks = std::vector<MemberMark>;

  // A value as a client sent it, and its writer's text once asked for.
  struct Sent;

  explicit JsonText(std::shared_ptr<const std::string> text) noexcept : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;  // never empty; null only while sent_ holds the value
  std::shared_ptr<Sent> sent_;
  std::shared_ptr<const MemberMarks> marks_;  // null for small texts and any but received objects
};

// Tests print the text.
void PrintTo(const JsonText& value, std::ostream* out);

}  // namespace orvel::protocol
