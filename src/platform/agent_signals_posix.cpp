#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_signals.h"

namespace vpos::platform {

net::Handle WatchAgentSignals(std::string *error)
{
    // Signals arrive as readable data in the poll set, never as an
    // interruption that a busy loop could leave pending.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&watched, signo);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int fd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        *error = std::string("signalfd: ") + std::strerror(errno);
        return net::kNoSocket;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A file at its size limit fails the write with EFBIG instead, which the
    // log and the journal take like a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    return fd;
}

SignalEvent ReadAgentSignal(net::Handle handle)
{
    signalfd_siginfo info{};
    if (::read(handle, &info, sizeof info) != sizeof info) return {};
    const int signo = static_cast<int>(info.ssi_signo);
    if (signo == SIGHUP) return {AgentSignal::Reread, {}};
    if (signo == SIGUSR1) return {AgentSignal::Forget, {}};
    return {AgentSignal::Stop, std::string("stopping on ") + ::sigabbrev_np(signo)};
}

void AgentSignalsDone() {}

const char *AgentSignalsHelp()
{
    return "SIGINT or SIGTERM stops it; SIGHUP reloads the scenario file; SIGUSR1\n"
           "forgets every approval, balance and scenario state. A changed scenario\n"
           "file is reloaded too.\n";
}

}  // namespace vpos::platform
