// The wording of the data-model faults.
#include "protocol/codec/fault_text.hpp"

#include <initializer_list>

namespace orvel::protocol::codec {
namespace text {
namespace {

// Joins pieces by appending; also keeps clear of a false -Wrestrict report of
// GCC 12 on chains of string additions.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  // The sizes are summed first so one reservation holds the whole result and the appends never
  // reallocate.
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

// "there are no <things>", "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
void append_expected_names(std::string& out, std::span<const std::string_view> names, std::string_view things) {
  if (names.empty()) {
    // An empty list reads, for instance, "there are no fields".
    out.append(concat({"there are no ", things}));
  } else if (names.size() == 1) {
    out.append(concat({"expected `", names[0], "`"}));
  } else if (names.size() == 2) {
    out.append(concat({"expected `", names[0], "` or `", names[1], "`"}));
  } else {
    out.append("expected one of ");
    // The first name opens with a backtick and each later one with ", `"; names a, b, c give
    // "expected one of `a`, `b`, `c`".
    for (std::size_t i = 0; i < names.size(); ++i) out.append(concat({i == 0 ? "`" : ", `", names[i], "`"}));
  }
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  // For example, found "a string" and expected "u8" give "invalid type: a string, expected u8".
  return concat({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return concat({"invalid value: ", found, ", expected ", expected});
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  // The length is written in decimal, so 4 and "an array of length 3" give "invalid length 4,
  // expected an array of length 3".
  return concat({"invalid length ", std::to_string(length), ", expected ", expected});
}

std::string missing_field(std::string_view name) { return concat({"missing field `", name, "`"}); }

std::string duplicate_field(std::string_view name) { return concat({"duplicate field `", name, "`"}); }

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  // With variant "x" and names a, b, the result is "unknown variant `x`, expected `a` or `b`".
  std::string out = concat({"unknown variant `", variant, "`, "});
  append_expected_names(out, names, "variants");
  return out;
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> names) {
  std::string out = concat({"unknown field `", field, "`, "});
  append_expected_names(out, names, "fields");
  return out;
}

std::string struct_named(std::string_view name) { return concat({"struct ", name}); }

std::string struct_with(std::string_view name, std::size_t fields, bool variant) {
  // Only a count of exactly one takes the singular: struct_with("Pos", 1, false) gives "struct Pos
  // with 1 element", and with variant set it starts "struct variant".
  return concat({variant ? "struct variant " : "struct ", name, " with ", std::to_string(fields),
                 fields == 1 ? " element" : " elements"});
}

std::string in_sequence(std::size_t count) {
  // Zero takes the plural: in_sequence(0) gives "0 elements in sequence".
  return concat({std::to_string(count), count == 1 ? " element in sequence" : " elements in sequence"});
}

std::string array_of_length(std::size_t length) { return concat({"an array of length ", std::to_string(length)}); }

}  // namespace text

}  // namespace orvel::protocol::codec
