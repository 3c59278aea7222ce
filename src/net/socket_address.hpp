// A literal socket address: an IPv4 address and a port, or a bracketed IPv6
// address and a port. Host names are never resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::net {

struct SocketAddress {
  std::string ip;  // the address alone, in its canonical text
  std::uint16_t port = 0;
  bool v6 = false;

  // "0.0.0.0:7777", "[::1]:7777".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "a.b.c.d:port" or "[ipv6]:port"; none for anything else (a host name, a
// missing or out-of-range port, an unbracketed IPv6 address).
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace orvel::net
