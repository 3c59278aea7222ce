// The strict JSON reader's entry point for free values, which the store uses
// to tell whether a stored document's text still parses. Stands in for
// "protocol/json_reader.hpp" until that header is in the tree.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/json_error.hpp"

namespace orvel::protocol {

std::expected<nlohmann::json, JsonError> parse_value(std::string_view text);

}  // namespace orvel::protocol
