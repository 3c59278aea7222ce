// Processes, processors and the machine's figures, on Linux.
#include "load/processes.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvel::load {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Lists the processors this process may run on, in ascending order, read from its affinity mask;
// the list is empty if the mask cannot be read.
CpuList allowed_cpus() {
  CpuList cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
  return cpus;
}

// Parses a list such as "0-3,8" into 0,1,2,3,8. An empty part, as in "1,,2", fails to parse, so
// the whole list is rejected. A trailing comma is accepted. Duplicates are kept as given.
std::optional<CpuList> parse_cpu_list(std::string_view text) {
  CpuList cpus;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t dash = part.find('-');
    int first = 0;
    int last = 0;
    const std::string_view low = part.substr(0, dash);
    if (std::from_chars(low.data(), low.data() + low.size(), first).ec != std::errc{}) return std::nullopt;
    last = first;
    if (dash != std::string_view::npos) {
      const std::string_view high = part.substr(dash + 1);
      if (std::from_chars(high.data(), high.data() + high.size(), last).ec != std::errc{}) return std::nullopt;
    }
    // Rejects a negative first processor, a reversed range like "3-1", and any processor the
    // cpu_set_t cannot hold.
    if (first < 0 || last < first || last >= CPU_SETSIZE) return std::nullopt;
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  // An empty text yields no processors and is refused like a bad one.
  if (cpus.empty()) return std::nullopt;
  return cpus;
}

// Does the reverse of parse_cpu_list, folding runs of consecutive numbers into ranges: {0,1,2,3,8}
// gives "0-3,8" and {5,7} gives "5,7". Unsorted input only shortens the runs, and an empty list
// gives "".
std::string cpu_list_text(const CpuList& cpus) {
  std::string out;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out.push_back(',');
    out += std::to_string(cpus[i]);
    if (j > i) {
      out.push_back('-');
      out += std::to_string(cpus[j]);
    }
    i = j + 1;
  }
  return out;
}

namespace {

cpu_set_t cpu_set_of(const CpuList& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

}  // namespace

// With an empty list the mask is empty, the kernel refuses it, and this returns false with the
// affinity unchanged.
bool pin_this_process(const CpuList& cpus) {
  const cpu_set_t set = cpu_set_of(cpus);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// The kernel picks the port because the bind asks for port 0. The acceptor is closed when it
// leaves scope, so the caller gets a number that was free at that moment, not a port held for it.
std::optional<std::uint16_t> free_port() {
  asio::io_context context;
  boost::system::error_code ec;
  tcp::acceptor acceptor(context);
  const tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(any.protocol(), ec);
  if (!ec) acceptor.bind(any, ec);
  if (ec) return std::nullopt;
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return std::nullopt;
  return bound.port();
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  // Gives "?" when /proc/loadavg cannot be read. The one-minute variant below gives 0.0 in the
  // same case.
  if (!(file >> one >> five >> fifteen)) return "?";
  return one + " " + five + " " + fifteen;
}

double load_average_one_minute() {
  std::ifstream file("/proc/loadavg");
  double one = 0.0;
  if (!(file >> one)) return 0.0;
  return one;
}

namespace {

// The "<name>: <n> kB" line of a /proc file, in bytes; 0 when missing.
std::uint64_t kib_line_bytes(const std::string& path, std::string_view name) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // The name must be followed at once by a colon, so "VmRSS" does not match a longer field that
    // begins with it. For example, "VmRSS:   1234 kB" gives 1234 × 1024 = 1263616.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::uint64_t kib = 0;
    fields >> kib;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

// Gives 0 once the process has gone and its status file has gone with it.
std::uint64_t resident_bytes(pid_t pid) { return kib_line_bytes("/proc/" + std::to_string(pid) + "/status", "VmRSS"); }

std::uint64_t open_files(pid_t pid) {
  std::error_code ec;
  std::uint64_t count = 0;
  // Counts one directory entry per open descriptor. Any error, whether at opening or midway, gives
  // 0 rather than a partial count.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? 0 : count;
}

std::uint64_t available_memory_bytes() { return kib_line_bytes("/proc/meminfo", "MemAvailable"); }

std::uint64_t tcp_memory_bytes() {
  std::ifstream file("/proc/net/sockstat");
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("TCP:")) continue;
    const std::size_t at = line.find(" mem ");
    if (at == std::string::npos) return 0;
    // The "mem" field counts pages. "TCP: inuse 5 ... mem 2" with 4 KiB pages gives 8192; the +5
    // skips " mem ".
    return std::strtoull(line.c_str() + at + 5, nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  return 0;
}

std::string processor_name() {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("model name")) continue;
    const std::size_t colon = line.find(':');
    // Uses the first "model name" line only; the +2 skips the colon and the space after it.
    if (colon != std::string::npos) return line.substr(colon + 2);
  }
  return "unknown processor";
}

double cpu_seconds(pid_t pid) {
  // A pid of 0 means this process.
  std::ifstream file(pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(file, text);
  // The fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0.0;
  // utime and stime are fields 14 and 15, the 12th and 13th after the name.
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
  }
  // Turns clock ticks into seconds: 250 ticks at 100 a second give 2.5. An unreadable file leaves
  // the text empty, and the missing ')' then gives 0.0.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::unique_ptr<Profiler> Profiler::start_perf(std::vector<std::string> arguments, const std::string& log,
                                               const CpuList& cpus) {
  Launch launch;
  launch.program = "/usr/bin/perf";
  launch.arguments = std::move(arguments);
  launch.cpus = cpus;
  launch.log_path = log;
  auto process = ServerProcess::start(launch);
  if (!process) return nullptr;
  // perf takes over from here; its process is only signalled and reaped.
  const pid_t perf = (*process)->release();
  return std::unique_ptr<Profiler>(new Profiler(perf));
}

std::unique_ptr<Profiler> Profiler::start(pid_t pid, const std::string& output, const CpuList& cpus) {
  // Samples on-CPU time at 999 Hz with call graphs for the whole run of the given process; perf's
  // own output goes to a .log beside the data file.
  return start_perf({"record", "-e", "cpu-clock", "-F", "999", "-g", "-p", std::to_string(pid), "-o", output},
                    output + ".log", cpus);
}

std::unique_ptr<FutexCounter> FutexCounter::start(pid_t pid, const std::string& output, const CpuList& cpus) {
  // glibc's futexes are private (op | 128); a wait with a deadline is a bitset wait (9).
  auto perf = Profiler::start_perf({"stat", "-x", ",", "-o", output,
                                    "-e", "syscalls:sys_enter_futex", "--filter", "op == 1 || op == 129",
                                    "-e", "syscalls:sys_enter_futex", "--filter",
                                    "op == 0 || op == 128 || op == 9 || op == 137",
                                    "-p", std::to_string(pid)},
                                   output + ".log", cpus);
  if (!perf) return nullptr;
  return std::unique_ptr<FutexCounter>(new FutexCounter(std::move(perf), output));
}

std::optional<FutexCounter::Counts> FutexCounter::stop() {
  // perf must be stopped first, since it writes its counts to the file only when interrupted.
  perf_->stop();
  // One line per event, in the order given: "count,unit,event,...".
  std::ifstream file(output_);
  std::vector<std::uint64_t> counts;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t comma = line.find(',');
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + std::min(comma, line.size()), count);
    // A line whose first field is not a plain number, such as a count perf could not take, makes
    // the whole result empty.
    if (error != std::errc() || end != line.data() + std::min(comma, line.size())) return std::nullopt;
    counts.push_back(count);
  }
  // Exactly two counts are needed: the wake-ups first and the waits second, in the order the
  // events were given.
  if (counts.size() != 2) return std::nullopt;
  return Counts{counts[0], counts[1]};
}

Profiler::~Profiler() { stop(); }

void Profiler::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Clearing the pid makes a second stop, as from the destructor, do nothing.
  pid_ = 0;
}

std::expected<std::unique_ptr<ServerProcess>, std::string> ServerProcess::start(const Launch& launch) {
  // Everything the child needs is built before the fork: after it only
  // calls that are safe in a child of a threaded process are made.
  std::vector<std::string> environment;
  // Each inherited variable that launch.environment sets again is dropped: an inherited PATH=/bin
  // and an added PATH=/x leave only the added one. The added entries go at the end.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& added : launch.environment) {
      if (added.starts_with(name) && added.size() > name.size() && added[name.size()] == '=') replaced = true;
    }
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
  std::vector<char*> envp;
  // These pointers point into the strings of environment and arguments, which are not resized
  // afterwards, so they stay valid across the fork.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv[0] is the program path itself, and execve does no PATH search, so the program must be
  // given as a path.
  std::vector<std::string> arguments{launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const cpu_set_t cpus = cpu_set_of(launch.cpus);

  // O_CLOEXEC keeps the log out of other children; dup2 onto stdout and stderr makes new
  // descriptors without that flag, so the server still inherits it.
  const int log = ::open(launch.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return std::unexpected("cannot open " + launch.log_path + ": " + std::strerror(errno));
  // The child reads this pipe as its stdin, while the parent keeps the write end to send "stop"
  // later.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    ::close(log);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log);
    ::close(input[0]);
    ::close(input[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    if (!launch.cpus.empty()) sched_setaffinity(0, sizeof(cpus), &cpus);
    if (launch.address_space_bytes > 0) {
      const rlimit limit{launch.address_space_bytes, launch.address_space_bytes};
      // Soft and hard limits are set alike, so the server cannot raise them again.
      setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.open_files > 0) {
      const rlimit limit{launch.open_files, launch.open_files};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  ::close(input[0]);
  // A failed exec still returns a process here; its exit with 127 shows up only through running().
  return std::unique_ptr<ServerProcess>(new ServerProcess(pid, input[1]));
}

ServerProcess::~ServerProcess() { stop(); }

pid_t ServerProcess::release() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  // The caller now owns the pid and must reap it itself; stop and running treat this object as
  // done.
  reaped_ = true;
  return pid_;
}

bool ServerProcess::running() {
  if (reaped_) return false;
  int status = 0;
  // The exit status is discarded; once reaped, the process always reads as not running.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// Opens a fresh connection every 50 ms and asks for /health. It gives up at once if the process
// has exited, and only an answer beginning "HTTP/1.1 200" counts as healthy.
bool ServerProcess::wait_until_healthy(const std::string& host, std::uint16_t port, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::io_context context;
  const tcp::endpoint endpoint(asio::ip::make_address(host), port);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    boost::system::error_code ec;
    tcp::socket socket(context);
    socket.connect(endpoint, ec);
    if (!ec) {
      std::string request = "GET /health HTTP/1.1\r\nHost: ";
      request.append(host).append("\r\nConnection: close\r\n\r\n");
      asio::write(socket, asio::buffer(request), ec);
      std::string answer;
      // Reads until the server closes the connection, as "Connection: close" asks; the end-of-file
      // error still leaves the answer filled.
      if (!ec) asio::read(socket, asio::dynamic_buffer(answer), ec);
      if (answer.starts_with("HTTP/1.1 200")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ServerProcess::stop(std::chrono::seconds grace) {
  if (input_ >= 0) {
    static constexpr std::string_view line = "stop\n";
    [[maybe_unused]] const ssize_t written = ::write(input_, line.data(), line.size());
    ::close(input_);
    input_ = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polls every 20 ms until the process exits or the grace period ends; only then is it killed and
  // reaped.
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

std::expected<TempDir, std::string> TempDir::create() {
  std::string pattern = "/tmp/orvel-load-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so the pattern string becomes the created path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  return TempDir(std::move(pattern));
}

// Emptying the source's path keeps its destructor from removing the directory this object now
// owns.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  // Removal errors are ignored, so a directory that cannot be removed is left behind without
  // notice.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvel::load
