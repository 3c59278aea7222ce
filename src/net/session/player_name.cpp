// The player-name rule.
#include "net/session/player_name.hpp"

namespace orvel::net {

namespace {

bool kept_in_player_name(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string normalize_player_name(std::string_view requested) {
  // White space is never kept, so trimming it first changes nothing; and the
  // bytes of a multi-byte character are never ASCII, so the name can be
  // walked byte by byte.
  std::string name;
  for (const char c : requested) {
    if (name.size() == max_player_name_length) break;
    if (!kept_in_player_name(c)) continue;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name;
}

}  // namespace orvel::net
