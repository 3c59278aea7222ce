// The budget of client message bytes the server holds at once, across every
// connection, divided fairly among the addresses that want it. A message
// larger than a small allowance holds a share of it for what has arrived of
// it (see net/limits/incoming_shares.hpp), growing as more comes. While the
// budget is spent, the connections that want more wait and their sockets
// are not read, so TCP holds their senders back; small messages never wait.
//
// The rules, as a fair queue divides a link:
// - Waits are served address by address, the address that holds least
//   first, and within an address in the order they came. What an address's
//   waiting connections hold does not count here: it serves nobody while
//   they wait, and an address whose every message waits must get its turn
//   to finish one (ties go to the address holding least in all). An address
//   alone may use the whole budget; under contention each address that
//   wants some gets an equal part, however many connections it opens.
// - When the budget is spent and the address first in line would, once
//   served, still hold less than another, the address that holds most gives
//   way: of its holders whose message is arriving so slowly that their share
//   has not grown for a while (the patience), the one that grew least
//   recently is told to give its share back, which ends its connection, and
//   the next, until what comes back covers the wait. A holder that is read
//   as fast as it sends keeps its share: it will soon give it back whole.
//   So does one that waits for more itself (the budget holds it back, not
//   its sender) and one whose messages have all arrived. An address never
//   gives way to one that would then hold as much as it does, and never to
//   itself. Since a holder becomes slow with time alone, a connection that
//   waits asks the budget to look again now and then (`reconsider`).
// - The oldest holder (the connection that began holding first, of those
//   holding anything) always gets what it asks for, past the budget if need
//   be, and never gives way: it finishes its message (or is closed for being
//   too slow) and gives its share back, so that some message always ends
//   whatever the others do. The budget is overdrawn by at most what one
//   connection holds.
// - An address holds at most its cap, a ceiling an operator may set: a wait
//   over its address's cap waits without holding back other addresses. The
//   address's own oldest holder passes its cap, for the same reason the
//   oldest holder passes the budget.
// A connection that gave everything back and holds again is the youngest
// holder, whether it asked again or its wait was granted after it had
// given everything back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace orvel::net {

class IncomingBudget;
class IncomingHolder;

// What one address's messages hold of the budget, and its connections
// holding or waiting; kept by the budget under its lock.
class IncomingAddress {
 public:
  IncomingAddress() = default;
  IncomingAddress(const IncomingAddress&) = delete;
  IncomingAddress& operator=(const IncomingAddress&) = delete;

  // What it holds; read where nothing else moves it (a test, or the budget).
  std::uint64_t held() const noexcept { return held_; }
  // Moves whenever one of its connections takes a share: while this moves,
  // its waits are being served, from any thread.
  std::uint64_t served() const noexcept { return served_.load(std::memory_order_relaxed); }

 private:
  friend class IncomingBudget;
  std::uint64_t held_ = 0;
  std::atomic<std::uint64_t> served_ = 0;
  // Held by its holders that are giving way: on its way back.
  std::uint64_t returning_ = 0;
  // Its holders that wait, in the order they asked, and those holding
  // anything. The budget keeps them alive meanwhile.
  std::vector<IncomingHolder*> waiting_;
  std::vector<IncomingHolder*> holders_;
};

// One connection's part of the budget: what it holds, its age among the
// holders, its wait, and how it is told to give way. Made by the
// connection; the budget keeps it while it holds or waits.
class IncomingHolder {
 public:
  // `give_way` is called, from whatever thread made the budget need it and
  // outside the budget's lock, when the holder must give its share back:
  // the connection then ends and gives back everything it holds.
  // `address_cap`: the most its address may hold, zero for no cap.
  IncomingHolder(std::shared_ptr<IncomingAddress> address, std::uint64_t address_cap,
                 std::function<void()> give_way = {}) noexcept
      : address_(std::move(address)), address_cap_(address_cap), give_way_(std::move(give_way)) {}
  IncomingHolder(const IncomingHolder&) = delete;
  IncomingHolder& operator=(const IncomingHolder&) = delete;

  IncomingAddress& address() const noexcept { return *address_; }
  // Every message it holds a share for has arrived: it gives them back as
  // they are handled, and is never told to give way. Set by the connection.
  void set_arrived(bool arrived) noexcept { arrived_.store(arrived, std::memory_order_relaxed); }

 private:
  friend class IncomingBudget;
  std::shared_ptr<IncomingAddress> address_;
  std::uint64_t address_cap_;
  std::function<void()> give_way_;
  std::uint64_t held_ = 0;
  // Its age while it holds anything (zero: it holds nothing).
  std::uint64_t number_ = 0;
  // When it last grew, and the budget's count of takes then: the least is
  // the slowest.
  std::chrono::steady_clock::time_point grown_at_{};
  std::uint64_t grown_ = 0;
  std::atomic<bool> arrived_ = false;
  // Its wait: the bytes (zero: none), its order and what to call once
  // granted. `dropped_`: the wait was dropped when it was told to give way.
  std::uint64_t wanted_ = 0;
  std::uint64_t waited_ = 0;
  std::function<void()> granted_;
  bool dropped_ = false;
  bool giving_way_ = false;
};

class IncomingBudget {
 public:
  using Holder = std::shared_ptr<IncomingHolder>;
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // How long a holder's share may go without growing before it counts as
  // slow: three seconds. A message arriving at LAN or broadband speed needs
  // its next step well within that, even from a sender that pauses now and
  // then; one trickling at the minimum rate needs it every 16 to 32 s.
  static constexpr std::chrono::milliseconds default_patience{3000};

  explicit IncomingBudget(std::uint64_t total_bytes, std::chrono::milliseconds patience = default_patience,
                          Now now = Clock::now) noexcept
      : total_(total_bytes), patience_(patience), now_(std::move(now)) {}
  IncomingBudget(const IncomingBudget&) = delete;
  IncomingBudget& operator=(const IncomingBudget&) = delete;

  std::uint64_t total() const noexcept { return total_; }
  // Bytes taken and not given back (past the total while the oldest holder
  // overdraws).
  std::uint64_t held() const;
  // Waits not yet granted.
  std::size_t waiting() const;
  // Connections holding anything.
  std::size_t holders() const;
  // Holders told to give way since the budget began.
  std::uint64_t given_way() const;

  // Takes the bytes for the holder when they may be granted now, ahead of
  // no wait that goes first.
  bool try_take(const Holder& holder, std::uint64_t bytes);
  // Queues the holder's wait for the bytes (one at a time): once they are
  // taken for it, `granted` is called, on the thread that gave bytes back
  // (or this one, when they are granted at once).
  void wait(const Holder& holder, std::uint64_t bytes, std::function<void()> granted);
  // Withdraws the holder's wait: false when it has been granted already
  // (the bytes are then the holder's, and its `granted` runs or has run).
  bool cancel(const Holder& holder);
  // Gives bytes of the holder back.
  void give_back(const Holder& holder, std::uint64_t bytes);
  // Looks again at the first in line: a holder may have become slow since
  // it last looked. At most ten times a patience; any waiting connection
  // may call it.
  void reconsider();

 private:
  using Calls = std::vector<std::function<void()>>;
  // An address's place in line: what it holds outside its waiting
  // connections, then all it holds.
  using Place = std::pair<std::uint64_t, std::uint64_t>;
  static Place place_of(const IncomingAddress& address) noexcept;

  // Under the lock: whether the holder is the oldest of all, or of its
  // address.
  bool oldest_locked(const IncomingHolder& holder) const noexcept;
  static bool oldest_of_address(const IncomingHolder& holder) noexcept;
  // Its address's cap holds the holder back.
  static bool capped(const IncomingHolder& holder, std::uint64_t bytes) noexcept;
  // A wait the holder's take would pass.
  bool passes_a_wait_locked(const IncomingHolder& holder) const noexcept;
  void take_locked(const Holder& holder, std::uint64_t bytes);
  void give_back_locked(IncomingHolder& holder, std::uint64_t bytes);
  // Takes the holder's wait out of line; the holder it kept alive.
  Holder unqueue_locked(IncomingHolder& holder);
  // Grants what may be granted now and tells holders to give way where a
  // wait first in line needs it; the calls to make once the lock is gone.
  void grant_locked(Calls& calls);
  void grant_one_locked(IncomingHolder& holder, Calls& calls);
  void give_way_locked(IncomingHolder& holder, Calls& calls);
  // The address first in line waits for `bytes` the budget does not have:
  // the addresses that hold most give way until enough is on its way back.
  void make_room_locked(const IncomingAddress& waiting, std::uint64_t bytes, Calls& calls);
  // The wait of the address that goes next: its oldest holder when that
  // waits, else its first wait.
  static IncomingHolder* next_of(const IncomingAddress& address) noexcept;
  // Every change of an address's holding or waits goes through here, so
  // that its place in line and among the largest follows.
  template <class Change>
  void change_locked(IncomingAddress& address, Change change);
  void unlist_locked(IncomingAddress& address);
  void list_locked(IncomingAddress& address);
  static void run(Calls& calls);

  const std::uint64_t total_;
  const std::chrono::milliseconds patience_;
  const Now now_;
  mutable std::mutex mutex_;
  Clock::time_point next_look_{};
  std::uint64_t held_ = 0;
  std::uint64_t returning_ = 0;
  std::uint64_t next_number_ = 1;
  std::uint64_t next_wait_ = 1;
  std::uint64_t takes_ = 0;
  std::uint64_t given_way_ = 0;
  // The holders by age and the waits by order; each keeps its holder alive.
  std::map<std::uint64_t, Holder> holders_;
  std::map<std::uint64_t, Holder> waits_;
  // The addresses that wait, by place, then by their next wait; and the
  // addresses that hold, by what they hold and is not on its way back, the
  // largest last.
  std::set<std::tuple<Place, std::uint64_t, IncomingAddress*>> line_;
  std::set<std::pair<std::uint64_t, IncomingAddress*>> largest_;
};

// The budget a server gets unless told otherwise: 1 GiB, or a quarter of
// the machine's memory when that is less, but never under two of the
// largest messages.
std::uint64_t default_incoming_budget_bytes() noexcept;

}  // namespace orvel::net
