// The outgoing memory: what queues and broadcasts' texts count in it, that
// every way a text leaves gives its count back, whom a pass over the budget
// cuts, and a server whose silent clients pass it.
#include "net/limits/outgoing_memory.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/state/broadcast.hpp"
#include "net/transport/websocket_connection.hpp"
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

  // Runs what is ready on the writers' executor, waiting for nothing.
  void run_ready() {
    io.restart();
    io.poll();
  }

  // The writer takes what is queued; the batch is kept out until dropped.
  std::optional<OutBatch> take(const std::shared_ptr<OutQueue>& queue) {
    std::optional<OutBatch> taken;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { taken = co_await queue->next_batch(); }, asio::detached);
    run_ready();
    return taken;
  }
  // The writer takes what is queued and holds it, as one whose peer takes
  // nothing does, for a tick of the cut's clock before anything else.
  void hold(const std::shared_ptr<OutQueue>& queue) {
    held.push_back(std::move(*take(queue)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A writer waits on the queue: what is queued later, it is about to take
  // (it is woken only when the executor runs again: after a writer waits,
  // the executor runs no more in a case).
  void wait(const std::shared_ptr<OutQueue>& queue) {
    asio::co_spawn(
        io, [queue]() -> asio::awaitable<void> { co_await queue->next_batch(); }, asio::detached);
    run_ready();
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
  std::vector<OutBatch> held;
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
  // Queue `at` (added as needed) holds `own` bytes of replies of its own.
  const auto fill = [](Queues& q, std::size_t at, std::uint64_t own) {
    while (q.queues.size() <= at) q.add();
    q.queues[at]->push(OutText::own(std::string(own, 'x')));
  };
  // The same, and its writer holds them, later than those held before.
  const auto fill_held = [&](Queues& q, std::size_t at, std::uint64_t own) {
    fill(q, at, own);
    q.hold(q.queues[at]);
  };
  // The same, for a writer about to take them: the last that runs the
  // executor.
  const auto fill_waited = [&](Queues& q, std::size_t at, std::uint64_t own) {
    while (q.queues.size() <= at) q.add();
    q.wait(q.queues[at]);
    fill(q, at, own);
  };
  struct Case {
    std::string name;
    std::uint64_t budget;
    std::function<void(Queues&)> run;
    std::set<std::size_t> cut;
  };
  // Every writer that holds its batch is stuck: the cut goes down to the
  // low mark.
  const std::vector<Case> cases = {
      {"the writer that has held its batch longest first, whatever its size", 64 * mib,
       [&](Queues& q) {
         fill_held(q, 0, 5 * mib);
         fill_held(q, 1, 30 * mib);
         fill_held(q, 2, 20 * mib);
         fill_waited(q, 3, 15 * mib);  // past the budget; 5 and 30 cut bring it under 48 MiB
       },
       {0, 1}},
      {"texts a waiting writer is about to take are not behind, however many", 64 * mib,
       [&](Queues& q) {
         fill_held(q, 1, 10 * mib);
         q.wait(q.queues[0]);
         q.add();
         q.wait(q.queues[2]);
         fill(q, 0, 40 * mib);
         fill(q, 2, 20 * mib);  // past the budget; only queue 1 is behind
       },
       {1}},
      {"under the budget nobody is cut", 64 * mib,
       [&](Queues& q) {
         for (std::size_t i = 0; i < 6; ++i) fill_held(q, i, 10 * mib);
       },
       {}},
      {"queues under a megabyte each are cut too, the first to fall behind first", 64 * mib,
       [&](Queues& q) {
         // The 73rd passes the budget; 19 cut bring the total under 48 MiB
         // once their writers let go, and the 7 after them do not pass it
         // again.
         for (std::size_t i = 0; i < 80; ++i) fill_held(q, i, 900 * kib);
       },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"shared texts free nothing until every holder but a reader is cut", 64 * mib,
       [&](Queues& q) {
         // Queue 0 reads everything it is sent; queues 1 to 10 have no
         // writer taking anything.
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
    q.memory->set_stuck_window(std::chrono::steady_clock::duration::zero());
    c.run(q);
    EXPECT_EQ(q.cut(), c.cut);
    EXPECT_EQ(q.memory->cuts(), c.cut.size());
    for (const std::size_t i : c.cut) {
      EXPECT_TRUE(q.queues[i]->is_closed());
    }
    // Once the writers let go, the cut queues hold nothing.
    q.held.clear();
    for (const std::size_t i : c.cut) EXPECT_EQ(q.queues[i]->unsent_bytes(), 0U);
  }
}

// A queue as the cut sees it, without a writer: it holds `holds` bytes in
// the memory (`writer_holds` of them in its writer's batch, given back only
// once the writer lets go) and has been behind for `behind_for` (not behind
// when zero) as it enrolls; when the cut asks, for `at_cut` when given (it
// has moved on since: its writer took another batch, or none is behind).
// Every question the cut asks it is counted in `asked`.
class FakeQueue final : public CuttableQueue {
 public:
  struct Shape {
    std::uint64_t holds;
    std::chrono::milliseconds behind_for{0};
    bool closed = false;
    std::optional<std::chrono::milliseconds> at_cut = std::nullopt;
    std::uint64_t writer_holds = 0;
  };

  static std::shared_ptr<FakeQueue> create(const std::shared_ptr<OutgoingMemory>& memory, Shape shape, TimePoint now,
                                           std::shared_ptr<std::uint64_t> asked = std::make_shared<std::uint64_t>()) {
    auto queue = std::make_shared<FakeQueue>(memory, shape, now, std::move(asked));
    memory->enroll(queue);
    if (shape.at_cut) queue->since_ = behind_since_for(now, *shape.at_cut);
    *queue->asked_ = 0;
    return queue;
  }

  FakeQueue(std::shared_ptr<OutgoingMemory> memory, Shape shape, TimePoint now, std::shared_ptr<std::uint64_t> asked)
      : memory_(std::move(memory)), shape_(shape), asked_(std::move(asked)) {
    since_ = behind_since_for(now, shape.behind_for);
    // A closed queue holds nothing in the memory, whatever it says. Past
    // the budget or not, the cut runs only when the test asks for it.
    if (!shape_.closed) {
      held_ = shape_.holds;
      [[maybe_unused]] const bool passed = memory_->add(held_);
    }
  }
  FakeQueue(const FakeQueue&) = delete;
  FakeQueue& operator=(const FakeQueue&) = delete;
  ~FakeQueue() {
    memory_->leave(*this);
    memory_->release(held_);
  }

  std::optional<TimePoint> behind_since() const override {
    ++*asked_;
    return since_;
  }
  std::optional<std::uint64_t> cut() override {
    ++*asked_;
    if (shape_.closed) return std::nullopt;
    shape_.closed = true;
    was_cut_ = true;
    memory_->release(held_ - shape_.writer_holds);
    held_ = shape_.writer_holds;
    return shape_.writer_holds;
  }
  bool was_cut() const { return was_cut_; }

 private:
  static std::optional<TimePoint> behind_since_for(TimePoint now, std::chrono::milliseconds behind_for) {
    if (behind_for == std::chrono::milliseconds::zero()) return std::nullopt;
    return now - behind_for;
  }

  std::shared_ptr<OutgoingMemory> memory_;
  Shape shape_;
  std::optional<TimePoint> since_;
  std::uint64_t held_ = 0;  // in the memory
  std::shared_ptr<std::uint64_t> asked_;
  bool was_cut_ = false;
};

// `count` shapes of `holds` bytes, behind for `first` and then `step` less
// each: the first the furthest behind.
std::vector<FakeQueue::Shape> behind_in_turn(std::size_t count, std::uint64_t holds, std::chrono::milliseconds first,
                                             std::chrono::milliseconds step) {
  std::vector<FakeQueue::Shape> shapes;
  for (std::size_t i = 0; i < count; ++i) shapes.push_back({holds, first - step * static_cast<long>(i)});
  return shapes;
}

std::set<std::size_t> indices(std::size_t from, std::size_t to) {
  std::set<std::size_t> all;
  for (std::size_t i = from; i < to; ++i) all.insert(i);
  return all;
}

// The order of the cut alone, over queues that are only what it asks of
// them (a stuck window of 2 s): the longest behind first, whatever their
// size, the stuck until the total is under the low mark and the others
// until it is under the budget, counting what cut writers still hold as
// freed; nothing not behind, nothing already closed counted, nothing that
// has left touched.
TEST(OutgoingMemory, TheCutTakesTheLongestBehindFirst) {
  using std::chrono::milliseconds;
  using Shape = FakeQueue::Shape;
  const auto joined = [](std::vector<std::vector<Shape>> parts) {
    std::vector<Shape> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    std::string name;
    std::vector<Shape> queues;  // 64 MiB budget
    std::set<std::size_t> cut;
    bool under_low_mark = true;
    std::set<std::size_t> leave = {};  // dropped before the cut
  };
  const std::vector<Case> cases = {
      {"the longest behind first, whatever its size, down to the low mark",
       {{20 * mib, milliseconds(4'000)}, {30 * mib, milliseconds(3'000)}, {10 * mib, milliseconds(6'000)},
        {8 * mib, milliseconds(5'000)}},
       {0, 2, 3}},
      {"a small queue whose peer takes nothing before a large one behind for less",
       {{900 * kib, milliseconds(5'000)}, {70 * mib, milliseconds(100)}, {900 * kib}},
       {0, 1}},
      {"behind for less than the stuck window: cut only as far as the budget needs",
       {{20 * mib, milliseconds(1'500)}, {30 * mib, milliseconds(1'000)}, {10 * mib, milliseconds(500)},
        {8 * mib, milliseconds(4'000)}},
       {3},
       false},
      {"behind for less than the stuck window: the longest behind first",
       {{30 * mib, milliseconds(1'000)}, {25 * mib, milliseconds(1'500)}, {20 * mib, milliseconds(500)}},
       {1},
       false},
      {"a queue not behind is not cut, however large",
       {{60 * mib}, {5 * mib, milliseconds(3'000)}, {3 * mib, milliseconds(4'000)}},
       {1, 2},
       false},
      {"one already closed is passed over and not counted",
       {{60 * mib, milliseconds(9'000), true}, {40 * mib, milliseconds(5'000)}, {30 * mib, milliseconds(3'000)}},
       {1}},
      {"every queue under a megabyte: the longest behind first, until under the low mark",
       behind_in_turn(80, 900 * kib, milliseconds(3'000), milliseconds(10)),
       indices(0, 26)},
      {"many small behind longer before one large that fell behind just now",
       joined({behind_in_turn(90, 600 * kib, milliseconds(3'000), milliseconds(10)), {{16 * mib, milliseconds(100)}}}),
       indices(0, 36)},
      {"one filed as behind that has caught up since is passed over",
       {{30 * mib, milliseconds(9'000), false, milliseconds(0)}, {20 * mib, milliseconds(5'000)},
        {15 * mib, milliseconds(3'000)}},
       {1}},
      {"one filed as behind that has taken another batch since is behind since then",
       {{30 * mib, milliseconds(9'000), false, milliseconds(100)}, {20 * mib, milliseconds(5'000)},
        {15 * mib, milliseconds(3'000)}},
       {1}},
      {"what a cut writer still holds counts as freed",
       {{40 * mib, milliseconds(5'000), false, std::nullopt, 40 * mib}, {10 * mib, milliseconds(3'000)}, {20 * mib}},
       {0},
       false},
      {"one that has left is not touched",
       {{50 * mib, milliseconds(9'000)}, {30 * mib, milliseconds(5'000)}, {20 * mib, milliseconds(3'000)},
        {15 * mib, milliseconds(1'000)}},
       {1},
       true,
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
    const auto now = OutgoingMemory::now();
    std::vector<std::shared_ptr<FakeQueue>> queues;
    for (const Shape& shape : c.queues) queues.push_back(FakeQueue::create(memory, shape, now));
    for (const std::size_t i : c.leave) queues[i].reset();
    ASSERT_GT(memory->total(), memory->budget());
    EXPECT_EQ(memory->shed(), c.cut.size());
    std::set<std::size_t> cut;
    for (std::size_t i = 0; i < queues.size(); ++i) {
      if (queues[i] && queues[i]->was_cut()) cut.insert(i);
    }
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(memory->cuts(), c.cut.size());
    if (c.under_low_mark) {
      EXPECT_LT(memory->total(), memory->low_mark());
    }
    queues.clear();
    EXPECT_EQ(memory->total(), 0U);
  }
}

// However many queues there are, a cut asks about the ones it cuts and the
// ones that have moved on since they were last looked at (once each: it
// files them where they are): never about every queue.
TEST(OutgoingMemory, TheCutAsksAboutTheQueuesItCutsNotAboutEveryQueue) {
  using std::chrono::milliseconds;
  using Shape = FakeQueue::Shape;
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, Shape>> queues;  // how many of each, 64 MiB budget
    std::uint64_t cut;
    std::uint64_t moved_on;  // of them
  };
  const std::vector<Case> cases = {
      {"three stuck writers among 20,000 queues not behind",
       {{20'000, {2 * kib}}, {3, {10 * mib, milliseconds(5'000)}}},
       3,
       0},
      {"20,000 small stuck writers, a third of them cut",
       {{20'000, {4 * kib, milliseconds(5'000)}}},
       7'713,
       0},
      {"20,000 filed as behind that have moved on since, before three stuck writers",
       {{20'000, {kib, milliseconds(9'000), false, milliseconds(0)}}, {3, {20 * mib, milliseconds(5'000)}}},
       2,
       20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
    const auto now = OutgoingMemory::now();
    const auto asked = std::make_shared<std::uint64_t>(0);
    std::vector<std::shared_ptr<FakeQueue>> queues;
    for (const auto& [count, shape] : c.queues) {
      for (std::size_t i = 0; i < count; ++i) queues.push_back(FakeQueue::create(memory, shape, now, asked));
    }
    ASSERT_GT(memory->total(), memory->budget());
    EXPECT_EQ(memory->shed(), c.cut);
    // Two questions about each cut (since when behind, the cut), one about
    // each that moved on.
    EXPECT_LE(*asked, 2 * c.cut + c.moved_on + 2);
    // The next cut, for one more further behind than all, finds every queue
    // filed where it is.
    queues.push_back(FakeQueue::create(memory, {40 * mib, milliseconds(60'000)}, now, asked));
    EXPECT_EQ(memory->shed(), 1U);
    EXPECT_TRUE(queues.back()->was_cut());
    EXPECT_LE(*asked, 2U + 2);
    queues.clear();
    EXPECT_EQ(memory->total(), 0U);
  }
}

// A queue whose writer holds its batch (its peer takes nothing) is cut
// before larger ones whose writers are about to take theirs: early in a
// flood a reader may hold more than a peer that never reads, whose first
// megabytes sit in the kernel's buffers rather than in its queue.
TEST(OutgoingMemory, AQueueWhosePeerTakesNothingIsCutBeforeALargerOne) {
  Queues q(64 * mib);
  for (int i = 0; i < 4; ++i) q.add();
  for (const int i : {0, 2, 3}) q.wait(q.queues[i]);
  // The writer holds a first megabyte it cannot write; what came after waits.
  q.queues[1]->push(OutText::own(std::string(mib, 's')));
  q.hold(q.queues[1]);
  q.queues[1]->push(OutText::own(std::string(20 * mib, 's')));
  q.queues[0]->push(OutText::own(std::string(30 * mib, 'r')));
  q.queues[2]->push(OutText::own(std::string(10 * mib, 'x')));
  q.queues[3]->push(OutText::own(std::string(5 * mib, 'x')));  // past the budget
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
  // Reset, not closed in order: what they had not taken is dropped rather
  // than held by the kernel behind their shut windows.
  for (auto& connection : silent) {
    bool reset = false;
    connection->wait_closed(&reset);
    EXPECT_TRUE(reset);
  }
  EXPECT_TRUE(logs.matching("websocket receive error").empty());
  EXPECT_TRUE(logs.matching("disconnected connection_id=" + std::to_string(silent_count + 1) + " ").empty());

  ASSERT_TRUE(reader.send_text(server_status_request("still-here")));
  const auto status = reader.read_reply("the status after the cuts");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(parse_json(*status)["request_id"], "still-here");
  // What the cut connections held has gone back.
  EXPECT_TRUE(eventually([&] { return outgoing.total() < mib; })) << outgoing.total();
}

// Large broadcasts to clients nobody has answered for a second take turns
// on their worker. A server stopped while some of those writes hold turns
// and others wait for one ends cleanly: the turns outlive the worker
// threads, whose coroutines are destroyed after them.
TEST(OutgoingMemory, AServerStopsWhileLargeWritesHoldAndWaitForTurns) {
  std::vector<std::unique_ptr<RawConnection>> silent;
  {
    TestServer server;
    for (int i = 0; i < 12; ++i) {
      silent.push_back(std::make_unique<RawConnection>(server.port()));
      ASSERT_EQ(silent.back()->upgrade(), 101U);
      ASSERT_TRUE(silent.back()->read_frame() && silent.back()->read_frame());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string chunk(512 * kib, 'x');
    for (int i = 0; i < 8; ++i) {
      broadcast_message(server.state(), protocol::ServerMessage{protocol::ChatMessagePayload{"x", chunk, "local"}});
    }
    // Long enough for the writes to fill the silent sockets and queue up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (auto& connection : silent) connection->wait_closed();
}

// What the kernel holds unsent of a connection's output is bounded as the
// limit says: zero leaves the kernel's own bound, anything past what the
// socket option holds is taken as the most it holds.
TEST(OutgoingMemory, TheKernelsUnsentBytesOfAConnectionAreBounded) {
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto unsent_bound = [&](std::uint32_t bytes) {
    tcp::socket client(context);
    client.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    NotSentLowWater kernel_default;
    accepted.get_option(kernel_default);
    bound_unsent(accepted, bytes);
    NotSentLowWater bound;
    accepted.get_option(bound);
    return std::pair{kernel_default.value(), bound.value()};
  };
  const auto [kernel_default, unchanged] = unsent_bound(0);
  EXPECT_EQ(unchanged, kernel_default);
  const struct {
    std::uint32_t bytes;
    int bound;
  } cases[] = {{ConnectionLimits{}.socket_unsent_bytes, 16 * 1024}, {1, 1}, {UINT32_MAX, INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(unsent_bound(c.bytes).second, c.bound) << c.bytes;
}

}  // namespace
}  // namespace orvel::net
