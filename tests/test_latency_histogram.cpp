// The latency histogram against exact percentiles of the sorted samples.
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cli/latency_histogram.h"
#include "test_main.h"

using vpos::cli::LatencyHistogram;

namespace {

// Value shapes for the percentile test: kSmall stays under 300 ns, kConstant repeats one value,
// and kHuge spreads over nearly the whole uint64_t range.
enum Shape { kUniform, kExponential, kPareto, kLogNormal, kStall, kSmall, kConstant, kHuge };

// Samples in nanoseconds.
std::vector<uint64_t> Samples(Shape shape, int count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::exponential_distribution<double> exponential(1.0 / 2e6);  // mean 2 ms
    // A median of 5e6 ns (5 ms), with sigma 1.5 on the log scale.
    std::lognormal_distribution<double> lognormal(std::log(5e6), 1.5);
    std::vector<uint64_t> samples;
    samples.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        double v = 0;
        switch (shape) {
            case kUniform:
                v = 1e3 + unit(random) * 1e9;
                break;
            case kExponential:
                v = exponential(random);
                break;
            case kPareto:  // alpha 1.1: a tail a hundred thousand times the median
                // Writing 1 - u keeps the divisor in (0, 1], so nothing is ever divided by zero.
                // Values start at 1e5 ns, and u = 0.5 gives 1e5 · 2^0.909 ≈ 1.88e5.
                v = 1e5 / std::pow(1.0 - unit(random), 1.0 / 1.1);
                break;
            case kLogNormal:
                v = lognormal(random);
                break;
            case kStall:  // fast answers, and one in fifty stuck behind a 1 s stall
                // About 2% of draws land between 5e8 and 1e9 ns, and the rest between 1e5 and 3e5
                // ns.
                v = unit(random) < 0.02 ? 5e8 + unit(random) * 5e8 : 1e5 + unit(random) * 2e5;
                break;
            case kSmall:
                v = double(random() % 300);
                break;
            case kConstant:
                v = 50e6;
                break;
            case kHuge:
                v = 1.8e19 * unit(random);
                break;
        }
        // Capping at 1.8e19, below 2^64 ≈ 1.845e19, keeps the cast to uint64_t in range even for a
        // huge Pareto draw.
        samples.push_back(uint64_t(std::min(v, 1.8e19)));
    }
    return samples;
}

}  // namespace

class TestLatencyHistogram : public QObject {
    Q_OBJECT
  private slots:
    void percentilesWithinOnePercent_data();
    void percentilesWithinOnePercent();
    void mergedEqualsWhole();
    void bucketsCoverEveryValueOnce();
    void empty();
};

void TestLatencyHistogram::percentilesWithinOnePercent_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("count");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("uniform 1 us..1 s") << int(kUniform) << 100000 << 1u;
    QTest::newRow("exponential") << int(kExponential) << 50000 << 2u;
    QTest::newRow("pareto heavy tail") << int(kPareto) << 200000 << 3u;
    QTest::newRow("pareto, few samples") << int(kPareto) << 37 << 4u;
    QTest::newRow("lognormal") << int(kLogNormal) << 100000 << 5u;
    QTest::newRow("stall behind fast answers") << int(kStall) << 20000 << 6u;
    QTest::newRow("under 300 ns") << int(kSmall) << 10000 << 7u;
    QTest::newRow("one value") << int(kConstant) << 1000 << 8u;
    QTest::newRow("one sample") << int(kLogNormal) << 1 << 9u;
    QTest::newRow("up to 2^64") << int(kHuge) << 10000 << 10u;
}

void TestLatencyHistogram::percentilesWithinOnePercent()
{
    QFETCH(int, shape);
    QFETCH(int, count);
    QFETCH(unsigned, seed);
    std::vector<uint64_t> samples = Samples(Shape(shape), count, seed);
    LatencyHistogram histogram;
    for (uint64_t v : samples) histogram.Record(v);
    std::sort(samples.begin(), samples.end());

    // Count, minimum and maximum must be exact; only percentiles may be off.
    QCOMPARE(histogram.Count(), uint64_t(count));
    QCOMPARE(histogram.Min(), samples.front());
    QCOMPARE(histogram.Max(), samples.back());
    for (double p : {0.0, 1.0, 25.0, 50.0, 90.0, 99.0, 99.9, 99.99, 100.0}) {
        // Nearest rank: the value at ceil(p/100 * n) of the sorted samples.
        const size_t rank = size_t(std::ceil(p * double(count) / 100.0 - 1e-6));
        const uint64_t exact = samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
        const uint64_t estimate = histogram.Percentile(p);
        // A relative error means nothing against 0, so the estimate itself is the error, and an
        // integer at or below 0.01 must be exactly 0.
        const double error = exact == 0
                                 ? double(estimate)
                                 : std::abs(double(estimate) - double(exact)) / double(exact);
        QVERIFY2(error <= 0.01, qPrintable(QString("p%1: %2 against exact %3 (%4 %)")
                                               .arg(p)
                                               .arg(estimate)
                                               .arg(exact)
                                               .arg(error * 100)));
    }
}

void TestLatencyHistogram::mergedEqualsWhole()
{
    const std::vector<uint64_t> samples = Samples(kPareto, 20000, 11);
    LatencyHistogram whole, first, second;
    for (size_t i = 0; i < samples.size(); ++i) {
        whole.Record(samples[i]);
        (i % 3 ? first : second).Record(samples[i]);
    }
    first.Add(second);
    QCOMPARE(first.Count(), whole.Count());
    QCOMPARE(first.Min(), whole.Min());
    QCOMPARE(first.Max(), whole.Max());
    // The percentiles must be equal, not merely close, so Add has to combine the buckets without
    // any loss.
    for (double p : {50.0, 99.0, 99.9}) QCOMPARE(first.Percentile(p), whole.Percentile(p));
}

void TestLatencyHistogram::bucketsCoverEveryValueOnce()
{
    // Consecutive buckets meet edge to edge and none is wider than 1/128 of
    // where it starts, from 0 to the last value a uint64_t holds.
    uint64_t next = 0;
    for (int bucket = 0; bucket < LatencyHistogram::kBuckets; ++bucket) {
        QCOMPARE(LatencyHistogram::BucketLow(bucket), next);
        QCOMPARE(LatencyHistogram::BucketOf(next), bucket);
        const uint64_t width = LatencyHistogram::BucketWidth(bucket);
        // width · 128 ≤ low edge keeps each bucket within 1/128 of its start, under the 1% error
        // bound; the lowest values sit in buckets of width 1.
        QVERIFY(width == 1 || width * 128 <= next);
        // The last value inside each bucket must map back to it, so the buckets neither overlap
        // nor leave gaps.
        QCOMPARE(LatencyHistogram::BucketOf(next + (width - 1)), bucket);
        next += width;
    }
    QCOMPARE(next, uint64_t(0));  // wrapped: the last bucket ends at 2^64
}

void TestLatencyHistogram::empty()
{
    // An empty histogram answers 0 to every query instead of failing.
    const LatencyHistogram histogram;
    QCOMPARE(histogram.Count(), uint64_t(0));
    QCOMPARE(histogram.Percentile(99), uint64_t(0));
    QCOMPARE(histogram.Min(), uint64_t(0));
    QCOMPARE(histogram.Max(), uint64_t(0));
}

VPOS_TEST_GUILESS_MAIN(TestLatencyHistogram)
#include "test_latency_histogram.moc"
