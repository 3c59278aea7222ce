// The server process under test, its pipes, and a plain HTTP request.
#include "server_process_support.hpp"

#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "../net/raw_connection_support.hpp"

// The process environment as POSIX provides it; the constructor copies it, filtered, into the
// child's environment.
extern char** environ;

namespace orvel::app::testing {

namespace {

// Binds a loopback socket to `port` (0: any) and gives the port it got, or 0.
std::uint16_t bind_loopback(std::uint16_t port) {
  // The socket is closed before returning, so a port given back was only free at that moment;
  // nothing holds it for the caller.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  // With port 0 the kernel chooses, and getsockname reads which port it chose. A failed bind, for
  // instance on a port already in use, gives 0, which callers treat as "try another".
  return bound ? ntohs(address.sin_port) : 0;
}

}  // namespace

std::uint16_t free_port() {
  // Below the range the kernel hands out for port 0 and for outgoing
  // connections: the tests running beside this one take their ports from
  // that range all the time, and one of them could take the port between
  // this check and the program's own bind.
  int ephemeral_low = 32768;
  // If the file cannot be opened the extraction fails and ephemeral_low keeps 32768.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  constexpr int lowest = 10000;
  // Random picks are used only when at least a thousand ports lie between 10000 and the ephemeral
  // range. Otherwise, or after 100 taken ports, the kernel's own choice from port 0 is used.
  if (ephemeral_low > lowest + 1000) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(lowest, ephemeral_low - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (const std::uint16_t port = bind_loopback(static_cast<std::uint16_t>(pick(random)))) return port;
    }
  }
  if (const std::uint16_t port = bind_loopback(0)) return port;
  throw std::runtime_error("bind failed");
}

void copy_shipped_content(const std::filesystem::path& directory) {
  std::filesystem::copy(std::filesystem::path(ORVEL_SOURCE_DIR) / "content", directory / "content",
                        std::filesystem::copy_options::recursive);
}

// Drops everything up to and including the first space; for example "a b c" gives "b c", and a
// line without a space is returned whole.
std::string without_time(std::string_view line) {
  const std::size_t space = line.find(' ');
  return std::string(space == std::string_view::npos ? line : line.substr(space + 1));
}

namespace {

// The prompts "> " that stand before a line's text.
std::string_view strip_prompts(std::string_view line) {
  while (line.starts_with("> ")) line.remove_prefix(2);
  return line;
}

// The prompts at the starts of the lines, the last unfinished one included.
std::size_t count_prompts(std::string_view output) {
  // start may equal output.size(), so the unfinished text after the last LF, even when empty, is
  // checked too. Several "> " at one line's start each count.
  std::size_t count = 0;
  for (std::size_t start = 0; start <= output.size();) {
    std::string_view rest = output.substr(start);
    while (rest.starts_with("> ")) {
      rest.remove_prefix(2);
      ++count;
    }
    const std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

std::vector<std::string> split_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last LF is not yet a line and is left out; each kept line loses its leading
  // prompts.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.emplace_back(strip_prompts(std::string_view(output).substr(start, end - start)));
  }
  return lines;
}

}  // namespace

// Starts the server binary in `directory` with a filtered environment and three pipes. Two threads
// then drain stdout and stderr into output_ and errors_ under mutex_, and the wait methods sleep
// on changed_ until those buffers grow or the pipes end.
ServerProcess::ServerProcess(const std::filesystem::path& directory, const Environment& environment,
                             std::optional<rlim_t> max_open_files) {
  // A line written to a server that has just ended must fail as a write, not
  // end the test with SIGPIPE (the server ignores SIGPIPE itself anyway).
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // ORVEL_ variables and NO_COLOR from the test's own environment are dropped, so only the ones
    // in `environment` reach the server, and NO_COLOR=1 is set exactly once.
    if (text.starts_with("ORVEL_") || text.starts_with("NO_COLOR=")) continue;
    variables.emplace_back(text);
  }
  variables.emplace_back("NO_COLOR=1");
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings held by variables, which must stay untouched until execve.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string binary = ORVEL_SERVER_BINARY;
  std::string dir = directory.string();
  char* argv[] = {binary.data(), nullptr};

  int input[2], output[2], errors[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd server, while the copies dup2 makes onto 0,
  // 1 and 2 do not carry that flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Built before fork so the child only has to call setrlimit; the soft and hard limits get the
  // same value.
  const rlimit files{max_open_files.value_or(0), max_open_files.value_or(0)};
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    // Exit status 127 from the child means chdir, setrlimit or execve failed.
    if (max_open_files && ::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(127);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(errors[1]);
  // The parent keeps only stdin's write end and the read ends of stdout and stderr. Closing the
  // child's ends here lets the readers see end of file once the server exits.
  input_fd_ = input[1];
  // Each reader thread owns its fd and closes it when the pipe ends.
  output_reader_ = std::thread([this, fd = output[0]] { read_pipe(fd, output_); });
  error_reader_ = std::thread([this, fd = errors[0]] { read_pipe(fd, errors_); });
}

// Kills a server that is still running and reaps it unless running() or wait_exit() already did.
// It then closes stdin and joins the readers, which finish once the child's pipe ends are closed.
ServerProcess::~ServerProcess() {
  if (running()) ::kill(pid_, SIGKILL);
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  close_input();
  if (output_reader_.joinable()) output_reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

// Appends each chunk under mutex_ and wakes the waiters. On end of file or a read error it closes
// fd, marks stdout closed when that was the pipe, and counts open_pipes_ down for wait_exit.
void ServerProcess::read_pipe(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::lock_guard lock(mutex_);
    into.append(buffer, static_cast<std::size_t>(got));
    changed_.notify_all();
  }
  ::close(fd);
  const std::lock_guard lock(mutex_);
  if (&into == &output_) output_open_ = false;
  --open_pipes_;
  changed_.notify_all();
}

// Keeps writing until every byte is gone. A failed write, such as one to a server that has ended,
// stops silently, which works only because SIGPIPE is ignored.
void ServerProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(input_fd_, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void ServerProcess::close_input() {
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

// Waits up to patience for a complete line at index `from` or later that contains text. It returns
// that line, or nullopt on timeout or when stdout closes without such a line.
std::optional<std::string> ServerProcess::wait_for_line(std::string_view text, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, patience, [&] {
    const auto lines = split_lines(output_);
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        found = lines[i];
        return true;
      }
    }
    return !output_open_;
  });
  return found;
}

bool ServerProcess::wait_for_prompts(std::size_t count) {
  std::unique_lock lock(mutex_);
  // The count is read again after the wait, so a timeout or a closed stdout gives false unless
  // enough prompts did arrive.
  changed_.wait_for(lock, patience, [&] { return count_prompts(output_) >= count || !output_open_; });
  return count_prompts(output_) >= count;
}

std::vector<std::string> ServerProcess::lines() {
  const std::lock_guard lock(mutex_);
  return split_lines(output_);
}

std::string ServerProcess::raw_output() {
  const std::lock_guard lock(mutex_);
  return output_;
}

std::size_t ServerProcess::prompt_count() {
  const std::lock_guard lock(mutex_);
  return count_prompts(output_);
}

// running() may already have reaped the child and stored status_, so waitpid is polled only when
// it has not. The poll runs every 20 ms until patience is spent, then the method waits for both
// readers to finish.
std::optional<int> ServerProcess::wait_exit() {
  if (!status_) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Everything the process wrote has arrived once both pipes have ended.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, patience, [&] { return open_pipes_ == 0; });
  // A death by a signal has no exit code and gives nullopt, just as a timeout does.
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

// Reaps the child once it has ended and keeps its status, so later calls and the destructor do not
// wait on it again.
bool ServerProcess::running() {
  if (status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

void ServerProcess::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
}

std::string ServerProcess::error_output() {
  const std::lock_guard lock(mutex_);
  return errors_;
}

// Sends one GET with Connection: close and returns everything received until the server closes the
// connection, headers included.
std::string http_get(std::uint16_t port, std::string_view path) {
  net::testing::RawConnection connection(port);
  connection.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return connection.wait_closed();
}

// Scans the raw text for the first "type":" wherever it is nested and returns the text up to the
// next quote. It gives an empty string without the key, and the rest of the text when no closing
// quote follows.
std::string message_type(std::string_view text) {
  constexpr std::string_view key = R"("type":")";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  return std::string(text.substr(start, text.find('"', start) - start));
}

// Each "<?>" matches the run of non-space characters at its place, possibly empty, and the
// recursion matches what follows the hole. For example "x=<?> y" matches "x=1 y" and "x= y", and
// "t=<?>" matches "t=0.5".
bool has_form(std::string_view line, std::string_view pattern) {
  constexpr std::string_view any = "<?>";
  const std::size_t hole = pattern.find(any);
  if (hole == std::string_view::npos) return line == pattern;
  if (!line.starts_with(pattern.substr(0, hole))) return false;
  std::size_t at = hole;
  while (at < line.size() && line[at] != ' ') ++at;
  return has_form(line.substr(at), pattern.substr(hole + any.size()));
}


}  // namespace orvel::app::testing
