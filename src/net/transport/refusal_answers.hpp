// The answer to a connection that its address's limits or the server's total
// of connections refused: a fixed HTTP response naming the limit, with Retry-After, written at once without
// reading the request; then the connection ends within a bounded time. A
// refusal must cost less than serving, however many come: the texts are
// made once, a refused connection holds a few hundred bytes for a second at
// most, and past a number answered at once the rest are closed unanswered.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/limits/address_accounts.hpp"
#include "net/transport/beast.hpp"

namespace orvel::net {

class RefusalAnswers : public std::enable_shared_from_this<RefusalAnswers> {
 public:
  // Refused connections answered at once; past them a refused connection is
  // closed unanswered.
  static constexpr std::uint32_t default_max_answering = 256;
  // How long a refused connection is kept once answered, and how much of
  // what its client sends is read meanwhile: enough for the request, so
  // that closing does not reset the answer away.
  static constexpr std::chrono::seconds drain_time{1};
  static constexpr std::size_t drain_bytes = 4 * 1024;
  // When an address at its connection limit may try again: a seat is free
  // once one of its connections ends.
  static constexpr std::chrono::seconds retry_after_full{5};

  explicit RefusalAnswers(const AddressLimits& limits, std::uint32_t max_answering = default_max_answering);

  // The whole response, head and body, for a refusal.
  std::string_view text(Admission refusal) const noexcept;

  // Answers the socket and ends it, or closes it at once when as many as
  // the most answered at once are being answered.
  void answer(tcp::socket socket, Admission refusal);

  // Refused connections being answered now.
  std::uint32_t answering() const noexcept { return answering_.load(std::memory_order_relaxed); }

 private:
  class Answer;

  std::array<std::string, 3> texts_;
  std::uint32_t max_answering_;
  std::atomic<std::uint32_t> answering_{0};
};

}  // namespace orvel::net
