// Reading the environment.
#include "app/config.hpp"

#include <cstdlib>

#include "support/utf8.hpp"

namespace orvel::app {

// A set but empty variable returns the empty string, not `fallback`; only an unset or invalid
// UTF-8 value falls back.
std::string environment_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return fallback;
  return value;
}

// Each field starts at its default from the member initializers, so passing it as the fallback
// keeps that default when the variable is unset. Values stay as text here and are not checked.
Config Config::from_environment() {
  Config config;
  config.items_path = environment_or("ORVEL_ITEMS_PATH", config.items_path);
  config.recipes_path = environment_or("ORVEL_RECIPES_PATH", config.recipes_path);
  config.database_path = environment_or("ORVEL_DATABASE_PATH", config.database_path);
  config.server_addr = environment_or("ORVEL_SERVER_ADDR", config.server_addr);
  config.address_limits = environment_or("ORVEL_ADDRESS_LIMITS", config.address_limits);
  config.address_max_connections = environment_or("ORVEL_ADDRESS_MAX_CONNECTIONS", config.address_max_connections);
  config.address_connects_per_second =
      environment_or("ORVEL_ADDRESS_CONNECTS_PER_SECOND", config.address_connects_per_second);
  config.address_broadcast_lines = environment_or("ORVEL_ADDRESS_BROADCAST_LINES", config.address_broadcast_lines);
  config.address_broadcast_bytes = environment_or("ORVEL_ADDRESS_BROADCAST_BYTES", config.address_broadcast_bytes);
  config.address_incoming_bytes = environment_or("ORVEL_ADDRESS_INCOMING_BYTES", config.address_incoming_bytes);
  config.server_max_connections = environment_or("ORVEL_SERVER_MAX_CONNECTIONS", config.server_max_connections);
  config.broadcast_lines = environment_or("ORVEL_BROADCAST_LINES", config.broadcast_lines);
  config.broadcast_bytes = environment_or("ORVEL_BROADCAST_BYTES", config.broadcast_bytes);
  return config;
}

}  // namespace orvel::app
