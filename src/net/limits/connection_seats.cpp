// The seats of the server's open connections: taking one, giving one up for
// another address's connection, and the total a file limit leaves.
#include "net/limits/connection_seats.hpp"

#include <algorithm>
#include <limits>

namespace orvel::net {

ConnectionSeats::Taken ConnectionSeats::take(Group* group, Clock::time_point now) {
  Taken taken;
  if (total_ != 0 && held_ >= total_) {
    const std::uint64_t would_hold = (group != nullptr ? group->count() : 0) + std::uint64_t{1};
    if (by_count_.empty()) return taken;
    Group& largest = *by_count_.rbegin()->second;
    if (largest.count() < would_hold + 1) return taken;
    taken.given_up = give_up_idlest(largest);
  }
  const std::int64_t at = ticks(now);
  taken.place.reset(new Place(group, at));
  ++held_;
  if (group != nullptr) {
    const std::uint32_t before = group->count();
    group->places_.emplace(at, taken.place.get());
    recount(*group, before);
  }
  return taken;
}

void ConnectionSeats::leave(Place& place) noexcept {
  if (!place.seated_) return;
  place.seated_ = false;
  place.give_up_ = nullptr;
  --held_;
  if (Group* group = place.group_) {
    const std::uint32_t before = group->count();
    group->places_.erase({place.keyed_, &place});
    recount(*group, before);
    place.group_ = nullptr;
  }
}

bool ConnectionSeats::hold(Place& place, GiveUp&& give_up) {
  if (place.given_up_) return false;
  if (place.seated_) place.give_up_ = std::move(give_up);
  return true;
}

ConnectionSeats::GiveUp ConnectionSeats::give_up_idlest(Group& group) {
  const std::uint32_t before = group.count();
  // A place marked active since it was keyed moves to its place in the
  // order; each place moves at most once here, so a group whose places
  // keep marking while this runs still ends, with the place idle longest
  // as far as the marks seen tell.
  for (std::uint32_t looked = 0; looked < before; ++looked) {
    const auto first = group.places_.begin();
    Place& place = *first->second;
    const std::int64_t active = place.active_.load(std::memory_order_relaxed);
    if (active <= place.keyed_) break;
    auto node = group.places_.extract(first);
    node.value().first = place.keyed_ = active;
    group.places_.insert(std::move(node));
  }
  const auto first = group.places_.begin();
  Place& idlest = *first->second;
  group.places_.erase(first);
  recount(group, before);
  --held_;
  idlest.group_ = nullptr;
  idlest.seated_ = false;
  idlest.given_up_ = true;
  return std::exchange(idlest.give_up_, nullptr);
}

void ConnectionSeats::recount(Group& group, std::uint32_t before) {
  const std::uint32_t count = group.count();
  if (before == 0) {
    by_count_.emplace(count, &group);
    return;
  }
  // Moved, not made anew: a connection that leaves allocates nothing.
  auto node = by_count_.extract({before, &group});
  if (count == 0) return;
  node.value().first = count;
  by_count_.insert(std::move(node));
}

std::uint64_t seats_for_file_limit(std::uint64_t max_open_files, std::uint64_t files_in_use) noexcept {
  if (max_open_files == std::numeric_limits<std::uint64_t>::max()) return 0;
  const std::uint64_t reserve = std::max<std::uint64_t>(64, max_open_files / 64);
  const std::uint64_t kept = files_in_use + reserve;
  return max_open_files > kept ? max_open_files - kept : 1;
}

}  // namespace orvel::net
