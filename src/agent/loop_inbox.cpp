/*
 * Other threads append work under the mutex and send one byte on the wake pair; the loop, woken by
 * the read end, empties those bytes and runs a batch swapped out of the queue outside the lock, so
 * work posted meanwhile waits for the next round.
 */
#include "loop_inbox.h"

namespace vagent {

LoopInbox::LoopInbox()
{
    // Without a wake pair both ends are kNoSocket and Post refuses all work.
    if (!vpos::net::MakeWakePair(wake_)) wake_[0] = wake_[1] = vpos::net::kNoSocket;
}

LoopInbox::~LoopInbox()
{
    for (const vpos::net::Handle handle : wake_)
        if (handle != vpos::net::kNoSocket) vpos::net::Close(handle);
}

bool LoopInbox::Post(std::function<void(Server &)> work)
{
    {
        const std::lock_guard lock(mutex_);
        if (closed_ || wake_[1] == vpos::net::kNoSocket) return false;
        work_.push_back(std::move(work));
    }
    const char byte = 1;
    if (vpos::net::Send(wake_[1], &byte, 1) != 1) {
        // Full buffer: the loop is already woken.
    }
    return true;
}

void LoopInbox::RunAll(Server &server)
{
    char sink[64];
    while (vpos::net::Receive(wake_[0], sink, sizeof sink) > 0) {
    }
    std::deque<std::function<void(Server &)>> work;
    {
        const std::lock_guard lock(mutex_);
        work.swap(work_);
    }
    for (auto &w : work) {
        try {
            w(server);
        } catch (const std::exception &) {
            // Its poster is told it did not run; serving goes on.
        }
    }
}

void LoopInbox::Close()
{
    std::deque<std::function<void(Server &)>> dropped;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        // The dropped work is destroyed after the lock is released.
        dropped.swap(work_);
    }
}

}  // namespace vagent
