// Beast coroutine clients: connect and upgrade, one read loop and one write
// loop per connection, request ids matched as frames are read.
#include "load/client.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

namespace orvel::load {

using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// A message that grows past `held_message_bytes` is not held whole: only its
// first `large_head_bytes` (the envelope, ahead of the payload) are kept, so
// a hundred clients that each receive a 64 MiB message cost the generator
// little memory and time.
constexpr std::size_t held_message_bytes = 1024 * 1024;
constexpr std::size_t large_head_bytes = 4096;
// A frame up to this size is read whole with the strict reader. Of a larger
// one (a movement reply lists every player's id: 88 KB at 4,000 players,
// 40,000 a second) only the envelope's head is read, up to its payload,
// except one in `strict_sample` of them, read whole: a frame the strict
// reader refuses still shows in the counts, and the figures read from the
// payload (the players of a movement reply) are taken from those.
constexpr std::size_t strict_read_bytes = 8 * 1024;
constexpr std::uint64_t strict_sample = 64;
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
    : socket_(context), thread_index_(thread_index), index_(index), signal_(context.get_executor()) {}

namespace {

// The header of one client frame: FIN as given, the opcode, the length in
// its shortest form and the mask bit with the key 0.
std::size_t client_frame_header(std::array<unsigned char, 14>& out, bool final, unsigned char opcode,
                                std::uint64_t length) {
  out[0] = static_cast<unsigned char>((final ? 0x80 : 0x00) | opcode);
  std::size_t at = 2;
  if (length < 126) {
    out[1] = static_cast<unsigned char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    out[1] = 0x80 | 126;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    at = 4;
  } else {
    out[1] = 0x80 | 127;
    for (int i = 0; i < 8; ++i) out[2 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(length >> (56 - 8 * i));
    at = 10;
  }
  for (int i = 0; i < 4; ++i) out[at++] = 0;  // the masking key
  return at;
}

constexpr std::size_t initial_buffer_bytes = 16 * 1024;

// Runs `on_expiry` (with an error code to ignore) once `timeout` has passed,
// unless the timer is cancelled first; `timed_out` then says it ran. The
// timer and the flag must outlive the wait.
template <class OnExpiry>
void start_deadline(asio::steady_timer& timer, Clock::duration timeout, bool& timed_out, OnExpiry on_expiry) {
  timer.expires_after(timeout);
  timer.async_wait([&timed_out, on_expiry = std::move(on_expiry)](const error_code& wait_ec) mutable {
    if (wait_ec) return;
    timed_out = true;
    error_code ignored;
    on_expiry(ignored);
  });
}

}  // namespace

asio::awaitable<bool> connect_raw(tcp::socket& socket, const Endpoint& endpoint, Clock::duration timeout) {
  error_code ec;
  const tcp::endpoint address(asio::ip::make_address(endpoint.host, ec), endpoint.port);
  if (!ec) socket.open(address.protocol(), ec);
  if (!ec && !endpoint.source.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(endpoint.source, ec), 0), ec);
  if (ec) co_return false;
  // Whichever ends first cancels the other, and both have ended before
  // this goes on: nothing is left to run on the socket later.
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(socket.get_executor(), timeout);
  const auto first = co_await (socket.async_connect(address, nothrow) || deadline.async_wait(nothrow));
  if (first.index() != 0 || std::get<0>(std::get<0>(first))) co_return false;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  co_return true;
}

std::string loopback_address(std::uint8_t third, std::size_t index) {
  return "127.0." + std::to_string(third) + "." + std::to_string(1 + index % 254);
}

std::vector<std::string> loopback_addresses(std::uint8_t third, std::size_t first, std::size_t count) {
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < count; ++i) addresses.push_back(loopback_address(third, first - 1 + i));
  return addresses;
}

std::vector<std::string> spread_addresses(std::size_t count) {
  std::vector<std::string> addresses = loopback_addresses(0, 2, std::min<std::size_t>(count, 253));
  for (std::size_t i = 0; addresses.size() < count; ++i) {
    addresses.push_back("127.0." + std::to_string(2 + i / 254) + "." + std::to_string(1 + i % 254));
  }
  return addresses;
}

std::string client_frame_head(bool final, unsigned char opcode, std::uint64_t length) {
  std::array<unsigned char, 14> head{};
  const std::size_t size = client_frame_header(head, final, opcode, length);
  return std::string(reinterpret_cast<const char*>(head.data()), size);
}

asio::awaitable<bool> Client::open(const Endpoint& endpoint, FrameHandler handler, Clock::duration timeout,
                                   bool stop_reading_after_greeting, int receive_buffer) {
  const auto self = shared_from_this();
  handler_ = std::move(handler);
  stop_after_greeting_ = stop_reading_after_greeting;
  error_code ec;
  const auto fail = [&](std::string_view step, const error_code& error) {
    failure_ = std::string(step) + ": " + error.message();
    return false;
  };
  const tcp::endpoint address(asio::ip::make_address(endpoint.host, ec), endpoint.port);
  if (ec) co_return fail("address", ec);
  socket_.open(address.protocol(), ec);
  if (!ec && !endpoint.source.empty()) {
    const tcp::endpoint local(asio::ip::make_address(endpoint.source, ec), 0);
    if (!ec) socket_.bind(local, ec);
    if (ec) co_return fail("bind " + endpoint.source, ec);
  }
  if (!ec && receive_buffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
  if (ec) co_return fail("receive buffer", ec);

  // The connect and the upgrade end by the deadline: the socket is closed
  // under them when it passes.
  asio::steady_timer deadline(socket_.get_executor());
  bool timed_out = false;
  start_deadline(deadline, timeout, timed_out, [this](error_code& ignored) { socket_.close(ignored); });
  const auto [connect_ec] = co_await socket_.async_connect(address, nothrow);
  if (connect_ec) {
    deadline.cancel();
    co_return fail("connect", timed_out ? asio::error::timed_out : connect_ec);
  }
  socket_.set_option(tcp::no_delay(true), ec);
  // Closing sends a reset: thousands of connections closed by the generator
  // leave no ports waiting out TIME_WAIT for the next scenario.
  socket_.set_option(asio::socket_base::linger(true, 0), ec);
  const bool upgraded = co_await upgrade(endpoint);
  deadline.cancel();
  if (!upgraded) {
    if (timed_out) failure_ = "upgrade: timed out";
    co_return false;
  }
  open_ = true;
  asio::co_spawn(socket_.get_executor(), read_loop(), asio::detached);
  const bool fired = co_await signal_.wait(Clock::now() + timeout);
  if (fired && greetings_left_ == 0) co_return true;
  failure_ = open_ ? "greeting: timed out" : "greeting: connection ended";
  co_return false;
}

// The upgrade request, then the answer's head up to its blank line; what
// follows it is the first frames, left in the buffer.
asio::awaitable<bool> Client::upgrade(const Endpoint& endpoint) {
  std::string request = "GET " + endpoint.path + " HTTP/1.1\r\nHost: " + endpoint.host + ":" +
                        std::to_string(endpoint.port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const auto [write_ec, written] = co_await asio::async_write(socket_, asio::buffer(request), nothrow);
  if (write_ec) {
    failure_ = "upgrade: " + write_ec.message();
    co_return false;
  }
  in_.resize(initial_buffer_bytes);
  for (;;) {
    const std::string_view got(in_.data(), in_end_);
    const std::size_t blank = got.find("\r\n\r\n");
    if (blank != std::string_view::npos) {
      if (!got.starts_with("HTTP/1.1 101")) {
        failure_ = "upgrade: " + std::string(got.substr(0, got.find("\r\n")));
        co_return false;
      }
      in_begin_ = blank + 4;
      co_return true;
    }
    if (in_end_ == in_.size()) {
      failure_ = "upgrade: answer head too long";
      co_return false;
    }
    const auto [ec, size] =
        co_await socket_.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_), nothrow);
    if (ec) {
      failure_ = "upgrade: " + ec.message();
      co_return false;
    }
    in_end_ += size;
  }
}

void Client::send(std::string text, bool final) {
  send(std::make_shared<const std::string>(std::move(text)), final);
}

void Client::send(std::shared_ptr<const std::string> text, bool final) {
  if (!open_) return;
  outgoing_.push_back(Outgoing{std::move(text), final, false});
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
}

void Client::send_raw(std::string bytes) {
  if (!open_) return;
  outgoing_.push_back(Outgoing{std::make_shared<const std::string>(std::move(bytes)), true, true});
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
}

// Each message leaves as one frame, or with `frame_limit` as a first frame
// and continuation frames, the last one final: headers and text in one
// gather write. Pongs owed to the server go first.
asio::awaitable<void> Client::write_loop() {
  const auto self = shared_from_this();
  std::vector<std::array<unsigned char, 14>> headers;
  std::vector<asio::const_buffer> buffers;
  while (!outgoing_.empty() || !pongs_.empty()) {
    const bool pong = !pongs_.empty();
    const std::string& text = pong ? pongs_.front() : *outgoing_.front().text;
    const bool final_message = pong || outgoing_.front().final;
    const std::size_t limit = pong || frame_limit_ == 0 ? std::max<std::size_t>(text.size(), 1) : frame_limit_;
    const std::size_t frames = std::max<std::size_t>(1, (text.size() + limit - 1) / limit);
    headers.resize(frames);
    buffers.clear();
    const bool raw = !pong && outgoing_.front().raw;
    if (raw) buffers.emplace_back(text.data(), text.size());
    for (std::size_t i = 0; i < frames && !raw; ++i) {
      const std::size_t at = i * limit;
      const std::size_t length = std::min(limit, text.size() - std::min(at, text.size()));
      const unsigned char opcode = pong ? 0x0A : (i == 0 ? 0x01 : 0x00);
      buffers.emplace_back(headers[i].data(),
                           client_frame_header(headers[i], i + 1 == frames && final_message, opcode, length));
      if (length > 0) buffers.emplace_back(text.data() + at, length);
    }
    const auto [ec, written] = co_await asio::async_write(socket_, buffers, nothrow);
    if (ec) {
      outgoing_.clear();
      pongs_.clear();
      break;
    }
    if (pong) {
      pongs_.pop_front();
    } else {
      outgoing_.pop_front();
      last_write_end_ = Clock::now();
    }
  }
  writing_ = false;
}

asio::awaitable<std::optional<Clock::time_point>> Client::exchange(std::string text, std::uint64_t request_id,
                                                                   Clock::duration timeout) {
  co_return co_await exchange(std::make_shared<const std::string>(std::move(text)), request_id, timeout);
}

asio::awaitable<std::optional<Clock::time_point>> Client::exchange(std::shared_ptr<const std::string> text,
                                                                   std::uint64_t request_id, Clock::duration timeout) {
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

void Client::make_room(std::size_t bytes) {
  // What has been read goes; the rest moves to the front.
  if (in_begin_ > 0) {
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  if (in_.size() - in_end_ < bytes) {
    std::size_t size = std::max<std::size_t>(in_.size(), initial_buffer_bytes);
    while (size - in_end_ < bytes) size *= 2;
    in_.resize(size);
  }
}

void Client::end_message(bool handling, Clock::time_point at) {
  ++counts_.frames;
  counts_.bytes += message_bytes_;
  const std::uint64_t bytes = message_bytes_;
  if (handling) {
    if (large_) {
      handle(large_head_, bytes, at, false);
    } else {
      handle(message_, bytes, at, true);
    }
  }
  message_.clear();
  large_head_.clear();
  large_ = false;
  in_message_ = false;
  message_bytes_ = 0;
}

Client::Read Client::read_frames(bool handling) {
  for (;;) {
    // The rest of a frame too large to hold: its first bytes are kept.
    if (payload_left_ > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, in_end_ - in_begin_));
      if (large_head_.size() < large_head_bytes) {
        large_head_.append(in_.data() + in_begin_, std::min(take, large_head_bytes - large_head_.size()));
      }
      in_begin_ += take;
      payload_left_ -= take;
      message_bytes_ += take;
      if (payload_left_ > 0) return Read::more;
      if (frame_final_) end_message(handling, Clock::now());
      continue;
    }
    const std::size_t available = in_end_ - in_begin_;
    if (available < 2) return Read::more;
    const auto* head = reinterpret_cast<const unsigned char*>(in_.data() + in_begin_);
    const bool final = (head[0] & 0x80) != 0;
    const unsigned char opcode = head[0] & 0x0F;
    if ((head[1] & 0x80) != 0 || (head[0] & 0x70) != 0) return Read::ended;  // server frames are never masked
    std::size_t header = 2;
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      header = 4;
      if (available < header) return Read::more;
      length = (std::uint64_t{head[2]} << 8) | head[3];
    } else if (length == 127) {
      header = 10;
      if (available < header) return Read::more;
      length = 0;
      for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | head[2 + i];
    }
    if (opcode >= 0x08) {
      // Control frames: at most 125 bytes, never fragmented.
      if (length > 125 || !final) return Read::ended;
      if (available < header + length) return Read::more;
      const std::string_view payload(in_.data() + in_begin_ + header, static_cast<std::size_t>(length));
      in_begin_ += header + static_cast<std::size_t>(length);
      if (opcode == 0x08) return Read::ended;
      if (opcode == 0x09 && open_) {
        pongs_.emplace_back(payload);
        if (!writing_) {
          writing_ = true;
          asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
        }
      }
      continue;
    }
    if ((opcode == 0x00) != in_message_) return Read::ended;  // a continuation belongs to a message under way
    if (!large_ && message_.size() + length > held_message_bytes) {
      // Too large to hold: its first bytes are kept and the rest passed over.
      large_ = true;
      large_head_.assign(message_, 0, std::min(message_.size(), large_head_bytes));
      message_.clear();
    }
    if (large_) {
      in_message_ = true;
      in_begin_ += header;
      payload_left_ = length;
      frame_final_ = final;
      if (length == 0 && final) end_message(handling, Clock::now());
      continue;
    }
    const auto size = static_cast<std::size_t>(length);
    if (available < header + size) {
      make_room(header + size);
      return Read::more;
    }
    const char* payload = in_.data() + in_begin_ + header;
    in_begin_ += header + size;
    message_bytes_ += size;
    if (final && message_.empty()) {
      // A message in one frame is read where it lies.
      ++counts_.frames;
      counts_.bytes += message_bytes_;
      const std::uint64_t bytes = message_bytes_;
      message_bytes_ = 0;
      in_message_ = false;
      if (handling) handle(std::string_view(payload, size), bytes, Clock::now(), true);
      continue;
    }
    message_.append(payload, size);
    in_message_ = true;
    if (final) end_message(handling, Clock::now());
  }
}

asio::awaitable<void> Client::read_loop() {
  const auto self = shared_from_this();
  // A paced reader reads in small steps, each once the bytes before it are
  // due at its rate.
  constexpr std::size_t paced_read_bytes = 16 * 1024;
  asio::steady_timer pace(socket_.get_executor());
  const Clock::time_point paced_from = Clock::now();
  std::uint64_t paced_bytes = 0;
  for (;;) {
    if (read_frames(true) == Read::ended) break;
    if ((stop_after_greeting_ && greetings_left_ == 0) || stop_reading_) co_return;
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    if (in_.size() - in_end_ < initial_buffer_bytes / 2) make_room(initial_buffer_bytes);
    std::size_t room = in_.size() - in_end_;
    if (read_rate_ > 0) {
      const Clock::time_point due =
          paced_from + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(paced_bytes) / read_rate_));
      if (due > Clock::now()) {
        pace.expires_at(due);
        co_await pace.async_wait(nothrow);
      }
      room = std::min(room, paced_read_bytes);
    }
    const auto [ec, size] = co_await socket_.async_read_some(asio::buffer(in_.data() + in_end_, room), nothrow);
    if (ec) break;
    in_end_ += size;
    paced_bytes += size;
  }
  open_ = false;
  closed_at_ = Clock::now();
  signal_.fire();
}

void Client::handle(std::string_view text, std::uint64_t bytes, Clock::time_point at, bool whole) {
  bool readable = false;
  if (!whole) {
    readable = scan_frame_head(text, frame_);
  } else if (text.size() <= strict_read_bytes || (large_frames_++ + index_) % strict_sample == 0) {
    readable = scan_server_frame(text, frame_).has_value();
  } else {
    readable = scan_frame_head(text, frame_);
  }
  frame_.bytes = bytes;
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
  if (open_) closed_at_ = Clock::now();
  open_ = false;
  error_code ignored;
  socket_.close(ignored);
}

void Client::leave() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<bool> Client::drain_until_closed(Clock::duration timeout) {
  const auto self = shared_from_this();
  asio::steady_timer deadline(socket_.get_executor());
  bool timed_out = false;
  start_deadline(deadline, timeout, timed_out, [this](error_code& ignored) { socket_.cancel(ignored); });
  bool ended = false;
  for (;;) {
    if (read_frames(false) == Read::ended) {
      ended = true;
      break;
    }
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    if (in_.size() - in_end_ < initial_buffer_bytes / 2) make_room(initial_buffer_bytes);
    const auto [ec, size] =
        co_await socket_.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_), nothrow);
    if (ec) {
      ended = !timed_out;
      break;
    }
    in_end_ += size;
  }
  deadline.cancel();
  open_ = false;
  co_return ended;
}

}  // namespace orvel::load
