// The agent's one thread: accepts, reads framed requests, answers, logs,
// and stops on a signal, all from one poll set with bounded waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent_core.h"
#include "log_sink.h"
#include "proxy.h"
#include "rule_book.h"
#include "socket.h"

namespace vagent {

class ReceivedRing;
class Recorder;

struct ServerOptions {
    int idleMs = 10000;
    std::size_t maxConn = 1024;
    int delayMs = 0;
    Unmatched unmatched = Unmatched::Agent;
    // Requests no rule answers go there (--proxy).
    std::optional<ProxyTarget> proxy;
};

struct Connection;

class Server {
  public:
    // listenFd is listening and non-blocking; signals is the handle that
    // vpos::platform::WatchAgentSignals gave. journal, received and
    // recorder may be null; the recorder gets each forwarded exchange.
    Server(const ServerOptions &options, vpos::net::Handle listenFd, vpos::net::Handle signalHandle,
           LogSink &log, LogSink *journal, LoopInbox &inbox, RuleChanges &changes,
           ReceivedRing *received, Recorder *recorder = nullptr);
    ~Server();

    // Serves until a stop signal; 0 then, 1 when polling itself fails.
    int Run();

    // On the serving thread, for work from the inbox.
    void Apply(RuleChange &change) { rules_.Apply(change, state_); }
    void Note(const std::string &line) { log_.Line(line); }
    const RuleBook &rules() const { return rules_; }
    std::size_t open() const { return Live(); }
    // Connections served at once: --max-conn, or fewer when the open-file
    // limit leaves no room for that many.
    std::size_t capacity() const { return capacity_; }

  private:
    using Clock = std::chrono::steady_clock;

    // false to stop.
    bool OnSignal();
    void Accept();
    bool MakeRoom();
    void PauseAccepting();
    void ResumeAccepting();
    void Serve(Connection &c, short revents);
    void Read(Connection &c);
    void Plan(Connection &c);
    // After the plan's delay, or at once.
    void Schedule(Connection &c);
    // The upstream exchange is over: its plan replaces the pending one.
    void Forwarded(Connection &c);
    void Deliver(Connection &c);
    void Drip(Connection &c);
    void Write(Connection &c);
    // Held: delayed, dripping or silent. A peer that hangs up ends it.
    bool HungUp(Connection &c, short revents);
    void Journal(Connection &c, std::size_t sent);
    void Drop(Connection &c, const std::string &why);
    void Close(Connection &c);
    std::size_t Live() const { return conns_.size() - closed_; }

    const ServerOptions &options_;
    vpos::net::Handle listenFd_;
    vpos::net::Handle signals_;
    LogSink &log_;
    LogSink *journal_;
    LoopInbox &inbox_;
    RuleChanges &changes_;
    ReceivedRing *received_;
    Recorder *recorder_;
    std::size_t capacity_;
    std::size_t fileLimit_;
    Clock::time_point listenPausedUntil_{};
    bool full_ = false;  // every slot busy answering: not accepting
    std::vector<std::unique_ptr<Connection>> conns_;
    std::size_t closed_ = 0;  // closed, not yet removed from conns_
    AgentState state_;
    RuleBook rules_;
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace vagent
