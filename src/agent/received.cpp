#include "received.h"

#include <algorithm>

namespace vagent {

void ReceivedRing::Add(std::string body, std::string rule, std::string record)
{
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        ++last_;
        if (keep_ == 0) return;
        if (filled_ == ReceivedBlock::kSize) {
            if (blocks_.empty()) firstSeq_ = last_;
            blocks_.push_back(std::make_shared<ReceivedBlock>());
            filled_ = 0;
        }
        Received &slot = blocks_.back()->items[filled_++];
        slot.seq = last_;
        slot.body = std::move(body);
        slot.rule = std::move(rule);
        slot.record = std::move(record);
        // A whole block past what is kept goes; readers still holding it keep it alive.
        while (blocks_.size() > 1 && last_ - (firstSeq_ + ReceivedBlock::kSize) + 1 >= keep_) {
            blocks_.pop_front();
            firstSeq_ += ReceivedBlock::kSize;
        }
        wake = waiters_ > 0;
    }
    if (wake) arrived_.notify_all();
}

ReceivedList ReceivedRing::Since(std::uint64_t seq, std::size_t newest) const
{
    ReceivedList list;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t blockSeq = 0;
    {
        const std::lock_guard lock(mutex_);
        list.blocks.assign(blocks_.begin(), blocks_.end());
        blockSeq = firstSeq_;
        last = last_;
        // The oldest kept: within --keep, after the last clear.
        first = std::max({seq, clearedThrough_, last_ > keep_ ? last_ - keep_ : 0}) + 1;
    }
    if (list.blocks.empty() || first > last) return list;
    first = std::max(first, blockSeq);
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
