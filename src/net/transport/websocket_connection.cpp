// The WebSocket session from its greeting to its end: the read loop, the
// writer of the outgoing queue, the output watch and the clean-up.
#include "net/transport/websocket_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "net/limits/line_limits.hpp"
#include "net/outgoing/out_queue.hpp"
#include "net/outgoing/write_turns.hpp"
#include "net/limits/progress_watch.hpp"
#include "net/transport/silence_watch.hpp"
#include "net/transport/transport_error.hpp"
#include "support/log.hpp"
#include "support/memory.hpp"

namespace orvel::net {

namespace {

constexpr std::string_view log_target = "orvel_net";

// A message buffer grown past this by a large message is given back once the
// message has been handled, so an idle connection holds little memory.
constexpr std::size_t kept_read_buffer_bytes = 64 * 1024;
// A message larger than this is read on a thread of its own: reading 64 MiB
// takes about a second, which the other connections of this worker would
// otherwise spend waiting.
constexpr std::size_t read_aside_bytes = 1024 * 1024;

// Each read of a message brings at most this much: what a read costs the
// worker (copying, masking, checking the text) stays within a fraction of a
// millisecond, so a player's message waits behind one such read of each
// other connection of its worker, not behind megabytes of each.
constexpr std::size_t read_piece_bytes = 256 * 1024;

// The message's block goes with it and is given back there too: unmapping
// 64 MiB is the reader's work, not the worker's. Not a coroutine itself: the
// block moves into the reader's function, never into a coroutine's
// parameters (GCC 12 gave such a parameter back twice).
asio::awaitable<ReadEnvelope> read_aside(MessageBuffer message) {
  static asio::thread_pool readers(2);
  return asio::co_spawn(
      readers,
      [message = std::move(message)]() mutable -> asio::awaitable<ReadEnvelope> {
        ReadEnvelope envelope = protocol::parse_client_envelope(message.text());
        message.release();
        co_return envelope;
      },
      asio::use_awaitable);
}

// A batch holding a text this large takes a turn when its client has had no
// answer of late (see WriteTurns): a chat line or a movement never waits.
constexpr std::uint64_t large_text_bytes = 256 * 1024;
// How recent a reply must be for its client to count as waiting on answers:
// a player asks several times a second; a client that only holds a message
// open, or only listens, is never answered.
constexpr auto answered_lately = std::chrono::seconds(1);

bool holds_large_text(const OutBatch& batch) noexcept {
  if (batch.bytes() < large_text_bytes) return false;
  return std::ranges::any_of(batch.texts(), [](const OutText& text) { return text.size() >= large_text_bytes; });
}

// The frames of one batch of outgoing texts, each a single unmasked text
// frame: every header, then the buffers that put each text's pieces behind
// its header.
class TextFrames {
 public:
  void build(const std::vector<OutText>& texts) {
    headers_.resize(texts.size());
    buffers_.clear();
    buffers_.reserve(texts.size() * 4);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const OutText& text = texts[i];
      buffers_.push_back(asio::buffer(headers_[i].data(), write_header(headers_[i], text.size())));
      if (const std::string* whole = text.whole()) {
        if (!whole->empty()) buffers_.push_back(asio::buffer(*whole));
        continue;
      }
      text.for_each_piece([&](std::string_view piece) { buffers_.push_back(asio::buffer(piece)); });
    }
  }
  // A view of the buffers: the write takes it without copying the vector,
  // which stays until the write has ended.
  std::span<const asio::const_buffer> buffers() const noexcept { return buffers_; }
  // Once written: the room a large batch took is given back rather than
  // kept for good (a queue's entries are counted with it while unsent).
  void release_large() noexcept {
    constexpr std::size_t kept_frames = 4096;
    if (headers_.capacity() <= kept_frames) return;
    headers_ = {};
    buffers_ = {};
  }

 private:
  using Header = std::array<unsigned char, 10>;

  // FIN and the text opcode, then the length in its shortest form, big-endian.
  static std::size_t write_header(Header& header, std::uint64_t length) noexcept {
    header[0] = 0x81;
    if (length < 126) {
      header[1] = static_cast<unsigned char>(length);
      return 2;
    }
    const std::size_t bytes = length <= 0xFFFF ? 2 : 8;
    header[1] = bytes == 2 ? 126 : 127;
    for (std::size_t i = 0; i < bytes; ++i) {
      header[2 + i] = static_cast<unsigned char>((length >> (8 * (bytes - 1 - i))) & 0xFFu);
    }
    return 2 + bytes;
  }

  std::vector<Header> headers_;
  std::vector<asio::const_buffer> buffers_;
};

}  // namespace

MessageBuffer::~MessageBuffer() { release(); }

asio::mutable_buffer MessageBuffer::prepare(std::size_t piece, std::size_t first) {
  if (size_ == capacity_) {
    const std::size_t grown = capacity_ == 0 ? first : 2 * capacity_;
    void* const moved = std::realloc(data_, grown);
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  return asio::mutable_buffer(data_ + size_, std::min(piece, capacity_ - size_));
}

void MessageBuffer::release() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void log_task_failure(std::exception_ptr failure, std::uint64_t connection_id) {
  if (!failure) return;
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::error(log_target, "websocket task failed",
             {log::unsigned_integer("connection_id", connection_id), log::display("error", what)});
}

void bound_unsent(tcp::socket& socket, std::uint32_t bytes) noexcept {
  if (bytes == 0) return;
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  error_code ignored;
  socket.set_option(NotSentLowWater(static_cast<int>(std::min<std::uint32_t>(bytes, INT_MAX))), ignored);
}

asio::awaitable<void> WebSocketConnection::run(std::shared_ptr<WebSocketConnection> self) {
  const auto executor = ws_.get_executor();
  queue_ = OutQueue::create(executor, state_.registries().outgoing);
  // Registered before the greeting, so a broadcast queued in between
  // reaches the client ahead of it.
  state_.registries().connections.with([&](auto& connections) { connections[connection_id_] = queue_; });
  queue_replies({state_.stamp_server_message(std::nullopt, protocol::ServerMessage{state_.world_time()}),
                 state_.stamp_server_message(std::nullopt, protocol::ServerMessage{state_.world_weather()})});
  asio::co_spawn(executor, write_loop(self), [id = connection_id_](std::exception_ptr e) { log_task_failure(e, id); });
  asio::co_spawn(executor, watch(self),
                 [id = connection_id_](std::exception_ptr e) { log_task_failure(e, id); });

  reason_ = "client_closed";
  player_name_ = "player-" + std::to_string(connection_id_);
  try {
    co_await read_loop();
  } catch (const std::exception& e) {
    // Nothing the handlers or the codec raise may take the clean-up with it.
    log::error(log_target, "websocket session failed",
               {log::unsigned_integer("connection_id", connection_id_), log::display("error", e.what())});
  }
  report_left_out(Clock::now(), true);

  write_limited(LoggedLine::connection_disconnected, address().lines(),
                {log::unsigned_integer("connection_id", connection_id_), log::display("peer_addr", peer_),
                 log::display("reason", reason_)});
  unregister();
  // What the connection held goes back to the system once it is freed.
  note_freed_memory();
  // The writer and the watch end here; no close frame is sent.
  ended_ = true;
  watch_timer_.cancel();
  queue_->close();
  close_socket();
}

asio::awaitable<void> WebSocketConnection::read_loop() {
  for (;;) {
    // A message is read a piece at a time into a buffer that grows with what
    // has arrived, at most doubling each time: left to itself the WebSocket
    // layer makes room for the whole rest of a frame once its header has
    // come, 16 MiB for a client that announced them and sent one byte.
    error_code ec;
    do {
      const asio::mutable_buffer room = message_.prepare(read_piece_bytes, kept_read_buffer_bytes);
      std::size_t read = 0;
      std::tie(ec, read) = co_await ws_.async_read_some(room, use_awaitable_nothrow);
      message_.commit(read);
    } while (!ec && !ws_.is_message_done());
    const std::size_t size = message_.size();
    if (ec) {
      const bool closed_here = timed_out_ || stalled_ || close_ended_;
      if (cut_off_) {
        reason_ = "send_error";
      } else if (seat_given_up_) {
        reason_ = "server_full";
      } else if ((ec == websocket::error::closed && !closed_here) || (close_ended_ && close_received_)) {
        reason_ = "close_frame";
      } else if (ec != asio::error::eof || closed_here) {
        const error_code error = timed_out_ || close_ended_ ? make_error_code(beast::error::timeout)
                                 : stalled_ ? make_error_code(TransportError::message_stalled)
                                            : ec;
        write_limited(LoggedLine::receive_error, address().lines(),
                      {log::unsigned_integer("connection_id", connection_id_), log::display("peer_addr", peer_),
                       log::display("error", error.message())});
        reason_ = "receive_error";
      }
      co_return;
    }
    seat_.mark_active(Clock::now());
    // Binary messages are not part of the game protocol: read past them.
    std::optional<ReadEnvelope> envelope;
    if (ws_.got_text()) {
      if (size > read_aside_bytes) {
        envelope = co_await read_aside(std::move(message_));
      } else {
        envelope = protocol::parse_client_envelope(message_.text());
      }
    }
    // The envelope holds what it needs of the text: a large message's buffer
    // goes before the message is handled, not after.
    message_.clear();
    if (message_.capacity() > kept_read_buffer_bytes) message_.release();
    if (envelope) {
      // The handler is awaited here rather than in a coroutine of its own:
      // one coroutine frame less for every message, none for a message
      // answered at once.
      Replies replies;
      if (!*envelope) {
        replies = refuse_invalid(envelope->error());
      } else {
        MessageContext context{state_, connection_id_, player_name_, holds_, options_->limits.max_unsent_bytes,
                               &gate_, address().lines()};
        try {
          HandlerResult handled = options_->handler(context, std::move(**envelope));
          if (auto* task = std::get_if<asio::awaitable<Replies>>(&handled)) {
            replies = co_await std::move(*task);
          } else {
            replies = std::move(std::get<Replies>(handled));
          }
        } catch (const std::exception& e) {
          // A fault of one handler costs that message its replies, not the session.
          log::error(log_target, "message handler failed",
                     {log::unsigned_integer("connection_id", connection_id_), log::display("error", e.what())});
        }
      }
      if (!queue_replies(std::move(replies))) reason_ = "send_error";
    }
    // What a large message left freed on this worker goes back to the system
    // rather than staying with the worker's allocator (within a second).
    if (size > kept_read_buffer_bytes) note_freed_memory();
    // The message is done with: its share of the incoming budget goes back.
    ws_.next_layer().message_handled();
  }
}

Replies WebSocketConnection::refuse_invalid(const protocol::JsonError& fault) {
  const std::string error = fault.to_string();
  const auto now = Clock::now();
  report_left_out(now);
  // A few a second for the address, however many connections it opens, and
  // a hundred a second for every address together.
  if (address().invalid_warnings.admit(now)) write_limited(LoggedLine::invalid_message, address().lines(), error);
  Replies replies;
  replies.push_back(state_.stamp_server_message(
      std::nullopt, protocol::ServerMessage{protocol::ResponsePayload::failure_with_message("invalid_message", error)}));
  return replies;
}

void WebSocketConnection::report_left_out(Clock::time_point now, bool ending) {
  log::RepeatLimit& warnings = address().invalid_warnings;
  const std::uint64_t left_out = ending ? warnings.take_all_left_out() : warnings.take_left_out(now);
  if (left_out == 0) return;
  // The count is the address's, whichever of its connections takes it: it
  // names the address and no connection.
  write_limited(LoggedLine::warnings_left_out, address().lines(),
                {log::display("peer_addr", address().key()), log::text("warning", "invalid client message"),
                 log::unsigned_integer("count", left_out)});
}

bool WebSocketConnection::queue_replies(Replies replies) {
  for (Reply& reply : replies) {
    if (!queue_->push(reply.take_text())) return false;
  }
  return true;
}

// Each batch leaves in one gather write of one text frame per message, in
// order, rather than one socket write per message; the batch counts as unsent
// output until the write has ended.
asio::awaitable<void> WebSocketConnection::write_loop(std::shared_ptr<WebSocketConnection> /*self*/) {
  TextFrames frames;
  std::optional<OutBatch> batch;
  for (;;) {
    // The batch just written is handed back as the next one is taken.
    batch = co_await queue_->next_batch(std::move(batch));
    if (!batch) co_return;
    // A large text to a client nobody is answering waits for one of the
    // worker's few turns for such writes (see WriteTurns).
    std::optional<WriteTurns::Turn> turn;
    if (holds_large_text(*batch) && !queue_->answered_since(OutgoingMemory::now() - answered_lately)) {
      turn = co_await WriteTurns::of_this_thread().take(ws_.get_executor());
    }
    // Once a close frame has come, the close reply is the last frame sent.
    bool failed = !ws_.is_open();
    if (!failed) {
      frames.build(batch->texts());
      const auto [ec, written] = co_await ws_.next_layer().async_write_frames(frames.buffers(), use_awaitable_nothrow);
      failed = static_cast<bool>(ec);
      frames.release_large();
    }
    if (failed) {
      // Later replies and broadcasts for this connection are refused.
      queue_->close();
      co_return;
    }
  }
}

asio::awaitable<void> WebSocketConnection::watch(std::shared_ptr<WebSocketConnection> self) {
  const ConnectionLimits& limits = options_->limits;
  // Checked a few times per stall period and per spell of silence, at most
  // once a second.
  const auto period = std::clamp<std::chrono::milliseconds>(
      std::min({limits.write_stall_timeout, limits.silence_before_ping, limits.message_progress_timeout,
                limits.share_rate_grace, limits.close_timeout}) /
          4,
      std::chrono::milliseconds(10), std::chrono::seconds(1));
  SilenceWatch silence(limits.silence_before_ping, Clock::now());
  ProgressWatch progress(limits.message_progress_timeout);
  RateWatch rate(limits.share_minimum_rate, limits.share_rate_grace, limits.message_progress_timeout);
  std::optional<Clock::time_point> closing_since;
  while (!ended_) {
    watch_timer_.expires_after(period);
    co_await watch_timer_.async_wait(use_awaitable_nothrow);
    if (ended_) co_return;
    const auto& layer = ws_.next_layer();
    const auto now = Clock::now();
    const bool stalled = layer.write_pending() && now - layer.last_write_activity() > limits.write_stall_timeout;
    if (stalled || queue_->was_cut() || queue_->behind_bytes() > limits.max_unsent_bytes) {
      cut_off();
      co_return;
    }
    report_left_out(now);
    // Once a close has begun, only its bound is watched.
    if (!ws_.is_open()) {
      if (!closing_since) {
        closing_since = now;
      } else if (now - *closing_since >= limits.close_timeout) {
        end_close();
        co_return;
      }
      continue;
    }
    if (progress.stalled(layer.message_owed(), layer.owed_progress(), now) ||
        rate.too_slow(layer.share_owed(), layer.message_number(), layer.message_progress(), now)) {
      stall_out();
      co_return;
    }
    ws_.next_layer().check_held_peer();
    // Silence counts only while the connection waits on the peer.
    if (!layer.reading()) silence.heard(now);
    switch (silence.check(layer.read_activity(), now)) {
      case SilenceWatch::Step::none:
        break;
      case SilenceWatch::Step::ping:
        ping(self);
        break;
      case SilenceWatch::Step::give_up:
        time_out();
        co_return;
    }
  }
}

void WebSocketConnection::ping(std::shared_ptr<WebSocketConnection> self) {
  // One ping at a time: one still waiting behind a stalled write is enough.
  if (pinging_) return;
  pinging_ = true;
  ws_.async_ping({}, [self = std::move(self)](error_code) { self->pinging_ = false; });
}

void WebSocketConnection::time_out() {
  timed_out_ = true;
  close_socket();
}

void WebSocketConnection::stall_out() {
  stalled_ = true;
  close_socket();
}

void WebSocketConnection::end_close() {
  close_ended_ = true;
  close_socket();
}

void WebSocketConnection::cut_off() {
  cut_off_ = true;
  queue_->close();
  // Reset rather than closed in order: what the peer has not taken would
  // otherwise stay in the kernel behind its shut window, the socket's
  // memory held for minutes after the connection has ended.
  error_code ignored;
  ws_.next_layer().next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
  close_socket();
}

void WebSocketConnection::hold_seat(const std::shared_ptr<WebSocketConnection>& self) {
  seat_.on_give_up([executor = ws_.get_executor(), weak = std::weak_ptr<WebSocketConnection>(self)] {
    asio::post(executor, [weak] {
      if (const auto alive = weak.lock()) alive->give_up_seat();
    });
  });
}

void WebSocketConnection::give_up_seat() {
  if (ended_) return;
  seat_given_up_ = true;
  close_socket();
}

void WebSocketConnection::close_socket() noexcept {
  ws_.next_layer().close();
  gate_.close();
}

void WebSocketConnection::unregister() {
  state_.registries().end_connection(connection_id_, player_name_, holds_.names());
}

}  // namespace orvel::net
