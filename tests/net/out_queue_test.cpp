// The outgoing queue: order, batches, refusal after close, unsent byte count,
// and waking a waiting writer from other threads.
#include "net/outgoing/out_queue.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvel::net {
namespace {

namespace asio = boost::asio;

// Wraps a string as a shared, immutable text so the tests can push plain literals; the string is
// moved into it.
SharedText text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

// Runs a writer that drains the queue until it is closed, recording every
// text and the size of every batch.
struct Drain {
  std::vector<std::string> received;
  std::vector<std::size_t> batch_sizes;
  bool ended = false;
};

// Loops until next_batch yields an empty optional, which marks a closed queue. With stop_after 3
// and three texts queued, one batch of 3 arrives, the queue is closed, and the next call returns
// empty, so ended is set.
asio::awaitable<void> drain(std::shared_ptr<OutQueue> queue, Drain& out, std::size_t stop_after) {
  for (;;) {
    auto batch = co_await queue->next_batch();
    if (!batch) {
      break;
    }
    out.batch_sizes.push_back(batch->texts().size());
    for (const auto& t : batch->texts()) {
      out.received.push_back(t.str());
    }
    // The writer closes the queue itself once enough texts have come, so the loop ends and
    // io.run() returns instead of waiting forever.
    if (out.received.size() >= stop_after) {
      queue->close();
    }
  }
  out.ended = true;
}

TEST(OutQueue, QueuedTextsGoOutInOrderAsOneBatch) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  EXPECT_TRUE(queue->push(text("a")));
  EXPECT_TRUE(queue->push(text("bb")));
  EXPECT_TRUE(queue->push(text("ccc")));
  // Unsent bytes are the texts' lengths: 1 + 2 + 3 = 6.
  EXPECT_EQ(queue->unsent_bytes(), 6U);
  Drain out;
  asio::co_spawn(io, drain(queue, out, 3), asio::detached);
  io.run();
  EXPECT_EQ(out.received, (std::vector<std::string>{"a", "bb", "ccc"}));
  EXPECT_EQ(out.batch_sizes, (std::vector<std::size_t>{3}));
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(queue->unsent_bytes(), 0U);
}

TEST(OutQueue, BatchCountsAsUnsentUntilTheWriterDropsIt) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  queue->push(text("12345"));
  std::uint64_t during = 0;
  std::uint64_t after = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        {
          // The batch lives until the end of this block, so its 5 bytes still count alongside the
          // 3 pushed after, giving 8. Once it is destroyed, only 3 remain.
          auto batch = co_await queue->next_batch();
          queue->push(text("678"));
          during = queue->unsent_bytes();
        }
        after = queue->unsent_bytes();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(during, 8U);
  EXPECT_EQ(after, 3U);
}

TEST(OutQueue, ClosedQueueRefusesAndDropsWhatWaits) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  queue->push(text("waiting"));
  // Closing drops the text that was waiting, so the unsent count falls to 0. After that every push
  // returns false, even one with a null text.
  queue->close();
  EXPECT_TRUE(queue->is_closed());
  EXPECT_EQ(queue->unsent_bytes(), 0U);
  EXPECT_FALSE(queue->push(text("late")));
  EXPECT_FALSE(queue->push(SharedText()));
  Drain out;
  asio::co_spawn(io, drain(queue, out, 100), asio::detached);
  io.run();
  EXPECT_TRUE(out.ended);
  EXPECT_TRUE(out.received.empty());
}

TEST(OutQueue, CloseWakesAWaitingWriter) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  Drain out;
  asio::co_spawn(io, drain(queue, out, 100), asio::detached);
  // poll runs the writer until it suspends in next_batch and never blocks, so ended must still be
  // false here.
  io.poll();
  EXPECT_FALSE(out.ended);
  // A close from another thread has to wake the suspended writer. run() then resumes it, it gets
  // an empty batch and ends.
  std::thread closer([&] { queue->close(); });
  closer.join();
  io.run();
  EXPECT_TRUE(out.ended);
}

TEST(OutQueue, CancellingTheWriterClosesTheQueue) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  Drain out;
  asio::cancellation_signal signal;
  asio::co_spawn(io, drain(queue, out, 100), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  io.poll();
  // A terminal cancellation ends the waiting writer with an empty batch rather than an exception,
  // since ended is set. The refused push after it shows the cancellation also closed the queue.
  signal.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(out.ended);
  EXPECT_FALSE(queue->push(text("after")));
}

// A reply is taken as soon as its writer runs; a broadcast's text waits one
// turn of the worker, so that what the handlers already queued there push
// goes out in the same batch.
TEST(OutQueue, ABroadcastsWriterTakesTheTextsOfTheSameTurn) {
  struct Case {
    OutQueue::Wake wake;
    std::vector<std::size_t> batch_sizes;
  };
  // Case trace: first is pushed, and that handler posts a second one. With at_once the writer
  // resumes before the second handler runs and takes a batch of 1, then another of 1. With
  // after_ready_work its wake runs after the already posted handler, so both texts go out in one
  // batch of 2.
  for (const Case& c : {Case{OutQueue::Wake::at_once, {1, 1}}, Case{OutQueue::Wake::after_ready_work, {2}}}) {
    asio::io_context io;
    auto queue = OutQueue::create(io.get_executor());
    Drain out;
    asio::co_spawn(io, drain(queue, out, 2), asio::detached);
    io.poll();  // the writer waits
    asio::post(io, [&] {
      queue->push(text("first"), c.wake);
      asio::post(io, [&] { queue->push(text("second"), c.wake); });
    });
    io.run();
    EXPECT_EQ(out.received, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(out.batch_sizes, c.batch_sizes) << (c.wake == OutQueue::Wake::at_once ? "at once" : "after ready work");
  }
}

TEST(OutQueue, PushesFromManyThreadsAllArriveInEachThreadsOrder) {
  // Gives 4 × 2000 = 8000 texts. drain closes the queue at that count, which lets the writer
  // thread's run() return.
  constexpr int threads = 4;
  constexpr int per_thread = 2000;
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  Drain out;
  asio::co_spawn(io, drain(queue, out, threads * per_thread), asio::detached);
  // The writer drains on its own thread while the producers push at the same time.
  std::thread writer([&] { io.run(); });
  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        EXPECT_TRUE(queue->push(text(std::to_string(t) + ":" + std::to_string(i))));
      }
    });
  }
  for (auto& p : producers) {
    p.join();
  }
  writer.join();
  ASSERT_EQ(out.received.size(), static_cast<std::size_t>(threads * per_thread));
  // For each producer, the index its next text must carry. The texts of different threads may
  // interleave, but each thread's own must arrive as 0, 1, 2, and so on.
  std::vector<int> next(threads, 0);
  for (const auto& r : out.received) {
    const auto colon = r.find(':');
    const int t = std::stoi(r.substr(0, colon));
    EXPECT_EQ(std::stoi(r.substr(colon + 1)), next[static_cast<std::size_t>(t)]++);
  }
}

TEST(OutQueue, OnlyAReplyMarksTheConnectionAnswered) {
  asio::io_context io;
  auto queue = OutQueue::create(io.get_executor());
  // Taken before any push, so only a later push can count as an answer.
  const auto before = OutgoingMemory::now();
  EXPECT_FALSE(queue->answered_since(before));
  // A broadcast answers nobody.
  EXPECT_TRUE(queue->push(text("line"), OutQueue::Wake::after_ready_work));
  EXPECT_FALSE(queue->answered_since(before));
  EXPECT_TRUE(queue->push(text("reply")));
  EXPECT_TRUE(queue->answered_since(before));
  // A reply sent before a point one second ahead does not count as an answer since that point.
  EXPECT_FALSE(queue->answered_since(OutgoingMemory::now() + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace orvel::net
