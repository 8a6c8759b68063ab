// The agent as a test fixture: HTTP + JSON on loopback to swap the rules,
// reset the books and ask what was received. Requests are served on the
// HTTP endpoint's threads; whatever touches the books is one operation
// handed to the serving loop, which stays their only user and never waits
// on this side.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "http_seam.h"
#include "loop_inbox.h"
#include "received.h"
#include "rule_book.h"

namespace vagent {

struct ControlOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    bool anyAddress = false;  // --control-any: beyond loopback allowed
    std::size_t keep = 10000;
    std::string version;
    http::Limits limits;
    // How long a request waits for the serving loop to take its work, and
    // for rules to be parsed and taken.
    int loopAnswerMs = 5000;
    int parseAnswerMs = 60000;
    int maxWaitMs = 300000;  // the longest /requests/wait
};

class Control {
  public:
    Control(const ControlOptions &options, LoopInbox &inbox, RuleChanges &changes);
    ~Control();

    // The address bound ("127.0.0.1:PORT", "[::1]:PORT"), or nullopt with
    // *error. The host is resolved first and every address it names must be
    // loopback unless --control-any; the address itself is bound.
    std::optional<std::string> Bind(std::string *error);
    // Whether the address bound is loopback.
    bool loopback() const { return loopback_; }
    void Start();
    // Ends every wait and request; the serving loop has stopped or is
    // about to.
    void Stop();

    ReceivedRing &received() { return received_; }

  private:
    http::Response Handle(const http::Request &request);

    // The routes, one each.
    http::Response Health(const http::Request &request);
    http::Response PutScenario(const http::Request &request);
    http::Response GetScenario(const http::Request &request);
    http::Response DeleteScenario(const http::Request &request);
    http::Response Reset(const http::Request &request);
    http::Response Reload(const http::Request &request);
    http::Response ListRequests(const http::Request &request);
    http::Response ClearRequests(const http::Request &request);
    http::Response CountRequests(const http::Request &request);
    http::Response WaitForRequests(const http::Request &request);

    // A change to the rules, posted and answered.
    http::Response Change(RuleChange::Kind kind, const std::string &origin, std::string text = {});

    ControlOptions options_;
    LoopInbox &inbox_;
    RuleChanges &changes_;
    ReceivedRing received_;
    bool loopback_ = true;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex waitersMutex_;
    std::size_t waiters_ = 0;
    http::Endpoint endpoint_;
};

}  // namespace vagent
