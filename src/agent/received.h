// The requests the agent received, newest last, kept in memory for the
// control interface: a bounded ring, so a long run cannot grow it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vagent {

struct Received {
    std::uint64_t seq = 0;  // from 1, never reused, not even after Clear()
    std::string body;       // as it came, for matching
    std::string rule;       // the rule that matched; empty for none
    std::string record;     // the journal's JSON object for it
};

using ReceivedList = std::vector<std::shared_ptr<const Received>>;

class ReceivedRing {
  public:
    explicit ReceivedRing(std::size_t keep) : keep_(keep) {}

    // On the serving thread; cheap, never waits on a reader for long.
    void Add(std::string body, std::string rule, std::string record);
    // Those after seq, oldest first.
    ReceivedList Since(std::uint64_t seq) const;
    void Clear();
    std::uint64_t last() const;
    std::size_t size() const;

    // Blocks until a request after seq arrives, the deadline passes or
    // Stop(); false unless one arrived.
    bool WaitAfter(std::uint64_t seq, std::chrono::steady_clock::time_point deadline);
    // Wakes every waiter for good.
    void Stop();

  private:
    const std::size_t keep_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<const Received>> items_;
    std::uint64_t last_ = 0;
    int waiters_ = 0;
    bool stopped_ = false;
};

}  // namespace vagent
