// Local agent: options, descriptors and signals, then the server loop.
#include <unistd.h>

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

#include "agent_docs.h"
#include "agent_signals.h"
#include "arguments.h"
#include "control.h"
#include "descriptors.h"
#include "endpoint.h"
#include "files.h"
#include "log_sink.h"
#include "loop_inbox.h"
#include "net_address.h"
#include "proxy.h"
#include "record.h"
#include "rule_book.h"
#include "scenario.h"
#include "server.h"
#include "socket.h"
#include "time_budget.h"

#ifndef VPOS_VERSION
// Reported by --version and handed to the control interface.
#define VPOS_VERSION "unknown"
#endif

namespace {

namespace net = vpos::net;

// Filled by ParseArgs; the ones that only mean something together are checked at its end.
struct Options {
    std::string host{vpos::kDefaultAgentHost};
    std::string port{vpos::kDefaultAgentPort};
    std::string journalPath;
    std::string scenarioPath;
    std::string portsPath;
    vagent::ServerOptions server;
    bool control = false;
    vagent::ControlOptions controlOptions;
    std::string proxy;  // HOST:PORT, resolved once the options are read
    vpos::TimeBudget proxyBudget;
    // Set only when --unmatched was given, so ParseArgs can refuse it alongside --proxy.
    bool unmatchedSet = false;
    vagent::RecordOptions record;
    // Set only when --record-match was given, so ParseArgs can refuse it without --record.
    bool recordMatchSet = false;
};

// The documents --help names, where this system's package puts them.
constexpr const char *kScenariosDoc = VPOS_AGENT_DOCS "SCENARIOS" VPOS_AGENT_DOC_TYPE;
constexpr const char *kControlDoc = VPOS_AGENT_DOCS "CONTROL" VPOS_AGENT_DOC_TYPE;

void Usage(FILE *to)
{
    // The arguments fill the %s in order: default host and port, the two document paths, then the
    // platform's signal help last.
    std::fprintf(to,
                 "usage: virtual-agent [--listen HOST:PORT] [--idle-ms N] [--max-conn N] "
                 "[--delay-ms N]\n"
                 "                     [--scenario FILE] [--journal FILE]\n"
                 "                     [--control HOST:PORT [--control-any] [--keep N]]\n"
                 "                     [--print-ports FILE] [--unmatched agent|fault]\n"
                 "                     [--proxy HOST:PORT [--proxy-connect-ms N] [--proxy-response-ms N]\n"
                 "                      [--record FILE [--record-match IDS] [--record-timing]]]\n"
                 "       virtual-agent --check FILE\n"
                 "       virtual-agent --help | --version\n"
                 "Options:\n"
                 "  --listen    address to listen on (default %s:%s, port 0 = any);\n"
                 "              the agent has no authentication: keep it on loopback\n"
                 "  --idle-ms   a request must arrive within N ms of connecting (default 10000)\n"
                 "  --max-conn  connections open at once (default 1024); beyond it the oldest\n"
                 "              connection whose request is incomplete is closed\n"
                 "  --delay-ms  wait N ms before each answer (default 0)\n"
                 "  --scenario  rules that shape the answers, described in\n"
                 "              %s\n"
                 "  --journal   append one JSON line per exchange to FILE\n"
                 "  --check     validate a scenario file: exit 0, or every error and exit 1;\n"
                 "              warnings (rules that match only unlike requests) keep exit 0\n"
                 "  --control   serve the control interface (HTTP + JSON) on HOST:PORT,\n"
                 "              loopback only unless --control-any; port 0 = any; described in\n"
                 "              %s\n"
                 "  --keep      received requests the control interface keeps (default 10000)\n"
                 "  --print-ports FILE  once listening, write \"listen HOST:PORT\" and\n"
                 "              \"control HOST:PORT\" lines to FILE (replaced whole)\n"
                 "  --unmatched what answers a request no rule matched: agent, the agent's own\n"
                 "              answer (default), or fault, the connection closed unanswered\n"
                 "  --proxy     forward each request no rule matched to the agent at HOST:PORT\n"
                 "              (a number or a name; [::1] for IPv6) and send its answer back\n"
                 "              byte for byte; a failure there is answered as a fault\n"
                 "              (the scenario guide's \"Record a real agent\")\n"
                 "  --proxy-connect-ms, --proxy-response-ms\n"
                 "              its connect and response budgets, as the client library's\n"
                 "              (default 3000 and 60000)\n"
                 "  --record    write what the --proxy agent answered to FILE as a scenario that\n"
                 "              replays it byte for byte (--scenario FILE), replaced whole after\n"
                 "              each exchange; one rule per distinct request, \"times\" when its\n"
                 "              answers changed in turn\n"
                 "  --record-match IDS  the request fields a recorded rule matches on, e.g.\n"
                 "              txcode,terminal,amount (default every field but those the\n"
                 "              console fills from the clock)\n"
                 "  --record-timing  keep the delay each answer took as its rule's delay_ms\n"
                 "%s",
                 vpos::kDefaultAgentHost.data(), vpos::kDefaultAgentPort.data(), kScenariosDoc,
                 kControlDoc, vpos::platform::AgentSignalsHelp());
}

// An address to listen on, HOST:PORT, or why it is none: the parts are
// checked here, a name is resolved when the agent binds.
struct ListenAddress {
    std::string host;
    int port = 0;
};

// Splits at the last colon, so an IPv6 address keeps its own colons: "[::1]:0" gives host "[::1]"
// and port "0"; the host's form is then checked, but a name is not resolved here.
std::optional<ListenAddress> ReadListenAddress(std::string_view option, std::string_view text,
                                               std::string *why)
{
    const std::string quoted = std::string(option) + " \"" + std::string(text) + "\"";
    const std::string form = ": HOST:PORT, e.g. 127.0.0.1:19011 or [::1]:0";
    const auto colon = text.rfind(':');
    // "localhost" and "localhost:" both end up here.
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        *why = quoted + " has no port" + form;
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    // ":19011" has a port but an empty host.
    if (host.empty()) {
        *why = quoted + " has no host" + form;
        return std::nullopt;
    }
    const std::string_view portText = text.substr(colon + 1);
    const auto port = vpos::ReadPort(portText);
    if (!port) {
        *why = quoted + ": the port \"" + std::string(portText) + "\" is not a number";
        return std::nullopt;
    }
    if (!vpos::IsListenPort(*port)) {
        *why = quoted + ": the port " + std::to_string(*port) +
               " is out of range (0..65535, 0 = any free port)";
        return std::nullopt;
    }
    const bool bracketed = host.front() == '[' || host.back() == ']';
    if (bracketed) {
        if (host.size() < 2 || host.front() != '[' || host.back() != ']' ||
            !net::IsAddressNumber(std::string(host.substr(1, host.size() - 2)), AF_INET6)) {
            *why = quoted + ": " + std::string(host) +
                   " is not an address: brackets hold an IPv6 address, e.g. [::1]";
            return std::nullopt;
        }
        // The brackets are stripped; the address is kept as plain IPv6 text.
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_not_of("0123456789.") == std::string_view::npos &&
               !net::IsAddressNumber(std::string(host), AF_INET)) {
        *why = quoted + ": " + std::string(host) + " is not an IPv4 address";
        return std::nullopt;
    } else if (host.find(':') != std::string_view::npos &&
               !net::IsAddressNumber(std::string(host), AF_INET6)) {
        *why = quoted + ": " + std::string(host) + " is not an IPv6 address";
        return std::nullopt;
    }
    return ListenAddress{std::string(host), static_cast<int>(*port)};
}

// Accepts only a whole decimal in [min, max]: errno catches overflow, end == text an empty string,
// *end trailing text such as "10ms"; *out is left as it was on failure.
bool ParseInt(const char *text, long min, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

// The flags that take no value are handled first; every other option consumes the next argument.
// An unknown option, or a value its parser rejects, falls to the last branch and returns false
// with no message, and Main prints the usage. --help, --version and --check exit from here, so
// options after them are never read.
bool ParseArgs(const std::vector<std::string> &args, Options *o)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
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
        if (arg == "--record-timing") {
            o->record.timing = true;
            continue;
        }
        // A value option given as the last argument.
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "virtual-agent: %s needs a value\n", args[i].c_str());
            return false;
        }
        // Consumes the value, so the loop's ++i moves to the next option.
        const char *value = args[++i].c_str();
        long v = 0;
        if (arg == "--listen" || arg == "--control") {
            std::string why;
            const auto address = ReadListenAddress(arg, value, &why);
            if (!address) {
                std::fprintf(stderr, "virtual-agent: %s\n", why.c_str());
                return false;
            }
            if (arg == "--listen") {
                o->host = address->host;
                // Kept as text: OpenListener reads it back with std::stoi.
                o->port = std::to_string(address->port);
            } else {
                o->control = true;
                o->controlOptions.host = address->host;
                o->controlOptions.port = address->port;
            }
        } else if (arg == "--idle-ms" && ParseInt(value, 1, 3600000, &v)) {
            o->server.idleMs = static_cast<int>(v);
        } else if (arg == "--max-conn" && ParseInt(value, 1, 1000000, &v)) {
            o->server.maxConn = static_cast<std::size_t>(v);
        } else if (arg == "--delay-ms" && ParseInt(value, 0, 3600000, &v)) {
            o->server.delayMs = static_cast<int>(v);
        } else if (arg == "--keep" && ParseInt(value, 0, 10000000, &v)) {
            o->controlOptions.keep = static_cast<std::size_t>(v);
        } else if (arg == "--proxy") {
            // Resolved later in Main through ProxyTargetOf, with whatever budget options follow
            // it.
            o->proxy = value;
        } else if (arg == "--proxy-connect-ms" && ParseInt(value, vpos::TimeBudget::kLeastMs,
                                                          vpos::TimeBudget::kMostMs, &v)) {
            o->proxyBudget.connectMs = static_cast<int32_t>(v);
        } else if (arg == "--proxy-response-ms" && ParseInt(value, vpos::TimeBudget::kLeastMs,
                                                           vpos::TimeBudget::kMostMs, &v)) {
            o->proxyBudget.responseMs = static_cast<int32_t>(v);
        } else if (arg == "--record") {
            o->record.path = value;
        } else if (arg == "--record-match") {
            std::string why;
            if (!vagent::ParseRecordMatch(value, &o->record.match, &why)) {
                std::fprintf(stderr, "virtual-agent: %s\n", why.c_str());
                return false;
            }
            // Records that the match was given, so the check at the end can require --record.
            o->recordMatchSet = true;
        } else if (arg == "--unmatched" && (std::string_view(value) == "agent" ||
                                            std::string_view(value) == "fault")) {
            // Only "agent" and "fault" reach here; any other value falls to the last branch.
            o->server.unmatched = std::string_view(value) == "fault" ? vagent::Unmatched::Fault
                                                                     : vagent::Unmatched::Agent;
            o->unmatchedSet = true;
        } else if (arg == "--scenario") {
            o->scenarioPath = value;
        } else if (arg == "--print-ports") {
            o->portsPath = value;
        } else if (arg == "--journal") {
            o->journalPath = value;
        } else if (arg == "--check") {
            std::vector<vagent::ScenarioError> errors;
            // Loads the file and exits: 1 when it is refused, 0 with its rule count otherwise.
            const auto scenario = vagent::LoadScenarioFile(value, &errors);
            // Errors and warnings in file order; only errors refuse the file.
            std::fputs(vagent::FormatErrors(value, errors).c_str(), stderr);
            if (!scenario) std::exit(1);
            std::printf("%s: %zu rules\n", value, scenario->size());
            std::exit(0);
        } else {
            // An unknown option, or a number out of its range or not a number at all.
            return false;
        }
    }
    // Options that only mean something together.
    const char *alone = o->proxy.empty() && !o->record.path.empty() ? "--record needs --proxy"
                        : o->record.path.empty() && (o->recordMatchSet || o->record.timing)
                            ? "--record-match and --record-timing need --record"
                        : !o->proxy.empty() && o->unmatchedSet
                            ? "--unmatched goes without --proxy, which answers what no rule matched"
                            : nullptr;
    // Only the first conflict found is reported: --record without --proxy, then --record-match or
    // --record-timing without --record, then --unmatched together with --proxy.
    if (alone) {
        std::fprintf(stderr, "virtual-agent: %s\n", alone);
        return false;
    }
    return true;
}

// The record is a scenario of its own: written over the --scenario file,
// it would be read back as the rules in force.
bool SameFile(const std::string &a, const std::string &b)
{
    // Equal text is caught without touching the file system; the platform check catches two
    // different names for one file.
    return a == b || vpos::platform::SameFile(a, b);
}

// Tries each resolved address in turn with the same port and keeps the first socket that listens;
// each failure is printed and its socket closed, and kNoSocket comes back when none listens.
net::Handle OpenListener(const Options &o)
{
    if (int error = 0; !net::Startup(&error)) {
        std::fprintf(stderr, "virtual-agent: Winsock: %s\n", net::ErrorText(error).c_str());
        return net::kNoSocket;
    }
    std::string why;
    const auto addresses = vagent::AddressesOf(o.host, &why);
    if (addresses.empty()) {
        std::fprintf(stderr, "virtual-agent: %s\n", why.c_str());
        return net::kNoSocket;
    }
    net::Handle fd = net::kNoSocket;
    for (const auto &address : addresses) {
        // Port 0 lets the system choose; Main reads the chosen port back after binding.
        const sockaddr_storage a = vagent::WithPort(address, std::stoi(o.port));
        int error = 0;
        fd = net::OpenStream(a.ss_family, &error);
        // An address whose family gets no socket is skipped without a message.
        if (fd == net::kNoSocket) continue;
        if (net::Listen(fd, reinterpret_cast<const sockaddr *>(&a), vagent::AddressLength(a), &error))
            break;
        std::fprintf(stderr, "virtual-agent: cannot listen on %s:%s: %s%s\n", o.host.c_str(),
                     o.port.c_str(), net::ErrorText(error).c_str(),
                     net::AddressInUse(error)
                         ? ": another program listens there; stop it or choose another "
                           "--listen port (0 = any free port)"
                         : "");
        net::Close(fd);
        fd = net::kNoSocket;
    }
    return fd;
}

// "listen ADDRESS" and "control ADDRESS" lines, written whole: a script
// that reads the file finds both or none.
bool PrintPorts(const std::string &path, const std::string &listen, const std::string &control,
                std::string *error)
{
    // The control line is written only when the control interface has an address.
    const std::string text = "listen " + listen + "\n" + (control.empty() ? "" : "control " + control + "\n");
    return vpos::platform::WriteFileAtomically(path, text, error);
}

// Startup runs in order: descriptors, options, signals, the proxy, the rules, the journal, the
// listener, the recorder, the log, control and the ports file; then the server runs, and shutdown
// stops its parts before draining the outputs. Exit status 2 is a usage problem, 1 a failure to
// start or run.
int Main(int argc, char **argv)
{
    // Done before any output, so every later write goes to an open descriptor.
    vpos::platform::OpenStandardDescriptors();
    Options options;
    if (!ParseArgs(vpos::platform::Utf8Arguments(argc, argv), &options)) {
        Usage(stderr);
        return 2;
    }
    std::string error;
    // The handle the server loop watches for the agent's signals.
    const net::Handle signals = vpos::platform::WatchAgentSignals(&error);
    if (signals == net::kNoSocket) {
        std::fprintf(stderr, "virtual-agent: %s\n", error.c_str());
        return 1;
    }

    std::optional<vagent::ProxyTarget> proxy;
    if (!options.proxy.empty()) {
        // Resolved once here; a name that does not resolve stops the agent before it listens.
        proxy = vagent::ProxyTargetOf(options.proxy, options.proxyBudget, &error);
        if (!proxy) {
            std::fprintf(stderr, "virtual-agent: %s\n", error.c_str());
            return 2;
        }
        options.server.proxy = std::move(proxy);
    }
    // Refuses recording over the rules in force.
    if (!options.record.path.empty() && !options.scenarioPath.empty() &&
        SameFile(options.record.path, options.scenarioPath)) {
        std::fprintf(stderr, "virtual-agent: --record %s is the --scenario file\n",
                     options.record.path.c_str());
        return 2;
    }

    // The rules at start are the first change to them, read like every other.
    vagent::LoopInbox inbox;
    // The start-up file goes through the same RuleChanges path as later changes; AwaitParsed waits
    // until it is parsed, and a refused file stops the agent with its errors before anything
    // listens.
    vagent::RuleChanges changes(inbox, options.scenarioPath);
    if (!options.scenarioPath.empty()) {
        const auto first = changes.Submit(vagent::RuleChange::Kind::UseFile, "start");
        changes.AwaitParsed(*first);
        if (!first->rules) {
            std::fputs(vagent::FormatErrors(options.scenarioPath, first->errors).c_str(), stderr);
            return 1;
        }
    }
    std::optional<vagent::LogSink> journal;
    if (!options.journalPath.empty()) {
        // The journal is appended to, never replaced.
        const int journalFd = vpos::platform::OpenAppending(options.journalPath, &error);
        if (journalFd < 0) {
            std::fprintf(stderr, "virtual-agent: %s: %s\n", options.journalPath.c_str(),
                         error.c_str());
            return 1;
        }
        // An unstamped sink, so each journal line is exactly the JSON object the server records.
        journal.emplace(vagent::LogSink::Records(journalFd));
    }

    const net::Handle fd = OpenListener(options);
    if (fd == net::kNoSocket) return 1;
    // Read back so that port 0 is reported as the port the system chose.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    const auto *boundAddress = reinterpret_cast<const sockaddr *>(&bound);
    // A proxy at the agent's own bound address would forward unmatched requests back into this
    // agent.
    if (options.server.proxy && vagent::PointsAt(*options.server.proxy, bound)) {
        std::fprintf(stderr, "virtual-agent: --proxy %s is this agent's own address\n",
                     options.server.proxy->name.c_str());
        net::Close(fd);
        return 2;
    }
    const std::string where = vagent::AddressText(boundAddress);
    // Printed to stderr before any log exists.
    if (!vagent::IsLoopback(boundAddress))
        std::fprintf(stderr,
                     "virtual-agent: WARNING: listening on %s, beyond this machine. The agent "
                     "has no authentication: anyone who can reach this port can send it "
                     "transactions and read its answers.\n",
                     where.c_str());

    std::unique_ptr<vagent::Recorder> recorder;
    if (!options.record.path.empty()) {
        // A recorder note is posted to the inbox with the line copied into the work, so
        // Server::Note runs on the serving loop.
        recorder = vagent::Recorder::Open(
            options.record,
            [&inbox](const std::string &line) {
                inbox.Post([line](vagent::Server &server) { server.Note(line); });
            },
            &error);
        if (!recorder) {
            std::fprintf(stderr, "virtual-agent: --record: %s\n", error.c_str());
            net::Close(fd);
            return 1;
        }
    }

    // The log on stdout, with the default queue limit of 1 << 20 bytes.
    vagent::LogSink log(STDOUT_FILENO);
    // Plain line first: scripts and tests read the port from it.
    {
        // Written straight to the descriptor, outside the sink, so it carries no stamp and is not
        // queued behind other lines.
        const std::string first = "listening on " + where + "\n";
        if (::write(STDOUT_FILENO, first.data(), first.size()) < 0) {
            // Nobody reads the log; serving goes on.
        }
    }
    if (!vagent::IsLoopback(boundAddress))
        log.Line("WARNING: not loopback only; the agent has no authentication");

    std::unique_ptr<vagent::Control> control;
    std::string controlWhere;
    if (options.control) {
        options.controlOptions.version = VPOS_VERSION;
        // Control receives the inbox and the rule changes, so its requests reach the server and
        // the rules through them.
        control = std::make_unique<vagent::Control>(options.controlOptions, inbox, changes);
        // Bind gives the bound address as text, or nothing with the reason in error.
        const auto at = control->Bind(&error);
        if (!at) {
            std::fprintf(stderr, "virtual-agent: control: %s\n", error.c_str());
            return 1;
        }
        controlWhere = *at;
        if (!control->loopback()) {
            std::fprintf(stderr,
                         "virtual-agent: WARNING: control interface on %s, beyond this machine. "
                         "It has no authentication: anyone who can reach this port can change "
                         "the rules and read every request.\n",
                         at->c_str());
            log.Line("WARNING: control interface not loopback only");
        }
        log.Line("control listening on " + *at);
    }
    // Written after control is bound, so the file holds both addresses; controlWhere stays empty
    // without --control.
    if (!options.portsPath.empty() && !PrintPorts(options.portsPath, where, controlWhere, &error)) {
        std::fprintf(stderr, "virtual-agent: --print-ports: %s\n", error.c_str());
        return 1;
    }

    if (journal)
        journal->ReportTo([&log](const std::string &note) { log.Line("journal: " + note); });
    // The journal, the received-request store and the recorder are each passed as null when they
    // are off.
    vagent::Server server(options.server, fd, signals, log, journal ? &*journal : nullptr, inbox,
                          changes, control ? &control->received() : nullptr, recorder.get());
    // Started only once the server exists, so work it posts has a loop to run on.
    if (control) control->Start();
    if (options.server.proxy)
        log.Line("forwarding what no rule matched to " + options.server.proxy->name +
                 (recorder ? ", recording to " + options.record.path : std::string()));
    // Blocks until the serving loop ends; its result is the exit status.
    const int rc = server.Run();
    // Control stops first, then the rule changes, then the inbox refuses further work, then the
    // listener closes.
    if (control) control->Stop();
    changes.Stop();
    inbox.Close();
    net::Close(fd);
    // The record's last exchanges are written before the log is drained.
    if (recorder)
        log.Line(recorder->Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(600)));
    // One 200 ms deadline covers both the log and the journal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    log.Drain(deadline);
    if (journal) journal->Drain(deadline);
    // Lost lines are told on stderr through a sink with a 4096-byte queue and 100 ms more, so a
    // stuck stderr cannot hold the exit.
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
    vpos::platform::AgentSignalsDone();  // a closing console may go now
    return rc;
}

}  // namespace

// An exception escaping Main is printed and gives exit status 1.
int main(int argc, char **argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "virtual-agent: %s\n", e.what());
        return 1;
    }
}
