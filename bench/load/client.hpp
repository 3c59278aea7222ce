// The load generator's WebSocket clients and the threads they run on. Each
// client lives on one thread's io_context from its connect to its end, so
// everything it owns is touched from that thread only; other threads reach
// it by posting to its executor.
//
// The client speaks WebSocket over its TCP socket itself: the upgrade
// request, frames read straight out of one buffer per connection (a movement
// reply of 90 KB is read in place, with no copy and no UTF-8 pass over it),
// and frames written as a header and the text in one gather write, masked
// with the key 0 (a legal key that leaves the text as it is).
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load/frames.hpp"

namespace orvel::load {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock: what the generator writes into chat
// lines and compares across its threads.
inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Endpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string path = "/ws";
  // The local address the connection comes from (port 0: any); empty leaves
  // it to the kernel. On Linux all of 127/8 is this machine, and the server
  // sees each of those addresses as another peer.
  std::string source;
};

// 127.0.<third>.<1 + index>: loopback source addresses, one a peer each to
// the server. The generator's hostile clients come from 127.0.0.2 up, the
// players that measure them from 127.0.1.1 up.
std::string loopback_address(std::uint8_t third, std::size_t index);
// `count` of them from 127.0.<third>.<first>.
std::vector<std::string> loopback_addresses(std::uint8_t third, std::size_t first, std::size_t count);
// The many addresses of hostile clients, from 127.0.0.2 up: the rest of
// 127.0.0.x, then 127.0.2.x, 127.0.3.x and on (127.0.1.x is the players'),
// `count` of them, at most max_spread_addresses.
inline constexpr std::size_t max_spread_addresses = 10'000;
std::vector<std::string> spread_addresses(std::size_t count);

// A TCP connection to the endpoint from its source, with no upgrade (for
// clients that never finish their request): false when it could not be
// made within `timeout`. It ends with a reset when closed.
asio::awaitable<bool> connect_raw(asio::ip::tcp::socket& socket, const Endpoint& endpoint, Clock::duration timeout);

// The head of a client frame as it goes on the wire: FIN as given, the
// opcode, the length, and the masking key 0, which leaves the payload as it
// is.
std::string client_frame_head(bool final, unsigned char opcode, std::uint64_t length);

// One io_context per thread, each run by its own thread until `stop`.
class LoadRuntime {
 public:
  explicit LoadRuntime(std::size_t threads);
  ~LoadRuntime();
  LoadRuntime(const LoadRuntime&) = delete;
  LoadRuntime& operator=(const LoadRuntime&) = delete;

  std::size_t size() const noexcept { return contexts_.size(); }
  asio::io_context& context(std::size_t index) noexcept;

  // Runs `step` on every thread once and returns when all have run it: what
  // a thread wrote before is then visible to the caller.
  void on_every_thread(const std::function<void(std::size_t)>& step);

  // Stops the threads, then destroys every task still waiting where it
  // stands; the contexts stay until destruction.
  void stop();

 private:
  struct Context;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// A one-shot wake-up for one waiting coroutine on the client's thread; a
// fire before the wait is kept.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor);
  void fire();
  // True when fired, false at the deadline.
  asio::awaitable<bool> wait(Clock::time_point deadline);

 private:
  asio::steady_timer timer_;
  bool fired_ = false;
};

struct ClientCounts {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unreadable = 0;           // frames that are not one JSON object
  std::uint64_t sequence_not_rising = 0;  // a sequence number at or below the previous one
  // The same between two broadcasts (frames without a request id): the
  // connection saw two broadcasts in the other order than they were numbered.
  std::uint64_t broadcast_not_rising = 0;
  std::uint64_t sequence_missing = 0;  // game frames without a sequence number

  ClientCounts& operator+=(const ClientCounts& other) noexcept {
    frames += other.frames;
    bytes += other.bytes;
    unreadable += other.unreadable;
    sequence_not_rising += other.sequence_not_rising;
    broadcast_not_rising += other.broadcast_not_rising;
    sequence_missing += other.sequence_missing;
    return *this;
  }
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Called on the client's thread for every frame after the greeting, with
  // the instant it was read.
  using FrameHandler = std::function<void(Client&, const ServerFrame&, Clock::time_point)>;

  Client(asio::io_context& context, std::size_t thread_index, std::size_t index);

  // Connects, upgrades and reads the two greeting frames; the read loop goes
  // on with `handler` unless `stop_reading_after_greeting` (a reader that
  // reads nothing more). `receive_buffer` > 0 sets the socket's receive
  // buffer before connecting.
  asio::awaitable<bool> open(const Endpoint& endpoint, FrameHandler handler, Clock::duration timeout,
                             bool stop_reading_after_greeting = false, int receive_buffer = 0);

  // Queues a message; written in order, one write at a time, as one frame
  // or, with `frame_limit`, in frames of at most that many bytes. A message
  // that is not `final` is left unfinished: its last frame is not the final
  // one, and no more of it follows.
  void send(std::string text, bool final = true);
  // The same text queued on many clients is held once.
  void send(std::shared_ptr<const std::string> text, bool final = true);
  // Queues bytes written as they are, in order with the messages: frame
  // heads and payload bytes of a message written a piece at a time.
  void send_raw(std::string bytes);
  // Messages queued and not yet written whole.
  std::size_t queued() const noexcept { return outgoing_.size(); }
  // Reads nothing more once the bytes at hand are read: the server's frames
  // stay in the socket's buffers.
  void stop_reading() noexcept { stop_reading_ = true; }
  // Reads at most this many bytes a second (0: as fast as they come).
  void set_read_rate(double bytes_per_second) noexcept { read_rate_ = bytes_per_second; }
  // When the connection ended (the server closed it, or `close`).
  Clock::time_point closed_at() const noexcept { return closed_at_; }
  void set_frame_limit(std::size_t bytes) noexcept { frame_limit_ = bytes; }
  // When the last queued message had been written whole.
  Clock::time_point last_write_end() const noexcept { return last_write_end_; }

  // Sends a request and waits for the first frame that carries its id; the
  // instant that frame was read, or none (timeout, connection lost).
  asio::awaitable<std::optional<Clock::time_point>> exchange(std::string text, std::uint64_t request_id,
                                                             Clock::duration timeout);
  asio::awaitable<std::optional<Clock::time_point>> exchange(std::shared_ptr<const std::string> text,
                                                             std::uint64_t request_id, Clock::duration timeout);

  // The frame that answered the last exchange, as far as it was read.
  const ServerFrame& answer() const noexcept { return answer_; }

  // Resumes after the next `signal().fire()`, the connection's end or the deadline.
  Signal& signal() noexcept { return signal_; }

  // Ends the connection at once (no close frame, no TIME_WAIT left behind).
  void close();
  // Ends this side of the connection as a client that goes away does (a
  // FIN, no close frame) and reads on: `closed_at` is then when the server
  // ended its side.
  void leave();
  // Reads what the server still sends until it ends the connection or the
  // timeout: true when it ended (the server cut the connection off).
  asio::awaitable<bool> drain_until_closed(Clock::duration timeout);

  // Why `open` failed: the step and its error.
  const std::string& failure() const noexcept { return failure_; }
  std::uint64_t next_request_id() noexcept { return ++last_request_id_; }
  bool is_open() const noexcept { return open_; }
  std::size_t thread_index() const noexcept { return thread_index_; }
  std::size_t index() const noexcept { return index_; }
  const ClientCounts& counts() const noexcept { return counts_; }
  std::uint64_t bytes_read() const noexcept { return counts_.bytes; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

  // Whether frames must carry rising sequence numbers (the game server).
  bool check_sequence = true;

 private:
  // What reading the buffered bytes found: go on reading, or the connection
  // has ended (a close frame, or bytes that are no server frame).
  enum class Read : std::uint8_t { more, ended };

  asio::awaitable<bool> upgrade(const Endpoint& endpoint);
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  // Reads every whole frame in the buffer; with `handling` each message goes
  // to `handle`, otherwise it is only counted.
  Read read_frames(bool handling);
  void end_message(bool handling, Clock::time_point at);
  // Makes room behind the buffered bytes for at least `bytes` more.
  void make_room(std::size_t bytes);
  void handle(std::string_view text, std::uint64_t bytes, Clock::time_point at, bool whole);

  asio::ip::tcp::socket socket_;
  std::size_t thread_index_;
  std::size_t index_;
  // Received bytes not yet read are in_[in_begin_, in_end_).
  std::vector<char> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  // The message being read: its fragments so far (when it came in more than
  // one frame), and the payload bytes of the frame under way that have not
  // arrived yet when the message is too large to hold.
  std::string message_;
  bool in_message_ = false;
  std::uint64_t payload_left_ = 0;
  bool frame_final_ = false;
  // A message too large to hold is passed over after its first bytes (its
  // envelope), which are kept here.
  std::string large_head_;
  bool large_ = false;
  std::uint64_t message_bytes_ = 0;
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    bool final = true;
    bool raw = false;
  };
  std::deque<Outgoing> outgoing_;
  std::deque<std::string> pongs_;  // pong payloads owed to the server
  std::size_t frame_limit_ = 0;
  Clock::time_point last_write_end_{};
  Clock::time_point closed_at_{};
  double read_rate_ = 0.0;
  bool writing_ = false;
  bool open_ = false;
  bool stop_after_greeting_ = false;
  bool stop_reading_ = false;
  int greetings_left_ = 2;
  std::string failure_;
  std::uint64_t awaited_id_ = 0;
  Clock::time_point awaited_at_{};
  std::uint64_t last_sequence_ = 0;
  std::uint64_t last_broadcast_sequence_ = 0;
  std::uint64_t last_request_id_ = 0;
  std::uint64_t large_frames_ = 0;
  ClientCounts counts_;
  ServerFrame frame_;
  ServerFrame answer_;
  FrameHandler handler_;
  Signal signal_;
};

}  // namespace orvel::load
