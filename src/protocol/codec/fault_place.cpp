// Fault places and the path to a value inside a free value.
#include "protocol/codec/fault_place.hpp"

#include <utility>

#include "protocol/codec/non_finite.hpp"

namespace orvel::protocol::codec {

JsonFault FaultPlace::fault(std::string message) const {
  // With a place in a text, the reader turns the stored index into the error's position.
  if (at_) return JsonFault{JsonReader(at_->text).error_at(at_->index, std::move(message))};
  // Without one, the position is zero and the fault is marked pending, for the container to place.
  return JsonFault{JsonError{std::move(message), 0, 0}, JsonFault::Placement::pending};
}

void fault_at(const FaultPlace& place, std::string message) { throw place.fault(std::move(message)); }

std::string ValuePath::text() const {
  if (step == Step::root) return {};
  // Recursing through `up` first writes the path from the root outward, so each step appends after
  // its container's steps.
  std::string out = up != nullptr ? up->text() : std::string();
  if (step == Step::element) {
    append_index(&out, index);
  } else {
    append_name(&out, key);
  }
  return out;
}

}  // namespace orvel::protocol::codec
