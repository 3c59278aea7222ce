// The server's configuration: environment variables, each with a default.
// The command line is never read.
#pragma once

#include <string>

namespace orvel::app {

struct Config {
  std::string items_path = "content/items.json";      // ORVEL_ITEMS_PATH
  std::string recipes_path = "content/recipes.json";  // ORVEL_RECIPES_PATH
  std::string database_path = "data/orvel.sqlite3";   // ORVEL_DATABASE_PATH
  std::string server_addr = "0.0.0.0:7777";           // ORVEL_SERVER_ADDR

  // Each variable that is set and valid UTF-8 replaces its default, an
  // empty value included. (The log filter ORVEL_LOG and NO_COLOR are read
  // by the logger.)
  static Config from_environment();
};

// The variable's value; `fallback` when it is unset or not valid UTF-8.
std::string environment_or(const char* name, const std::string& fallback);

}  // namespace orvel::app
