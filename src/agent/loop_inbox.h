// Work for the serving loop from other threads: the loop runs it between
// two of its rounds, so it stays the only user of what the work touches.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "socket.h"

namespace vagent {

class Server;

class LoopInbox {
  public:
    LoopInbox();
    ~LoopInbox();
    LoopInbox(const LoopInbox &) = delete;
    LoopInbox &operator=(const LoopInbox &) = delete;

    // Turns readable when some work is waiting.
    vpos::net::Handle fd() const { return wake_[0]; }
    // false once closed: the work will never run.
    bool Post(std::function<void(Server &)> work);
    // On the serving loop.
    void RunAll(Server &server);
    // Drops what waits and refuses more: the loop has stopped.
    void Close();

  private:
    std::mutex mutex_;
    std::deque<std::function<void(Server &)>> work_;
    bool closed_ = false;
    vpos::net::Handle wake_[2] = {vpos::net::kNoSocket, vpos::net::kNoSocket};
};

}  // namespace vagent
