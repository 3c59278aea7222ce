// The processes the load generator measures: processor sets and pinning,
// free ports, starting a server pinned to its processors with its output in
// a log file, its health check, resident size and stop; the machine's load.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::load {

using CpuList = std::vector<int>;

// The processors this process may run on, ascending.
CpuList allowed_cpus();
// "0-3,6" into {0,1,2,3,6}; none when the text is not such a list.
std::optional<CpuList> parse_cpu_list(std::string_view text);
std::string cpu_list_text(const CpuList& cpus);
bool pin_this_process(const CpuList& cpus);

// A loopback port no socket listens on at the moment of asking.
std::optional<std::uint16_t> free_port();
// The three load averages of /proc/loadavg.
std::string load_average();
// Its first figure, the one-minute average (0 when it cannot be read).
double load_average_one_minute();
// Resident set size of a process in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes(pid_t pid);
// The files a process holds open (its descriptors); 0 when they cannot be read.
std::uint64_t open_files(pid_t pid);
// The memory the machine can still give (MemAvailable); 0 when unknown.
std::uint64_t available_memory_bytes();
// The machine's TCP buffers in use, all sockets together (the "mem" pages
// of /proc/net/sockstat), in bytes; 0 when unknown.
std::uint64_t tcp_memory_bytes();
// The processor model named in /proc/cpuinfo.
std::string processor_name();
// Processor time a process has used so far (user and system), in seconds;
// 0 when it cannot be read. `pid` 0 is this process.
double cpu_seconds(pid_t pid);

// `perf record` of a process's call stacks into a file, from `start` until
// `stop` (or destruction).
class Profiler {
 public:
  static std::unique_ptr<Profiler> start(pid_t pid, const std::string& output, const CpuList& cpus);
  ~Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  void stop();

 private:
  friend class FutexCounter;
  explicit Profiler(pid_t pid) : pid_(pid) {}
  // perf with these arguments, on the processors, its own output to `log`.
  static std::unique_ptr<Profiler> start_perf(std::vector<std::string> arguments, const std::string& log,
                                              const CpuList& cpus);
  pid_t pid_;
};

// `perf stat` of a process's futex calls from `start` until `stop`: the
// wake-ups (FUTEX_WAKE) and the waits (FUTEX_WAIT, FUTEX_WAIT_BITSET), what
// a contended lock costs beyond its atomic instructions.
class FutexCounter {
 public:
  struct Counts {
    std::uint64_t wakes = 0;
    std::uint64_t waits = 0;
  };
  static std::unique_ptr<FutexCounter> start(pid_t pid, const std::string& output, const CpuList& cpus);
  // Ends the count and reads it; nothing when perf counted nothing readable.
  std::optional<Counts> stop();

 private:
  FutexCounter(std::unique_ptr<Profiler> perf, std::string output) : perf_(std::move(perf)), output_(std::move(output)) {}
  std::unique_ptr<Profiler> perf_;
  std::string output_;
};

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=value, added to this process's own
  CpuList cpus;
  std::string log_path;  // standard output and error
  // The process's address space limit (RLIMIT_AS); 0 leaves it as inherited.
  std::uint64_t address_space_bytes = 0;
  // Its soft and hard limits on open files (RLIMIT_NOFILE, as `ulimit -n`
  // sets them); 0 leaves them as inherited.
  std::uint64_t open_files = 0;
};

class ServerProcess {
 public:
  static std::expected<std::unique_ptr<ServerProcess>, std::string> start(const Launch& launch);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Until GET /health answers 200, the process ends, or the timeout.
  bool wait_until_healthy(const std::string& host, std::uint16_t port, std::chrono::seconds timeout);
  // "stop" on standard input; killed when it has not ended after the grace time.
  void stop(std::chrono::seconds grace = std::chrono::seconds(10));
  bool running();
  // Leaves the process to the caller: no stop at destruction.
  pid_t release();

 private:
  ServerProcess(pid_t pid, int input) : pid_(pid), input_(input) {}
  pid_t pid_;
  int input_;
  bool reaped_ = false;
};

// A folder under /tmp, removed with what it holds unless kept.
class TempDir {
 public:
  static std::expected<TempDir, std::string> create();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { keep_ = true; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
  bool keep_ = false;
};

}  // namespace orvel::load
