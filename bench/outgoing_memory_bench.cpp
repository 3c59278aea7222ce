// The outgoing memory's cut among many queues: a cut of the few that are
// stuck, beside as many queues that are not behind, against the cost of
// asking every queue once (what a cut that looks through all of them pays
// at the least).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "net/limits/outgoing_memory.hpp"

namespace orvel::net {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// A queue that holds `bytes` in the memory and has been behind since
// `since` (not behind: none); a cut gives its bytes back.
class BenchQueue final : public CuttableQueue {
 public:
  BenchQueue(std::shared_ptr<OutgoingMemory> memory, std::uint64_t bytes, std::optional<TimePoint> since)
      : memory_(std::move(memory)), bytes_(bytes), since_(since) {
    [[maybe_unused]] const bool passed = memory_->add(bytes_);
  }
  BenchQueue(const BenchQueue&) = delete;
  BenchQueue& operator=(const BenchQueue&) = delete;
  ~BenchQueue() {
    memory_->leave(*this);
    memory_->release(bytes_);
  }

  static std::shared_ptr<BenchQueue> enrolled(const std::shared_ptr<OutgoingMemory>& memory, std::uint64_t bytes,
                                              std::optional<TimePoint> since) {
    auto queue = std::make_shared<BenchQueue>(memory, bytes, since);
    memory->enroll(queue);
    return queue;
  }

  std::optional<TimePoint> behind_since() const override { return since_; }
  std::optional<std::uint64_t> cut() override {
    if (!since_) return std::nullopt;
    since_.reset();
    memory_->release(std::exchange(bytes_, 0));
    return 0;
  }

 private:
  std::shared_ptr<OutgoingMemory> memory_;
  std::uint64_t bytes_;
  std::optional<TimePoint> since_;
};

// `range(0)` queues that are not behind and hold nothing yet; each
// iteration 65 stuck queues of 1 MiB join them and pass the 64 MiB budget,
// and the cut takes 18 of them to get under the low mark.
void BM_CutTheStuckAmongMany(benchmark::State& bench) {
  const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
  std::vector<std::shared_ptr<BenchQueue>> readers;
  for (std::int64_t i = 0; i < bench.range(0); ++i) readers.push_back(BenchQueue::enrolled(memory, 0, std::nullopt));
  std::size_t cut = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    std::vector<std::shared_ptr<BenchQueue>> stuck;
    const auto since = OutgoingMemory::now() - std::chrono::seconds(5);
    for (int i = 0; i < 65; ++i) stuck.push_back(BenchQueue::enrolled(memory, mib, since));
    bench.ResumeTiming();
    cut += memory->shed();
    bench.PauseTiming();
    stuck.clear();
    bench.ResumeTiming();
  }
  bench.counters["cut_per_shed"] = benchmark::Counter(static_cast<double>(cut), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CutTheStuckAmongMany)->Arg(1'000)->Arg(18'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The yardstick: every one of `range(0)` queues asked since when it has
// been behind, once.
void BM_AskEveryQueueOnce(benchmark::State& bench) {
  const auto memory = std::make_shared<OutgoingMemory>(64 * mib);
  std::vector<std::shared_ptr<CuttableQueue>> queues;
  for (std::int64_t i = 0; i < bench.range(0); ++i) queues.push_back(BenchQueue::enrolled(memory, 256, std::nullopt));
  for (auto _ : bench) {
    std::size_t behind = 0;
    for (const auto& queue : queues) behind += queue->behind_since() ? 1 : 0;
    benchmark::DoNotOptimize(behind);
  }
}
BENCHMARK(BM_AskEveryQueueOnce)->Arg(1'000)->Arg(18'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvel::net

BENCHMARK_MAIN();
