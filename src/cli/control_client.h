// vpos-send's side of the agent's control interface, for CI scripts
// without curl: reset the agent before a batch, check what it received after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vpos::cli {

struct ControlJob {
    std::string url;  // http://HOST:PORT as given
    std::string host;
    int port = 0;
    bool reset = false;
    std::optional<std::string> expectMatch;  // a scenario rule's "match" object, as written
    int64_t expectCount = 0;
    int timeoutMs = 10000;

    bool wanted() const { return port != 0; }
};

// The control interface's address: http://HOST:PORT, "http://" optional,
// HOST a name, an IPv4 address or [an IPv6 one]. False with the message.
bool ParseControlUrl(const std::string &text, ControlJob *job, std::string *error);
// MATCH, a JSON object, and N, a count from 0. False with the message.
bool ParseExpectReceived(const std::string &match, const std::string &count, ControlJob *job,
                         std::string *error);

std::string ControlUsage();

// POST /reset; false with the reason.
bool ControlReset(const ControlJob &job, std::string *error);

// What POST /requests/count found for --expect-received.
struct ReceivedCheck {
    std::optional<int64_t> count;  // nullopt when the agent did not say
    bool passed = false;           // exactly the expected number arrived
    std::string message;           // what was found, or why nothing was
};
ReceivedCheck ControlExpectReceived(const ControlJob &job);

}  // namespace vpos::cli
