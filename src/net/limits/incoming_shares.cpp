// A connection's shares of the incoming budget: what a read may bring, what
// the budget gave, and what goes back when.
#include "net/limits/incoming_shares.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvel::net {

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// The most a share grows to: it then covers any message.
std::uint64_t share_ceiling(const ShareLimits& limits, std::uint64_t budget_total) noexcept {
  std::uint64_t ceiling = std::min(2 * limits.largest_message, budget_total);
  if (limits.address_cap != 0) ceiling = std::min(ceiling, limits.address_cap);
  return ceiling;
}

// The share that covers `extent` bytes of a message.
std::uint64_t share_covering(std::uint64_t extent, const ShareLimits& limits, std::uint64_t budget_total) noexcept {
  if (extent <= limits.allowance) return 0;
  const std::uint64_t ceiling = share_ceiling(limits, budget_total);
  if (extent >= ceiling) return ceiling;
  const std::uint64_t step = std::max<std::uint64_t>(16 * limits.allowance, 1);
  return std::min((2 * extent + step - 1) / step * step, ceiling);
}

}  // namespace

std::uint64_t message_share(const MessageView& message, const ShareLimits& limits,
                            std::uint64_t budget_total) noexcept {
  if (!message.open || message.received < limits.allowance) return 0;
  // Half as much again as has arrived, at least a byte more, and no more
  // than the whole message once its size is known.
  const std::uint64_t received = std::min(message.received, limits.largest_message);
  std::uint64_t extent = received + std::max<std::uint64_t>(received / 2, 1);
  if (message.final_seen) extent = std::max(std::min(extent, message.declared), received + 1);
  return share_covering(extent, limits, budget_total);
}

std::uint64_t share_reach(std::uint64_t share, const ShareLimits& limits, std::uint64_t budget_total) noexcept {
  if (share == 0) return limits.allowance;
  if (share >= share_ceiling(limits, budget_total)) return unbounded;
  return share / 2;
}

std::uint64_t IncomingShares::missing(const MessageView& message) const noexcept {
  const std::uint64_t wanted = message_share(message, limits_, budget_->total());
  const std::uint64_t have = share_of(message);
  return wanted > have ? wanted - have : 0;
}

const IncomingBudget::Holder& IncomingShares::holder() {
  if (!holder_) holder_ = std::make_shared<IncomingHolder>(address_, limits_.address_cap, give_way_);
  return holder_;
}

std::uint64_t IncomingShares::readable(const MessageView& message, std::uint64_t read_bytes) {
  if (!message.open) return read_bytes;
  std::uint64_t reach = share_reach(share_of(message), limits_, budget_->total());
  if (reach <= message.received) {
    const std::uint64_t bytes = missing(message);
    if (bytes == 0 || !budget_->try_take(holder(), bytes)) return 0;
    add(message.ordinal, bytes);
    reach = share_reach(share_of(message), limits_, budget_->total());
  }
  return std::min(read_bytes, reach - message.received);
}

void IncomingShares::wait(const MessageView& message, std::function<void(std::shared_ptr<Grant>)> granted) {
  auto grant = std::make_shared<Grant>();
  grant->budget = budget_;
  grant->holder = holder();
  grant->bytes = missing(message);
  grant->ordinal = message.ordinal;
  pending_ = grant;
  // The grant may come at once, from inside the call: it only hands the
  // grant on.
  budget_->wait(grant->holder, grant->bytes, [grant, granted = std::move(granted)] { granted(grant); });
}

void IncomingShares::take(const Grant& grant) {
  pending_.reset();
  add(grant.ordinal, grant.bytes);
}

void IncomingShares::give_back_withdrawn(const Grant& grant) { grant.budget->give_back(grant.holder, grant.bytes); }

void IncomingShares::add(std::uint64_t ordinal, std::uint64_t bytes) {
  if (!current_ || current_->ordinal != ordinal) {
    // A share is taken only before the reads of the message under way, and
    // the previous one moved on when its message ended.
    if (current_ && current_->bytes > 0) completed_.push_back(*current_);
    current_ = Share{ordinal, 0};
    holder_->set_arrived(false);
  }
  current_->bytes += bytes;
  held_ += bytes;
}

void IncomingShares::release(std::uint64_t bytes) noexcept {
  if (bytes == 0) return;
  held_ -= std::min(bytes, held_);
  budget_->give_back(holder_, bytes);
}

void IncomingShares::follow(const MessageView& message) {
  if (!current_) return;
  if (current_->ordinal != message.ordinal || !message.open) {
    if (current_->bytes > 0) completed_.push_back(*current_);
    current_.reset();
    holder_->set_arrived(true);
    return;
  }
  if (!message.final_seen) return;
  const std::uint64_t whole = share_covering(message.declared, limits_, budget_->total());
  if (whole >= current_->bytes) return;
  const std::uint64_t surplus = current_->bytes - whole;
  current_->bytes = whole;
  release(surplus);
}

void IncomingShares::message_handled() {
  ++handled_;
  std::uint64_t bytes = 0;
  std::size_t done = 0;
  while (done < completed_.size() && completed_[done].ordinal <= handled_) bytes += completed_[done++].bytes;
  if (done == 0) return;
  completed_.erase(completed_.begin(), completed_.begin() + static_cast<std::ptrdiff_t>(done));
  release(bytes);
}

void IncomingShares::give_back_all() noexcept {
  if (pending_) {
    // Granted already: the bytes come back when the grant arrives.
    if (!budget_->cancel(holder_)) pending_->withdrawn = true;
    pending_.reset();
  }
  current_.reset();
  completed_.clear();
  if (held_ > 0) {
    const std::uint64_t bytes = held_;
    held_ = 0;
    budget_->give_back(holder_, bytes);
  }
}

}  // namespace orvel::net
