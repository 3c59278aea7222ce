// The accounts of addresses: keys, admission and the seats that count an
// address's open connections.
#include "net/limits/address_accounts.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace orvel::net {

std::string address_key(const SocketAddress& peer) {
  // IPv4 addresses are their own key. An IPv6 text that inet_pton cannot parse is also used as it
  // stands.
  if (!peer.v6) return peer.ip;
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, peer.ip.c_str(), bytes.data()) != 1) return peer.ip;
  const bool v4_mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                         bytes[10] == 0xFF && bytes[11] == 0xFF;
  char text[INET6_ADDRSTRLEN + 4] = {};
  if (v4_mapped) {
    if (inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text) == nullptr) return peer.ip;
    return text;
  }
  // Clearing the last 8 bytes keeps the /64 prefix. "2001:db8:1:2:aa::1" becomes
  // "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
  if (inet_ntop(AF_INET6, bytes.data(), text, INET6_ADDRSTRLEN) == nullptr) return peer.ip;
  return std::string(text) + "/64";
}

BroadcastBudget address_broadcast_budget(const AddressLimits& limits) noexcept {
  BroadcastBudget budget;
  budget.lines_per_second = limits.broadcast_lines_per_second;
  budget.bytes_per_second = limits.broadcast_bytes_per_second;
  budget.burst_lines = limits.broadcast_burst_lines;
  budget.burst_bytes = limits.broadcast_burst_bytes;
  return budget;
}

AddressAccounts::Seat& AddressAccounts::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    // The seat already held is released first, so its connection stops counting. The self-check
    // keeps a self-move from releasing the seat it would keep.
    release();
    owner_ = std::move(other.owner_);
    account_ = std::move(other.account_);
    place_ = std::move(other.place_);
    admission_ = other.admission_;
  }
  return *this;
}

void AddressAccounts::Seat::release() noexcept {
  // Leaves only while both owner and place are set, and the resets make a second release do
  // nothing. That second release is what the destructor of a moved-from seat performs.
  if (owner_ && place_) owner_->leave(*place_);
  owner_.reset();
  account_.reset();
  place_.reset();
}

void AddressAccounts::Seat::mark_active(Clock::time_point now) noexcept {
  if (place_) place_->mark_active(now);
}

void AddressAccounts::Seat::on_give_up(ConnectionSeats::GiveUp give_up) {
  if (!owner_ || !place_) return;
  {
    const std::lock_guard lock(owner_->mutex_);
    // When seats_.hold keeps the hook, it is not run now. Otherwise give_up is called below, after
    // the owner's lock is released.
    if (owner_->seats_.hold(*place_, std::move(give_up))) return;
  }
  give_up();
}

std::shared_ptr<AddressAccounts> AddressAccounts::create(AddressLimits limits) {
  return std::make_shared<AddressAccounts>(limits);
}

AddressAccounts::Seat AddressAccounts::admit(const SocketAddress& peer, Clock::time_point now) {
  ConnectionSeats::GiveUp given_up;
  Seat seat = seat_locked(peer, now, given_up);
  // The connection that made room is asked to end once the lock is
  // released: its hook only posts to the connection's own worker.
  if (given_up) given_up();
  return seat;
}

AddressAccounts::Seat AddressAccounts::seat_locked(const SocketAddress& peer, Clock::time_point now,
                                                   ConnectionSeats::GiveUp& given_up) {
  // With per-address limits off, each connection gets an account keyed by its full peer string,
  // with no rate, no sweep and no map entry. Its refusals are still counted under address_key in
  // refused_unaccounted_.
  if (!limits_.per_address) {
    // An account of its own, counted in the server's total alone.
    auto account = std::make_shared<AddressAccount>(peer.to_string());
    const std::lock_guard lock(mutex_);
    ConnectionSeats::Taken taken = seats_.take(nullptr, now);
    if (!taken.place) {
      ++refused_unaccounted_[address_key(peer)];
      return Seat(Admission::server_full);
    }
    return Seat(shared_from_this(), std::move(account), std::move(taken.place));
  }
  std::string key = address_key(peer);
  const std::lock_guard lock(mutex_);
  sweep_locked(now);
  auto [found, fresh] = entries_.try_emplace(key);
  Entry& entry = found->second;
  if (fresh) {
    entry.account = std::make_shared<AddressAccount>(std::move(key), address_broadcast_budget(limits_));
    // A new client starts with a full burst.
    entry.tokens = connect_burst();
    entry.refilled = now;
  }
  // Refills only when time has moved on. At 16 per second, a client with 0 tokens has 8 after half
  // a second, never more than the burst.
  if (limits_.connects_per_second != 0 && now > entry.refilled) {
    entry.tokens = tokens_at(entry, now);
    entry.refilled = now;
  }
  const bool too_many = limits_.max_connections != 0 && entry.seats.count() >= limits_.max_connections;
  const bool too_fast = limits_.connects_per_second != 0 && entry.tokens < 1.0;
  // A refusal is counted but spends no token. When both limits apply, too_many is reported.
  if (too_many || too_fast) {
    ++entry.refused;
    return Seat(too_many ? Admission::too_many_connections : Admission::opening_too_fast);
  }
  ConnectionSeats::Taken taken = seats_.take(&entry.seats, now);
  if (!taken.place) {
    ++entry.refused;
    return Seat(Admission::server_full);
  }
  given_up = std::move(taken.given_up);
  // A token is spent only once a place has been taken.
  if (limits_.connects_per_second != 0) entry.tokens -= 1.0;
  return Seat(shared_from_this(), entry.account, std::move(taken.place));
}

void AddressAccounts::leave(ConnectionSeats::Place& place) noexcept {
  const std::lock_guard lock(mutex_);
  seats_.leave(place);
}

std::vector<AddressAccounts::Refusals> AddressAccounts::take_refusals() {
  std::vector<Refusals> refusals;
  const std::lock_guard lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.refused == 0) continue;
    refusals.push_back(Refusals{key, entry.refused, entry.account});
    entry.refused = 0;
  }
  // Unaccounted refusals carry no account. Both maps are reset, so each call reports only what
  // came since the last.
  for (auto& [key, count] : refused_unaccounted_) refusals.push_back(Refusals{key, count, nullptr});
  refused_unaccounted_.clear();
  std::sort(refusals.begin(), refusals.end(), [](const Refusals& a, const Refusals& b) { return a.key < b.key; });
  return refusals;
}

std::size_t AddressAccounts::addresses() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint32_t AddressAccounts::connections(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? 0 : found->second.seats.count();
}

bool AddressAccounts::idle_locked(const Entry& entry, Clock::time_point now) const noexcept {
  if (entry.seats.count() != 0 || entry.refused != 0) return false;
  // An address that still owes for its broadcasts keeps its account, so
  // that leaving and coming back does not clear the debt.
  if (!entry.account->pace.clear(now)) return false;
  // With a rate, the entry is idle only once its allowance has refilled to the full burst.
  // Dropping it earlier would let a client reset its rate by waiting briefly.
  return limits_.connects_per_second == 0 || tokens_at(entry, now) >= connect_burst();
}

double AddressAccounts::connect_burst() const noexcept {
  // The burst is at least 1. A zero connect_burst with a nonzero rate would otherwise cap tokens
  // below 1.0, and every connection would be refused.
  return static_cast<double>(std::max<std::uint32_t>(limits_.connect_burst, 1));
}

double AddressAccounts::tokens_at(const Entry& entry, Clock::time_point now) const noexcept {
  // A `now` earlier than the last refill counts as no time passed, so the allowance never shrinks.
  const double elapsed = std::max(std::chrono::duration<double>(now - entry.refilled).count(), 0.0);
  return std::min(connect_burst(), entry.tokens + elapsed * limits_.connects_per_second);
}

void AddressAccounts::sweep_locked(Clock::time_point now) {
  // A few buckets at each admission, in turn, rather than the whole map
  // once it has doubled: no admission, nor the end of a connection waiting
  // on the lock, pays for every client. Each admission adds at most one
  // client and looks at about four.
  constexpr std::size_t buckets_per_admission = 4;
  for (std::size_t i = 0; i < buckets_per_admission; ++i) {
    // sweep_next_ walks across the buckets in turn. The modulo keeps the index in range when a
    // rehash changes bucket_count.
    const std::size_t bucket = sweep_next_++ % entries_.bucket_count();
    for (auto item = entries_.begin(bucket); item != entries_.end(bucket);) {
      // The next iterator is taken before the erase, which invalidates only `item`.
      const auto next = std::next(item);
      // The key is copied before erasing, so the string passed to erase is not the one being
      // destroyed.
      if (idle_locked(item->second, now)) entries_.erase(std::string(item->first));
      item = next;
    }
  }
}

}  // namespace orvel::net
