#include <windows.h>

#include <cstdio>

#include "agent_signals.h"

namespace vpos::platform {

namespace {

// What the console handler sends the loop, one byte each.
enum class ConsoleEvent : char { CtrlC = 'c', CtrlBreak = 'b', Close = 'x' };

// The console handler runs on a thread of its own: it tells the serving
// loop through the wake pair and, when Windows is closing the console,
// waits for the loop to finish (Windows ends the process when it returns).
net::Handle g_sender = net::kNoSocket;
HANDLE g_done = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    const ConsoleEvent event = type == CTRL_C_EVENT       ? ConsoleEvent::CtrlC
                               : type == CTRL_BREAK_EVENT ? ConsoleEvent::CtrlBreak
                                                          : ConsoleEvent::Close;
    const char byte = static_cast<char>(event);
    net::Send(g_sender, &byte, 1);
    if (event == ConsoleEvent::Close && g_done) ::WaitForSingleObject(g_done, 4000);
    return TRUE;
}

}  // namespace

net::Handle WatchAgentSignals(std::string *error)
{
    net::Handle pair[2];
    if (!net::MakeWakePair(pair)) {
        *error = "cannot make its wake sockets: " + net::ErrorText(net::LastError());
        return net::kNoSocket;
    }
    g_sender = pair[1];
    g_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return pair[0];
}

SignalEvent ReadAgentSignal(net::Handle handle)
{
    char event = 0;
    if (net::Receive(handle, &event, 1) != 1) return {};
    switch (static_cast<ConsoleEvent>(event)) {
        case ConsoleEvent::CtrlC:
            return {AgentSignal::Stop, "stopping on Ctrl+C"};
        case ConsoleEvent::CtrlBreak:
            return {AgentSignal::Stop, "stopping on Ctrl+Break"};
        default:
            return {AgentSignal::Stop, "stopping: the console is closing"};
    }
}

void AgentSignalsDone()
{
    if (g_done) ::SetEvent(g_done);
}

const char *AgentSignalsHelp()
{
    return "Ctrl+C, Ctrl+Break or closing the console stops it; a changed scenario\n"
           "file is reloaded; POST /reset on the control interface forgets every\n"
           "approval, balance and scenario state.\n";
}

}  // namespace vpos::platform
