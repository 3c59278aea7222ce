// The outgoing memory: what queues and broadcasts' texts count in it, that
// every way a text leaves gives its count back, whom a pass over the budget
// cuts, and a server whose silent clients pass it.
#include "net/limits/outgoing_memory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/state/broadcast.hpp"
#include "net/outgoing/out_queue.hpp"
#include "raw_connection_support.hpp"
#include "server_test_support.hpp"
#include "test_client_support.hpp"

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using namespace orvel::net::testing;

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * 1024;

SharedText plain(std::uint64_t bytes) { return std::make_shared<const std::string>(bytes, 's'); }

// Queues of one account, their writer's executor, and a way to take and
// write a queue's texts.
struct Queues {
  explicit Queues(std::uint64_t budget) : memory(std::make_shared<OutgoingMemory>(budget)) {}

  std::shared_ptr<OutQueue>& add() { return queues.emplace_back(OutQueue::create(io.get_executor(), memory)); }

  // The writer takes what is queued; the batch is kept out until dropped.
  std::optional<OutBatch> take(const std::shared_ptr<OutQueue>& queue) {
    std::optional<OutBatch> taken;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { taken = co_await queue->next_batch(); }, asio::detached);
    io.restart();
    io.run();
    return taken;
  }

  std::set<std::size_t> cut() const {
    std::set<std::size_t> cut;
    for (std::size_t i = 0; i < queues.size(); ++i) {
      if (queues[i]->was_cut()) cut.insert(i);
    }
    return cut;
  }

  asio::io_context io;
  std::shared_ptr<OutgoingMemory> memory;
  std::vector<std::shared_ptr<OutQueue>> queues;
};

TEST(OutgoingMemory, CountsEntriesAndOwnBytesPerReceiverAndABroadcastsTextOnce) {
  // Makes the text every receiver of a case is sent.
  using Sender = std::function<OutText()>;
  struct Case {
    std::string name;
    std::size_t receivers;
    std::function<Sender(Queues&)> sender;
    OutQueue::SharedTexts shared;
    // What the total must hold at least; it may hold a little more per
    // entry and per text (allocations).
    std::uint64_t at_least;
  };
  const auto broadcast = [](std::uint64_t bytes) {
    return [bytes](Queues& q) -> Sender {
      const SharedText text = counted_text(q.memory, std::string(bytes, 'b'));
      return [text] { return OutText(text); };
    };
  };
  const std::vector<Case> cases = {
      {"a broadcast's text, made counted, to 100 receivers", 100, broadcast(mib),
       OutQueue::SharedTexts::where_made, mib + 100 * out_entry_bytes},
      {"a chat line to 300 receivers costs its entries", 300, broadcast(100), OutQueue::SharedTexts::where_made,
       100 + 300 * out_entry_bytes},
      {"a shared text counted with each entry", 100,
       [](Queues&) -> Sender {
         const SharedText text = plain(mib);
         return [text] { return OutText(text); };
       },
       OutQueue::SharedTexts::with_entry, 100 * (mib + out_entry_bytes)},
      {"a reply of its own", 3, [](Queues&) -> Sender { return [] { return OutText::own(std::string(10 * kib, 'r')); }; },
       OutQueue::SharedTexts::with_entry, 3 * (10 * kib + out_entry_bytes)},
      {"own head and tail around a broadcast's text", 50,
       [](Queues& q) -> Sender {
         const SharedText text = counted_text(q.memory, std::string(64 * kib, 'w'));
         return [text] { return OutText(std::string(40, 'h'), text, std::string(4, 't')); };
       },
       OutQueue::SharedTexts::where_made, 64 * kib + 50 * (out_entry_bytes + 44)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queues q(std::uint64_t{1} << 40);
    {
      const Sender send = c.sender(q);
      std::uint64_t sizes = 0;
      for (std::size_t i = 0; i < c.receivers; ++i) {
        OutText text = send();
        sizes += text.size();
        ASSERT_TRUE(q.add()->push(std::move(text), OutQueue::Wake::at_once, c.shared));
      }
      EXPECT_GE(q.memory->total(), c.at_least);
      EXPECT_LE(q.memory->total(), c.at_least + c.receivers * 256 + 256);
      // How far behind each queue is counts its texts in full, shared or not.
      std::uint64_t behind = 0;
      for (const auto& queue : q.queues) behind += queue->behind_bytes();
      EXPECT_EQ(behind, sizes + c.receivers * out_entry_bytes);
    }
    q.queues.clear();
    EXPECT_EQ(q.memory->total(), 0U);
  }
}

TEST(OutgoingMemory, NothingStaysCountedHoweverTheTextsLeave) {
  struct Case {
    std::string name;
    // Ends the queue's texts one way; the queue itself is dropped after.
    std::function<void(Queues&, const std::shared_ptr<OutQueue>&)> end;
  };
  const std::vector<Case> cases = {
      {"written, handed back as the next batch is taken",
       [](Queues& q, const auto& queue) {
         std::optional<OutBatch> batch = q.take(queue);
         ASSERT_TRUE(batch);
         queue->push(OutText::own("later"));
         asio::co_spawn(
             q.io,
             [&]() -> asio::awaitable<void> { batch = co_await queue->next_batch(std::move(batch)); },
             asio::detached);
         q.io.restart();
         q.io.run();
         ASSERT_TRUE(batch);
         EXPECT_EQ(batch->texts().size(), 1U);
         batch.reset();
       }},
      {"written, the batch dropped", [](Queues& q, const auto& queue) { ASSERT_TRUE(q.take(queue)); }},
      {"closed with texts waiting", [](Queues&, const auto& queue) { queue->close(); }},
      {"cut with texts waiting", [](Queues&, const auto& queue) { EXPECT_TRUE(queue->cut()); }},
      {"closed while a batch is out, the batch dropped after",
       [](Queues& q, const auto& queue) {
         std::optional<OutBatch> batch = q.take(queue);
         queue->push(OutText::own("left"));
         queue->close();
         EXPECT_FALSE(queue->push(OutText::own("refused")));
         batch.reset();
       }},
      {"pushed after a close", [](Queues&, const auto& queue) {
         queue->close();
         EXPECT_FALSE(queue->push(OutText::own(std::string(kib, 'x'))));
       }},
      {"never taken, the queue dropped", [](Queues&, const auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queues q(std::uint64_t{1} << 40);
    {
      const auto queue = q.add();
      SharedText broadcast = counted_text(q.memory, std::string(10 * kib, 'b'));
      queue->push(broadcast, OutQueue::Wake::after_ready_work, OutQueue::SharedTexts::where_made);
      queue->push(OutText(std::string(30, 'h'), broadcast, "]}"), OutQueue::Wake::at_once,
                  OutQueue::SharedTexts::where_made);
      queue->push(OutText::own(std::string(5 * kib, 'r')));
      queue->push(plain(3 * kib));
      broadcast.reset();
      EXPECT_GT(q.memory->total(), 18 * kib);
      c.end(q, queue);
      q.queues.clear();
    }
    EXPECT_EQ(q.memory->total(), 0U);
  }
}

TEST(OutgoingMemory, ABroadcastCountedAheadIsKeptOnlyByTheQueuesOfItsAccount) {
  struct Case {
    std::string name;
    bool same_account;
    bool closed;
    bool kept;  // the queue keeps the caller's count
    std::uint64_t queue_account_total;
  };
  const std::vector<Case> cases = {
      {"a queue of the same account keeps the count", true, false, true, 0},
      {"a closed queue refuses it", true, true, false, 0},
      {"a queue of another account counts it there", false, false, false, out_entry_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queues caller(std::uint64_t{1} << 40);
    Queues other(std::uint64_t{1} << 40);
    const auto& queue = c.same_account ? caller.add() : other.add();
    if (c.closed) queue->close();
    const SharedText text = plain(kib);
    ASSERT_FALSE(caller.memory->add(out_entry_bytes));
    const bool kept = queue->push_counted(OutText(text), OutQueue::Wake::at_once, out_entry_bytes, caller.memory.get());
    EXPECT_EQ(kept, c.kept);
    if (!kept) caller.memory->release(out_entry_bytes);
    EXPECT_EQ(caller.memory->total(), c.kept ? out_entry_bytes : 0U);
    EXPECT_EQ(other.memory->total(), c.queue_account_total);
    caller.queues.clear();
    other.queues.clear();
    EXPECT_EQ(caller.memory->total(), 0U);
    EXPECT_EQ(other.memory->total(), 0U);
  }
}

TEST(OutgoingMemory, PassingTheBudgetCutsTheQueuesFurthestBehindFirst) {
  // A queue holding `own` bytes of replies of its own.
  const auto fill = [](Queues& q, std::size_t at, std::uint64_t own) {
    while (q.queues.size() <= at) q.add();
    q.queues[at]->push(OutText::own(std::string(own, 'x')));
  };
  struct Case {
    std::string name;
    std::uint64_t budget;
    std::function<void(Queues&)> run;
    std::set<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      {"the largest alone when that is enough", 64 * mib,
       [&](Queues& q) {
         fill(q, 0, 20 * mib);
         fill(q, 1, 30 * mib);
         fill(q, 2, 10 * mib);
         fill(q, 3, 5 * mib);  // past the budget
       },
       {1}},
      {"largest first until under the low mark", 64 * mib,
       [&](Queues& q) {
         for (std::size_t i = 0; i < 5; ++i) fill(q, i, (11 + i) * mib);  // 11 .. 15: past at the last
       },
       {3, 4}},
      {"under the budget nobody is cut", 64 * mib,
       [&](Queues& q) {
         for (std::size_t i = 0; i < 6; ++i) fill(q, i, 10 * mib);
       },
       {}},
      {"queues under a megabyte each are cut too, the first to fall behind first", 64 * mib,
       [&](Queues& q) {
         // The 73rd passes the budget; 19 cut bring the total under 48 MiB,
         // and the 7 after them do not pass it again.
         for (std::size_t i = 0; i < 80; ++i) fill(q, i, 900 * kib);
       },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"shared texts free nothing until every holder but a reader is cut", 64 * mib,
       [&](Queues& q) {
         // Queue 0 reads everything it is sent; queues 1 to 10 read nothing.
         for (int i = 0; i < 11; ++i) q.add();
         for (int n = 0; n < 140 && !q.queues[1]->is_closed(); ++n) {
           const SharedText text = counted_text(q.memory, std::string(512 * kib, 'b'));
           for (const auto& queue : q.queues) {
             queue->push(text, OutQueue::Wake::after_ready_work, OutQueue::SharedTexts::where_made);
           }
           q.take(q.queues[0]);
         }
         EXPECT_LT(q.memory->total(), q.memory->low_mark());
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queues q(c.budget);
    c.run(q);
    EXPECT_EQ(q.cut(), c.cut);
    EXPECT_EQ(q.memory->cuts(), c.cut.size());
    for (const std::size_t i : c.cut) {
      EXPECT_TRUE(q.queues[i]->is_closed());
      EXPECT_EQ(q.queues[i]->unsent_bytes(), 0U);
    }
  }
}

// A queue as the cut sees it, without a writer: it holds `behind` bytes in
// the memory, filed as `filed_at` bytes behind (as far as it was when it last
// filed itself: more, when it has caught up since), its writer has held a
// batch for `held_for` (none when zero), and a cut gives its bytes back.
// Every question the cut asks it is counted in `asked`.
class FakeQueue final : public CuttableQueue {
 public:
  struct Shape {
    std::uint64_t behind;
    std::chrono::milliseconds held_for{0};
    bool closed = false;
    std::uint64_t filed_at = 0;  // `behind` when zero
  };

  static std::shared_ptr<FakeQueue> create(const std::shared_ptr<OutgoingMemory>& memory, Shape shape,
                                           std::shared_ptr<std::uint64_t> asked = std::make_shared<std::uint64_t>()) {
    auto queue = std::make_shared<FakeQueue>(memory, shape, std::move(asked));
    memory->enroll(queue);
    memory->file(*queue, shape.filed_at != 0 ? shape.filed_at : shape.behind);
    return queue;
  }

  FakeQueue(std::shared_ptr<OutgoingMemory> memory, Shape shape, std::shared_ptr<std::uint64_t> asked)
      : memory_(std::move(memory)),
        shape_(shape),
        taken_(std::chrono::steady_clock::now() - shape.held_for),
        asked_(std::move(asked)) {
    // A closed queue holds nothing in the memory, whatever it reports. Past
    // the budget or not, the cut runs only when the test asks for it.
    if (!shape_.closed) {
      [[maybe_unused]] const bool passed = memory_->add(shape_.behind);
    }
  }
  FakeQueue(const FakeQueue&) = delete;
  FakeQueue& operator=(const FakeQueue&) = delete;
  ~FakeQueue() {
    memory_->leave(*this);
    if (!shape_.closed) memory_->release(shape_.behind);
  }

  std::uint64_t behind_bytes() const override {
    ++*asked_;
    return shape_.behind;
  }
  std::uint64_t refile_behind_bytes() override { return behind_bytes(); }
  bool writer_stuck(std::chrono::steady_clock::time_point now,
                    std::chrono::steady_clock::duration window) const override {
    ++*asked_;
    return shape_.held_for != std::chrono::milliseconds::zero() && now - taken_ > window;
  }
  bool cut() override {
    ++*asked_;
    if (shape_.closed) return false;
    shape_.closed = true;
    was_cut_ = true;
    memory_->release(shape_.behind);
    return true;
  }
  bool was_cut() const { return was_cut_; }

 private:
  std::shared_ptr<OutgoingMemory> memory_;
  Shape shape_;
  std::chrono::steady_clock::time_point taken_;
  std::shared_ptr<std::uint64_t> asked_;
  bool was_cut_ = false;
};

// The order of the cut alone, over queues that are only what it asks of
// them: stuck writers first, then the furthest behind, whatever their size,
// until the total is under the low mark; nothing already closed counted,
// nothing that has left touched.
TEST(OutgoingMemory, TheCutChoosesByStuckWriterThenByHowFarBehind) {
  using std::chrono::milliseconds;
  using Shape = FakeQueue::Shape;
  const auto many = [](std::size_t count, Shape shape) { return std::vector<Shape>(count, shape); };
  const auto joined = [](std::vector<std::vector<Shape>> parts) {
    std::vector<Shape> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const auto range = [](std::size_t from, std::size_t to) {
    std::set<std::size_t> indices;
    for (std::size_t i = from; i < to; ++i) indices.insert(i);
    return indices;
  };
  struct Case {
    std::string name;
    std::vector<Shape> queues;  // 64 MiB budget, a stuck window of 2 s
    std::set<std::size_t> cut;
    std::set<std::size_t> leave = {};  // dropped before the cut
  };
  const std::vector<Case> cases = {
      {"largest first, down to the low mark",
       {{20 * mib}, {30 * mib}, {10 * mib}, {8 * mib}},
       {1}},
      {"a stuck writer before a larger reader, the largest stuck first",
       {{30 * mib}, {20 * mib, milliseconds(5'000)}, {5 * mib, milliseconds(3'000)}, {10 * mib}},
       {1}},
      {"readers only once every stuck writer is cut",
       {{30 * mib}, {10 * mib, milliseconds(5'000)}, {9 * mib, milliseconds(3'000)}, {20 * mib}},
       {0, 1, 2}},
      {"a batch held within the window is no stuck writer",
       {{30 * mib}, {10 * mib, milliseconds(1'000)}, {28 * mib}},
       {0}},
      {"one already closed is passed over and not counted",
       {{60 * mib, milliseconds(0), true}, {40 * mib}, {30 * mib}},
       {1}},
      {"a small stuck writer, then the largest reader",
       {{900 * kib, milliseconds(5'000)}, {70 * mib}, {900 * kib}},
       {0, 1}},
      {"every queue under a megabyte: the first filed of the furthest behind, until under the low mark",
       many(80, {900 * kib}),
       range(0, 26)},
      {"one large, then as many small as it takes",
       joined({many(90, {600 * kib}), {{16 * mib}}}),
       [&] {
         std::set<std::size_t> cut = range(0, 9);
         cut.insert(90);
         return cut;
       }()},
      {"many small stuck writers before one large reader",
       joined({many(60, {600 * kib, milliseconds(5'000)}), {{40 * mib}}}),
       range(0, 47)},
      {"one that has caught up since it was filed is cut by what it holds now",
       {{mib, milliseconds(0), false, 40 * mib}, {30 * mib}, {20 * mib}, {16 * mib}},
       {1}},
      {"one that has left is not touched",
       {{50 * mib}, {30 * mib}, {20 * mib}, {15 * mib}},
       {1},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
    std::vector<std::shared_ptr<FakeQueue>> queues;
    for (const Shape& shape : c.queues) queues.push_back(FakeQueue::create(memory, shape));
    for (const std::size_t i : c.leave) queues[i].reset();
    ASSERT_GT(memory->total(), memory->budget());
    EXPECT_EQ(memory->shed(), c.cut.size());
    std::set<std::size_t> cut;
    for (std::size_t i = 0; i < queues.size(); ++i) {
      if (queues[i] && queues[i]->was_cut()) cut.insert(i);
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(memory->cuts(), c.cut.size());
    EXPECT_LT(memory->total(), memory->low_mark());
    queues.clear();
    EXPECT_EQ(memory->total(), 0U);
  }
}

// However many queues there are, a cut asks about the ones it cuts, the
// ones that have caught up since they were filed (once: it files them
// where they are), and a few hundred more at most: never about every queue.
TEST(OutgoingMemory, TheCutAsksAboutTheQueuesItCutsNotAboutEveryQueue) {
  using std::chrono::milliseconds;
  using Shape = FakeQueue::Shape;
  constexpr std::uint64_t a_few_hundred = 1'000;
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, Shape>> queues;  // how many of each, 64 MiB budget
    std::uint64_t cut;
    std::uint64_t caught_up;  // of them
  };
  const std::vector<Case> cases = {
      {"three large stuck writers among 20,000 small readers",
       {{20'000, {2 * kib}}, {3, {10 * mib, milliseconds(5'000)}}},
       3,
       0},
      {"three large readers among 20,000 small ones",
       {{20'000, {2 * kib}}, {3, {10 * mib}}},
       3,
       0},
      {"20,000 small stuck writers, a third of them cut",
       {{20'000, {4 * kib, milliseconds(5'000)}}},
       7'713,
       0},
      {"20,000 that have caught up since they were filed, under three large readers",
       {{20'000, {kib, milliseconds(0), false, 4 * mib}}, {3, {20 * mib}}},
       2,
       20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
    const auto asked = std::make_shared<std::uint64_t>(0);
    std::vector<std::shared_ptr<FakeQueue>> queues;
    for (const auto& [count, shape] : c.queues) {
      for (std::size_t i = 0; i < count; ++i) queues.push_back(FakeQueue::create(memory, shape, asked));
    }
    ASSERT_GT(memory->total(), memory->budget());
    EXPECT_EQ(memory->shed(), c.cut);
    // A question or three about each cut (how far behind, stuck, the cut).
    EXPECT_LE(*asked, 3 * c.cut + c.caught_up + a_few_hundred);
    // The next cut, for one more large stuck writer, finds every queue filed
    // where it is.
    *asked = 0;
    queues.push_back(FakeQueue::create(memory, {40 * mib, milliseconds(5'000)}, asked));
    EXPECT_EQ(memory->shed(), 1U);
    EXPECT_TRUE(queues.back()->was_cut());
    EXPECT_LE(*asked, 3 + a_few_hundred);
    queues.clear();
    EXPECT_EQ(memory->total(), 0U);
  }
}

// A queue whose writer holds its batch (its peer takes nothing) is cut
// before a larger one whose writer has nothing out: early in a flood a
// reader may be further behind than a peer that never reads.
TEST(OutgoingMemory, AQueueWhosePeerTakesNothingIsCutBeforeALargerOne) {
  Queues q(64 * mib);
  q.memory->set_stuck_window(std::chrono::steady_clock::duration::zero());
  q.add()->push(OutText::own(std::string(30 * mib, 'r')));
  // The writer holds a first megabyte it cannot write; what came after waits.
  q.add()->push(OutText::own(std::string(mib, 's')));
  const auto held = q.take(q.queues[1]);
  ASSERT_TRUE(held.has_value());
  q.queues[1]->push(OutText::own(std::string(20 * mib, 's')));
  q.add()->push(OutText::own(std::string(10 * mib, 'x')));
  q.add()->push(OutText::own(std::string(5 * mib, 'x')));  // past the budget
  EXPECT_EQ(q.cut(), (std::set<std::size_t>{1}));
}

TEST(OutgoingMemory, AfterACutThatFoundNoneToCutAQueueFallingBehindIsStillCut) {
  Queues q(64 * mib);
  // A broadcast's text that no queue holds yet passes the budget: there is
  // nothing to cut.
  const SharedText held = counted_text(q.memory, std::string(70 * mib, 'h'));
  EXPECT_GT(q.memory->total(), q.memory->budget());
  EXPECT_EQ(q.memory->cuts(), 0U);
  // One that falls behind is cut once the total has grown by an eighth of
  // the budget past where the failed cut left it.
  const auto& behind = q.add();
  for (int i = 0; i < 12 && !behind->is_closed(); ++i) behind->push(OutText::own(std::string(mib, 'y')));
  EXPECT_TRUE(behind->was_cut());
  EXPECT_EQ(q.memory->cuts(), 1U);
}

// Silent clients of a server with a small outgoing budget are cut as the
// broadcasts they do not read pile up; the client that reads and the
// server go on.
TEST(OutgoingMemory, ServerCutsTheSilentClientsWhenItsOutgoingBudgetIsPassed) {
  constexpr int silent_count = 6;
  const LogCapture logs;
  ServerLimits limits;
  limits.outgoing_budget_bytes = 32 * mib;  // each connection may still fall 64 MiB behind
  TestServer server({.server_limits = limits});
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < silent_count; ++i) {
    silent.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_EQ(silent.back()->upgrade(), 101U);
    // The greeting comes once it is registered for broadcasts; from then on
    // it reads nothing.
    ASSERT_TRUE(silent.back()->read_frame() && silent.back()->read_frame());
  }
  TestClient reader(server.port());
  const auto& outgoing = *server.state().registries().outgoing;

  const std::string chunk(256 * kib, 'x');
  for (int step = 0; step < 2'000 && outgoing.cuts() < silent_count; ++step) {
    broadcast_message(server.state(), protocol::ServerMessage{protocol::ChatMessagePayload{"x", chunk, "local"}});
    ASSERT_TRUE(reader.read_reply("the broadcast chunk").has_value());
  }
  EXPECT_EQ(outgoing.cuts(), static_cast<std::uint64_t>(silent_count));

  for (int i = 1; i <= silent_count; ++i) {
    const std::string ended = "websocket connection disconnected connection_id=" + std::to_string(i) + " ";
    ASSERT_TRUE(logs.wait_for(ended)) << i;
    EXPECT_TRUE(logs.matching(ended)[0].ends_with(" reason=send_error\n")) << logs.matching(ended)[0];
  }
  for (auto& connection : silent) connection->wait_closed();
  EXPECT_TRUE(logs.matching("websocket receive error").empty());
  EXPECT_TRUE(logs.matching("disconnected connection_id=" + std::to_string(silent_count + 1) + " ").empty());

  ASSERT_TRUE(reader.send_text(server_status_request("still-here")));
  const auto status = reader.read_reply("the status after the cuts");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(parse_json(*status)["request_id"], "still-here");
  // What the cut connections held has gone back.
  EXPECT_TRUE(eventually([&] { return outgoing.total() < mib; })) << outgoing.total();
}

}  // namespace
}  // namespace orvel::net
