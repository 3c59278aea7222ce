// A full server's admission: a connection from a new address seated at the
// cost of the address holding the most (its connection idle longest found
// in the order its seats keep), and the seat filled again from that
// address, for servers of a thousand to a quarter of a million seats over
// 160 addresses; messages mark a few connections active between two
// admissions. Beside it, an admission to a server that is not full.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/limits/address_accounts.hpp"

namespace orvel::net {
namespace {

using Clock = AddressAccounts::Clock;
constexpr std::size_t addresses = 160;

SocketAddress attacker(std::size_t index) {
  return SocketAddress{"10.0." + std::to_string(index / 250) + "." + std::to_string(index % 250), 40000, false};
}

// `taken` of the `total` seats taken, spread evenly over the addresses,
// each seat telling its index when it is given up.
struct Server {
  Server(std::uint32_t total, std::uint32_t taken)
      : accounts(AddressAccounts::create(AddressLimits{
            .max_connections = 0, .connects_per_second = 0, .max_server_connections = total})) {
    seats.reserve(taken);
    const auto now = Clock::now();
    for (std::uint32_t i = 0; i < taken; ++i) take(attacker(i % addresses), now + std::chrono::microseconds(i), i);
  }
  void take(const SocketAddress& peer, Clock::time_point now, std::size_t index) {
    AddressAccounts::Seat seat = accounts->admit(peer, now);
    seat.on_give_up([this, index] { given_up = index; });
    if (index == seats.size()) {
      seats.push_back(std::move(seat));
    } else {
      seats[index] = std::move(seat);
    }
  }

  std::shared_ptr<AddressAccounts> accounts;
  std::vector<AddressAccounts::Seat> seats;
  std::size_t given_up = 0;
};

void BM_AdmitToAFullServer(benchmark::State& state) {
  const auto total = static_cast<std::uint32_t>(state.range(0));
  Server server(total, total);
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> any_seat(0, total - 1);
  auto now = Clock::now() + std::chrono::hours(1);
  const SocketAddress newcomer{"10.9.9.9", 40000, false};
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) server.seats[any_seat(random)].mark_active(now);
    now += std::chrono::microseconds(1);
    AddressAccounts::Seat seat = server.accounts->admit(newcomer, now);
    benchmark::DoNotOptimize(seat);
    const std::size_t freed = server.given_up;
    // The newcomer leaves; the address that gave way takes its seat again.
    seat = AddressAccounts::Seat();
    server.take(attacker(freed % addresses), now, freed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmitToAFullServer)->Arg(1'000)->Arg(16'000)->Arg(256'000);

void BM_AdmitToAServerWithRoom(benchmark::State& state) {
  const auto total = static_cast<std::uint32_t>(state.range(0));
  Server server(total, total - 1);
  auto now = Clock::now();
  const SocketAddress newcomer{"10.9.9.9", 40000, false};
  for (auto _ : state) {
    now += std::chrono::microseconds(1);
    AddressAccounts::Seat seat = server.accounts->admit(newcomer, now);
    benchmark::DoNotOptimize(seat);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmitToAServerWithRoom)->Arg(1'000)->Arg(16'000)->Arg(256'000);

}  // namespace
}  // namespace orvel::net

BENCHMARK_MAIN();
