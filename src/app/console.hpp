// The operator console: standard input read line by line on a thread of its
// own, each line run as an admin command by the console task, answers only
// in the log, and the prompt "> " after every line but stop.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/shutdown_signal.hpp"
#include "net/state/server_state.hpp"

namespace orvel::app {

// The lines from the reader thread to the console task: unbounded, never
// blocks the reader.
class ConsoleLines {
 public:
  // Reader side. False, dropping the line, once the console task is gone.
  bool push(std::string line);
  // No more lines will come (end of input or a read error).
  void end();

  // Console side: how to wake the task when a line or the end arrives; it is
  // called with the queue's lock held and must not block.
  void set_waker(std::function<void()> waker);
  // The next line; none once the input has ended and every line was taken;
  // `std::nullopt` with `waiting` set when the task must wait for a wake.
  struct Next {
    std::optional<std::string> line;
    bool waiting = false;
  };
  Next take();
  // The console task is gone: later pushes are refused and the waker is
  // dropped, so nothing reaches the task's executor any more.
  void close();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::function<void()> waker_;
  bool ended_ = false;
  bool closed_ = false;
};

// The reader thread's body: reads the descriptor until its end or a read
// error and sends each line, without its LF or CRLF, into `lines`; a last
// line without a line end is sent too. Stops when the console is gone.
void read_input_lines(int fd, std::shared_ptr<ConsoleLines> lines);

// Writes "> " to standard output under the log's output lock; errors are
// ignored.
void print_console_prompt();

// Runs one trimmed, non-empty console line: true when it was stop, or the
// refusal's message. `shutdown` is taken (set to null) when stop fires it.
boost::asio::awaitable<std::expected<bool, std::string>> apply_admin_command(const net::ServerState& state,
                                                                            std::string_view line,
                                                                            net::ShutdownSignal*& shutdown);

// One line as the console task takes it: trimmed, nothing when empty, else
// run by apply_admin_command, a refusal logged as "admin command rejected"
// with its reason and the trimmed line. True when it was stop: the console
// reads no more lines (and prompts no more).
boost::asio::awaitable<bool> run_console_line(const net::ServerState& state, std::string_view line,
                                              net::ShutdownSignal*& shutdown);

// The console task: announces itself, prompts, starts the reader thread on
// standard input and runs each line until stop or the end of input. It
// keeps `shutdown` alive while it may fire it.
boost::asio::awaitable<void> run_admin_console(net::ServerState state, std::shared_ptr<net::ShutdownSignal> shutdown);

}  // namespace orvel::app
