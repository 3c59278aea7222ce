// The server's configuration: environment variables, each with a default.
// The command line is never read.
#pragma once

#include <string>

#include "net/limits/limits.hpp"

namespace orvel::app {

struct Config {
  std::string items_path = "content/items.json";      // ORVEL_ITEMS_PATH
  std::string recipes_path = "content/recipes.json";  // ORVEL_RECIPES_PATH
  std::string database_path = "data/orvel.sqlite3";   // ORVEL_DATABASE_PATH
  std::string server_addr = "0.0.0.0:7777";           // ORVEL_SERVER_ADDR

  // The limits of each address, as written; read_address_limits
  // (startup.hpp) checks them. Their defaults are the server's own.
  std::string address_limits = "on";  // ORVEL_ADDRESS_LIMITS: on or off
  std::string address_max_connections =
      std::to_string(net::AddressLimits{}.max_connections);  // ORVEL_ADDRESS_MAX_CONNECTIONS
  std::string address_connects_per_second =
      std::to_string(net::AddressLimits{}.connects_per_second);  // ORVEL_ADDRESS_CONNECTS_PER_SECOND
  std::string address_broadcast_lines =
      std::to_string(net::AddressLimits{}.broadcast_lines_per_second);  // ORVEL_ADDRESS_BROADCAST_LINES
  std::string address_broadcast_bytes =
      std::to_string(net::AddressLimits{}.broadcast_bytes_per_second);  // ORVEL_ADDRESS_BROADCAST_BYTES
  std::string address_incoming_bytes =
      std::to_string(net::AddressLimits{}.incoming_bytes);  // ORVEL_ADDRESS_INCOMING_BYTES

  // The server's total of open connections, shared among addresses; 0 for
  // what the file limit leaves.
  std::string server_max_connections =
      std::to_string(net::AddressLimits{}.max_server_connections);  // ORVEL_SERVER_MAX_CONNECTIONS
  // The server's total for broadcasts, shared fairly among addresses, as
  // written; read_broadcast_total (startup.hpp) checks it.
  std::string broadcast_lines =
      std::to_string(net::default_broadcast_total.lines_per_second);  // ORVEL_BROADCAST_LINES
  std::string broadcast_bytes =
      std::to_string(net::default_broadcast_total.bytes_per_second);  // ORVEL_BROADCAST_BYTES

  // Each variable that is set and valid UTF-8 replaces its default, an
  // empty value included. (The log filter ORVEL_LOG and NO_COLOR are read
  // by the logger.)
  static Config from_environment();
};

// The variable's value; `fallback` when it is unset or not valid UTF-8.
std::string environment_or(const char* name, const std::string& fallback);

}  // namespace orvel::app
