// Local agent: options, descriptors and signals, then the server loop.
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <netdb.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control.h"
#include "endpoint.h"
#include "log_sink.h"
#include "net_address.h"
#include "scenario.h"
#include "server.h"
#include "socket.h"

#ifndef VPOS_VERSION
#define VPOS_VERSION "unknown"
#endif

namespace {

struct Options {
    std::string host{vpos::kDefaultAgentHost};
    std::string port{vpos::kDefaultAgentPort};
    std::string journalPath;
    vagent::ServerOptions server;
    bool control = false;
    vagent::ControlOptions controlOptions;
};

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: virtual-agent [--listen HOST:PORT] [--idle-ms N] [--max-conn N] "
                 "[--delay-ms N]\n"
                 "                     [--scenario FILE] [--journal FILE]\n"
                 "                     [--control HOST:PORT [--control-any] [--keep N]]\n"
                 "       virtual-agent --check FILE\n"
                 "       virtual-agent --help | --version\n"
                 "Options:\n"
                 "  --listen    address to listen on (default %s:%s, port 0 = any);\n"
                 "              the agent has no authentication: keep it on loopback\n"
                 "  --idle-ms   a request must arrive within N ms of connecting (default 10000)\n"
                 "  --max-conn  connections open at once (default 1024); beyond it the oldest\n"
                 "              connection whose request is incomplete is closed\n"
                 "  --delay-ms  wait N ms before each answer (default 0)\n"
                 "  --scenario  rules that shape the answers (docs/SCENARIOS.md)\n"
                 "  --journal   append one JSON line per exchange to FILE\n"
                 "  --check     validate a scenario file: exit 0, or every error and exit 1\n"
                 "  --control   serve the control interface (HTTP + JSON, docs/CONTROL.md) on\n"
                 "              HOST:PORT, loopback only unless --control-any; port 0 = any\n"
                 "  --keep      received requests the control interface keeps (default 10000)\n"
#ifdef _WIN32
                 "Ctrl+C, Ctrl+Break or closing the console stops it; a changed scenario\n"
                 "file is reloaded; POST /reset on the control interface forgets every\n"
                 "approval, balance and scenario state.\n",
#else
                 "SIGINT or SIGTERM stops it; SIGHUP reloads the scenario file; SIGUSR1\n"
                 "forgets every approval, balance and scenario state. A changed scenario\n"
                 "file is reloaded too.\n",
#endif
                 vpos::kDefaultAgentHost.data(), vpos::kDefaultAgentPort.data());
}

bool ParseInt(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

bool ParseArgs(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("virtual-agent %s\n", VPOS_VERSION);
            std::exit(0);
        }
        if (arg == "--control-any") {
            o->controlOptions.anyAddress = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char *value = argv[++i];
        long v = 0;
        if (arg == "--listen") {
            std::string_view text = value;
            const auto colon = text.rfind(':');
            if (colon == std::string_view::npos || colon == 0) return false;
            std::string_view host = text.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            const auto port = vpos::ReadPort(text.substr(colon + 1));
            if (!port || !vpos::IsListenPort(*port)) return false;
            o->host = host;
            o->port = std::to_string(*port);
        } else if (arg == "--idle-ms" && ParseInt(value, 1, 3600000, &v)) {
            o->server.idleMs = static_cast<int>(v);
        } else if (arg == "--max-conn" && ParseInt(value, 1, 1000000, &v)) {
            o->server.maxConn = static_cast<std::size_t>(v);
        } else if (arg == "--delay-ms" && ParseInt(value, 0, 3600000, &v)) {
            o->server.delayMs = static_cast<int>(v);
        } else if (arg == "--control") {
            const std::string_view text = value;
            const auto colon = text.rfind(':');
            if (colon == std::string_view::npos || colon == 0) return false;
            std::string_view host = text.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (!ParseInt(std::string(text.substr(colon + 1)).c_str(), 0, 65535, &v)) return false;
            o->control = true;
            o->controlOptions.host = host;
            o->controlOptions.port = static_cast<int>(v);
        } else if (arg == "--keep" && ParseInt(value, 0, 10000000, &v)) {
            o->controlOptions.keep = static_cast<std::size_t>(v);
        } else if (arg == "--scenario") {
            o->server.scenarioPath = value;
        } else if (arg == "--journal") {
            o->journalPath = value;
        } else if (arg == "--check") {
            std::vector<vagent::ScenarioError> errors;
            const auto scenario = vagent::LoadScenarioFile(value, &errors);
            if (!scenario) {
                std::fputs(vagent::FormatErrors(value, errors).c_str(), stderr);
                std::exit(1);
            }
            std::printf("%s: %zu rules\n", value, scenario->size());
            std::exit(0);
        } else {
            return false;
        }
    }
    return true;
}

namespace net = vpos::net;

net::Handle OpenListener(const Options &o)
{
    if (int error = 0; !net::Startup(&error)) {
        std::fprintf(stderr, "virtual-agent: Winsock: %s\n", net::ErrorText(error).c_str());
        return net::kNoSocket;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (const int rc = ::getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &list); rc != 0) {
        std::fprintf(stderr, "virtual-agent: %s: %s\n", o.host.c_str(), ::gai_strerror(rc));
        return net::kNoSocket;
    }
    net::Handle fd = net::kNoSocket;
    for (addrinfo *ai = list; ai && fd == net::kNoSocket; ai = ai->ai_next) {
        int error = 0;
        fd = net::OpenStream(ai->ai_family, &error);
        if (fd == net::kNoSocket) continue;
        if (!net::Listen(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), &error)) {
            std::fprintf(stderr, "virtual-agent: cannot listen on %s:%s: %s\n", o.host.c_str(),
                         o.port.c_str(), net::ErrorText(error).c_str());
            net::Close(fd);
            fd = net::kNoSocket;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

// A descriptor 0-2 left closed by the parent would be taken by the first
// socket, and log lines would go to a client.
void OpenStandardDescriptors()
{
#ifdef _WIN32
    // The log is written as on Linux, with bare line feeds.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    return;
#endif
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

// Binds the control port and prints its line; the server then takes its
// inbox and ring.
std::unique_ptr<vagent::Control> StartControl(Options &o, vagent::LogSink *log)
{
    o.controlOptions.scenarioPath = o.server.scenarioPath;
    o.controlOptions.version = VPOS_VERSION;
    auto control = std::make_unique<vagent::Control>(o.controlOptions);
    std::string error;
    const auto where = control->Bind(&error);
    if (!where) {
        std::fprintf(stderr, "virtual-agent: control: %s\n", error.c_str());
        return nullptr;
    }
    if (!vagent::Control::IsLoopbackHost(o.controlOptions.host)) {
        std::fprintf(stderr,
                     "virtual-agent: WARNING: control interface on %s, beyond this machine. It "
                     "has no authentication: anyone who can reach this port can change the "
                     "rules and read every request.\n",
                     where->c_str());
        log->Line("WARNING: control interface not loopback only");
    }
    // A plain line like the first, for scripts that read the port.
    const std::string line = "control listening on " + *where + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        // Nobody reads the log; serving goes on.
    }
    o.server.inbox = &control->inbox();
    o.server.received = &control->received();
    return control;
}

#ifdef _WIN32
// The console handler runs on a thread of its own: it tells the serving
// loop through the wake pair and, when Windows is closing the console,
// waits for the loop to finish (Windows ends the process when it returns).
net::Handle g_stopSender = net::kNoSocket;
HANDLE g_stopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    using vagent::StopEvent;
    const StopEvent event = type == CTRL_C_EVENT       ? StopEvent::CtrlC
                            : type == CTRL_BREAK_EVENT ? StopEvent::CtrlBreak
                                                       : StopEvent::Close;
    const char byte = static_cast<char>(event);
    net::Send(g_stopSender, &byte, 1);
    if (event == StopEvent::Close && g_stopped) ::WaitForSingleObject(g_stopped, 4000);
    return TRUE;
}

// The receiving end the server polls, or kNoSocket.
net::Handle WatchConsole()
{
    net::Handle pair[2];
    if (!net::MakeWakePair(pair)) {
        std::fprintf(stderr, "virtual-agent: cannot make its wake sockets: %s\n",
                     net::ErrorText(net::LastError()).c_str());
        return net::kNoSocket;
    }
    g_stopSender = pair[1];
    g_stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return pair[0];
}
#endif

int Main(int argc, char **argv)
{
    OpenStandardDescriptors();
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        Usage(stderr);
        return 2;
    }

#ifdef _WIN32
    const net::Handle signalFd = WatchConsole();
    if (signalFd == net::kNoSocket) return 1;
#else
    // Stop signals arrive as readable data in the poll set, never as an
    // interruption that a busy loop could leave pending.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signalFd = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "virtual-agent: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A file at its size limit fails the write with EFBIG instead, which the
    // log and the journal take like a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
#endif

    std::optional<vagent::Scenario> scenario;
    if (!options.server.scenarioPath.empty()) {
        std::vector<vagent::ScenarioError> errors;
        scenario = vagent::LoadScenarioFile(options.server.scenarioPath, &errors);
        if (!scenario) {
            std::fputs(vagent::FormatErrors(options.server.scenarioPath, errors).c_str(), stderr);
            return 1;
        }
    }
    std::optional<vagent::LogSink> journal;
    if (!options.journalPath.empty()) {
        // Non-blocking: a FIFO with no reader must not hold the start, when
        // the stop signals are already blocked.
#ifdef _WIN32
        // Binary: the same JSON Lines as on Linux, not CR LF.
        const int journalFd = ::open(options.journalPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_BINARY | O_NOINHERIT, 0644);
#else
        const int journalFd = ::open(options.journalPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
#endif
        if (journalFd < 0 && errno == ENXIO) {
            std::fprintf(stderr,
                         "virtual-agent: %s: a FIFO with no reader; start its reader first\n",
                         options.journalPath.c_str());
            return 1;
        }
        if (journalFd < 0) {
            std::fprintf(stderr, "virtual-agent: %s: %s\n", options.journalPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        journal.emplace(vagent::LogSink::Records(journalFd));
    }

    const net::Handle fd = OpenListener(options);
    if (fd == net::kNoSocket) return 1;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    const auto *boundAddress = reinterpret_cast<const sockaddr *>(&bound);
    const std::string where = vagent::AddressText(boundAddress);
    if (!vagent::IsLoopback(boundAddress))
        std::fprintf(stderr,
                     "virtual-agent: WARNING: listening on %s, beyond this machine. The agent "
                     "has no authentication: anyone who can reach this port can send it "
                     "transactions and read its answers.\n",
                     where.c_str());

    vagent::LogSink log(STDOUT_FILENO);
    // Plain line first: scripts and tests read the port from it.
    {
        const std::string first = "listening on " + where + "\n";
        if (::write(STDOUT_FILENO, first.data(), first.size()) < 0) {
            // Nobody reads the log; serving goes on.
        }
    }
    if (!vagent::IsLoopback(boundAddress))
        log.Line("WARNING: not loopback only; the agent has no authentication");
    std::unique_ptr<vagent::Control> control;
    if (options.control && !(control = StartControl(options, &log))) return 1;

    if (journal)
        journal->ReportTo([&log](const std::string &note) { log.Line("journal: " + note); });
    if (scenario)
        log.Line("scenario: " + std::to_string(scenario->size()) + " rules from " +
                 options.server.scenarioPath);
    vagent::Server server(options.server, fd, signalFd, log, std::move(scenario),
                          journal ? &*journal : nullptr);
    if (control) control->Start();
    const int rc = server.Run();
    if (control) control->Stop();
    net::Close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    log.Drain(deadline);
    if (journal) journal->Drain(deadline);
    if (log.dropped() > 0 || (journal && journal->dropped() > 0)) {
        // stderr may be as stuck as stdout: the same bounded writer.
        vagent::LogSink err(STDERR_FILENO, 4096);
        if (log.dropped() > 0)
            err.Line("virtual-agent: " + std::to_string(log.dropped()) +
                     " log lines dropped: output not read");
        if (journal && journal->dropped() > 0)
            err.Line("virtual-agent: " + std::to_string(journal->dropped()) +
                     " journal lines lost: " + options.journalPath + " could not take them");
        err.Drain(deadline + std::chrono::milliseconds(100));
    }
#ifdef _WIN32
    if (g_stopped) ::SetEvent(g_stopped);  // a closing console may go now
#endif
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "virtual-agent: %s\n", e.what());
        return 1;
    }
}
