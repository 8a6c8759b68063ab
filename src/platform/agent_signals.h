// What the agent is told from outside while it serves: stop, reread the
// scenario, forget. POSIX signals arrive through a signalfd; Windows'
// console events through a wake pair the console handler writes to.
// Either way a handle the serving loop polls.
#pragma once

#include <string>

#include "socket.h"

namespace vpos::platform {

enum class AgentSignal { None, Stop, Reread, Forget };

struct SignalEvent {
    AgentSignal what = AgentSignal::None;
    std::string said;  // the log line for a stop: "stopping on TERM", ...
};

// Starts watching; the handle turns readable when something came, or
// kNoSocket with *error.
net::Handle WatchAgentSignals(std::string *error);
// One thing that came; None when nothing did.
SignalEvent ReadAgentSignal(net::Handle handle);
// The loop has finished: a console that is closing may go now.
void AgentSignalsDone();
// How to stop and steer the agent, for its --help.
const char *AgentSignalsHelp();

}  // namespace vpos::platform
