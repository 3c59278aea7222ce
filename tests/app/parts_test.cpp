// The program's pure parts: the error report and the environment's values.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_error.hpp"
#include "app/config.hpp"
#include "app/startup.hpp"

namespace orvel::app {
namespace {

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
    for (const char* cause : c.causes) {
      if (cause != nullptr) error.causes.emplace_back(cause);
    }
    EXPECT_EQ(error_report(error), c.report);
  }
}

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
    EXPECT_EQ(environment_or(name, "fallback"), c.read) << (c.value ? c.value : "unset");
  }
  ::unsetenv(name);
}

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
      EXPECT_EQ(address.error().message, "invalid socket address syntax");
    }
  }
}

}  // namespace
}  // namespace orvel::app
