// The shared server state: counter starts, stamping, and copies that share
// every member.
#include "net/state/server_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace orvel::net {
namespace {

TEST(ServerState, CountersStartAtOne) {
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  const auto first = state.stamp_server_message(std::nullopt, protocol::ServerMessage{protocol::ResponsePayload{}});
  EXPECT_EQ(first.sequence, 1U);
  EXPECT_EQ(first.server_tick, 0U);
  EXPECT_FALSE(first.request_id.has_value());
  const auto second = state.stamp_server_message("r-7", protocol::ServerMessage{protocol::ResponsePayload{}});
  EXPECT_EQ(second.sequence, 2U);
  EXPECT_EQ(second.server_tick, 0U);
  EXPECT_EQ(second.request_id, "r-7");
  EXPECT_EQ(second.to_text(), R"({"request_id":"r-7","server_tick":0,"sequence":2,"type":"response","payload":{"ok":true,"error":null}})");

  EXPECT_EQ(state.next_connection_id(), 1U);
  EXPECT_EQ(state.next_connection_id(), 2U);
  EXPECT_EQ(state.next_action_id(), "action-1");
  EXPECT_EQ(state.next_action_id(), "action-2");
}

TEST(ServerState, ClockAndWeatherStartAsTheModelsDo) {
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  const auto time = state.world_time();
  EXPECT_EQ(time.day, 0U);
  EXPECT_GE(time.time_of_day, 0.0f);
  EXPECT_LT(time.time_of_day, 0.01f);
  EXPECT_EQ(time.day_length_seconds, 1800.0f);
  EXPECT_EQ(state.world_weather(), (protocol::WorldWeatherPayload{0.46f, {1.0f, 0.25f}, 1.0f, 0.0f}));
}

TEST(ServerState, CopiesShareEverything) {
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  const ServerState copy = state;  // NOLINT: the copy is the point
  EXPECT_EQ(copy.take_sequence(), 1U);
  EXPECT_EQ(state.take_sequence(), 2U);
  EXPECT_EQ(copy.next_connection_id(), 1U);
  EXPECT_EQ(state.next_connection_id(), 2U);
  EXPECT_EQ(copy.next_action_id(), "action-1");
  EXPECT_EQ(state.next_action_id(), "action-2");

  copy.registries().admins.with([](auto& admins) { admins.insert("alice"); });
  EXPECT_TRUE(state.registries().admins.with([](auto& admins) { return admins.contains("alice"); }));
  copy.clock().with([](WorldClock& clock) { clock.set_day_length(60.0f, std::chrono::steady_clock::now()); });
  EXPECT_EQ(state.world_time().day_length_seconds, 60.0f);
  copy.weather().with([](WorldWeather& weather) { weather.cloudiness = 0.9f; });
  EXPECT_EQ(state.world_weather().cloudiness, 0.9f);
}

TEST(ServerState, EveryStampCarriesADifferentNumber) {
  const ServerState state = ServerState::create(simulation::SimulationHandle{});
  constexpr int threads = 4;
  constexpr int per_thread = 1000;
  std::vector<std::vector<std::uint64_t>> taken(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        taken[static_cast<std::size_t>(t)].push_back(
            state.stamp_server_message(std::nullopt, protocol::ServerMessage{protocol::ResponsePayload{}}).sequence);
      }
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) {
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(*all.begin(), 1U);
  EXPECT_EQ(*all.rbegin(), static_cast<std::uint64_t>(threads * per_thread));
}

}  // namespace
}  // namespace orvel::net
