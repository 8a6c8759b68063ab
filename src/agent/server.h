// The agent's one thread: accepts, reads framed requests, answers, logs,
// and stops on a signal, all from one poll set with bounded waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_core.h"
#include "log_sink.h"
#include "socket.h"

namespace vagent {

class LoopInbox;
class ReceivedRing;

// What the Windows console handler sends the server, one byte each.
enum class StopEvent : char { CtrlC = 'c', CtrlBreak = 'b', Close = 'x' };

struct ServerOptions {
    int idleMs = 10000;
    std::size_t maxConn = 1024;
    int delayMs = 0;
    std::string scenarioPath;  // empty: answer as without rules
    // The control interface's: work for the loop, and where requests are kept.
    LoopInbox *inbox = nullptr;
    ReceivedRing *received = nullptr;
};

struct Connection;

class Server {
  public:
    // listenFd is listening and non-blocking; signalFd reports SIGINT and
    // SIGTERM (stop), SIGHUP (reload the scenario) and SIGUSR1 (forget
    // approvals, balances and scenario states). On Windows it is the
    // receiving end of a wake pair (MakeWakePair) that the console handler
    // sends one StopEvent byte to. journal may be null.
    Server(const ServerOptions &options, vpos::net::Handle listenFd, vpos::net::Handle signalFd,
           LogSink &log, std::optional<Scenario> scenario, LogSink *journal);
    ~Server();

    // Serves until a stop signal; 0 then, 1 when polling itself fails.
    int Run();

    // For the control interface, on the serving thread.
    void Forget();
    // nullopt drops the rules; from names where they came from in the log.
    void UseScenario(std::optional<Scenario> scenario, const std::string &from);
    const Scenario *scenario() const { return scenario_ ? &*scenario_ : nullptr; }
    std::size_t open() const { return Live(); }

  private:
    using Clock = std::chrono::steady_clock;

    // false to stop.
    bool OnSignal();
    // Reloads a scenario file that changed and has stayed the same since
    // the last look: reloading needs no signal, on any system.
    void WatchScenario();
    void Reload();
    // Parses the file off the serving thread; its end wakes the poll.
    void StartReload();
    void FinishReload();
    void Deliver(Connection &c);
    void Drip(Connection &c);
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
    vpos::net::Handle listenFd_;
    vpos::net::Handle signalFd_;
    LogSink &log_;
    Clock::time_point listenPausedUntil_{};
    bool full_ = false;  // every slot busy answering: not accepting
    std::vector<std::unique_ptr<Connection>> conns_;
    std::size_t closed_ = 0;  // closed, not yet removed from conns_
    AgentState state_;
    std::optional<Scenario> scenario_;
    LogSink *journal_;
    std::mt19937_64 random_{std::random_device{}()};
    // A reload in progress: the worker fills reloaded_ or reloadErrors_ and
    // then writes a byte to reloadDone_[1].
    std::thread reloader_;
    vpos::net::Handle reloadDone_[2] = {vpos::net::kNoSocket, vpos::net::kNoSocket};
    // The scenario file as last loaded or seen, and when it was last looked at.
    std::string scenarioStamp_;
    std::string scenarioSeen_;
    Clock::time_point scenarioLooked_{};
    bool reloadAgain_ = false;  // SIGHUP while reloading: once more after it
    std::optional<Scenario> reloaded_;
    std::vector<ScenarioError> reloadErrors_;
    std::thread retiring_;  // frees the rules a reload replaced
};

}  // namespace vagent
