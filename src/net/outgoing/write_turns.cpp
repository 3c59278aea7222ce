// The turns of a worker's large writes.
#include "net/outgoing/write_turns.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvel::net {

namespace asio = boost::asio;

WriteTurns::WriteTurns(std::size_t turns, Clock::duration lease) : turns_(std::max<std::size_t>(turns, 1)), lease_(lease) {}

WriteTurns::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

WriteTurns::Turn& WriteTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    give_back();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void WriteTurns::Turn::give_back() noexcept {
  if (WriteTurns* const owner = std::exchange(owner_, nullptr)) owner->give_back(id_);
}

WriteTurns& WriteTurns::of_this_thread() {
  // Each worker's turns outlive its thread: the coroutines still waiting or
  // writing when the server stops are destroyed after the workers have
  // ended, and give their turns back or leave their lines then.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<WriteTurns>> every_thread;
  thread_local WriteTurns* const turns = [] {
    const std::lock_guard lock(mutex);
    return every_thread.emplace_back(std::make_unique<WriteTurns>()).get();
  }();
  return *turns;
}

WriteTurns::Turn WriteTurns::grab() {
  held_.push_back(Held{next_id_, Clock::now()});
  return Turn(this, next_id_++);
}

void WriteTurns::give_back(std::uint64_t id) noexcept {
  const auto it = std::find_if(held_.begin(), held_.end(), [id](const Held& h) { return h.id == id; });
  // A turn taken back for its lease is no longer held.
  if (it == held_.end()) return;
  held_.erase(it);
  wake_first();
}

void WriteTurns::wake_first() noexcept {
  if (!waiting_.empty()) waiting_.front()->cancel();
}

asio::awaitable<WriteTurns::Turn> WriteTurns::take(asio::any_io_executor executor) {
  if (waiting_.empty() && held_.size() < turns_) co_return grab();
  asio::steady_timer timer(std::move(executor));
  const auto place = waiting_.insert(waiting_.end(), &timer);
  // Leaves the line however the wait ends (the coroutine may be destroyed
  // while it waits), and lets the next one look.
  struct Leave {
    WriteTurns& turns;
    std::list<asio::steady_timer*>::iterator place;
    ~Leave() {
      const bool first = place == turns.waiting_.begin();
      turns.waiting_.erase(place);
      if (first) turns.wake_first();
    }
  } leave{*this, place};
  for (;;) {
    if (place == waiting_.begin()) {
      const auto now = Clock::now();
      // Turns past their lease are taken back, oldest first.
      std::erase_if(held_, [&](const Held& h) { return now - h.since >= lease_; });
      if (held_.size() < turns_) co_return grab();
      timer.expires_at(held_.front().since + lease_);
    } else {
      timer.expires_at(Clock::time_point::max());
    }
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace orvel::net
