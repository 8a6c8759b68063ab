// The agent as a test fixture: HTTP + JSON on loopback to swap the rules,
// reset the books and ask what was received. Requests are served on the
// HTTP library's threads; whatever touches the books is handed to the
// serving loop through an inbox, so the loop stays their only user.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "http_seam.h"
#include "socket.h"
#include "received.h"

namespace vagent {

class Server;

// Work for the serving loop from other threads; fd() turns readable when
// some is waiting.
class LoopInbox {
  public:
    LoopInbox();
    ~LoopInbox();
    LoopInbox(const LoopInbox &) = delete;
    LoopInbox &operator=(const LoopInbox &) = delete;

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

struct ControlOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    bool anyAddress = false;  // --control-any: beyond loopback allowed
    std::size_t keep = 10000;
    std::string scenarioPath;  // what /reload rereads; empty: nothing
    std::string version;
    http::Limits limits;
    // How long a request waits for the serving loop to take its work.
    int loopAnswerMs = 5000;
    int maxWaitMs = 300000;  // the longest /requests/wait
};

class Control {
  public:
    explicit Control(const ControlOptions &options);
    ~Control();

    // The address text bound, or nullopt with *error.
    std::optional<std::string> Bind(std::string *error);
    void Start();
    // Ends every wait and request; the serving loop has stopped or is
    // about to.
    void Stop();

    LoopInbox &inbox() { return inbox_; }
    ReceivedRing &received() { return received_; }

    // Whether a host text names this machine only.
    static bool IsLoopbackHost(const std::string &host);

  private:
    http::Response Handle(const http::Request &request);

    ControlOptions options_;
    LoopInbox inbox_;
    ReceivedRing received_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex waitersMutex_;
    std::size_t waiters_ = 0;
    http::Endpoint endpoint_;
};

}  // namespace vagent
