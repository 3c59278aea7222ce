// A client is an address: the connections that come from one IPv4 address,
// or from one IPv6 /64 (what one machine or one home is usually given),
// share one account. What a client may hold of the server (connections, how
// fast it opens them, what its connections broadcast, what they hold of the
// incoming budget, what they make the log write) is bounded per account, so
// that opening more connections gains a client nothing. Behind a proxy every
// client arrives from the proxy's address: there the limits are turned off
// and every connection is a client of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/limits/broadcast_pace.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/socket_address.hpp"
#include "support/repeat_limit.hpp"

namespace orvel::net {

struct AddressLimits {
  // Off: every connection is a client of its own and is never refused.
  bool per_address = true;
  // Connections one client holds at once; zero for no limit. A LAN party of
  // 40 players behind one NAT address, each with a second connection open
  // while it reconnects, stays well inside.
  std::uint32_t max_connections = 128;
  // How fast a client may open connections: on average per second, after a
  // burst (a whole LAN party reconnecting after a restart); zero for no
  // limit.
  std::uint32_t connects_per_second = 16;
  std::uint32_t connect_burst = 128;
  // A ceiling on what all the client's connections together may make the
  // server send to every player (chat lines, entity-state echoes), per
  // second; zero for none, the default. The server's total, divided fairly
  // among the addresses that broadcast (net/limits/broadcast_shares.hpp), is
  // the bound: an address alone may use all of it, so a LAN party behind
  // one address never waits for a part of its own.
  std::uint64_t broadcast_lines_per_second = 0;
  std::uint64_t broadcast_bytes_per_second = 0;
  // The most of the server's incoming budget the client's messages hold at
  // once.
  std::uint64_t incoming_bytes = std::uint64_t{256} * 1024 * 1024;
};

// The account's key: the IPv4 address ("127.0.0.2"), an IPv4-mapped IPv6
// address as its IPv4 address, or the /64 of any other IPv6 address
// ("2001:db8:1:2::/64").
std::string address_key(const SocketAddress& peer);

// The pace all the connections of a client share, with the burst of
// BroadcastBudget.
BroadcastBudget address_broadcast_budget(const AddressLimits& limits) noexcept;

// What the connections of one client share. Each concern keeps its own part
// here; the account lives while a connection or a recent connection rate
// holds it.
class AddressAccount {
 public:
  explicit AddressAccount(std::string key, BroadcastBudget broadcasts = unlimited_broadcasts)
      : pace(broadcasts), key_(std::move(key)) {}
  AddressAccount(const AddressAccount&) = delete;
  AddressAccount& operator=(const AddressAccount&) = delete;

  // The key, as written in log lines (`peer_addr` of the client's counts).
  const std::string& key() const noexcept { return key_; }

  // "invalid client message" warnings: a few a second for all the client's
  // connections together, the rest counted.
  static constexpr std::uint64_t invalid_warnings_per_second = 5;
  log::RepeatLimit invalid_warnings{invalid_warnings_per_second};
  // What all the client's connections together may broadcast: booked
  // before each chat line or echo leaves (net/limits/broadcast_pace.hpp).
  SharedBroadcastPace pace;
  // What the client's messages hold of the incoming budget, at most
  // AddressLimits::incoming_bytes (kept by the budget, under its lock).
  IncomingAddress incoming;

 private:
  std::string key_;
};

class AddressAccounts : public std::enable_shared_from_this<AddressAccounts> {
 public:
  using Clock = std::chrono::steady_clock;

  // One open connection of a client: the client's count of connections
  // drops when the seat goes.
  class Seat {
   public:
    Seat() = default;
    Seat(Seat&& other) noexcept { *this = std::move(other); }
    Seat& operator=(Seat&& other) noexcept;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat() { release(); }

    explicit operator bool() const noexcept { return account_ != nullptr; }
    AddressAccount& account() const noexcept { return *account_; }
    const std::shared_ptr<AddressAccount>& shared_account() const noexcept { return account_; }

   private:
    friend class AddressAccounts;
    Seat(std::shared_ptr<AddressAccounts> owner, std::shared_ptr<AddressAccount> account) noexcept
        : owner_(std::move(owner)), account_(std::move(account)) {}
    void release() noexcept;

    std::shared_ptr<AddressAccounts> owner_;
    std::shared_ptr<AddressAccount> account_;
  };

  // Clients refused since the counts were last taken: each key once, with
  // how many of its connections were refused.
  struct Refusals {
    std::string key;
    std::uint64_t count = 0;
  };

  static std::shared_ptr<AddressAccounts> create(AddressLimits limits);
  explicit AddressAccounts(AddressLimits limits) noexcept : limits_(limits) {}

  // A connection from `peer` opened at `now`: its seat, or an empty seat
  // when the client holds as many connections as it may or opens them too
  // fast (the refusal is counted for `take_refusals`).
  Seat admit(const SocketAddress& peer, Clock::time_point now);
  std::vector<Refusals> take_refusals();

  // Clients with an account (for tests and the bookkeeping's bounds).
  std::size_t addresses() const;
  // The open connections of the client `key`.
  std::uint32_t connections(const std::string& key) const;

 private:
  struct Entry {
    std::shared_ptr<AddressAccount> account;
    std::uint32_t connections = 0;
    // Connections it may open at once now, refilled at the rate.
    double tokens = 0;
    Clock::time_point refilled{};
    std::uint64_t refused = 0;
  };

  void leave(const AddressAccount& account) noexcept;
  // Under the lock: drops entries that hold nothing (no connection, a full
  // allowance, no refusal to report), a few times as often as the map doubles.
  void sweep_locked(Clock::time_point now);
  bool idle_locked(const Entry& entry, Clock::time_point now) const noexcept;
  // The connections a client may open at once, refilled at the rate.
  double connect_burst() const noexcept;
  // The entry's allowance at `now`, refilled since it was last looked at.
  double tokens_at(const Entry& entry, Clock::time_point now) const noexcept;

  const AddressLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t sweep_at_ = 64;
};

}  // namespace orvel::net
