// orvel-load: the load generator. Starts orvel-server and the bare Beast
// server in turn on half the processors (or uses a running game server),
// loads them from the other half with many WebSocket clients per thread,
// and prints one table per scenario. See --help.
#include <fmt/core.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "load/frames.hpp"
#include "load/options.hpp"
#include "load/scenario.hpp"
#include "support/log.hpp"

namespace {

using namespace orvel::load;
namespace log = orvel::log;

constexpr std::string_view log_target = "orvel_load";

// Ten thousand connections need as many descriptors on each side; the
// servers inherit the raised limit.
void raise_descriptor_limit() {
  // Raises the soft limit to the hard one. If either call fails, the limits stay as they were and
  // the run goes on.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a socket the server has closed then fail with an error instead of ending the process
  // by signal.
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    // --help is honoured anywhere on the line, before any other flag is checked, and exits with 0.
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    log::error(log_target, options.error());
    std::fputs(usage().c_str(), stderr);
    // Bad flags exit with 2; every other failure exits with 1.
    return 2;
  }
  // The frames are checked before any server starts, so a malformed frame stops the run at once.
  if (auto fault = check_client_frames()) {
    log::error(log_target, "a client frame is refused by the protocol's reader", {log::display("frame", *fault)});
    return 1;
  }
  raise_descriptor_limit();
  // A failed pin only warns, and the run continues unpinned.
  if (!pin_this_process(options->load_cpus)) log::warn(log_target, "could not pin the generator");
  auto folder = TempDir::create();
  if (!folder) {
    log::error(log_target, folder.error());
    return 1;
  }
  if (options->keep_files) folder->keep();

  fmt::print(
      "## orvel-load\n\nMachine: {}, {} processors; servers on processors {}, generator on {} with {} threads; "
      "folder {}.\n",
      processor_name(), std::thread::hardware_concurrency(), cpu_list_text(options->server_cpus),
      cpu_list_text(options->load_cpus), options->threads, folder->path());
  // Flushed so the heading comes out before the scenarios' log lines.
  std::fflush(stdout);

  using Runner = Table (*)(const Options&, Servers&);
  // Every name in all_scenarios needs an entry here. parse_options checks --scenarios against that
  // list, and runners.at throws for a missing entry.
  const std::map<std::string, Runner> runners{
      {"idle", run_idle},         {"round_trip", run_round_trip},
      {"movement", run_movement}, {"knee", run_knee},
      {"fanout", run_fanout},
      {"timed", run_timed},       {"slow_reader", run_slow_reader},
      {"storm", run_storm},       {"large_messages", run_large_messages},
      {"hostile", run_hostile},
      {"budget", run_budget},
      {"unfinished", run_unfinished},
      {"floods", run_floods},
      {"log_flood", run_log_flood},
      {"memory_return", run_memory_return},
      {"many_chat", run_many_chat},
      {"many_holders", run_many_holders},
      {"many_uploads", run_many_uploads},
      {"many_budget", run_many_budget},
      {"many_floods", run_many_floods},
      {"many_state", run_many_state},
      {"many_log", run_many_log},
      {"many_files", run_many_files},
      {"leave_together", run_leave_together},
      {"many_queues", run_many_queues},
      {"lan_party", run_lan_party},
      {"spread_floods", run_spread_floods},
  };
  Servers servers(*options, *folder);
  for (const std::string& name : options->scenarios) {
    std::vector<Table> runs;
    // Each scenario runs options->runs times back to back on the same servers, and one table of
    // medians is printed.
    for (int run = 0; run < options->runs; ++run) {
      log::info(log_target, "scenario", {log::display("name", name), log::integer("run", run + 1)});
      runs.push_back(runners.at(name)(*options, servers));
    }
    print_table(median_table(runs), options->runs);
  }
  return 0;
}
