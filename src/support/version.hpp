// The server's version: reported by `server_status` and at start-up, and the
// one a client's hello must name.
#pragma once

#include <string_view>

namespace orvel {

inline constexpr std::string_view server_version = "bcbbe02";

}  // namespace orvel
