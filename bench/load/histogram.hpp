// Latency histogram of the load generator: log-linear buckets over
// nanoseconds (64 per power of two above 64 ns, so a percentile is within
// about 1.6% of the true value), with the exact maximum.
#pragma once

#include <array>
#include <cstdint>

namespace orvel::load {

class Histogram {
 public:
  // A negative value (a clock read out of order) counts as 0.
  void record(std::int64_t nanoseconds) noexcept;
  void merge(const Histogram& other) noexcept;
  void clear() noexcept;

  std::uint64_t count() const noexcept { return count_; }
  std::int64_t max() const noexcept { return max_; }
  // The value under which the fraction `p` (0..1) of the records fall; 0
  // without records.
  std::int64_t percentile(double p) const noexcept;
  double mean() const noexcept;

 private:
  static constexpr int kSubBits = 5;  // 32 sub-buckets per half-power, 64 per power of two
  static constexpr std::size_t kBuckets = (64 - kSubBits) * (std::size_t{1} << kSubBits) + (std::size_t{1} << kSubBits);

  static std::size_t index_of(std::uint64_t value) noexcept;
  static std::uint64_t lower_bound(std::size_t index) noexcept;

  std::array<std::uint64_t, kBuckets> buckets_{};
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
  long double sum_ = 0;
};

}  // namespace orvel::load
