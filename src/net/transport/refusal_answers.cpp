// The answers to refused connections, made once, and the short life of a
// refused connection: the answer, the sending side shut, a drain of what
// the client sends, the close.
#include "net/transport/refusal_answers.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvel::net {

namespace {

// An address that opened connections too fast may open one more within a
// second: its allowance refills at a whole number a second.
constexpr std::chrono::seconds retry_after_fast{1};

// The status says whose limit it is: 429 for the address's own, 503 for the
// server's total.
std::string http_answer(std::string_view status, std::chrono::seconds retry_after, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Retry-After: {}\r\nConnection: close\r\n\r\n{}",
      status, body.size(), retry_after.count(), body);
}

constexpr std::string_view too_many_requests = "429 Too Many Requests";
constexpr std::string_view unavailable = "503 Service Unavailable";

}  // namespace

// One refused connection being answered; it holds its place among those
// answered at once until it is gone. Its handlers run on the socket's
// worker, one at a time.
class RefusalAnswers::Answer : public std::enable_shared_from_this<Answer> {
 public:
  Answer(tcp::socket socket, std::shared_ptr<RefusalAnswers> owner)
      : socket_(std::move(socket)), deadline_(socket_.get_executor()), owner_(std::move(owner)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { owner_->answering_.fetch_sub(1, std::memory_order_relaxed); }

  // On the thread that accepted the socket, its only user until the drain
  // is handed to the socket's worker.
  void start(std::string_view text) {
    // A fresh connection's send buffer takes the whole answer at once;
    // one that would not is closed unanswered rather than waited on.
    error_code ec;
    socket_.non_blocking(true, ec);
    const std::size_t written = ec ? 0 : socket_.write_some(asio::buffer(text), ec);
    if (ec || written != text.size()) return close();
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->deadline_.expires_after(drain_time);
      self->deadline_.async_wait([self](error_code waited) {
        if (!waited) self->close();
      });
      self->drain();
    });
  }

 private:
  // Reads what the client sends and throws it away, until it has sent its
  // end, the drain's bytes are spent or the deadline closes the socket.
  void drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t size) {
      self->drained_ += size;
      if (ec || self->drained_ >= drain_bytes) return self->close();
      self->drain();
    });
  }

  void close() noexcept {
    error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::shared_ptr<RefusalAnswers> owner_;
  std::array<char, 512> scratch_{};
  std::size_t drained_ = 0;
};

RefusalAnswers::RefusalAnswers(const AddressLimits& limits, std::uint32_t max_answering)
    : texts_{http_answer(too_many_requests, retry_after_full,
                         fmt::format("Too many connections from this address: {} at once at most.",
                                     limits.max_connections)),
             http_answer(too_many_requests, retry_after_fast,
                         fmt::format("Connections opened too fast from this address: {} a second at most, after {}.",
                                     limits.connects_per_second, limits.connect_burst)),
             http_answer(unavailable, retry_after_full,
                         fmt::format("The server is full: {} connections at once.", limits.max_server_connections))},
      max_answering_(max_answering) {}

std::string_view RefusalAnswers::text(Admission refusal) const noexcept {
  // Admission::admitted has no answer: every refusal follows it in order.
  const auto index = static_cast<std::size_t>(refusal);
  return index == 0 || index > texts_.size() ? std::string_view{} : texts_[index - 1];
}

void RefusalAnswers::answer(tcp::socket socket, Admission refusal) {
  std::uint32_t answering = answering_.load(std::memory_order_relaxed);
  do {
    if (answering >= max_answering_) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
  } while (!answering_.compare_exchange_weak(answering, answering + 1, std::memory_order_relaxed));
  std::make_shared<Answer>(std::move(socket), shared_from_this())->start(text(refusal));
}

}  // namespace orvel::net
