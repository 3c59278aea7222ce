// Reading values from a free JSON value.
#include "protocol/codec/tree_source.hpp"

namespace orvel::protocol::codec {

// Integers that are not negative come out in the same form whether stored signed or unsigned: a
// signed 7 sets only u, as an unsigned 7 does. Only negative integers take signed_integer, and
// floats take floating. Strings, booleans, null, arrays and objects give nullopt.
std::optional<JsonNumber> TreeSource::as_number() const noexcept {
  JsonNumber number;
  switch (v_->type()) {
    case nlohmann::json::value_t::number_unsigned:
      number.u = v_->get<std::uint64_t>();
      return number;
    case nlohmann::json::value_t::number_integer: {
      const auto value = v_->get<std::int64_t>();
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
  // invalid_type does not return, so get<bool> runs only on a boolean.
  if (!v_->is_boolean()) invalid_type(std::string_view("a boolean"));
  return v_->get<bool>();
}

void TreeSource::Seq::finish() const {
  // Every element was taken, so there is nothing to report.
  if (at >= elements->size()) return;
  // In free_value reading the fault names the array's full size.
  if (reading == Reading::free_value) src->model_fault(text::invalid_length(elements->size(), "fewer elements in array"));
  // Otherwise the length is the elements taken plus those left. With seq_from(1) on 5 elements and
  // 2 taken, at is 3 and count is 2, so the length is 2 + 2 = 4, because the skipped first element
  // is not counted.
  src->model_fault(text::invalid_length(count + (elements->size() - at), text::in_sequence(count)));
}

std::size_t TreeSource::unit_variant(std::span<const std::string_view> names) const {
  // A bare string names a unit variant directly, as "north" would.
  if (v_->is_string()) return named_variant(v_->get_ref<const std::string&>(), names);
  if (!v_->is_object()) invalid_type(std::string_view("string or map"));
  const auto& members = v_->get_ref<const nlohmann::json::object_t&>();
  // The object form must have exactly one member, whose key names the variant.
  if (members.size() != 1) model_fault(text::invalid_value("map", "map with a single key"));
  const auto& [name, value] = *members.begin();
  const std::size_t index = named_variant(name, names);
  // Buffered values also take {} as a unit; a free value takes only null.
  if (value.is_null() || (reading_ == Reading::buffered && value.is_object() && value.empty())) return index;
  // The fault is raised for the member's value, but with the enclosing path, since no member step
  // is added. invalid_type does not return, so the function never falls off its end.
  TreeSource(value, reading_, path_).invalid_type(std::string_view("unit"));
}

std::size_t TreeSource::variant_tag(std::span<const std::string_view> names) const {
  if (v_->is_string()) return named_variant(v_->get_ref<const std::string&>(), names);
  // A number is handed to indexed_variant with the count of names, so a variant may be picked by
  // position as well as by name.
  if (auto number = as_number()) return indexed_variant(*number, names.size());
  // Only strings and numbers can tag a variant.
  invalid_type(std::string_view("variant identifier"));
}

}  // namespace orvel::protocol::codec
