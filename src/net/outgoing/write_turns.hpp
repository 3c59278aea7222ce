// The turns a worker's connections take to write large texts to clients who
// have not been answered of late: a few such writes at a time, so that a
// player waiting for an answer is not queued behind a share of every other
// connection's megabytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace orvel::net {

// Each worker writes its connections' batches a step at a time, taking the
// steps in turn: a 5 MiB echo sent to 500 connections of a worker is then
// written to all of them together, and a player's answer queued behind his
// own copy leaves only when the last copy does. Large writes of connections
// nobody waits on take turns instead: at most `turns` at once, the others
// waiting in order. A turn held longer than `lease` is taken back (the write
// goes on, no longer counted): a client that stopped reading holds up the
// turns for that long at most. Single-threaded: one per worker.
class WriteTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // The defaults: four writes at once keep a worker busy whenever their
  // clients read; 20 ms is a few 5 MiB writes at the speed of loopback.
  static constexpr std::size_t default_turns = 4;
  static constexpr Clock::duration default_lease = std::chrono::milliseconds(20);

  explicit WriteTurns(std::size_t turns = default_turns, Clock::duration lease = default_lease);
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // A turn while held; given back when destroyed.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { give_back(); }
    void give_back() noexcept;

   private:
    friend class WriteTurns;
    Turn(WriteTurns* owner, std::uint64_t id) noexcept : owner_(owner), id_(id) {}
    WriteTurns* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Waits, on `executor` (this worker's), until a turn is free or the
  // oldest has outlived its lease, after those that waited before.
  boost::asio::awaitable<Turn> take(boost::asio::any_io_executor executor);

  // Turns held, taken-back ones not counted; connections waiting.
  std::size_t held() const noexcept { return held_.size(); }
  std::size_t waiting() const noexcept { return waiting_.size(); }

  // The turns of the calling worker thread.
  static WriteTurns& of_this_thread();

 private:
  struct Held {
    std::uint64_t id;
    Clock::time_point since;
  };

  Turn grab();
  void give_back(std::uint64_t id) noexcept;
  // The first waiter looks again (a turn came free, or it became first).
  void wake_first() noexcept;

  const std::size_t turns_;
  const Clock::duration lease_;
  std::uint64_t next_id_ = 0;
  std::vector<Held> held_;  // oldest first
  std::list<boost::asio::steady_timer*> waiting_;
};

}  // namespace orvel::net
