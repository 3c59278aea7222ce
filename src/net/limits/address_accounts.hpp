// The connections that come from one address, one IPv4 address or one IPv6
// /64 (what one machine or one home is usually given), share one account.
// What an address may hold of the server (connections, how fast it opens
// them, what its connections broadcast, what they hold of the incoming
// budget, what they make the log write) is bounded per account, so that
// opening more connections gains an address nothing. Behind a proxy every
// connection arrives from the proxy's address: there the limits are turned
// off and every connection has an account of its own. The server's total of
// open connections is shared among the accounts as they admit connections
// (see net/limits/connection_seats.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/limits/broadcast_pace.hpp"
#include "net/limits/connection_seats.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/limits/limits.hpp"
#include "net/limits/line_limits.hpp"
#include "net/socket_address.hpp"
#include "support/repeat_limit.hpp"

namespace orvel::net {

// Whether a connection is admitted, and if not, which limit refused it.
enum class Admission : std::uint8_t {
  admitted,
  // The address holds AddressLimits::max_connections already.
  too_many_connections,
  // The address has spent its connect allowance.
  opening_too_fast,
  // Every seat of the server is taken and no address holds two more than
  // the newcomer's would.
  server_full,
};

// The account's key: the IPv4 address ("127.0.0.2"), an IPv4-mapped IPv6
// address as its IPv4 address, or the /64 of any other IPv6 address
// ("2001:db8:1:2::/64").
std::string address_key(const SocketAddress& peer);

// The pace all the connections of an address share.
BroadcastBudget address_broadcast_budget(const AddressLimits& limits) noexcept;

// What the connections of one address share. Each concern keeps its own part
// here; the account lives while a connection or a recent connection rate
// holds it.
class AddressAccount {
 public:
  // The account of one connection counted on its own (the limits off).
  explicit AddressAccount(std::string key) : pace(unlimited_broadcasts), key_(std::move(key)) {}
  // The account the connections of an address share.
  AddressAccount(std::string key, BroadcastBudget broadcasts) : pace(broadcasts), key_(std::move(key)) {
    lines_.emplace();
  }
  AddressAccount(const AddressAccount&) = delete;
  AddressAccount& operator=(const AddressAccount&) = delete;

  // The key, as written in log lines (`peer_addr` of the address's counts).
  const std::string& key() const noexcept { return key_; }

  // "invalid client message" warnings: a few a second for all the address's
  // connections together, the rest counted.
  static constexpr std::uint64_t invalid_warnings_per_second = 5;
  log::RepeatLimit invalid_warnings{invalid_warnings_per_second};
  // What all the address's connections together may broadcast: booked
  // before each chat line or echo leaves (net/limits/broadcast_pace.hpp).
  SharedBroadcastPace pace;
  // What the address's messages hold of the incoming budget, at most
  // AddressLimits::incoming_bytes (kept by the budget, under its lock).
  IncomingAddress incoming;

  // The lines the log writes for the address past the server's limits
  // (net/limits/line_limits.hpp); none for a connection counted on its
  // own, whose allowance reconnecting would renew.
  LineAllowance* lines() noexcept { return lines_ ? &*lines_ : nullptr; }

 private:
  std::string key_;
  std::optional<LineAllowance> lines_;
};

class AddressAccounts : public std::enable_shared_from_this<AddressAccounts> {
 public:
  using Clock = std::chrono::steady_clock;

  // One open connection of an address: the address's count of connections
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
    // Why an empty seat was refused; `admitted` for a seat held.
    Admission admission() const noexcept { return admission_; }

    // The connection completed a message (an HTTP request, a WebSocket
    // message): while it keeps doing so, its address gives up its other
    // connections first when the server is full. From the connection's own
    // thread; no lock.
    void mark_active(Clock::time_point now) noexcept;
    // How the connection is asked to end when its address gives up this
    // seat for another's connection, in place of the hook before: called
    // once, from any thread. Called at once when the seat has been given up
    // already.
    void on_give_up(ConnectionSeats::GiveUp give_up);

   private:
    friend class AddressAccounts;
    explicit Seat(Admission refused) noexcept : admission_(refused) {}
    Seat(std::shared_ptr<AddressAccounts> owner, std::shared_ptr<AddressAccount> account,
         std::unique_ptr<ConnectionSeats::Place> place) noexcept
        : owner_(std::move(owner)), account_(std::move(account)), place_(std::move(place)) {}
    void release() noexcept;

    std::shared_ptr<AddressAccounts> owner_;
    std::shared_ptr<AddressAccount> account_;
    // Its place among the server's seats (and its address's), when counted.
    std::unique_ptr<ConnectionSeats::Place> place_;
    Admission admission_ = Admission::admitted;
  };

  // Addresses refused since the counts were last taken: each key once, with
  // how many of its connections were refused.
  struct Refusals {
    std::string key;
    std::uint64_t count = 0;
    // Whose line allowance the count's line draws on; none for a
    // connection counted on its own.
    std::shared_ptr<AddressAccount> account;
  };

  static std::shared_ptr<AddressAccounts> create(AddressLimits limits);
  explicit AddressAccounts(AddressLimits limits) noexcept : limits_(limits), seats_(limits.max_server_connections) {}

  // A connection from `peer` opened at `now`: its seat, or an empty seat
  // when the address holds as many connections as it may or opens them too
  // fast, or when the server is full (the refusal, which the empty seat's
  // `admission` names, is counted for `take_refusals`). When the server is
  // full, another address's connection may give up its seat for this one:
  // it is asked to end before this returns.
  Seat admit(const SocketAddress& peer, Clock::time_point now);
  std::vector<Refusals> take_refusals();

  // Addresses with an account (for tests and the bookkeeping's bounds).
  std::size_t addresses() const;
  // The open connections of the address `key`.
  std::uint32_t connections(const std::string& key) const;

 private:
  struct Entry {
    std::shared_ptr<AddressAccount> account;
    // Its open connections, by how long each has been idle.
    ConnectionSeats::Group seats;
    // Connections it may open at once now, refilled at the rate.
    double tokens = 0;
    Clock::time_point refilled{};
    std::uint64_t refused = 0;
  };

  // Under the lock: the seat, or the refusal; the hook of a connection
  // that gave up its seat for it goes to `given_up`.
  Seat seat_locked(const SocketAddress& peer, Clock::time_point now, ConnectionSeats::GiveUp& given_up);
  void leave(ConnectionSeats::Place& place) noexcept;
  // Under the lock: drops entries that hold nothing (no connection, a full
  // allowance, no refusal to report) among the next few of the map's buckets.
  void sweep_locked(Clock::time_point now);
  bool idle_locked(const Entry& entry, Clock::time_point now) const noexcept;
  // The connections an address may open at once, refilled at the rate.
  double connect_burst() const noexcept;
  // The entry's allowance at `now`, refilled since it was last looked at.
  double tokens_at(const Entry& entry, Clock::time_point now) const noexcept;

  const AddressLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  // Every open connection's seat: the entries' groups, and with the
  // per-address limits off the connections counted alone.
  ConnectionSeats seats_;
  // With the per-address limits off, the connections the full server
  // refused, by address, for `take_refusals`.
  std::unordered_map<std::string, std::uint64_t> refused_unaccounted_;
  std::size_t sweep_next_ = 0;  // the bucket the next sweep starts at
};

}  // namespace orvel::net
