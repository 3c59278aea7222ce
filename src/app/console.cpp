// The console's reader thread, its queue and its task.
#include "app/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/session/admin_commands.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace orvel::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view log_target = "orvel_server";

// Closes the queue when the console task ends, also when its frame is
// destroyed with the runtime.
struct CloseOnExit {
  // Shared with the reader thread, which keeps the queue alive for as long as it runs.
  std::shared_ptr<ConsoleLines> lines;
  // After close, `push` returns false and the waker is dropped, so the detached reader thread
  // stops at its next line.
  ~CloseOnExit() { lines->close(); }
};

// Drops one trailing '\r' so CRLF input gives the same line. `open` turns false once the queue is
// closed. `pending` is cleared because a moved-from string has no set contents.
void send_line(ConsoleLines& lines, std::string& pending, bool& open) {
  if (!pending.empty() && pending.back() == '\r') pending.pop_back();
  open = lines.push(std::move(pending));
  pending.clear();
}

}  // namespace

// The waker runs while the mutex is held, so it must not call back into the queue.
bool ConsoleLines::push(std::string line) {
  const std::lock_guard lock(mutex_);
  if (closed_) return false;
  lines_.push_back(std::move(line));
  if (waker_) waker_();
  return true;
}

// Lines already queued can still be taken; only an empty queue then reports no more waiting.
void ConsoleLines::end() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  if (waker_) waker_();
}

void ConsoleLines::set_waker(std::function<void()> waker) {
  const std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

// Returns the oldest line, or no line with `waiting` true until `end` has been called; `waiting`
// false means input is over.
ConsoleLines::Next ConsoleLines::take() {
  const std::lock_guard lock(mutex_);
  if (!lines_.empty()) {
    Next next{std::move(lines_.front()), false};
    lines_.pop_front();
    return next;
  }
  return Next{std::nullopt, !ended_};
}

void ConsoleLines::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  waker_ = nullptr;
}

// Reads 4096-byte chunks and retries on EINTR. End of input or a read error stops reading. A last
// line without '\n' is still sent, and `end` is called on every way out.
void read_input_lines(int fd, std::shared_ptr<ConsoleLines> lines) {
  std::string pending;
  std::vector<char> buffer(4096);
  bool open = true;
  while (open) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Stops inside the chunk as soon as a push is refused.
    for (ssize_t i = 0; i < got && open; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n') {
        send_line(*lines, pending, open);
      } else {
        pending.push_back(c);
      }
    }
  }
  if (open && !pending.empty()) send_line(*lines, pending, open);
  lines->end();
}

// Takes the logger's output mutex so the prompt never lands inside a log line.
void print_console_prompt() {
  const std::lock_guard lock(log::output_mutex());
  std::fputs("> ", stdout);
  std::fflush(stdout);
}

// The shutdown pointer goes in through the call and is copied back out, so a command that changes
// it changes the caller's. A value of true asks the console to stop.
asio::awaitable<std::expected<bool, std::string>> apply_admin_command(const net::ServerState& state,
                                                                     std::string_view line,
                                                                     net::ShutdownSignal*& shutdown) {
  net::CommandCall call{
      .side = net::CommandSide::console,
      .state = &state,
      .shutdown = shutdown,
  };
  auto outcome = co_await net::run_command_line(call, line);
  shutdown = call.shutdown;
  if (!outcome) co_return std::unexpected("unknown admin command: " + outcome.error());
  if (outcome->error) co_return std::unexpected(std::move(*outcome->error));
  co_return outcome->stop;
}

asio::awaitable<bool> run_console_line(const net::ServerState& state, std::string_view line,
                                       net::ShutdownSignal*& shutdown) {
  // Blank or all-space lines are skipped and never reach the command runner.
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) co_return false;
  const auto result = co_await apply_admin_command(state, trimmed, shutdown);
  if (!result) {
    log::warn(log_target, "admin command rejected",
              {log::text("error", result.error()), log::text("command", trimmed)});
    co_return false;
  }
  co_return *result;
}

asio::awaitable<void> run_admin_console(net::ServerState state, std::shared_ptr<net::ShutdownSignal> shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  auto lines = std::make_shared<ConsoleLines>();
  const CloseOnExit closer{lines};
  // The timer never expires: a wake cancels its wait. Only the task owns it;
  // a wake that comes after the task is gone finds nothing to cancel.
  auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  // The waker is called on the reader thread, so it posts the cancel to the task's executor. The
  // weak pointer makes a wake after the task ended do nothing.
  lines->set_waker([executor, weak = std::weak_ptr<asio::steady_timer>(wake)] {
    asio::post(executor, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  });

  net::announce_admin_console();
  print_console_prompt();
  try {
    // The detached thread holds its own share of `lines`. If the thread cannot start, the console
    // ends without reading.
    std::thread(read_input_lines, STDIN_FILENO, lines).detach();
  } catch (const std::system_error& e) {
    log::warn(log_target, "admin console input unavailable", {log::display("error", e.what())});
    co_return;
  }

  net::ShutdownSignal* signal = shutdown.get();
  for (;;) {
    ConsoleLines::Next next = lines->take();
    if (!next.line) {
      if (!next.waiting) co_return;  // end of input: the signal never fires
      // Resets the expiry before each wait, because the timer only ever ends a wait by being
      // cancelled.
      wake->expires_at(asio::steady_timer::time_point::max());
      co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // A command that returns true ends the console task; any other line is followed by a new
    // prompt.
    if (co_await run_console_line(state, *next.line, signal)) co_return;
    print_console_prompt();
  }
}

}  // namespace orvel::app
