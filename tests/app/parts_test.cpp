// The program's pure parts: the error report and the environment's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/app_error.hpp"
#include "app/config.hpp"
#include "app/startup.hpp"

namespace orvel::app {
namespace {

// Each case builds an AppError from a message and up to two causes and compares the whole report:
// with no cause the report is one line, one cause is indented without an index, and two causes are
// numbered from 0.
TEST(ErrorReport, MessageThenItsCauses) {
  struct Case {
    const char* message;
    const char* causes[2];  // null where there is none
    const char* report;
  };
  const Case cases[] = {
      {"invalid socket address syntax", {nullptr, nullptr}, "Error: invalid socket address syntax\n"},
      {"could not back up", {"disk full", nullptr}, "Error: could not back up\n\nCaused by:\n    disk full\n"},
      {"outer", {"middle", "inner"}, "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
  };
  for (const auto& c : cases) {
    AppError error{c.message, {}};
    // Null slots are skipped, so a case with {nullptr, nullptr} leaves causes empty.
    for (const char* cause : c.causes) {
      if (cause != nullptr) error.causes.emplace_back(cause);
    }
    EXPECT_EQ(error_report(error), c.report);
  }
}

// Each case sets or unsets one variable and reads it through environment_or. An unset variable and
// the Latin-1 value both give the fallback, while an empty value comes back empty instead of
// falling back.
TEST(Environment, UnsetOrNotUtf8GivesTheDefaultAndEmptyIsKept) {
  constexpr const char* name = "ORVEL_APP_PARTS_TEST_VARIABLE";
  struct Case {
    const char* value;  // null: unset
    std::string read;
  };
  const Case cases[] = {
      {nullptr, "fallback"},
      {"", ""},
      {"data/other.sqlite3", "data/other.sqlite3"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "fallback"},  // Latin-1, not UTF-8
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, c.value, 1);
    }
    // A null char* cannot be streamed, so the failure message prints "unset" for that case.
    EXPECT_EQ(environment_or(name, "fallback"), c.read) << (c.value ? c.value : "unset");
  }
  ::unsetenv(name);
}

// Each case edits a default Config through a plain function pointer, which captureless lambdas
// convert to. Every field of the result is then compared with an AddressLimits whose unset fields
// hold the server's defaults.
TEST(AddressLimits, ReadFromTheConfigurationWithTheServersDefaults) {
  struct Case {
    const char* what;
    void (*set)(Config&);
    net::AddressLimits expected;
  };
  const Case cases[] = {
      {"defaults", [](Config&) {}, net::AddressLimits{}},
      {"off", [](Config& c) { c.address_limits = "off"; }, net::AddressLimits{.per_address = false}},
      {"no limits",
       [](Config& c) {
         c.address_max_connections = "0";
         c.address_connects_per_second = "0";
       },
       net::AddressLimits{.max_connections = 0, .connects_per_second = 0}},
      {"leading zeros and the largest values",
       [](Config& c) {
         c.address_max_connections = "0040";
         c.address_connects_per_second = "4294967295";
         // Broadcast lines accept the largest uint64 value, while the connection counts in this
         // case stop at the largest uint32 value.
         c.address_broadcast_lines = "18446744073709551615";
         c.address_broadcast_bytes = "1";
         c.address_incoming_bytes = "536870912";
         c.server_max_connections = "4294967295";
       },
       net::AddressLimits{.max_connections = 40,
                          .connects_per_second = 4294967295U,
                          .broadcast_lines_per_second = 18446744073709551615U,
                          .broadcast_bytes_per_second = 1,
                          .incoming_bytes = 536870912,
                          .max_server_connections = 4294967295U}},
      {"a server total", [](Config& c) { c.server_max_connections = "500"; },
       net::AddressLimits{.max_server_connections = 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    c.set(config);
    const auto limits = read_address_limits(config);
    // ASSERT ends the case here, so *limits is never read from an error result.
    ASSERT_TRUE(limits.has_value()) << limits.error().message;
    EXPECT_EQ(limits->per_address, c.expected.per_address);
    EXPECT_EQ(limits->max_connections, c.expected.max_connections);
    EXPECT_EQ(limits->connects_per_second, c.expected.connects_per_second);
    // No case sets connect_burst, so in each one it must stay at the default.
    EXPECT_EQ(limits->connect_burst, c.expected.connect_burst);
    EXPECT_EQ(limits->broadcast_lines_per_second, c.expected.broadcast_lines_per_second);
    EXPECT_EQ(limits->broadcast_bytes_per_second, c.expected.broadcast_bytes_per_second);
    EXPECT_EQ(limits->incoming_bytes, c.expected.incoming_bytes);
    EXPECT_EQ(limits->max_server_connections, c.expected.max_server_connections);
  }
  // Texts no operator means as a number.
  for (const char* text : {"", " 5", "5 ", "+5", "0x10", "1e3", "5k", "on"}) {
    Config config;
    config.address_max_connections = text;
    const auto limits = read_address_limits(config);
    ASSERT_FALSE(limits.has_value()) << text;
    // Whitespace, a sign, hex, an exponent, a unit suffix, a word and the empty text each give
    // this one message naming the variable and its range.
    EXPECT_EQ(limits.error().message, "ORVEL_ADDRESS_MAX_CONNECTIONS must be a whole number from 0 to 4294967295");
  }
  // Capitalised, upper-case and space-padded spellings of "on", as well as "true" and "1", are
  // each refused for address_limits.
  for (const char* text : {"On", "ON", "true", "1", " on"}) {
    Config config;
    config.address_limits = text;
    EXPECT_FALSE(read_address_limits(config).has_value()) << text;
  }
}

// The defaults case feeds the text of net::default_broadcast_total back in, and its expected 1000
// lines and 1024 * 1024 bytes pin those defaults.
TEST(BroadcastTotal, ReadFromTheConfigurationWithTheServersDefaults) {
  struct Case {
    const char* what;
    const char* lines;
    const char* bytes;
    std::uint64_t lines_per_second;
    std::uint64_t bytes_per_second;
  };
  const std::string default_lines = std::to_string(net::default_broadcast_total.lines_per_second);
  const std::string default_bytes = std::to_string(net::default_broadcast_total.bytes_per_second);
  const Case cases[] = {
      {"defaults", default_lines.c_str(), default_bytes.c_str(), 1000, 1024 * 1024},
      {"no limit", "0", "0", 0, 0},
      {"leading zeros and the largest value", "007", "18446744073709551615", 7, 18446744073709551615U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    config.broadcast_lines = c.lines;
    config.broadcast_bytes = c.bytes;
    const auto total = read_broadcast_total(config);
    ASSERT_TRUE(total.has_value()) << total.error().message;
    EXPECT_EQ(total->lines_per_second, c.lines_per_second);
    EXPECT_EQ(total->bytes_per_second, c.bytes_per_second);
    // The bursts stay the server's own.
    EXPECT_EQ(total->burst_lines, net::default_broadcast_total.burst_lines);
    EXPECT_EQ(total->burst_bytes, net::default_broadcast_total.burst_bytes);
  }
  // A fresh Config already carries the defaults as decimal text, matching what the defaults case
  // reads.
  EXPECT_EQ(Config{}.broadcast_lines, default_lines);
  EXPECT_EQ(Config{}.broadcast_bytes, default_bytes);
  // 18446744073709551616 is one past the uint64 maximum, so it must be refused and not wrap around
  // to 0.
  for (const char* text : {"", " 5", "+5", "1e3", "1MiB", "18446744073709551616"}) {
    Config config;
    config.broadcast_bytes = text;
    const auto total = read_broadcast_total(config);
    ASSERT_FALSE(total.has_value()) << text;
    EXPECT_EQ(total.error().message, "ORVEL_BROADCAST_BYTES must be a whole number from 0 to 18446744073709551615");
  }
}

// Only a numeric IPv4 host:port or a bracketed IPv6 [host]:port passes. A host name, a missing
// port, an unbracketed IPv6, a port above 65535 or below 0, a three-part IPv4, an IPv4 in brackets
// and a leading space all fail.
TEST(ListenAddress, LiteralAddressesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"0.0.0.0:7777", true},      {"127.0.0.1:0", true},        {"[::1]:7777", true},
      {"[::]:65535", true},        {"localhost:7777", false},    {"127.0.0.1", false},
      {"::1:7777", false},         {"[::1]", false},             {"127.0.0.1:65536", false},
      {"127.0.0.1:-1", false},     {"1.2.3:80", false},          {"", false},
      {"[127.0.0.1]:80", false},   {" 127.0.0.1:80", false},
  };
  for (const auto& c : cases) {
    const auto address = parse_listen_address(c.text);
    EXPECT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) {
      // Every failure gives the same message, whichever part of the text is wrong.
      EXPECT_EQ(address.error().message, "invalid socket address syntax");
    }
  }
}

}  // namespace
}  // namespace orvel::app
