// Latencies in a fixed table of log-spaced buckets: percentiles within
// 0.4 % of the exact ones, in the same 58 KiB however long the run.
#pragma once

#include <array>
#include <cstdint>

namespace vpos::cli {

class LatencyHistogram {
  public:
    void Record(uint64_t nanoseconds);
    void Add(const LatencyHistogram &other);

    uint64_t Count() const { return count_; }
    // 0 when empty; both exact.
    uint64_t Min() const { return count_ ? min_ : 0; }
    uint64_t Max() const { return max_; }
    // The nearest-rank percentile (p in 0..100): the value at rank
    // ceil(p/100 * count) of the sorted samples, as its bucket's midpoint
    // held within min..max. 0 when empty.
    uint64_t Percentile(double p) const;
    // ceil(p/100 * count) within 1..count; 99.9 % of 1000 is rank 999,
    // whatever the binary fraction of 99.9 makes of the product.
    static uint64_t Rank(double p, uint64_t count);

    // Each power of two split into this many equal buckets: a bucket is at
    // most 1/128 of its lower edge wide, so its midpoint is within 1/256.
    static constexpr int kSubBucketBits = 7;
    static constexpr int kSubBuckets = 1 << kSubBucketBits;
    // Values below kSubBuckets have a bucket each; each power of two above
    // it, up to 2^63, takes kSubBuckets more.
    static constexpr int kBuckets = (64 - kSubBucketBits + 1) * kSubBuckets;

    static int BucketOf(uint64_t value);
    static uint64_t BucketLow(int bucket);
    static uint64_t BucketWidth(int bucket);

  private:
    std::array<uint64_t, kBuckets> counts_{};
    uint64_t count_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
};

}  // namespace vpos::cli
