// Fault placing and variant lookup shared by every source of values.
#include "protocol/codec/source_base.hpp"

#include "protocol/codec/fault_text.hpp"

namespace orvel::protocol::codec {

std::string SourceBase::placed(std::string message) const {
  // Without a tracked place, or at the root, the message stands alone; otherwise the path's text
  // goes in front, as "position[1]: message".
  if (path_ == nullptr || path_->step == ValuePath::Step::root) return message;
  std::string out = path_->text();
  out.append(": ");
  out.append(message);
  return out;
}

void SourceBase::scalar_fault(std::string message) const {
  // Read in place, the reader's position right after the scalar places the fault; any other
  // reading uses the fault place and the path prefix.
  if (reading_ == Reading::in_place && reader_ != nullptr) throw JsonFault{reader_->error_here(std::move(message))};
  throw place_.fault(placed(std::move(message)));
}

void SourceBase::model_fault(std::string message) const {
  if (reading_ == Reading::in_place) {
    // The fault is thrown pending with line and column zero, and TextSource's nested or whole
    // places it once the reader reaches the container's end.
    throw JsonFault{JsonError{std::move(message), 0, 0}, JsonFault::Placement::pending};
  }
  throw place_.fault(placed(std::move(message)));
}

std::size_t SourceBase::named_variant(std::string_view name, std::span<const std::string_view> names) const {
  const std::size_t index = find_name(names, name);
  // find_name gives names.size() when no name matches, which is refused here.
  if (index == names.size()) scalar_fault(text::unknown_variant(name, names));
  return index;
}

std::size_t SourceBase::indexed_variant(const JsonNumber& number, std::size_t count) const {
  // Only an unsigned integer can be a position; any other kind of number is refused as the wrong
  // type.
  if (number.kind != JsonNumber::Kind::unsigned_integer) {
    scalar_fault(text::invalid_type(found_number(number), "variant identifier"));
  }
  // With count 3, positions 0 to 2 pass and 3 is refused as "variant index 0 <= i < 3"; a passing
  // value therefore fits std::size_t.
  if (number.u >= count) {
    const std::string expected = "variant index 0 <= i < " + std::to_string(count);
    scalar_fault(text::invalid_value(found_number(number), expected));
  }
  return static_cast<std::size_t>(number.u);
}

}  // namespace orvel::protocol::codec
