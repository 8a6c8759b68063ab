#include "received.h"

#include <algorithm>

namespace vagent {

void ReceivedRing::Add(std::string body, std::string rule, std::string record)
{
    auto item = std::make_shared<Received>();
    item->body = std::move(body);
    item->rule = std::move(rule);
    item->record = std::move(record);
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        item->seq = ++last_;
        if (keep_ == 0) return;
        if (items_.size() >= keep_) items_.pop_front();
        items_.push_back(std::move(item));
        wake = waiters_ > 0;
    }
    if (wake) arrived_.notify_all();
}

ReceivedList ReceivedRing::Since(std::uint64_t seq) const
{
    const std::lock_guard lock(mutex_);
    const auto first = std::upper_bound(
        items_.begin(), items_.end(), seq,
        [](std::uint64_t s, const std::shared_ptr<const Received> &r) { return s < r->seq; });
    return {first, items_.end()};
}

void ReceivedRing::Clear()
{
    const std::lock_guard lock(mutex_);
    items_.clear();
}

std::uint64_t ReceivedRing::last() const
{
    const std::lock_guard lock(mutex_);
    return last_;
}

std::size_t ReceivedRing::size() const
{
    const std::lock_guard lock(mutex_);
    return items_.size();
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
