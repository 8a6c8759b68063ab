/*
 * Maps each latency in nanoseconds to one of kBuckets log-spaced buckets, keeping per-bucket
 * counts beside an exact count, minimum and maximum. Record and Add fill the table; Percentile
 * walks it cumulatively to the nearest-rank bucket.
 */
#include "cli/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vpos::cli {

int LatencyHistogram::BucketOf(uint64_t value)
{
    if (value < uint64_t(kSubBuckets)) return int(value);
    // Example: 1000 has bit width 10, so exponent 9, shift 2, sub (1000 >> 2) & 127 = 122, bucket
    // 3 * 128 + 122 = 506. BucketLow(506) is (128 + 122) << 2 = 1000, width 4. The largest
    // uint64_t lands in 7423, the last of 7424.
    const int exponent = std::bit_width(value) - 1;  // kSubBucketBits and up
    const int shift = exponent - kSubBucketBits;
    const int sub = int((value >> shift) & (kSubBuckets - 1));
    return (shift + 1) * kSubBuckets + sub;
}

uint64_t LatencyHistogram::BucketLow(int bucket)
{
    if (bucket < kSubBuckets) return uint64_t(bucket);
    const int shift = bucket / kSubBuckets - 1;
    return (uint64_t(kSubBuckets) + uint64_t(bucket % kSubBuckets)) << shift;
}

uint64_t LatencyHistogram::BucketWidth(int bucket)
{
    return bucket < kSubBuckets ? 1 : uint64_t(1) << (bucket / kSubBuckets - 1);
}

void LatencyHistogram::Record(uint64_t nanoseconds)
{
    ++counts_[size_t(BucketOf(nanoseconds))];
    ++count_;
    min_ = std::min(min_, nanoseconds);
    max_ = std::max(max_, nanoseconds);
}

void LatencyHistogram::Add(const LatencyHistogram &other)
{
    if (other.count_ == 0) return;
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    count_ += other.count_;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
}

uint64_t LatencyHistogram::Rank(double p, uint64_t count)
{
    // The 1e-6 pulls a product a hair above a whole number back onto it; p 0 or count 0 still
    // yields rank 1 through the clamp.
    const double wanted = std::ceil(std::clamp(p, 0.0, 100.0) * double(count) / 100.0 - 1e-6);
    return std::clamp<uint64_t>(uint64_t(std::max(wanted, 0.0)), 1, std::max<uint64_t>(count, 1));
}

uint64_t LatencyHistogram::Percentile(double p) const
{
    if (count_ == 0) return 0;
    const uint64_t rank = Rank(p, count_);
    uint64_t seen = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        seen += counts_[size_t(bucket)];
        if (seen < rank) continue;
        // A rank in bucket 506, which holds 1000 to 1003, gives 1000 + 3 / 2 = 1001; clamping into
        // min..max makes a lone sample read back exactly.
        const uint64_t middle = BucketLow(bucket) + (BucketWidth(bucket) - 1) / 2;
        return std::clamp(middle, min_, max_);
    }
    return max_;
}

}  // namespace vpos::cli
