// The agent's one thread: accepts, reads framed requests, answers, logs,
// and stops on a signal, all from one poll set with bounded waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "agent_core.h"
#include "log_sink.h"

namespace vagent {

struct ServerOptions {
    int idleMs = 10000;
    std::size_t maxConn = 1024;
    int delayMs = 0;
};

struct Connection;

class Server {
  public:
    // listenFd is listening and non-blocking; signalFd reports SIGINT/SIGTERM.
    Server(const ServerOptions &options, int listenFd, int signalFd, LogSink &log);
    ~Server();

    // Serves until a stop signal; 0 then, 1 when polling itself fails.
    int Run();

  private:
    using Clock = std::chrono::steady_clock;

    void Accept();
    bool MakeRoom();
    void PauseAccepting();
    void ResumeAccepting();
    void Serve(Connection &c, short revents);
    void Read(Connection &c);
    void Write(Connection &c);
    void Drop(Connection &c, const std::string &why);
    void Close(Connection &c);
    std::size_t Live() const { return conns_.size() - closed_; }

    const ServerOptions &options_;
    int listenFd_;
    int signalFd_;
    LogSink &log_;
    Clock::time_point listenPausedUntil_{};
    bool full_ = false;  // every slot busy answering: not accepting
    std::vector<std::unique_ptr<Connection>> conns_;
    std::size_t closed_ = 0;  // closed, not yet removed from conns_
    AgentState state_;
};

}  // namespace vagent
