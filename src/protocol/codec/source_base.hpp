// The three ways of reading a value and what every source of values shares:
// how its faults are placed and how variant names and positions are looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/codec/fault_place.hpp"
#include "protocol/json_reader.hpp"

namespace orvel::protocol::codec {

// How a value is read.
//  - in_place: straight from the text as it stands (a stored row, a chunk
//    column, a frame's own members). A fault is placed where reading
//    stopped; a unit variant is "name" or {"name":null}; a tag is a name;
//    an over-long array runs into "trailing characters".
//  - buffered: from values kept aside first (a frame's kept slices, the
//    members of a tagged record once its tag is found). An over-long array is
//    an invalid length, a unit variant may hold {} as well as null, and a tag
//    may be the alternative's position.
//  - free_value: from a free JSON value (a cave document), as buffered values
//    except that a unit variant holds only null and an over-long array names
//    the whole array's length. Faults have no place in a text.
//  - one_pass: a frame's members where they stand in its text, not checked
//    before: the forms buffered values take, every value checked as it is
//    read or passed over, nesting counted. Its faults are not placed: a
//    frame read this way is read again by the two-pass reader on any fault,
//    which gives the fault its text and place (codec/frame.hpp).
enum class Reading : std::uint8_t { in_place, buffered, free_value, one_pass };

class SourceBase {
 public:
  // A fault found on a scalar just read: read in place, it stands after the scalar.
  [[noreturn]] void scalar_fault(std::string message) const;
  // A fault of a record or container: read in place, the container places it.
  [[noreturn]] void model_fault(std::string message) const;
  std::size_t named_variant(std::string_view name, std::span<const std::string_view> names) const;
  std::size_t indexed_variant(const JsonNumber& number, std::size_t count) const;
  Reading reading() const noexcept { return reading_; }

 protected:
  SourceBase(const JsonReader* reader, Reading reading, FaultPlace place, const ValuePath* path = nullptr) noexcept
      : reader_(reader), reading_(reading), place_(std::move(place)), path_(path) {}
  // The message with the place of the value in front, when it is tracked.
  std::string placed(std::string message) const;
  const JsonReader* reader_;
  Reading reading_;
  FaultPlace place_;
  const ValuePath* path_;  // null unless a free value is read with places
};

}  // namespace orvel::protocol::codec
