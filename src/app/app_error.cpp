// The process's error report.
#include "app/app_error.hpp"

namespace orvel::app {

std::string error_report(const AppError& error) {
  std::string report = "Error: " + error.message + "\n";
  if (error.causes.empty()) return report;
  report += "\nCaused by:\n";
  // Causes are numbered only when there are several: one cause prints as "    <cause>", and two
  // print as "    0: ..." and "    1: ...".
  const bool numbered = error.causes.size() > 1;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    report += "    ";
    if (numbered) report += std::to_string(i) + ": ";
    report += error.causes[i] + "\n";
  }
  return report;
}

}  // namespace orvel::app
