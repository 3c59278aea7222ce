// The pure steps of the session and chat handlers: the interest square of an
// ordinary and of the largest radius on the default world's grid, the
// cleaning of chat lines and player names, and what a chat line or an echo
// pays to ask its pace and the server's total.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>

#include "net/limits/broadcast_link.hpp"
#include "net/limits/broadcast_pace.hpp"
#include "net/session/handlers/movement_chat.hpp"
#include "net/session/handlers/session_world.hpp"
#include "net/session/player_name.hpp"

namespace {

using namespace orvel;

// Radius 3 (a client's usual area) and 2^31 - 1: both kept to the 12 × 12
// grid and its margin, so the largest costs what the map holds.
void BM_ChunksInSquare(benchmark::State& state) {
  const simulation::ChunkBounds grid = simulation::chunk_grid_with_margin(12, 12);
  const auto radius = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(net::chunks_in_square(6, 6, radius, grid));
}
BENCHMARK(BM_ChunksInSquare)->Arg(3)->Arg(2147483647);

// A line at the limit with a control every eighth character, and one ten
// times longer that is cut.
void BM_SanitizeChatText(benchmark::State& state) {
  std::string line;
  for (std::int64_t i = 0; i < state.range(0); ++i) line += i % 8 == 7 ? '\n' : static_cast<char>('a' + i % 26);
  for (auto _ : state) benchmark::DoNotOptimize(net::sanitize_chat_text(line));
}
BENCHMARK(BM_SanitizeChatText)->Arg(240)->Arg(2400);

void BM_NormalizePlayerName(benchmark::State& state) {
  const std::string name = "  Bob_The-1st!! \xC3\x85\xC3\x86r\xC3\xB8 and friends  ";
  for (auto _ : state) benchmark::DoNotOptimize(net::normalize_player_name(name));
}
BENCHMARK(BM_NormalizePlayerName);

// A broadcast's admission: the connection's own pace and its client's,
// shared by the client's connections on every worker (one to four threads
// here, each a connection of the one client), at a budget that never makes
// it wait, the usual case. The clock is read each time, as the server does.
void BM_BroadcastAdmission(benchmark::State& state) {
  const net::BroadcastBudget roomy{1'000'000'000, std::uint64_t{1} << 50, 800, 4 * 1024 * 1024};
  static net::SharedBroadcastPace client(roomy);
  net::BroadcastPace own(roomy);
  for (auto _ : state) {
    benchmark::DoNotOptimize(net::admit_broadcast(own, client, 1, 250, net::BroadcastPace::Clock::now()));
  }
}
BENCHMARK(BM_BroadcastAdmission)->ThreadRange(1, 4)->UseRealTime();

// What the server's total adds to each broadcast that leaves at once, the
// usual case: the link's lock, the shares' test that nothing waits and
// their booking, from one to four workers (each a connection of an address
// of its own) at a total that never makes them wait.
void BM_BroadcastTotal(benchmark::State& state) {
  static boost::asio::io_context context;
  static const auto link = net::BroadcastLink::create(
      context.get_executor(), net::BroadcastBudget{1'000'000'000, std::uint64_t{1} << 50, 1'000'000, 1 << 30});
  const int address = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(link->offer(&address, link->next_ticket(), 1, 250, {}));
  }
}
BENCHMARK(BM_BroadcastTotal)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
