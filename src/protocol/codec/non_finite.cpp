// The search for non-finite floats inside free values, and the path steps.
#include "protocol/codec/non_finite.hpp"

#include <cmath>

namespace orvel::protocol::codec {

// The step goes on with no dot, so the element follows its parent directly: "position" with index
// 1 becomes "position[1]".
void append_index(std::string* path, std::size_t index) {
  if (!path) return;
  *path += '[';
  *path += std::to_string(index);
  *path += ']';
}

void append_name(std::string* path, std::string_view name) {
  if (!path) return;
  // A dot goes only between steps, so a key at the top starts the path bare: "stats", then "hp",
  // gives "stats.hp".
  if (!path->empty()) *path += '.';
  *path += name;
}

bool find_non_finite_in_value(const nlohmann::json& value, std::string* path) {
  // Only a float can fail the check; integers, strings, booleans and null fall through to false.
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  // Each child's step is cut back to this length before the next sibling, while a hit returns
  // before the cut and leaves the path naming the float.
  const std::size_t length = path ? path->size() : 0;
  if (value.is_array()) {
    std::size_t index = 0;
    for (const auto& element : value) {
      append_index(path, index++);
      if (find_non_finite_in_value(element, path)) return true;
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

}  // namespace orvel::protocol::codec
