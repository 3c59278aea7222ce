// Socket address text, read and written through the operating system's
// address parser.
#include "net/socket_address.hpp"

#include <boost/asio/ip/address.hpp>

namespace orvel::net {

std::string SocketAddress::to_string() const {
  std::string text = v6 ? "[" + ip + "]" : ip;
  text += ':';
  text += std::to_string(port);
  return text;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // The last colon splits host from port, so an IPv6 host keeps its own colons: "[::1]:7777" gives
  // host "[::1]" and port "7777".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  // Five digits at most keep the accumulator far from overflow; a value such as 99999 passes here
  // and is refused by the range check below.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;

  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(host), ec);
  // A bracketed host must parse as IPv6 and a bare one as IPv4: "::1:80" splits into the bare host
  // "::1" and is refused.
  if (ec || address.is_v6() != bracketed) return std::nullopt;
  return SocketAddress{address.to_string(), static_cast<std::uint16_t>(port), address.is_v6()};
}

}  // namespace orvel::net
