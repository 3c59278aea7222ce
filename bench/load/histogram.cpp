// Bucket arithmetic of the latency histogram.
#include "load/histogram.hpp"

#include <bit>
#include <cmath>

namespace orvel::load {

// Values below 2^(kSubBits+1) have a bucket each; above, the bucket is the
// value's top kSubBits+1 bits and its power of two.
std::size_t Histogram::index_of(std::uint64_t value) noexcept {
  // With kSubBits = 5, the values 0 to 63 are their own indices. 100 has msb 6 and shift 1, giving
  // 1 * 32 + 50 = 82, a bucket that holds 100 and 101.
  constexpr std::uint64_t linear = std::uint64_t{1} << (kSubBits + 1);
  if (value < linear) return static_cast<std::size_t>(value);
  const int msb = 63 - std::countl_zero(value);
  const int shift = msb - kSubBits;
  return static_cast<std::size_t>(shift) * (std::size_t{1} << kSubBits) + static_cast<std::size_t>(value >> shift);
}

std::uint64_t Histogram::lower_bound(std::size_t index) noexcept {
  constexpr std::size_t linear = std::size_t{1} << (kSubBits + 1);
  // The inverse of index_of: index 82 gives shift 2 - 1 = 1 and mantissa 82 - 32 = 50, so a lower
  // bound of 50 << 1 = 100.
  if (index < linear) return index;
  const std::size_t shift = index / (std::size_t{1} << kSubBits) - 1;
  const std::size_t mantissa = index - shift * (std::size_t{1} << kSubBits);
  return std::uint64_t{mantissa} << shift;
}

void Histogram::record(std::int64_t nanoseconds) noexcept {
  const std::uint64_t value = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
  std::size_t index = index_of(value);
  // The largest value, 2^64-1, maps to 58 * 32 + 63 = 1919, the last bucket, so the clamp only
  // guards the bound.
  if (index >= kBuckets) index = kBuckets - 1;
  ++buckets_[index];
  ++count_;
  // Compared as signed, so a negative record counts as 0 in its bucket but never lowers the
  // maximum below its start of 0.
  if (nanoseconds > max_) max_ = nanoseconds;
  sum_ += static_cast<long double>(value);
}

void Histogram::merge(const Histogram& other) noexcept {
  for (std::size_t i = 0; i < kBuckets; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  if (other.max_ > max_) max_ = other.max_;
  sum_ += other.sum_;
}

void Histogram::clear() noexcept { *this = Histogram{}; }

std::int64_t Histogram::percentile(double p) const noexcept {
  if (count_ == 0) return 0;
  const double clamped = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
  // For example, 10 records and p = 0.99 give rank ceil(9.9) = 10, the largest record. p = 0 gives
  // rank 0, which is raised to 1, the smallest.
  auto rank = static_cast<std::uint64_t>(std::ceil(clamped * static_cast<double>(count_)));
  if (rank == 0) rank = 1;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    if (seen >= rank) {
      // The middle of the bucket, never above the largest value recorded.
      const std::uint64_t low = lower_bound(i);
      const std::uint64_t high = i + 1 < kBuckets ? lower_bound(i + 1) : low;
      const auto middle = static_cast<std::int64_t>(low + (high - low) / 2);
      return middle < max_ ? middle : max_;
    }
  }
  return max_;
}

double Histogram::mean() const noexcept {
  return count_ == 0 ? 0.0 : static_cast<double>(sum_ / static_cast<long double>(count_));
}

}  // namespace orvel::load
