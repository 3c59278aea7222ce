// Helpers of the program's tests: the real server binary started in a
// directory of the test's own with its standard input, output and error on
// pipes, a free loopback port, and a plain HTTP request. The WebSocket
// client is the net tests' (tests/net/test_client_support.hpp).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvel::app::testing {

// How long a test waits for something that should come at once before it
// gives up: a guard against hanging, not a measure of speed.
inline constexpr std::chrono::seconds patience{60};

// A loopback port that nothing holds right now and that no other test is
// handed meanwhile.
std::uint16_t free_port();

// Copies the shipped content/ folder into `directory`.
void copy_shipped_content(const std::filesystem::path& directory);

// The log line without its time: " INFO orvel_server: world time changed day=0".
std::string without_time(std::string_view line);

class ServerProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts the server in `directory` with NO_COLOR=1 and `environment`; the
  // other ORVEL_ variables are unset. With `max_open_files`, the process's
  // soft and hard limits on open files are set to it first, as `ulimit -n`
  // in a shell would; otherwise it has the test's own.
  ServerProcess(const std::filesystem::path& directory, const Environment& environment,
                std::optional<rlim_t> max_open_files = std::nullopt);
  // Kills the process if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void send_line(std::string_view line) { write_input(std::string(line) + "\n"); }
  void write_input(std::string_view bytes);
  void close_input();

  // The first log line (prompts taken off) from index `from` on that holds
  // `text`; none when none came in time or the output ended.
  std::optional<std::string> wait_for_line(std::string_view text, std::size_t from = 0);
  // Waits until the raw output holds `count` prompts.
  bool wait_for_prompts(std::size_t count);
  // The log lines so far, each without the prompts before it.
  std::vector<std::string> lines();
  std::string raw_output();
  std::size_t prompt_count();

  // The exit status, once the process has ended; none when it did not end
  // in time or ended by a signal.
  std::optional<int> wait_exit();
  bool running();
  void terminate();
  // Standard error, complete once the process has ended.
  std::string error_output();

 private:
  void read_pipe(int fd, std::string& into);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string errors_;
  int open_pipes_ = 2;
  bool output_open_ = true;
  std::optional<int> status_;
  std::thread output_reader_;
  std::thread error_reader_;
};

// GET `path` over plain HTTP/1.1; the whole answer, head and body, read
// within the net tests' client deadline.
std::string http_get(std::uint16_t port, std::string_view path);

// The "type" of a server envelope's text.
std::string message_type(std::string_view text);

// Whether a log line has the form of `pattern`, where each "<?>" stands for
// a run of characters other than a space: the time of day is read after
// the clock, set, ran on a little ("0.5<?>" may be 0.50000006).
bool has_form(std::string_view line, std::string_view pattern);

}  // namespace orvel::app::testing
