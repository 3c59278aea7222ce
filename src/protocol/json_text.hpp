// A JSON value held as its finished text: written once, shared by every
// message, batch and world that carries it, and never changed. Large
// documents (the world's caves) travel this way so that nobody builds,
// copies or frees a tree of them.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::protocol {

class JsonText {
 public:
  // null.
  JsonText();
  // The text of a free value, as the writer writes it (keys sorted).
  static JsonText of_value(const nlohmann::json& value);
  // Text the writer has already written: one whole JSON value, taken as it
  // is, never read back. An empty text is taken as null.
  static JsonText written(std::string text);
  // The same for a text already shared by its writer, who must not change it
  // while a JsonText holds it. An empty text is taken as null.
  static JsonText written(std::shared_ptr<const std::string> text);

  const std::string& text() const noexcept { return *text_; }
  // The same text, for holders that keep it past this value.
  const std::shared_ptr<const std::string>& shared() const noexcept { return text_; }
  // True when both hold the very same text (not a copy of it).
  bool same_text(const JsonText& other) const noexcept { return text_ == other.text_; }

  // The value, read back through the project's reader; null for a text the
  // reader refuses (which `written` may have been given).
  nlohmann::json value() const;

  // Equal when they hold the same value, whatever their texts.
  friend bool operator==(const JsonText& a, const JsonText& b);

 private:
  explicit JsonText(std::shared_ptr<const std::string> text) noexcept : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;  // never null, never empty
};

// Tests print the text.
void PrintTo(const JsonText& value, std::ostream* out);

}  // namespace orvel::protocol
