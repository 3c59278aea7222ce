// The accounts of clients by address: keys, admission and the seats that
// count a client's open connections.
#include "net/limits/address_accounts.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace orvel::net {

std::string address_key(const SocketAddress& peer) {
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
  std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
  if (inet_ntop(AF_INET6, bytes.data(), text, INET6_ADDRSTRLEN) == nullptr) return peer.ip;
  return std::string(text) + "/64";
}

BroadcastBudget address_broadcast_budget(const AddressLimits& limits) noexcept {
  BroadcastBudget budget;
  budget.lines_per_second = limits.broadcast_lines_per_second;
  budget.bytes_per_second = limits.broadcast_bytes_per_second;
  return budget;
}

AddressAccounts::Seat& AddressAccounts::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    account_ = std::move(other.account_);
  }
  return *this;
}

void AddressAccounts::Seat::release() noexcept {
  if (owner_ && account_) owner_->leave(*account_);
  owner_.reset();
  account_.reset();
}

std::shared_ptr<AddressAccounts> AddressAccounts::create(AddressLimits limits) {
  return std::make_shared<AddressAccounts>(limits);
}

AddressAccounts::Seat AddressAccounts::admit(const SocketAddress& peer, Clock::time_point now) {
  if (!limits_.per_address) {
    // A client of its own, counted nowhere: the seat holds the account alone.
    return Seat(nullptr, std::make_shared<AddressAccount>(peer.to_string()));
  }
  std::string key = address_key(peer);
  const std::lock_guard lock(mutex_);
  sweep_locked(now);
  auto [found, fresh] = entries_.try_emplace(key);
  Entry& entry = found->second;
  if (fresh) {
    entry.account = std::make_shared<AddressAccount>(std::move(key), address_broadcast_budget(limits_));
    entry.tokens = connect_burst();
    entry.refilled = now;
  }
  if (limits_.connects_per_second != 0 && now > entry.refilled) {
    entry.tokens = tokens_at(entry, now);
    entry.refilled = now;
  }
  const bool too_many = limits_.max_connections != 0 && entry.connections >= limits_.max_connections;
  const bool too_fast = limits_.connects_per_second != 0 && entry.tokens < 1.0;
  if (too_many || too_fast) {
    ++entry.refused;
    return Seat();
  }
  if (limits_.connects_per_second != 0) entry.tokens -= 1.0;
  ++entry.connections;
  return Seat(shared_from_this(), entry.account);
}

void AddressAccounts::leave(const AddressAccount& account) noexcept {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(account.key());
  if (found == entries_.end() || found->second.connections == 0) return;
  --found->second.connections;
}

std::vector<AddressAccounts::Refusals> AddressAccounts::take_refusals() {
  std::vector<Refusals> refusals;
  const std::lock_guard lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.refused == 0) continue;
    refusals.push_back(Refusals{key, entry.refused});
    entry.refused = 0;
  }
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
  return found == entries_.end() ? 0 : found->second.connections;
}

bool AddressAccounts::idle_locked(const Entry& entry, Clock::time_point now) const noexcept {
  if (entry.connections != 0 || entry.refused != 0) return false;
  // A client that still owes for its broadcasts keeps its account, so
  // that leaving and coming back does not clear the debt.
  if (!entry.account->pace.clear(now)) return false;
  return limits_.connects_per_second == 0 || tokens_at(entry, now) >= connect_burst();
}

double AddressAccounts::connect_burst() const noexcept {
  return static_cast<double>(std::max<std::uint32_t>(limits_.connect_burst, 1));
}

double AddressAccounts::tokens_at(const Entry& entry, Clock::time_point now) const noexcept {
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
    const std::size_t bucket = sweep_next_++ % entries_.bucket_count();
    for (auto item = entries_.begin(bucket); item != entries_.end(bucket);) {
      const auto next = std::next(item);
      if (idle_locked(item->second, now)) entries_.erase(std::string(item->first));
      item = next;
    }
  }
}

}  // namespace orvel::net
