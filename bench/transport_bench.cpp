// The transport end to end over loopback sockets: request/reply round trips
// (`server_status`) of many clients at once, and one broadcast delivered to
// every connected client, for one worker and for one worker per processor.
// The clients run on two threads of their own in the same process.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/beast.hpp"
#include "net/state/broadcast.hpp"
#include "net/server.hpp"
#include "support/log.hpp"

namespace orvel::net {
namespace {

// A server on a loopback port with `workers` workers and no shard (the
// messages used here never reach it).
class BenchServer {
 public:
  explicit BenchServer(std::size_t workers)
      : runtime_(std::make_unique<Runtime>(workers)), state_(ServerState::create(simulation::SimulationHandle{})) {
    std::promise<std::uint16_t> ready;
    auto bound = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable {
      (void)run_server(
          *runtime_, state_, *parse_socket_address("127.0.0.1:0"),
          [&](const SocketAddress& address) { ready.set_value(address.port); }, shutdown_);
    });
    port_ = bound.get();
  }
  ~BenchServer() {
    shutdown_.fire();
    thread_.join();
    runtime_->stop();
  }
  std::uint16_t port() const { return port_; }
  ServerState& state() { return state_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  ServerState state_;
  ShutdownSignal shutdown_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

using Client = websocket::stream<tcp::socket>;

bool is_reply(const beast::flat_buffer& buffer) {
  const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
  return text.find("\"type\":\"world_time\"") == std::string_view::npos &&
         text.find("\"type\":\"world_weather\"") == std::string_view::npos;
}

// Clients connected and greeted, spread over two client threads.
class Clients {
 public:
  Clients(std::uint16_t port, int count) {
    for (auto& context : contexts_) guards_.emplace_back(asio::make_work_guard(context));
    for (auto& context : contexts_) threads_.emplace_back([&context] { context.run(); });
    std::latch connected(count);
    for (int i = 0; i < count; ++i) {
      auto& context = contexts_[static_cast<std::size_t>(i) % contexts_.size()];
      clients_.push_back(std::make_unique<Client>(context));
      asio::co_spawn(context, connect(*clients_.back(), port, connected), asio::detached);
    }
    connected.wait();
  }
  ~Clients() {
    for (auto& client : clients_) {
      asio::post(client->get_executor(), [&client] {
        error_code ignored;
        client->next_layer().close(ignored);
      });
    }
    guards_.clear();
    for (auto& thread : threads_) thread.join();
  }

  // Each client sends `rounds` requests, one at a time, awaiting each reply.
  void round_trips(int rounds) {
    std::latch done(static_cast<std::ptrdiff_t>(clients_.size()));
    for (auto& client : clients_) asio::co_spawn(client->get_executor(), echo(*client, rounds, done), asio::detached);
    done.wait();
  }

  // Each client reads `messages` messages that are not time or weather.
  std::latch& expect(int messages) {
    receiving_.emplace(static_cast<std::ptrdiff_t>(clients_.size()));
    for (auto& client : clients_) asio::co_spawn(client->get_executor(), read(*client, messages), asio::detached);
    return *receiving_;
  }

  std::size_t size() const { return clients_.size(); }

 private:
  static asio::awaitable<void> connect(Client& client, std::uint16_t port, std::latch& connected) {
    co_await client.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_await client.async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    client.text(true);
    beast::flat_buffer buffer;
    for (int greeting = 0; greeting < 2; ++greeting) {
      co_await client.async_read(buffer, asio::use_awaitable);
      buffer.clear();
    }
    connected.count_down();
  }

  static asio::awaitable<void> echo(Client& client, int rounds, std::latch& done) {
    static const std::string request = R"({"type":"server_status","request_id":"b","payload":{}})";
    beast::flat_buffer buffer;
    for (int i = 0; i < rounds; ++i) {
      co_await client.async_write(asio::buffer(request), asio::use_awaitable);
      do {
        buffer.clear();
        co_await client.async_read(buffer, asio::use_awaitable);
      } while (!is_reply(buffer));
    }
    done.count_down();
  }

  asio::awaitable<void> read(Client& client, int messages) {
    beast::flat_buffer buffer;
    for (int i = 0; i < messages;) {
      buffer.clear();
      co_await client.async_read(buffer, asio::use_awaitable);
      if (is_reply(buffer)) ++i;
    }
    receiving_->count_down();
  }

  std::array<asio::io_context, 2> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::optional<std::latch> receiving_;
};

std::size_t workers_of(const benchmark::State& state) {
  return state.range(0) == 0 ? processor_count() : static_cast<std::size_t>(state.range(0));
}

// Arguments: workers (0: one per processor), clients.
void BM_RoundTrips(benchmark::State& state) {
  constexpr int rounds = 50;
  BenchServer server(workers_of(state));
  Clients clients(server.port(), static_cast<int>(state.range(1)));
  for (auto _ : state) clients.round_trips(rounds);
  state.SetItemsProcessed(state.iterations() * rounds * static_cast<std::int64_t>(clients.size()));
  state.counters["workers"] = static_cast<double>(workers_of(state));
}
BENCHMARK(BM_RoundTrips)->Args({1, 64})->Args({0, 64})->Args({0, 256})->UseRealTime()->Unit(benchmark::kMillisecond);

// One chat message of about 200 bytes broadcast 20 times; items are the
// messages delivered to clients.
void BM_BroadcastDelivery(benchmark::State& state) {
  constexpr int messages = 20;
  BenchServer server(workers_of(state));
  Clients clients(server.port(), static_cast<int>(state.range(1)));
  const protocol::ServerMessage chat{protocol::ChatMessagePayload{"player-1", std::string(160, 'x'), "local"}};
  for (auto _ : state) {
    std::latch& received = clients.expect(messages);
    for (int i = 0; i < messages; ++i) broadcast_message(server.state(), chat);
    received.wait();
  }
  state.SetItemsProcessed(state.iterations() * messages * static_cast<std::int64_t>(clients.size()));
  state.counters["workers"] = static_cast<double>(workers_of(state));
}
BENCHMARK(BM_BroadcastDelivery)
    ->Args({1, 256})
    ->Args({0, 256})
    ->Args({0, 1000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel::net

int main(int argc, char** argv) {
  // A line per connection would drown the figures.
  orvel::log::install(*orvel::log::Filter::parse("warn"), false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
