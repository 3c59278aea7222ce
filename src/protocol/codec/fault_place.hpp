// Where a fault found while reading is reported: at a fixed place of a text,
// left for the container that holds the faulty value to place, or (inside a
// free value read with places) named by the path to the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_reader.hpp"

namespace orvel::protocol::codec {

// Where a fault of buffered reading is reported. At a fixed place of a text:
// a frame's closing brace, whatever member the fault is in. Or not yet
// placed: a fault in a free value has no place in any text, and one in the
// members of a tagged record read in place gets the place that the
// record's container reaches. Computed only when a fault happens.
class FaultPlace {
 public:
  static FaultPlace pending() noexcept { return {}; }
  static FaultPlace in_text(std::string_view text, std::size_t index) noexcept {
    FaultPlace place;
    place.at_ = At{text, index};
    return place;
  }
  JsonFault fault(std::string message) const;

 private:
  struct At {
    std::string_view text;
    std::size_t index = 0;
  };
  std::optional<At> at_;
};

[[noreturn]] void fault_at(const FaultPlace& place, std::string message);

// Where a value stands inside a free JSON value read with places: the root,
// a member of an object or an element of an array, after the steps of its
// container. The steps live on the stack of the reading.
struct ValuePath {
  enum class Step : std::uint8_t { root, member, element };
  const ValuePath* up = nullptr;
  Step step = Step::root;
  std::string_view key;
  std::size_t index = 0;
  bool refuse_unknown_keys = false;  // set on the root
  // "cells[3].floor_height"; empty at the root.
  std::string text() const;
  const ValuePath& root() const noexcept { return up != nullptr ? up->root() : *this; }
};

}  // namespace orvel::protocol::codec
