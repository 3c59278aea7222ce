// Scenarios of connections alone: many idle ones (memory per connection)
// and a storm of new ones (upgrades and greetings per second).
#include <fmt/core.h>

#include "load/scenario.hpp"

namespace orvel::load {

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

}  // namespace

Table run_idle(const Options& options, Servers& servers) {
  Table table = start_table(
      "idle connections",
      fmt::format("{} connections, each greeted and (game server) after its hello", options.idle_connections));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      sleep_seconds(0.5);
      const std::uint64_t base = server.pid != 0 ? resident_bytes(server.pid) : 0;
      const OpenPlan plan = plan_for(server, options.idle_connections, options.open_concurrency, "idle-");
      Opened opened = open_clients(runtime, plan);
      // Whatever the server does after a greeting settles first.
      sleep_seconds(1.0);
      const std::uint64_t loaded = server.pid != 0 ? resident_bytes(server.pid) : 0;
      Row& row = table.row(server.name);
      row.add("open", static_cast<double>(opened.opened));
      row.add("failed", static_cast<double>(opened.failed));
      row.add("opened/s", static_cast<double>(opened.opened) / opened.seconds);
      if (server.pid != 0) {
        row.add("RSS before MiB", static_cast<double>(base) / mebibyte, 1);
        row.add("RSS open MiB", static_cast<double>(loaded) / mebibyte, 1);
        const double per = opened.opened == 0 ? 0.0
                                              : (static_cast<double>(loaded) - static_cast<double>(base)) /
                                                    static_cast<double>(opened.opened) / 1024.0;
        row.add("KiB per connection", per, 1);
      }
      add_checks(row, close_clients(runtime, opened.clients));
      runtime.stop();
    });
  }
  table.goals.push_back(Goal{"orvel-server", "KiB per connection", false, 64.0, "idle connection under 64 KiB"});
  return table;
}

Table run_storm(const Options& options, Servers& servers) {
  Table table = start_table("connect storm",
                            fmt::format("{} connections, {} opening at a time; each is upgraded, greeted and closed",
                                        options.storm_connections, options.storm_concurrency));
  const std::vector<ServerKind> kinds = servers.compared_kinds();
  BareFigures bare;
  for (const ServerKind kind : kinds) {
    servers.with(kind, [&](const LiveServer& server) {
      LoadRuntime runtime(options.threads);
      OpenPlan plan = plan_for(server, options.storm_connections, options.storm_concurrency, "");
      plan.close_at_once = true;
      Opened opened = open_clients(runtime, plan);
      runtime.stop();
      const double rate = static_cast<double>(opened.opened) / opened.seconds;
      Row& row = table.row(server.name);
      row.add("greeted/s", rate);
      row.add("failed", static_cast<double>(opened.failed));
      add_latency(row, opened.latency);
      const Window unmeasured;  // no processor figures: the rate alone is compared
      add_ratio(row, server, rate, unmeasured, bare);
    });
  }
  return table;
}

}  // namespace orvel::load
