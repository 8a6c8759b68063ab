/*
 * Keeps received requests in fixed blocks of ReceivedBlock::kSize slots and numbers every request,
 * even when none is kept. Add appends under the mutex and drops whole front blocks once the later
 * ones cover keep_; Since copies block pointers under that mutex and reads slots after releasing
 * it. WaitAfter and Stop share one condition variable, which Add signals only while a waiter is
 * counted.
 */
#include "received.h"

#include <algorithm>

namespace vagent {

void ReceivedRing::Add(std::shared_ptr<const Exchange> exchange)
{
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        // Counted even when keep_ is zero, so sequence numbers stay continuous for Since's lost
        // range.
        ++last_;
        wake = waiters_ > 0;
        if (keep_ > 0) {
            // filled_ starts at kSize, so the first stored request opens the first block and sets
            // firstSeq_ to its number.
            if (filled_ == ReceivedBlock::kSize) {
                if (blocks_.empty()) firstSeq_ = last_;
                blocks_.push_back(std::make_shared<ReceivedBlock>());
                filled_ = 0;
            }
            Received &slot = blocks_.back()->items[filled_++];
            slot.seq = last_;
            slot.exchange = std::move(exchange);
            // A whole block past what is kept goes; readers still holding it keep it alive.
            while (blocks_.size() > 1 && last_ - (firstSeq_ + ReceivedBlock::kSize) + 1 >= keep_) {
                blocks_.pop_front();
                firstSeq_ += ReceivedBlock::kSize;
            }
        }
    }
    if (wake) arrived_.notify_all();
}

ReceivedList ReceivedRing::Since(std::uint64_t seq, std::size_t newest, bool withCleared) const
{
    ReceivedList list;
    std::uint64_t kept = 0;  // the oldest kept
    std::uint64_t blockSeq = 0;
    std::uint64_t first = 0;
    {
        const std::lock_guard lock(mutex_);
        list.blocks.assign(blocks_.begin(), blocks_.end());
        blockSeq = firstSeq_;
        list.last = last_;
        // Blocks may hold up to kSize-1 more than keep_; this clips to exactly the newest keep_,
        // and with keep_ zero it is last_+1, so all asked for is lost.
        kept = (last_ > keep_ ? last_ - keep_ : 0) + 1;
        if (!blocks_.empty()) kept = std::max(kept, blockSeq);
        first = std::max(seq, withCleared ? 0 : clearedThrough_) + 1;
    }
    const std::uint64_t last = list.last;
    if (first < kept && first <= last) {
        list.lostFrom = first;
        list.lostTo = std::min(kept - 1, last);
    }
    first = std::max(first, kept);
    if (list.blocks.empty() || first > last) return list;
    // A newest of zero puts first at last+1, leaving the list empty.
    if (last - first + 1 > newest) first = last - newest + 1;
    list.items.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::uint64_t s = first; s <= last; ++s) {
        const std::uint64_t at = s - blockSeq;
        list.items.push_back(&list.blocks[static_cast<std::size_t>(at / ReceivedBlock::kSize)]
                                  ->items[static_cast<std::size_t>(at % ReceivedBlock::kSize)]);
    }
    return list;
}

void ReceivedRing::Clear()
{
    const std::lock_guard lock(mutex_);
    clearedThrough_ = last_;
}

std::uint64_t ReceivedRing::last() const
{
    const std::lock_guard lock(mutex_);
    return last_;
}

bool ReceivedRing::WaitAfter(std::uint64_t seq, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool arrived =
        arrived_.wait_until(lock, deadline, [&] { return stopped_ || last_ > seq; }) && !stopped_;
    --waiters_;
    return arrived;
}

void ReceivedRing::Stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    arrived_.notify_all();
}

}  // namespace vagent
