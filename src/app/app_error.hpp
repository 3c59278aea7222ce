// The error that ends start-up or the server, and the report the process
// writes for it on standard error.
#pragma once

#include <string>
#include <vector>

namespace orvel::app {

struct AppError {
  std::string message;
  // Underlying causes, outermost first.
  std::vector<std::string> causes;
};

// "Error: <message>\n", and when there are causes a blank line, "Caused by:"
// and each cause on a line of its own indented by four spaces, numbered from
// 0 when there are several.
std::string error_report(const AppError& error);

}  // namespace orvel::app
