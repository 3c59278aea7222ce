// The stepped task clock.
#include "stepped_clock_support.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server_test_support.hpp"

namespace orvel::net::testing {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct SteppedClock::Shared {
  // The pause owns its channel, so that the channel goes with the server's
  // tasks and never outlives the context it belongs to.
  struct Waiting {
    std::chrono::nanoseconds length;
    const Channel* id;
    std::weak_ptr<Channel> wake;
  };

  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::nanoseconds::rep> elapsed{0};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Waiting> waiting;  // in the order the pauses began
};

namespace {

// One pause: listed until the test releases it, or until it is cancelled
// (a timed action's cancel ends its pause).
asio::awaitable<void> stepped_pause(std::shared_ptr<SteppedClock::Shared> shared, std::chrono::nanoseconds length) {
  auto wake = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  {
    const std::lock_guard lock(shared->mutex);
    shared->waiting.push_back({length, wake.get(), wake});
  }
  shared->changed.notify_all();
  co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  const std::lock_guard lock(shared->mutex);
  std::erase_if(shared->waiting, [&](const auto& entry) { return entry.id == wake.get(); });
}

}  // namespace

SteppedClock::SteppedClock() : shared_(std::make_shared<Shared>()) {}

TaskClock SteppedClock::task_clock() const {
  TaskClock clock;
  clock.now = [shared = shared_] { return shared->start + std::chrono::nanoseconds(shared->elapsed.load()); };
  clock.pause = [shared = shared_](std::chrono::nanoseconds length) { return stepped_pause(shared, length); };
  return clock;
}

bool SteppedClock::release(std::chrono::nanoseconds length) {
  std::unique_lock lock(shared_->mutex);
  const auto found = [&] {
    return std::find_if(shared_->waiting.begin(), shared_->waiting.end(),
                        [&](const auto& entry) { return entry.length == length; });
  };
  if (!shared_->changed.wait_for(lock, wait_limit, [&] { return found() != shared_->waiting.end(); })) return false;
  const auto entry = found();
  const std::shared_ptr<Channel> wake = entry->wake.lock();
  shared_->waiting.erase(entry);
  if (!wake) return false;
  shared_->elapsed.fetch_add(length.count());
  // The pause resumes on its own executor once the value is taken.
  return wake->try_send(boost::system::error_code{});
}

std::vector<std::chrono::nanoseconds> SteppedClock::waiting(std::size_t count) const {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, wait_limit, [&] { return shared_->waiting.size() >= count; });
  std::vector<std::chrono::nanoseconds> lengths;
  for (const auto& entry : shared_->waiting) lengths.push_back(entry.length);
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

}  // namespace orvel::net::testing
