// What the scenarios of abusive clients share (scenario_abuse.cpp, a
// handful of clients, and scenario_many.cpp, many connections from several
// addresses): the server's log counted, players probing the server while
// the resident size is watched, messages sent on many clients at once, and
// the cases both kinds of scenario run.
#pragma once

#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <initializer_list>

#include "load/scenario.hpp"
#include "load/watching.hpp"

namespace orvel::load {

inline std::string mib_text(std::uint64_t bytes) { return fmt::format("{:.0f} MiB", mib(bytes)); }

// The lines and bytes of the server's log so far, and the lines that hold
// `needle` (when one is given), and `also` too (when given).
struct LogSize {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t matching = 0;
};

inline LogSize log_size(const std::string& path, std::string_view needle = {}, std::string_view also = {}) {
  LogSize size;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    ++size.lines;
    size.bytes += line.size() + 1;
    if (!needle.empty() && line.find(needle) != std::string::npos &&
        (also.empty() || line.find(also) != std::string::npos)) {
      ++size.matching;
    }
  }
  return size;
}

// Players probing the server (one per server processor, each asking for a
// chunk at the probe rate), and the resident size watched: what every case
// measures around its own load. The players come from `sources` when given
// (one address each), else as plan_for has it.
struct Probe {
  Opened opened;
  std::unique_ptr<MemoryWatch> watch;
  std::unique_ptr<Players> players;

  Probe(LoadRuntime& runtime, const LiveServer& server, const Options& options,
        const std::vector<std::string>& sources = {}) {
    const std::size_t count = std::max<std::size_t>(1, options.server_cpus.size());
    OpenPlan plan = plan_for(server, count, 1, "probe-");
    if (!sources.empty()) plan.sources = sources;
    opened = open_clients(runtime, plan);
    watch = std::make_unique<MemoryWatch>(server.pid, options);
    players = std::make_unique<Players>(opened.clients, options.probe_hz);
  }
  // Stops the probing and the watch; the clients stay open for the counts.
  void stop() {
    players->stop();
    watch->stop();
  }
  void add_waits(Row& row, Clock::time_point from, Clock::time_point to) const {
    const Histogram waits = players->waits(from, to);
    row.add("players p99 ms", milliseconds(waits.percentile(0.99)), 1);
    row.add("players max ms", milliseconds(waits.max()), 0);
    if (players->unanswered() > 0) row.add("probes unanswered", static_cast<double>(players->unanswered()));
    row.add("players cut", static_cast<double>(count_cut(opened.clients)));
  }
};

// Spawns `exchange` of the text on every client at once; returns when all
// are answered or the timeout. Each answer's time from the start, none when
// unanswered.
inline std::vector<std::optional<double>> exchange_all(std::vector<std::shared_ptr<Client>>& clients,
                                                std::shared_ptr<const std::string> text, Clock::duration timeout) {
  std::vector<std::optional<double>> answers(clients.size());
  Countdown done(clients.size());
  const Clock::time_point started = Clock::now();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto client = clients[i];
    asio::co_spawn(
        client->executor(),
        [client, text, timeout, started, &answer = answers[i]]() -> asio::awaitable<void> {
          const auto answered = co_await client->exchange(text, 1'000'000, timeout);
          if (answered) answer = ms_between(started, *answered) / 1000.0;
        },
        [&done](std::exception_ptr) { done.arrive(); });
  }
  done.wait_for(timeout + std::chrono::seconds(30));
  return answers;
}

// What the main thread reads of clients, each read on the client's own
// thread into a slot of its own.
struct ClientState {
  bool open = false;
  Clock::time_point last_write_end{};
  Clock::time_point closed_at{};
};

inline std::vector<ClientState> client_states(LoadRuntime& runtime, const std::vector<std::shared_ptr<Client>>& clients) {
  std::vector<ClientState> states(clients.size());
  runtime.on_every_thread([&](std::size_t thread) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto& client = clients[i];
      if (!client || client->thread_index() != thread) continue;
      states[i] = ClientState{client->is_open(), client->last_write_end(), client->closed_at()};
    }
  });
  return states;
}

// On the client's thread: sends `text` whenever the last message has been
// written (as fast as the server reads them), at most once a `period` and
// not before `first`, while `going()` and the client is open; how many it
// sent.
template <class Going>
asio::awaitable<std::uint64_t> send_as_read(std::shared_ptr<Client> client, std::shared_ptr<const std::string> text,
                                            Clock::duration period, Going going,
                                            Clock::time_point first = Clock::now()) {
  asio::steady_timer timer(client->executor());
  Clock::time_point due = first;
  std::uint64_t sent = 0;
  // Woken at least every 0.2 s to see whether it is over.
  while (going() && client->is_open()) {
    if (Clock::now() >= due) {
      if (client->queued() == 0) {
        client->send(text);
        ++sent;
      }
      due = std::max(due + period, Clock::now());
    }
    timer.expires_at(std::min(due, Clock::now() + std::chrono::milliseconds(200)));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return sent;
}

// Closes every group of clients on their threads, then stops the runtime.
inline void finish(LoadRuntime& runtime, std::initializer_list<std::vector<std::shared_ptr<Client>>*> groups) {
  for (auto* clients : groups) close_clients(runtime, *clients);
  runtime.stop();
}

// A flood: senders that each keep requests unanswered (or send one each and
// await it), of echoed states or chat lines.
struct FloodCase {
  std::string name;
  enum class Kind : std::uint8_t { echo, chat } kind;
  std::size_t senders;
  std::size_t in_flight;  // requests each sender keeps unanswered; 0: one message each, awaited
  std::size_t bytes;      // of the echoed state, or of the chat line
};

// Where a case's clients come from; empty for the kernel's choice
// (127.0.0.1), or the server's --source-addresses for the senders.
struct Sources {
  std::vector<std::string> senders;
  std::vector<std::string> readers;  // reader i from readers[i % size]
  std::vector<std::string> probes;
};

// N connections each send one large `request_action` at once (the budget
// case): a row "N: server" with the answers, the resident size and the
// players' waits. `label` goes into the row's name after N when given.
void run_budget_case(Table& table, const Options& options, const LiveServer& server, std::size_t count,
                     const Sources& sources, std::string_view label = {});

// One flood against readers that read at the given KiB/s: a row "flood:
// server" with the answers, when each reader was cut, the players' waits,
// the log lines and the peak.
void run_flood_case(Table& table, const Options& options, const LiveServer& server, const FloodCase& flood,
                    const std::vector<std::size_t>& reader_kib_per_second, double seconds, const Sources& sources);

}  // namespace orvel::load
