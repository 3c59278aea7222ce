// orvel-bare-server: the yardstick of the load generator. A WebSocket server
// with the game server's runtime layout (one io_context per worker thread,
// each connection living on the worker that accepted it, an outgoing queue
// per connection drained by its own writer, a locked registry of every
// connection for broadcasts) and no game logic: "/echo" sends every text
// frame back, "/broadcast" sends it to every connection, "/reply/<bytes>"
// answers every text frame with one prepared frame of that many bytes (the
// same text for every answer, as large as a game reply). Each connection is
// greeted with two fixed frames, as the game server greets with the time and
// the weather. GET "/health" answers "ok". Standard input: "stop" (or its
// end) ends the process.
//
//   orvel-bare-server [--addr 127.0.0.1:7777] [--threads N] [--per-frame]
//
// The writer sends every frame it finds queued in one gather write on the
// socket (frame headers built here), as the game server's writer does;
// --per-frame makes it one WebSocket write per frame instead, the slower
// design, to measure what gathering is worth.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view log_target = "bare_server";

// The sizes of the game server's greeting frames, so that a greeting costs
// the same bytes here.
const auto greeting_time = std::make_shared<const std::string>(
    R"({"request_id":null,"server_tick":0,"sequence":1,"type":"world_time","payload":{"day":0,"time_of_day":0.25,"day_length_seconds":1200.0}})");
const auto greeting_weather = std::make_shared<const std::string>(
    R"({"request_id":null,"server_tick":0,"sequence":2,"type":"world_weather","payload":{"cloudiness":0.3,"wind_direction":[1.0,0.0],"wind_speed":2.0,"rain_intensity":0.0}})");

using SharedText = std::shared_ptr<const std::string>;

// Filled by parse_arguments; `threads` stays 0 until parsing ends and is then replaced by the
// count of usable processors, and `gather` turns false only with --per-frame.
struct Settings {
  std::string ip = "127.0.0.1";
  std::uint16_t port = 7777;
  std::size_t threads = 0;
  bool gather = true;
};

// Counts the processors in this process's affinity mask, so a process limited to CPUs 0 to 3 gets
// 4 workers; if the mask can't be read or is empty it falls back to the hardware count, kept at
// least 1 because hardware_concurrency may report 0.
std::size_t allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// One io_context per worker thread; sockets are handed out in turn.
class Workers {
 public:
  // Each context gets concurrency hint 1 because only its own thread runs it; the work guard keeps
  // run() from returning while a context has no work, so every thread stays alive for the whole
  // process.
  explicit Workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (auto& context : contexts_) {
      guards_.emplace_back(asio::make_work_guard(*context));
      threads_.emplace_back([&c = *context] { c.run(); });
    }
  }
  // The index wraps, so with 4 workers index 6 gives context 2; next() spreads sockets round robin
  // through a relaxed counter, as only the spread matters and no other memory is ordered by it.
  asio::io_context& context(std::size_t index) { return *contexts_[index % contexts_.size()]; }
  asio::io_context& next() { return context(next_.fetch_add(1, std::memory_order_relaxed)); }
  void join() {
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

// Texts queued from any thread; the writer on the connection's worker takes
// them all at once. Woken by a cancel posted to its worker.
class OutQueue : public std::enable_shared_from_this<OutQueue> {
 public:
  // The timer is set never to expire, so the wait in next_batch ends only when a wake cancels it:
  // the cancel is the signal, not a timeout.
  explicit OutQueue(asio::any_io_executor executor) : executor_(executor), timer_(executor) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }

  // Returns false and drops the text once closed. A wake is posted only when the writer is parked
  // and none is already in flight, so a burst of pushes costs one cancel; the cancel runs on the
  // queue's executor because the timer belongs to that thread, and shared_from_this keeps the
  // queue alive until it runs.
  bool push(SharedText text) {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return false;
      texts_.push_back(std::move(text));
      wake = waiting_ && !wake_posted_;
      if (wake) wake_posted_ = true;
    }
    if (wake) asio::post(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
    return true;
  }

  // Drops anything still queued and wakes a parked writer as push does, so next_batch sees closed_
  // and returns empty; both the reader's end and the writer's failure call it, and a second call
  // only repeats the same state.
  void close() {
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      texts_.clear();
      wake = waiting_ && !wake_posted_;
      if (wake) wake_posted_ = true;
    }
    if (wake) asio::post(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

  // Empty once closed.
  asio::awaitable<std::vector<SharedText>> next_batch() {
    // waiting_ and wake_posted_ are set under the lock push reads them with, so a later push
    // either sees the writer parked and posts a cancel or its text is found here; since the cancel
    // is posted to this same executor, it can only run after the wait below has begun.
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (closed_) co_return std::vector<SharedText>{};
        if (!texts_.empty()) {
          waiting_ = false;
          std::vector<SharedText> taken;
          // Swapping hands over the whole backlog at once and leaves texts_ empty for the next
          // pushes.
          taken.swap(texts_);
          co_return taken;
        }
        waiting_ = true;
        wake_posted_ = false;
      }
      // The error (operation aborted on a wake) is ignored: the loop rechecks the queue's state
      // instead.
      co_await timer_.async_wait(nothrow);
    }
  }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  std::mutex mutex_;
  std::vector<SharedText> texts_;
  bool closed_ = false;
  bool waiting_ = false;
  bool wake_posted_ = false;
};

// Every open connection's queue, for broadcasts.
class Registry {
 public:
  void add(std::uint64_t id, std::shared_ptr<OutQueue> queue) {
    const std::lock_guard lock(mutex_);
    queues_[id] = std::move(queue);
  }
  void remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    queues_.erase(id);
  }
  // One shared string goes to every queue, with no copy per connection; the registry lock is held
  // across all pushes, each of which takes its queue's lock too, and pushes to closed queues are
  // simply refused.
  void broadcast(const SharedText& text) {
    const std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) queue->push(text);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<OutQueue>> queues_;
};

// "/ws" is served as echo.
enum class Mode { echo, broadcast, reply };

// The prepared answers of "/reply/<bytes>", one per size, made on first use:
// a game frame's envelope whose payload's one id pads it to the size.
class PreparedReplies {
 public:
  // Connections on any worker may ask, hence the lock; the first call for a size inserts an empty
  // entry and fills it. The padding is the asked size minus the fixed envelope, so a size smaller
  // than the envelope gets no padding and a frame longer than asked.
  SharedText of_size(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    auto& text = texts_[bytes];
    if (!text) {
      std::string out =
          R"({"request_id":null,"server_tick":0,"sequence":0,"type":"player_snapshots","payload":)"
          R"({"self_character_id":"bare","players":[],"player_ids":[")";
      constexpr std::string_view end = R"("]}})";
      const std::size_t fixed = out.size() + end.size();
      out.append(bytes > fixed ? bytes - fixed : 0, 'p');
      out.append(end);
      text = std::make_shared<const std::string>(std::move(out));
    }
    return text;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, SharedText> texts_;
};

// Owned by main and referenced by every connection and coroutine; it lives until the process
// exits.
struct Shared {
  Settings settings;
  Registry registry;
  PreparedReplies prepared;
  std::atomic<std::uint64_t> next_id{1};
};

using WebSocket = websocket::stream<tcp::socket>;

// The header of one unmasked, unfragmented text frame from the server.
std::size_t frame_header(std::array<unsigned char, 10>& out, std::size_t size) {
  // 0x81 sets FIN with the text opcode, and the mask bit stays clear as server frames are
  // unmasked. For 300 bytes the header is 0x81, 126, 0x01, 0x2C and 4 is returned; sizes above
  // 65535 use 127 and eight bytes.
  out[0] = 0x81;
  if (size < 126) {
    out[1] = static_cast<unsigned char>(size);
    return 2;
  }
  if (size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<unsigned char>(size >> 8);
    out[3] = static_cast<unsigned char>(size);
    return 4;
  }
  out[1] = 127;
  // Shifts of 56, 48 down to 0 write the length most significant byte first.
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(std::uint64_t{size} >> (56 - 8 * i));
  return 10;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // No auto-fragmenting keeps each message one frame, as the gather path also writes it, and
  // text(true) makes the per-frame path send text frames; the id is unique across workers through
  // the shared counter.
  Connection(tcp::socket socket, Shared& shared, Mode mode, SharedText reply = nullptr)
      : ws_(std::move(socket)),
        shared_(shared),
        mode_(mode),
        reply_(std::move(reply)),
        id_(shared.next_id.fetch_add(1, std::memory_order_relaxed)),
        queue_(std::make_shared<OutQueue>(ws_.get_executor())) {
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(128 * 1024);
    ws_.text(true);
  }

  WebSocket& websocket() { return ws_; }

  // The registration and both greetings come before the writer starts, so the greetings form its
  // first batch; the read loop then runs beside the writer on the same thread until any read error
  // or close.
  asio::awaitable<void> run() {
    const auto self = shared_from_this();
    shared_.registry.add(id_, queue_);
    queue_->push(greeting_time);
    queue_->push(greeting_weather);
    asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      const auto [ec, size] = co_await ws_.async_read(buffer, nothrow);
      if (ec) break;
      if (ws_.got_text()) {
        if (mode_ == Mode::reply) {
          // Reply mode answers every text frame with the same prepared string, whatever it says.
          queue_->push(reply_);
        } else {
          // The frame is copied out because the read buffer is reused for the next frame.
          auto text =
              std::make_shared<const std::string>(static_cast<const char*>(buffer.data().data()), buffer.size());
          if (mode_ == Mode::echo) {
            queue_->push(std::move(text));
          } else {
            shared_.registry.broadcast(text);
          }
        }
      }
      buffer.consume(buffer.size());
    }
    // Leaving the registry first stops broadcasts to this queue; closing the queue then ends the
    // writer, and socket errors on shutdown are ignored.
    shared_.registry.remove(id_);
    queue_->close();
    error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

 private:
  // On a write failure the queue is closed, so later pushes are refused; the reader still ends
  // only on its own read error.
  asio::awaitable<void> write_loop() {
    const auto self = shared_from_this();
    std::vector<asio::const_buffer> buffers;
    std::vector<std::array<unsigned char, 10>> headers;
    for (;;) {
      const std::vector<SharedText> batch = co_await queue_->next_batch();
      if (batch.empty()) co_return;
      if (shared_.settings.gather) {
        buffers.clear();
        // Headers are sized before any pointer into them is taken, since the buffers point at
        // these arrays during the write; each text adds a header and a payload buffer, 2N in all.
        headers.resize(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
          const std::size_t length = frame_header(headers[i], batch[i]->size());
          buffers.emplace_back(headers[i].data(), length);
          buffers.emplace_back(batch[i]->data(), batch[i]->size());
        }
        if (!co_await write_gathered(buffers)) break;
        continue;
      }
      bool failed = false;
      for (const SharedText& text : batch) {
        const auto [ec, written] = co_await ws_.async_write(asio::buffer(*text), nothrow);
        if (ec) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    }
    queue_->close();
  }

  // Writes every buffer, handing the socket up to 64 of them per call, as
  // the game server's writer does (Asio's own async_write hands at most 16).
  asio::awaitable<bool> write_gathered(const std::vector<asio::const_buffer>& buffers) {
    // Each call hands up to 64 buffers starting at `next`, the first cut by `offset` when a
    // partial write left it half sent.
    std::array<asio::const_buffer, 64> window;
    std::size_t next = 0;
    std::size_t offset = 0;
    while (next < buffers.size()) {
      std::size_t count = 0;
      // `skip` applies only to the first buffer and is reset to 0 for the rest.
      for (std::size_t i = next, skip = offset; i < buffers.size() && count < window.size(); ++i, skip = 0) {
        window[count++] = buffers[i] + skip;
      }
      const auto [ec, written] = co_await ws_.next_layer().async_write_some(
          std::span<const asio::const_buffer>(window.data(), count), nothrow);
      // A write of zero bytes counts as failure so the loop cannot spin.
      if (ec || written == 0) co_return false;
      std::size_t left = written;
      // Advances past what was written: with buffers of 6, 100 and 6 bytes and 50 written, `next`
      // becomes 1 with `offset` 44.
      while (left > 0 && next < buffers.size()) {
        const std::size_t rest = buffers[next].size() - offset;
        if (left < rest) {
          offset += left;
          left = 0;
        } else {
          left -= rest;
          ++next;
          offset = 0;
        }
      }
      // Skips buffers with nothing left, such as the payload of an empty text, so the loop ends
      // when only those remain.
      while (next < buffers.size() && buffers[next].size() == offset) {
        ++next;
        offset = 0;
      }
    }
    co_return true;
  }

  WebSocket ws_;
  Shared& shared_;
  Mode mode_;
  SharedText reply_;  // Mode::reply: the prepared answer
  std::uint64_t id_;
  std::shared_ptr<OutQueue> queue_;
};

// Serves keep-alive HTTP requests on one socket until a WebSocket upgrade takes it. Only the parse
// error is checked, so "/reply/100abc" asks for 100 bytes while "/reply/x" falls through to 404,
// as does a plain GET on "/echo".
asio::awaitable<void> serve_http(tcp::socket socket, Shared& shared) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    const auto [ec, size] = co_await http::async_read(socket, buffer, request, nothrow);
    if (ec) co_return;
    const std::string_view path = request.target();
    constexpr std::string_view reply_prefix = "/reply/";
    std::size_t reply_bytes = 0;
    const bool reply = path.starts_with(reply_prefix) &&
                       std::from_chars(path.data() + reply_prefix.size(), path.data() + path.size(), reply_bytes).ec ==
                           std::errc{};
    if (websocket::is_upgrade(request) && (path == "/echo" || path == "/broadcast" || path == "/ws" || reply)) {
      const Mode mode = reply ? Mode::reply : (path == "/broadcast" ? Mode::broadcast : Mode::echo);
      auto connection = std::make_shared<Connection>(std::move(socket), shared, mode,
                                                     reply ? shared.prepared.of_size(reply_bytes) : nullptr);
      // A failed handshake just ends the coroutine, dropping the socket.
      const auto [accept_ec] = co_await connection->websocket().async_accept(request, nothrow);
      if (accept_ec) co_return;
      co_await connection->run();
      co_return;
    }
    http::response<http::string_body> response;
    response.version(11);
    response.keep_alive(request.keep_alive());
    if (path == "/health") {
      response.result(http::status::ok);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "ok";
    } else {
      response.result(http::status::not_found);
    }
    response.prepare_payload();
    const auto [write_ec, written] = co_await http::async_write(socket, response, nothrow);
    // Ends after a write error or when the client did not ask to keep the connection alive.
    if (write_ec || !request.keep_alive()) co_return;
  }
}

// The worker is picked before accepting, so each socket is bound to that worker's context and
// every coroutine of its connection runs on that one thread. An aborted accept ends the loop; any
// other error is skipped and accepting goes on.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Workers& workers, Shared& shared) {
  for (;;) {
    asio::io_context& worker = workers.next();
    auto [ec, socket] = co_await acceptor.async_accept(worker, nothrow);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    // Turns off Nagle so small frames go out at once; an error here is left unchecked.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(worker, serve_http(std::move(socket), shared), asio::detached);
  }
}

// Splitting at the last colon lets "::1:7777" give IP "::1"; an unknown argument, a flag with no
// value after it, or a port beyond 65535 returns nullopt and main prints the usage.
std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--per-frame") {
      settings.gather = false;
    } else if (arg == "--addr" && has_value) {
      const std::string_view value = argv[++i];
      const auto colon = value.rfind(':');
      if (colon == std::string_view::npos) return std::nullopt;
      settings.ip = std::string(value.substr(0, colon));
      const std::string_view port = value.substr(colon + 1);
      if (std::from_chars(port.data(), port.data() + port.size(), settings.port).ec != std::errc{}) return std::nullopt;
    } else if (arg == "--threads" && has_value) {
      const std::string_view value = argv[++i];
      if (std::from_chars(value.data(), value.data() + value.size(), settings.threads).ec != std::errc{}) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (settings.threads == 0) settings.threads = allowed_processors();
  return settings;
}

// Blocks until "stop" or the end of standard input.
void wait_for_stop() {
  // Lines are gathered across reads, so "st" then "op\n" still stops; the line must be exactly
  // "stop", with no carriage return or spaces, and a read error or end of input also returns.
  std::string line;
  std::array<char, 256> chunk{};
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[static_cast<std::size_t>(i)];
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == "stop") return;
      line.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Ignoring SIGPIPE turns a write to a peer-closed socket into an error code instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<Settings> settings = parse_arguments(argc, argv);
  if (!settings) {
    orvel::log::error(log_target, "usage: orvel-bare-server [--addr IP:PORT] [--threads N] [--per-frame]");
    return 2;
  }
  // On the heap so its address stays fixed for the references every connection keeps.
  auto shared = std::make_unique<Shared>();
  shared->settings = *settings;
  Workers workers(settings->threads);

  error_code ec;
  const auto address = asio::ip::make_address(settings->ip, ec);
  if (ec) {
    orvel::log::error(log_target, "invalid address", {orvel::log::display("error", ec.message())});
    return 2;
  }
  // The acceptor and the accept loop live on worker 0, sharing its thread with that worker's
  // connections.
  tcp::acceptor acceptor(workers.context(0));
  const tcp::endpoint endpoint(address, settings->port);
  acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a restarted server bind while old connections of the port still linger.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    orvel::log::error(log_target, "binding failed", {orvel::log::display("error", ec.message())});
    return 1;
  }
  // Reports the bound endpoint, so with port 0 the log shows the port the system picked.
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  orvel::log::info(log_target, "listening on " + bound.address().to_string() + ":" + std::to_string(bound.port()),
                   {orvel::log::unsigned_integer("threads", settings->threads),
                    orvel::log::display("writes", settings->gather ? "gather" : "per frame")});
  asio::co_spawn(workers.context(0), accept_loop(acceptor, workers, *shared), asio::detached);

  // The main thread only waits here; all serving runs on the worker threads.
  wait_for_stop();
  // Like the game server: the sessions are dropped where they stand.
  std::_Exit(0);
}
