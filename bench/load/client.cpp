// Beast coroutine clients: connect and upgrade, one read loop and one write
// loop per connection, request ids matched as frames are read.
#include "load/client.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace orvel::load {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// A message is read this much at a time. One that grows past
// `held_message_bytes` is not held whole: only its first `large_head_bytes`
// (the envelope, ahead of the payload) are kept, so a hundred clients that
// each receive a 64 MiB message cost the generator little memory and time.
constexpr std::size_t read_step_bytes = 1024 * 1024;
constexpr std::size_t held_message_bytes = 1024 * 1024;
constexpr std::size_t large_head_bytes = 4096;
}  // namespace

// An io_context whose waiting tasks can be destroyed once its thread has
// stopped, while every other context still exists.
struct LoadRuntime::Context : asio::io_context {
  Context() : asio::io_context(1), guard(asio::make_work_guard(*this)) {}
  using asio::io_context::shutdown;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
};

LoadRuntime::LoadRuntime(std::size_t threads) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<Context>());
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([&context = *contexts_[i]] { context.run(); });
  }
}

LoadRuntime::~LoadRuntime() {
  stop();
  while (!contexts_.empty()) contexts_.pop_back();
}

asio::io_context& LoadRuntime::context(std::size_t index) noexcept { return *contexts_[index % contexts_.size()]; }

void LoadRuntime::on_every_thread(const std::function<void(std::size_t)>& step) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t left = contexts_.size();
  for (std::size_t i = 0; i < contexts_.size(); ++i) {
    asio::post(*contexts_[i], [&, i] {
      step(i);
      const std::lock_guard lock(mutex);
      if (--left == 0) done.notify_one();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return left == 0; });
}

void LoadRuntime::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& context : contexts_) {
    context->guard.reset();
    context->stop();
  }
  for (auto& thread : threads_) thread.join();
  for (auto& context : contexts_) context->shutdown();
}

Signal::Signal(const asio::any_io_executor& executor) : timer_(executor) {}

void Signal::fire() {
  fired_ = true;
  timer_.cancel();
}

asio::awaitable<bool> Signal::wait(Clock::time_point deadline) {
  if (!fired_) {
    timer_.expires_at(deadline);
    co_await timer_.async_wait(nothrow);
  }
  const bool fired = fired_;
  fired_ = false;
  co_return fired;
}

Client::Client(asio::io_context& context, std::size_t thread_index, std::size_t index)
    : ws_(context), thread_index_(thread_index), index_(index), signal_(context.get_executor()) {
  ws_.text(true);
  ws_.auto_fragment(false);
  // The server's own limits are what is measured: no limit on what it sends.
  ws_.read_message_max(0);
}

asio::awaitable<bool> Client::open(const Endpoint& endpoint, FrameHandler handler, Clock::duration timeout,
                                   bool stop_reading_after_greeting, int receive_buffer) {
  const auto self = shared_from_this();
  handler_ = std::move(handler);
  stop_after_greeting_ = stop_reading_after_greeting;
  beast::tcp_stream& stream = beast::get_lowest_layer(ws_);
  error_code ec;
  const auto fail = [&](std::string_view step, const error_code& error) {
    failure_ = std::string(step) + ": " + error.message();
    return false;
  };
  const tcp::endpoint address(asio::ip::make_address(endpoint.host, ec), endpoint.port);
  if (ec) co_return fail("address", ec);
  if (receive_buffer > 0) {
    stream.socket().open(address.protocol(), ec);
    if (!ec) stream.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
    if (ec) co_return fail("receive buffer", ec);
  }
  stream.expires_after(timeout);
  const auto [connect_ec] = co_await stream.async_connect(address, nothrow);
  if (connect_ec) co_return fail("connect", connect_ec);
  stream.expires_never();
  stream.socket().set_option(tcp::no_delay(true), ec);
  // Closing sends a reset: thousands of connections closed by the generator
  // leave no ports waiting out TIME_WAIT for the next scenario.
  stream.socket().set_option(asio::socket_base::linger(true, 0), ec);

  ws_.set_option(websocket::stream_base::timeout{timeout, websocket::stream_base::none(), false});
  const auto [handshake_ec] =
      co_await ws_.async_handshake(endpoint.host + ":" + std::to_string(endpoint.port), endpoint.path, nothrow);
  if (handshake_ec) co_return fail("upgrade", handshake_ec);
  open_ = true;
  asio::co_spawn(ws_.get_executor(), read_loop(), asio::detached);
  const bool fired = co_await signal_.wait(Clock::now() + timeout);
  if (fired && greetings_left_ == 0) co_return true;
  failure_ = open_ ? "greeting: timed out" : "greeting: connection ended";
  co_return false;
}

void Client::send(std::string text) {
  if (!open_) return;
  outgoing_.push_back(std::move(text));
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
}

asio::awaitable<void> Client::write_loop() {
  const auto self = shared_from_this();
  while (!outgoing_.empty()) {
    const std::string& text = outgoing_.front();
    error_code ec;
    if (frame_limit_ == 0 || text.size() <= frame_limit_) {
      std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(text), nothrow);
    } else {
      // A message longer than a frame may be is sent as a first frame and
      // continuation frames, the last one marked final.
      for (std::size_t at = 0; at < text.size() && !ec; at += frame_limit_) {
        const std::size_t length = std::min(frame_limit_, text.size() - at);
        std::tie(ec, std::ignore) =
            co_await ws_.async_write_some(at + length == text.size(), asio::buffer(text.data() + at, length), nothrow);
      }
    }
    if (ec) {
      outgoing_.clear();
      break;
    }
    outgoing_.pop_front();
    last_write_end_ = Clock::now();
  }
  writing_ = false;
}

asio::awaitable<std::optional<Clock::time_point>> Client::exchange(std::string text, std::uint64_t request_id,
                                                                   Clock::duration timeout) {
  const auto self = shared_from_this();
  if (!open_) co_return std::nullopt;
  awaited_id_ = request_id;
  send(std::move(text));
  const bool fired = co_await signal_.wait(Clock::now() + timeout);
  if (!fired || awaited_id_ != 0) {
    awaited_id_ = 0;
    co_return std::nullopt;
  }
  co_return awaited_at_;
}

asio::awaitable<void> Client::read_loop() {
  const auto self = shared_from_this();
  for (;;) {
    const auto [ec, size] = co_await ws_.async_read_some(buffer_, read_step_bytes, nothrow);
    if (ec) break;
    message_bytes_ += size;
    if (!ws_.is_message_done()) {
      if (buffer_.size() > held_message_bytes) {
        if (large_head_.empty()) {
          large_head_.assign(static_cast<const char*>(buffer_.data().data()), large_head_bytes);
        }
        buffer_.consume(buffer_.size());
      }
      continue;
    }
    const Clock::time_point at = Clock::now();
    ++counts_.frames;
    counts_.bytes += message_bytes_;
    message_bytes_ = 0;
    if (large_head_.empty()) {
      handle(std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size()), at, true);
    } else {
      handle(large_head_, at, false);
      large_head_.clear();
      large_head_.shrink_to_fit();
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > held_message_bytes * 2) buffer_.shrink_to_fit();
    if (stop_after_greeting_ && greetings_left_ == 0) co_return;
  }
  open_ = false;
  signal_.fire();
}

void Client::handle(std::string_view text, Clock::time_point at, bool whole) {
  const bool readable = whole ? scan_server_frame(text, frame_).has_value() : scan_frame_head(text, frame_);
  if (!readable) {
    ++counts_.unreadable;
  } else if (check_sequence) {
    if (!frame_.sequence) {
      ++counts_.sequence_missing;
    } else {
      if (*frame_.sequence <= last_sequence_) ++counts_.sequence_not_rising;
      last_sequence_ = *frame_.sequence;
      if (!frame_.request_id) {
        if (*frame_.sequence <= last_broadcast_sequence_) ++counts_.broadcast_not_rising;
        last_broadcast_sequence_ = *frame_.sequence;
      }
    }
  }
  if (greetings_left_ > 0) {
    if (--greetings_left_ == 0) signal_.fire();
    return;
  }
  if (!readable) return;
  if (awaited_id_ != 0 && frame_.request_id == awaited_id_) {
    awaited_id_ = 0;
    awaited_at_ = at;
    answer_ = frame_;
    signal_.fire();
  }
  if (handler_) handler_(*this, frame_, at);
}

void Client::close() {
  open_ = false;
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

asio::awaitable<bool> Client::drain_until_closed(Clock::duration timeout) {
  const auto self = shared_from_this();
  beast::get_lowest_layer(ws_).expires_after(timeout);
  for (;;) {
    const auto [ec, size] = co_await ws_.async_read(buffer_, nothrow);
    if (ec) {
      open_ = false;
      co_return ec != beast::error::timeout;
    }
    ++counts_.frames;
    counts_.bytes += size;
    buffer_.consume(buffer_.size());
  }
}

}  // namespace orvel::load
