// Socket address text: what is read as an address and how it is written.
#include "net/socket_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvel::net {
namespace {

// Each text goes through parse_socket_address: a refused case must give no value, and an accepted
// one must be written back as the case's text, so "[0:0:0:0:0:0:0:1]:80" checks that the written
// form is the shortened "[::1]:80" and not an echo of the input.
TEST(SocketAddress, ReadsLiteralAddressesOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> written;  // none: refused
  };
  // The refused texts cover a host name, IPv6 without brackets, IPv4 inside brackets, a missing or
  // empty port, ports past 65535 or with a sign, an octet past 255, a leading space and the empty
  // text.
  const std::vector<Case> cases = {
      {"0.0.0.0:7777", "0.0.0.0:7777"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[::1]:7777", "[::1]:7777"},
      {"[::]:65535", "[::]:65535"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"localhost:7777", std::nullopt},
      {"::1:7777", std::nullopt},
      {"[127.0.0.1]:7777", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:123456", std::nullopt},
      {"256.0.0.1:80", std::nullopt},
      {" 127.0.0.1:80", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_socket_address(c.text);
    // ASSERT, not EXPECT, so that `*c.written` is never read for a case the table refuses but the
    // parser accepted.
    ASSERT_EQ(address.has_value(), c.written.has_value());
    if (address) {
      EXPECT_EQ(address->to_string(), *c.written);
    }
  }
}

}  // namespace
}  // namespace orvel::net
