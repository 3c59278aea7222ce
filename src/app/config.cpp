// Reading the environment.
#include "app/config.hpp"

#include <cstdlib>

#include "support/utf8.hpp"

namespace orvel::app {

std::string environment_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return fallback;
  return value;
}

Config Config::from_environment() {
  Config config;
  config.items_path = environment_or("ORVEL_ITEMS_PATH", config.items_path);
  config.recipes_path = environment_or("ORVEL_RECIPES_PATH", config.recipes_path);
  config.database_path = environment_or("ORVEL_DATABASE_PATH", config.database_path);
  config.server_addr = environment_or("ORVEL_SERVER_ADDR", config.server_addr);
  return config;
}

}  // namespace orvel::app
