// Console lines shared by the console's in-process test and the server
// process test: lines that change nothing and log the same lines whatever
// ran before them (help, blank lines, every kind of refusal), with the
// console's own log lines each gives. Both tests run every one of them, so a
// refusal is written down once.
#pragma once

#include <string>
#include <vector>

namespace orvel::app::testing {

// "admin console ready" with the operator's list of commands, exactly;
// weather show is not on it.
extern const std::string console_ready_line;

// The WARN line of a refused command.
std::string rejected_line(const std::string& error, const std::string& command);

struct ConsoleLine {
  std::string line;
  // The console's own log lines (target orvel_server) without their times
  // and line ends; "<?>" stands for a word.
  std::vector<std::string> logged;
};

const std::vector<ConsoleLine>& console_lines_without_effect();

}  // namespace orvel::app::testing
