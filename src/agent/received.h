// The requests the agent received, newest last, kept in memory for the
// control interface: a bounded ring, so a long run cannot grow it. Its
// numbers are counted apart from what it keeps, so a question about
// requests it no longer holds is told so rather than answered short.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal.h"

namespace vagent {

struct Received {
    std::uint64_t seq = 0;  // from 1, never reused, not even after Clear()
    std::shared_ptr<const Exchange> exchange;
};

// Requests stored in blocks that never move and whose filled slots never
// change, so a reader copies a few block pointers under the lock and reads
// the requests after it: the serving loop never waits on a reader's copy.
struct ReceivedBlock {
    static constexpr std::size_t kSize = 256;
    std::array<Received, kSize> items;
};

// Some of the ring at one moment, oldest first; holds its blocks.
struct ReceivedList {
    std::vector<std::shared_ptr<const ReceivedBlock>> blocks;
    std::vector<const Received *> items;
    std::uint64_t last = 0;  // the newest request received at that moment, kept or not
    // Requests in the range asked for that the ring no longer holds
    // (beyond --keep, or none kept at all): [lostFrom, lostTo], none when
    // lostFrom > lostTo. Cleared ones are not lost: they were asked away.
    std::uint64_t lostFrom = 1;
    std::uint64_t lostTo = 0;

    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
    std::size_t size() const { return items.size(); }
    bool complete() const { return lostFrom > lostTo; }
};

class ReceivedRing {
  public:
    explicit ReceivedRing(std::size_t keep) : keep_(keep) {}

    std::size_t keep() const { return keep_; }

    // On the serving thread.
    void Add(std::shared_ptr<const Exchange> exchange);
    // Those after seq, oldest first; at most the newest `newest`. Requests
    // cleared before the call are left out unless withCleared.
    ReceivedList Since(std::uint64_t seq, std::size_t newest = SIZE_MAX,
                       bool withCleared = false) const;
    void Clear();
    std::uint64_t last() const;

    // Blocks until a request after seq arrives, the deadline passes or
    // Stop(); false unless one arrived.
    bool WaitAfter(std::uint64_t seq, std::chrono::steady_clock::time_point deadline);
    // Wakes every waiter for good.
    void Stop();

  private:
    const std::size_t keep_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    // blocks_.front() holds seq firstSeq_ in its slot 0; the last block is
    // filled up to filled_.
    std::deque<std::shared_ptr<ReceivedBlock>> blocks_;
    std::uint64_t firstSeq_ = 1;
    std::size_t filled_ = ReceivedBlock::kSize;
    std::uint64_t last_ = 0;
    std::uint64_t clearedThrough_ = 0;
    int waiters_ = 0;
    bool stopped_ = false;
};

}  // namespace vagent
