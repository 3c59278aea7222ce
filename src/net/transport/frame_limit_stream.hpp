// A thin layer between a WebSocket and its socket. Reading, it follows the
// frame headers in the client's bytes and fails the read as soon as a frame
// declares more payload than a frame may carry (the WebSocket layer only caps
// whole messages). Writing, it notes when bytes last left, so a writer can
// tell a connection that stopped reading from one that is merely busy, and it
// takes whole frames built by the connection's writer in one gather write
// while keeping them apart from the frames the WebSocket layer sends on its
// own (pongs, the close reply): neither is let into the middle of the other.
// Given the server's incoming budget, it also holds back the reads of a large
// message until the message's share of the budget covers them, and lets each
// read bring no more than the share covers (the bookkeeping is
// net/limits/incoming_shares.hpp's); while a read is held it still notices a
// peer that has gone, and when the budget tells the connection to give its
// share to another address, it ends the connection.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/transport/beast.hpp"
#include "net/limits/message_sizes.hpp"
#include "net/transport/frame_scanner.hpp"
#include "net/limits/incoming_budget.hpp"
#include "net/limits/incoming_shares.hpp"
#include "net/transport/transport_error.hpp"

namespace orvel::net {

// The handler of a socket read under a FrameLimitStream: scans what came,
// then calls the caller's handler with it.
template <class Stream, class Buffers, class Handler>
struct ScannedRead {
  Stream* stream;
  Buffers buffers;
  Handler handler;

  void operator()(error_code ec, std::size_t transferred) {
    if (!stream->scan(buffers, transferred)) {
      ec = TransportError::frame_too_large;
      transferred = 0;
    }
    // A read cut short by giving way says so.
    if (ec && stream->gave_way_) ec = TransportError::message_gave_way;
    std::move(handler)(ec, transferred);
  }
};

// The handler of each step of a gather write under a FrameLimitStream:
// notes the progress and hands the socket the next part; once all is
// written (or the socket failed), lets the WebSocket layer's held writes go
// and calls the caller's handler with what was written.
template <class Stream, class Handler>
struct WroteFrames {
  Stream* stream;
  Handler handler;

  void operator()(error_code ec, std::size_t transferred) {
    Stream& s = *stream;
    if (transferred > 0) s.frames_written(transferred);
    if (!ec && s.frames_left()) {
      // A socket write of buffers left takes some of them, or fails.
      if (transferred == 0) {
        ec = asio::error::eof;
      } else {
        s.write_frames_step(std::move(*this));
        return;
      }
    }
    s.frames_writing_ = false;
    s.release_layer_writes();
    std::move(handler)(ec, s.frames_total_);
  }
};

template <class NextLayer>
class FrameLimitStream {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;
  using clock = std::chrono::steady_clock;

  FrameLimitStream(NextLayer next, std::uint64_t max_frame_payload)
      : next_(std::move(next)),
        scanner_(max_frame_payload),
        sent_frames_(std::numeric_limits<std::uint64_t>::max()),
        share_timer_(next_.get_executor()) {}
  FrameLimitStream(const FrameLimitStream&) = delete;
  FrameLimitStream& operator=(const FrameLimitStream&) = delete;
  ~FrameLimitStream() { give_back_shares(); }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // A write of the socket is under way or waiting for one.
  bool write_pending() const noexcept { return layer_writes_ > 0 || frames_writing_ || held_frames_ != nullptr; }
  // When a write last started or finished.
  clock::time_point last_write_activity() const noexcept { return last_write_activity_; }
  // Moves whenever a read of the socket starts or ends: unchanged only while
  // a read waits for a peer that sends nothing (or while no read is asked
  // for). A count rather than a time, so that a read costs no clock.
  std::uint64_t read_activity() const noexcept { return read_activity_; }

  // The budget large messages take their share from, and what the
  // connection's address holds of it: a read that would take a message past
  // its allowance goes only once the message's share covers it. Without a
  // budget nothing is held back.
  void set_incoming_budget(std::shared_ptr<IncomingBudget> budget, std::shared_ptr<IncomingAddress> address,
                           const ShareLimits& limits) {
    if (!budget) return;
    shares_ = std::make_shared<IncomingShares>(std::move(budget), std::move(address), limits);
    // Told from any thread; done on the connection's, unless it has ended
    // (its shares go with it, on that same thread).
    shares_->set_give_way([this, executor = next_.get_executor(), shares = std::weak_ptr<IncomingShares>(shares_)] {
      asio::post(executor, [this, shares] {
        if (shares.lock()) give_way();
      });
    });
  }
  // The connection is done with the next data message it read (text or
  // binary, in the order they came): the message's share goes back.
  void message_handled() {
    if (shares_) shares_->message_handled();
  }
  // A read waits for its message's share.
  bool read_held() const noexcept { return shares_ && shares_->waiting(); }
  // The client owes bytes of a message it began: a read of the socket waits
  // for them, or waits for the message's share first. Either way the
  // message must keep coming, or the connection ends as a stalled one.
  bool message_owed() const noexcept { return awaiting_message() || read_held(); }
  // What moves while an owed message makes progress: its bytes, and while
  // its read waits for its share, the shares its address is given (its
  // address's turn in line moving is no stall of the connection's).
  std::uint64_t owed_progress() const noexcept {
    return scanner_.data_bytes() + (read_held() ? shares_->address_served() : 0);
  }
  // A read of the socket waits for more of a message that holds a share:
  // the message must keep arriving at the minimum rate.
  bool share_owed() const noexcept { return awaiting_message() && shares_ && shares_->share_of(message()) > 0; }
  // While a read is held the socket is not read, so a FIN or a reset would
  // go unseen: the socket is asked whether its peer has gone, and if so the
  // held read fails as reading it would have (the end of the stream, or
  // the error the reset left). The budget is asked to look at its line
  // again too: a holder may have become slow enough to give way.
  void check_held_peer() {
    if (!read_held() || closed_) return;
    shares_->reconsider();
    pollfd polled{next_.native_handle(), POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) <= 0) return;
    if ((polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return;
    // A peer that finished sending and waits for its answer (a half close,
    // its last bytes still unread) has not gone: what it sent is read once
    // the share comes.
    int unread = 0;
    if ((polled.revents & (POLLHUP | POLLERR)) == 0 && ::ioctl(polled.fd, FIONREAD, &unread) == 0 && unread > 0) {
      return;
    }
    error_code gone = asio::error::eof;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(polled.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
      gone = error_code(error, asio::error::get_system_category());
    }
    held_failure_ = gone;
    give_back_shares();
  }
  // The budget needs this connection's share for an address that holds
  // less: the connection ends, its reads failing with the reason.
  void give_way() {
    if (closed_) return;
    gave_way_ = true;
    held_failure_ = make_error_code(TransportError::message_gave_way);
    close();
  }
  // A read of the socket is under way.
  bool reading() const noexcept { return read_outstanding_; }
  // A read of the socket waits for the rest of a message the client began:
  // the client owes its bytes.
  bool awaiting_message() const noexcept { return read_outstanding_ && scanner_.message_open(); }
  // Moves only while the payload of a message arrives.
  std::uint64_t message_progress() const noexcept { return scanner_.data_bytes(); }
  // The number of the last data message begun.
  std::uint64_t message_number() const noexcept { return scanner_.messages_begun(); }

  // A read of the socket whose bytes are scanned before the caller sees
  // them. The caller's handler is wrapped rather than composed: the socket's
  // own operation keeps the work, and the handler's executor, allocator and
  // cancellation slot are the wrapper's (see the associator below), so a
  // read costs what the socket's read costs. A read into a large message
  // brings no more than the message's share covers, and when that is
  // nothing and more share is not free, it waits for it first.
  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return asio::async_initiate<ReadToken, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBufferSequence& to) { read_or_hold(to, std::move(handler)); },
        token, buffers);
  }

  // The WebSocket layer's writes: its handshake answer, then its frames.
  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return asio::async_compose<WriteToken, void(error_code, std::size_t)>(WriteOp<ConstBufferSequence>{this, buffers},
                                                                          token, next_);
  }

  // The handshake answer has been written: from here on every byte the
  // WebSocket layer writes belongs to a frame, and its frames are followed.
  void handshake_done() noexcept { following_frames_ = true; }

  // Writes all of `buffers`, whole frames one after the other, as one
  // operation: it starts once the WebSocket layer is between frames, and that
  // layer's writes wait until it has ended. Each socket call is handed as
  // many of the buffers as one call takes (`gather_buffers`), and at most the
  // write buffer's size. Only one such write at a time; the buffers (the
  // sequence, not only the bytes) must stay until it ends. As for reads, the
  // caller's handler is wrapped rather than composed.
  template <class WriteToken>
  auto async_write_frames(std::span<const asio::const_buffer> buffers, WriteToken&& token) {
    return asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
        [this](auto handler, std::span<const asio::const_buffer> frames) {
          start_frames(frames, std::move(handler));
        },
        token, buffers);
  }

  // Buffers handed to the socket in one call: the most one `sendmsg` of
  // Asio's sockets takes. (Asio's own `async_write` hands at most 16, so a
  // batch of frames in several pieces each took several calls.)
  static constexpr std::size_t gather_buffers = 64;

  // Shuts the socket down and closes it; writes held back start at once and
  // fail, so nothing stays waiting on a connection that has ended.
  void close() noexcept {
    closed_ = true;
    error_code ignored;
    next_.shutdown(NextLayer::shutdown_both, ignored);
    next_.close(ignored);
    release_layer_writes();
    release_frames();
    give_back_shares();
  }

 private:
  template <class Stream, class Buffers, class Handler>
  friend struct ScannedRead;
  template <class Stream, class Handler>
  friend struct WroteFrames;

  using Held = std::move_only_function<void()>;

  // A read held back until its message's share is granted waits on a timer
  // that never expires, so that the runtime owns it (and ends it with
  // everything else when it is torn down). The grant comes from the thread
  // that gave bytes back and is posted to the connection's executor, where
  // it lets the read go; a connection that ended meanwhile gives the share
  // back there instead.
  template <class MutableBufferSequence, class Handler>
  void read_or_hold(const MutableBufferSequence& to, Handler handler) {
    const std::uint64_t readable = readable_now(asio::buffer_size(to));
    if (readable > 0) {
      start_read(clipped(to, readable), std::move(handler));
      return;
    }
    hold_read([this, to, handler = std::move(handler)]() mutable {
      if (held_failure_) {
        std::move(handler)(*held_failure_, std::size_t{0});
        return;
      }
      read_or_hold(to, std::move(handler));
    });
  }

  template <class MutableBufferSequence, class Handler>
  void start_read(const MutableBufferSequence& to, Handler handler) {
    ++read_activity_;
    read_outstanding_ = true;
    next_.async_read_some(to,
                          ScannedRead<FrameLimitStream, MutableBufferSequence, Handler>{this, to, std::move(handler)});
  }

  MessageView message() const noexcept {
    return MessageView{scanner_.messages_begun(), scanner_.message_open(), scanner_.message_declared(),
                       scanner_.message_final_seen(), scanner_.message_received()};
  }

  // How much of `read_bytes` the next read may bring: all of it, unless it
  // reads into a message past its allowance, where it is what the message's
  // share covers (taken now when free); zero when the read must wait.
  std::uint64_t readable_now(std::uint64_t read_bytes) {
    if (!shares_ || closed_ || !scanner_.message_open()) return read_bytes;
    return shares_->readable(message(), read_bytes);
  }

  // The first `bytes` of the buffers: a single buffer stays one.
  template <class MutableBufferSequence>
  static auto clipped(const MutableBufferSequence& buffers, std::uint64_t bytes) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, asio::buffer_size(buffers)));
    if constexpr (std::is_convertible_v<const MutableBufferSequence&, asio::mutable_buffer>) {
      const asio::mutable_buffer whole(buffers);
      return asio::mutable_buffer(whole.data(), size);
    } else {
      return beast::buffers_prefix(size, buffers);
    }
  }

  template <class Read>
  void hold_read(Read read) {
    share_timer_.expires_at(asio::steady_timer::time_point::max());
    share_timer_.async_wait([read = std::move(read)](error_code) mutable { read(); });
    const executor_type executor = next_.get_executor();
    shares_->wait(message(), [this, executor](std::shared_ptr<IncomingShares::Grant> grant) {
      asio::post(executor, [this, grant = std::move(grant)] {
        if (grant->withdrawn) {
          IncomingShares::give_back_withdrawn(*grant);
          return;
        }
        shares_->take(*grant);
        share_timer_.cancel();
      });
    });
  }

  // Every share the connection holds goes back; a held read is let go, to
  // fail on the closed socket.
  void give_back_shares() noexcept {
    if (!shares_) return;
    shares_->give_back_all();
    share_timer_.cancel();
  }

  template <class Buffers>
  struct WriteOp {
    FrameLimitStream* stream;
    Buffers buffers;
    bool started = false;
    bool held = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t transferred = 0) {
      FrameLimitStream& s = *stream;
      if (!started) {
        if (held) {
          held = false;
          --s.layer_writes_held_;
        }
        if (s.frames_writing_ && !s.closed_) {
          // Inside a gather write: held until it has ended.
          held = true;
          ++s.layer_writes_held_;
          s.held_layer_writes_.emplace_back([self = std::move(self)]() mutable { self(); });
          return;
        }
        started = true;
        ++s.layer_writes_;
        s.last_write_activity_ = clock::now();
        s.next_.async_write_some(buffers, std::move(self));
        return;
      }
      --s.layer_writes_;
      s.last_write_activity_ = clock::now();
      if (ec) {
        // The connection is failing; what is held may go and fail too.
        s.closed_ = true;
      } else if (s.following_frames_) {
        feed(s.sent_frames_, buffers, transferred);
      }
      if (s.frames_may_start()) s.release_frames();
      self.complete(ec, transferred);
    }
  };

  // Starts a gather write, or holds it while the WebSocket layer is inside
  // a frame of its own (it is tried again when that write ends).
  template <class Handler>
  void start_frames(std::span<const asio::const_buffer> buffers, Handler handler) {
    last_write_activity_ = clock::now();
    if (!frames_may_start()) {
      held_frames_ = std::make_unique<Held>([this, buffers, handler = std::move(handler)]() mutable {
        start_frames(buffers, std::move(handler));
      });
      return;
    }
    frames_writing_ = true;
    frames_ = buffers;
    frames_next_ = 0;
    frames_offset_ = 0;
    frames_total_ = 0;
    frames_bytes_ = asio::buffer_size(buffers);
    WroteFrames<FrameLimitStream, Handler> wrote{this, std::move(handler)};
    if (!frames_left()) {
      // Nothing to write: done, from the executor rather than from here.
      asio::post(next_.get_executor(), [wrote = std::move(wrote)]() mutable { wrote(error_code{}, 0); });
      return;
    }
    write_frames_step(std::move(wrote));
  }

  // Hands the socket the next part of the frames. When that part is whole
  // buffers within the limits, the socket takes them where they are; only a
  // part that starts inside a buffer or stops at the byte limit is copied
  // into the window.
  template <class Handler>
  void write_frames_step(Handler handler) {
    if (frames_offset_ == 0) {
      const std::size_t whole = std::min(frames_.size() - frames_next_, gather_buffers);
      std::size_t taken = 0;
      std::size_t taken_bytes = 0;
      for (; taken < whole; ++taken) {
        const std::size_t size = frames_[frames_next_ + taken].size();
        if (size == 0 || taken_bytes + size > write_buffer_bytes) break;
        taken_bytes += size;
      }
      if (taken == whole) {
        next_.async_write_some(frames_.subspan(frames_next_, taken), std::move(handler));
        return;
      }
    }
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::size_t offset = frames_offset_;
    for (std::size_t i = frames_next_; i < frames_.size() && count < gather_buffers && bytes < write_buffer_bytes;
         ++i) {
      const asio::const_buffer piece = asio::buffer(frames_[i] + offset, write_buffer_bytes - bytes);
      offset = 0;
      if (piece.size() == 0) continue;
      window_[count++] = piece;
      bytes += piece.size();
    }
    next_.async_write_some(std::span<const asio::const_buffer>(window_.data(), count), std::move(handler));
  }

  // Notes `bytes` more written: the stall watch sees progress, and the
  // buffers written whole are passed.
  void frames_written(std::size_t bytes) {
    last_write_activity_ = clock::now();
    frames_total_ += bytes;
    while (bytes > 0 && frames_next_ < frames_.size()) {
      const std::size_t left = frames_[frames_next_].size() - frames_offset_;
      if (bytes < left) {
        frames_offset_ += bytes;
        return;
      }
      bytes -= left;
      ++frames_next_;
      frames_offset_ = 0;
    }
  }

  bool frames_left() const noexcept { return frames_total_ < frames_bytes_; }

  // No write of the WebSocket layer is under way, held, or half done.
  bool frames_may_start() const noexcept {
    if (closed_) return true;
    return layer_writes_ == 0 && layer_writes_held_ == 0 && sent_frames_.between_frames();
  }

  void release_frames() {
    if (!held_frames_) return;
    post_held(std::move(*held_frames_));
    held_frames_.reset();
  }

  void release_layer_writes() {
    std::vector<Held> held = std::move(held_layer_writes_);
    held_layer_writes_.clear();
    for (Held& write : held) post_held(std::move(write));
  }

  // A held operation resumes from the executor, not from inside the one that
  // let it go.
  void post_held(Held held) { asio::post(next_.get_executor(), std::move(held)); }

  template <class Buffers>
  bool scan(const Buffers& buffers, std::size_t transferred) {
    ++read_activity_;
    read_outstanding_ = false;
    feed(scanner_, buffers, transferred);
    if (shares_) shares_->follow(message());
    return !scanner_.refused();
  }

  template <class Buffers>
  static void feed(FrameScanner& scanner, const Buffers& buffers, std::size_t transferred) noexcept {
    std::size_t left = transferred;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && left > 0; ++it) {
      const asio::const_buffer buffer = *it;
      const std::size_t taken = buffer.size() < left ? buffer.size() : left;
      scanner.feed(static_cast<const unsigned char*>(buffer.data()), taken);
      left -= taken;
    }
  }

  NextLayer next_;
  FrameScanner scanner_;
  std::uint64_t read_activity_ = 0;
  FrameScanner sent_frames_;  // the WebSocket layer's own frames, never refused
  bool read_outstanding_ = false;
  // The shares this connection holds of the incoming budget, the timer a
  // read waits on for one, and why a held read fails instead (its peer has
  // gone, or it gave way).
  std::shared_ptr<IncomingShares> shares_;
  asio::steady_timer share_timer_;
  std::optional<error_code> held_failure_;
  bool gave_way_ = false;
  bool following_frames_ = false;
  bool closed_ = false;
  bool frames_writing_ = false;
  std::uint32_t layer_writes_ = 0;
  std::uint32_t layer_writes_held_ = 0;  // held back or posted, not yet started
  std::vector<Held> held_layer_writes_;
  std::unique_ptr<Held> held_frames_;
  // The gather write under way: its buffers, how far it has got, and the
  // buffers of the socket call under way.
  std::span<const asio::const_buffer> frames_;
  std::size_t frames_next_ = 0;
  std::size_t frames_offset_ = 0;
  std::size_t frames_total_ = 0;  // written so far
  std::size_t frames_bytes_ = 0;  // to write in all
  // Beside the gather write's state, which every step touches with it; the
  // window (a kilobyte) comes last.
  clock::time_point last_write_activity_ = clock::now();
  std::array<asio::const_buffer, gather_buffers> window_{};
};

}  // namespace orvel::net

// The handlers of a scanned read and of a gather write have the associated
// executor, allocator and cancellation slot of the handler they wrap.
namespace boost::asio {
template <template <typename, typename> class Associator, class Stream, class Buffers, class Handler,
          class DefaultCandidate>
struct associator<Associator, orvel::net::ScannedRead<Stream, Buffers, Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const orvel::net::ScannedRead<Stream, Buffers, Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const orvel::net::ScannedRead<Stream, Buffers, Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

template <template <typename, typename> class Associator, class Stream, class Handler, class DefaultCandidate>
struct associator<Associator, orvel::net::WroteFrames<Stream, Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const orvel::net::WroteFrames<Stream, Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const orvel::net::WroteFrames<Stream, Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
}  // namespace boost::asio

namespace orvel::net {

// The WebSocket's closing handshake ends on the socket underneath.
template <class NextLayer>
void teardown(beast::role_type role, FrameLimitStream<NextLayer>& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(beast::role_type role, FrameLimitStream<NextLayer>& stream, TeardownHandler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace orvel::net
