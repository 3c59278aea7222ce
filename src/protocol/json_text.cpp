// JSON values held as text: writing, reading back and comparing them.
#include "protocol/json_text.hpp"

#include <ostream>
#include <utility>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::protocol {
namespace {

const std::shared_ptr<const std::string>& null_text() {
  static const auto text = std::make_shared<const std::string>("null");
  return text;
}

}  // namespace

JsonText::JsonText() : text_(null_text()) {}

JsonText JsonText::of_value(const nlohmann::json& value) {
  if (value.is_null()) return JsonText();
  return JsonText(std::make_shared<const std::string>(to_text(value)));
}

JsonText JsonText::written(std::string text) {
  if (text.empty()) return JsonText();
  return JsonText(std::make_shared<const std::string>(std::move(text)));
}

JsonText JsonText::written(std::shared_ptr<const std::string> text) {
  if (text == nullptr || text->empty()) return JsonText();
  return JsonText(std::move(text));
}

nlohmann::json JsonText::value() const {
  auto value = parse_value(*text_);
  return value ? std::move(*value) : nlohmann::json();
}

bool operator==(const JsonText& a, const JsonText& b) {
  if (a.same_text(b) || a.text() == b.text()) return true;
  // The writer's texts are canonical, but a text may come from elsewhere.
  // Texts the reader refuses are equal only byte for byte.
  const auto left = parse_value(a.text());
  const auto right = parse_value(b.text());
  return left && right && *left == *right;
}

void PrintTo(const JsonText& value, std::ostream* out) { *out << value.text(); }

}  // namespace orvel::protocol
