// A connection's shares of the incoming budget: what a read needs, what the
// budget gave, and what goes back when.
#include "net/limits/incoming_shares.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvel::net {

std::uint64_t message_share(const MessageView& message, std::uint64_t read_bytes, const ShareLimits& limits,
                            std::uint64_t budget_total) noexcept {
  if (!message.open) return 0;
  std::uint64_t bound = message.received + std::min(read_bytes, std::numeric_limits<std::uint64_t>::max() / 4);
  if (message.final_seen) bound = std::min(bound, message.declared);
  bound = std::min(bound, limits.largest_message);
  if (bound <= limits.allowance) return 0;
  const std::uint64_t step = std::max<std::uint64_t>(16 * limits.allowance, 1);
  std::uint64_t share = (2 * bound + step - 1) / step * step;
  share = std::min({share, 2 * limits.largest_message, budget_total});
  if (limits.address_cap != 0) share = std::min(share, limits.address_cap);
  return share;
}

std::uint64_t IncomingShares::missing(const MessageView& message, std::uint64_t read_bytes) const noexcept {
  const std::uint64_t wanted = message_share(message, read_bytes, limits_, budget_->total());
  const std::uint64_t have = share_of(message);
  return wanted > have ? wanted - have : 0;
}

IncomingBudget::Request IncomingShares::request(std::uint64_t bytes) {
  const bool first = held_ == 0;
  if (first && holder_ == 0) holder_ = budget_->new_holder();
  return IncomingBudget::Request{
      .bytes = bytes, .address = address_.get(), .address_cap = limits_.address_cap, .holder = holder_, .first = first};
}

bool IncomingShares::ready(const MessageView& message, std::uint64_t read_bytes) {
  const std::uint64_t bytes = missing(message, read_bytes);
  if (bytes == 0) return true;
  if (!budget_->try_take(request(bytes))) return false;
  add(message.ordinal, bytes);
  return true;
}

void IncomingShares::wait(const MessageView& message, std::uint64_t read_bytes,
                          std::function<void(std::shared_ptr<Grant>)> granted) {
  auto grant = std::make_shared<Grant>();
  grant->budget = budget_;
  grant->address = address_;
  grant->request = request(missing(message, read_bytes));
  grant->ordinal = message.ordinal;
  pending_ = grant;
  // The grant may come at once, from inside the call: it only hands the
  // grant on, and the ticket is not needed past a grant.
  grant->ticket = budget_->wait(grant->request, [grant, granted = std::move(granted)] { granted(grant); });
}

void IncomingShares::take(const Grant& grant) {
  pending_.reset();
  add(grant.ordinal, grant.request.bytes);
}

void IncomingShares::give_back_withdrawn(const Grant& grant) {
  grant.budget->give_back(grant.request.bytes, grant.address.get(), grant.request.holder, true);
}

void IncomingShares::add(std::uint64_t ordinal, std::uint64_t bytes) {
  if (!current_ || current_->ordinal != ordinal) {
    // A share is taken only before the reads of the message under way, and
    // the previous one moved on when its message ended.
    if (current_ && current_->bytes > 0) completed_.push_back(*current_);
    current_ = Share{ordinal, 0};
  }
  current_->bytes += bytes;
  held_ += bytes;
}

void IncomingShares::release(std::uint64_t bytes) noexcept {
  if (bytes == 0) return;
  held_ -= std::min(bytes, held_);
  const bool last = held_ == 0;
  budget_->give_back(bytes, address_.get(), holder_, last);
  // Holding again later, the connection is the youngest holder.
  if (last && !pending_) holder_ = 0;
}

void IncomingShares::follow(const MessageView& message) {
  if (!current_) return;
  if (current_->ordinal != message.ordinal || !message.open) {
    if (current_->bytes > 0) completed_.push_back(*current_);
    current_.reset();
    return;
  }
  if (!message.final_seen) return;
  const std::uint64_t whole =
      message_share(message, message.declared - std::min(message.declared, message.received), limits_,
                    budget_->total());
  if (whole >= current_->bytes) return;
  const std::uint64_t surplus = current_->bytes - whole;
  current_->bytes = whole;
  release(surplus);
}

void IncomingShares::message_handled() {
  ++handled_;
  while (!completed_.empty() && completed_.front().ordinal <= handled_) {
    const std::uint64_t bytes = completed_.front().bytes;
    completed_.pop_front();
    release(bytes);
  }
}

void IncomingShares::give_back_all() noexcept {
  if (pending_) {
    // Granted already: the bytes come back when the grant arrives.
    if (!budget_->cancel(pending_->ticket)) pending_->withdrawn = true;
    pending_.reset();
  }
  current_.reset();
  completed_.clear();
  if (held_ > 0) {
    const std::uint64_t bytes = held_;
    held_ = 0;
    budget_->give_back(bytes, address_.get(), holder_, true);
  }
  holder_ = 0;
}

}  // namespace orvel::net
