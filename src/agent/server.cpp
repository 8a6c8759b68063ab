#include "server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ranges>
#include <system_error>
#include <utility>

#include "control.h"
#include "frame.h"
#include "journal.h"
#include "net_address.h"

namespace vagent {

namespace net = vpos::net;
using std::chrono::milliseconds;

namespace {

// Size and time of the file's last change, or "" when it cannot be read.
std::string FileStamp(const std::string &path)
{
#ifdef _WIN32
    // In 100 ns steps: the C runtime's stat, under std::filesystem, has whole
    // seconds, and a file saved twice in one second must still be seen.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return {};
    const auto join = [](DWORD high, DWORD low) {
        return std::to_string(static_cast<unsigned long long>(high) << 32 | low);
    };
    return join(data.nFileSizeHigh, data.nFileSizeLow) + "@" +
           join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
#else
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return {};
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
#endif
}

}  // namespace

struct Connection {
    // Silent: a fault that holds the connection; Dripping: one byte a tick.
    enum class Phase { Reading, Delaying, Writing, Dripping, Silent };

    net::Handle fd = net::kNoSocket;
    std::string peer;
    vpos::frame::Reader reader{vpos::frame::kMaxRequestBody};
    std::chrono::steady_clock::time_point accepted;
    // Request complete by then; later: response sent by then.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point sendAt;
    Phase phase = Phase::Reading;
    std::string out;
    std::size_t sent = 0;
    std::string summary;
    Fault fault = Fault::None;
    int dripMs = 0;
    bool done = false;
    // Writes the journal line once the exchange ends, with what went out.
    std::function<void(std::string_view sent)> journal;
};

namespace {

// Once per exchange: just before the write that completes the answer, so a
// client holding its answer finds the line, or when the exchange ends short
// of that, with the bytes that went before.
void EndJournal(Connection &c, std::size_t sent)
{
    if (c.journal) std::exchange(c.journal, nullptr)(std::string_view(c.out).substr(0, sent));
}

}  // namespace

Server::Server(const ServerOptions &options, net::Handle listenFd, net::Handle signalFd,
               LogSink &log, std::optional<Scenario> scenario, LogSink *journal)
    : options_(options),
      listenFd_(listenFd),
      signalFd_(signalFd),
      log_(log),
      scenario_(std::move(scenario)),
      journal_(journal)
{
    if (!net::MakeWakePair(reloadDone_))
        reloadDone_[0] = reloadDone_[1] = net::kNoSocket;  // reloads then run on the serving thread
    if (!options_.scenarioPath.empty()) scenarioStamp_ = FileStamp(options_.scenarioPath);
    scenarioSeen_ = scenarioStamp_;
}

void Server::WatchScenario()
{
    const auto now = Clock::now();
    if (options_.scenarioPath.empty() || now - scenarioLooked_ < milliseconds(500)) return;
    scenarioLooked_ = now;
    const std::string stamp = FileStamp(options_.scenarioPath);
    // Half a second unchanged: an editor or a copy is done writing it.
    const bool settled = stamp == scenarioSeen_;
    scenarioSeen_ = stamp;
    if (stamp.empty() || stamp == scenarioStamp_ || !settled) return;
    log_.Line("scenario file changed: " + options_.scenarioPath);
    Reload();
}

bool Server::OnSignal()
{
#ifdef _WIN32
    char event = 0;
    if (net::Receive(signalFd_, &event, 1) != 1) return true;
    switch (static_cast<StopEvent>(event)) {
        case StopEvent::CtrlC:
            log_.Line("stopping on Ctrl+C");
            break;
        case StopEvent::CtrlBreak:
            log_.Line("stopping on Ctrl+Break");
            break;
        default:
            log_.Line("stopping: the console is closing");
            break;
    }
    return false;
#else
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != sizeof info) return true;
    const int signo = static_cast<int>(info.ssi_signo);
    if (signo == SIGHUP) {
        Reload();
        return true;
    }
    if (signo == SIGUSR1) {
        Forget();
        return true;
    }
    log_.Line(std::string("stopping on ") + ::sigabbrev_np(signo));
    return false;
#endif
}

void Server::Reload()
{
    if (options_.scenarioPath.empty()) {
        log_.Line("SIGHUP: no scenario file to reload");
        return;
    }
    if (reloader_.joinable()) {
        // Signals during a reload make one more, which reads the file as it is by then.
        if (!reloadAgain_) log_.Line("SIGHUP during a reload: reloading once more after it");
        reloadAgain_ = true;
        return;
    }
    StartReload();
}

void Server::StartReload()
{
    reloaded_.reset();
    reloadErrors_.clear();
    // Whatever happens to this load, the file as it is now has been seen.
    scenarioStamp_ = scenarioSeen_ = FileStamp(options_.scenarioPath);
    auto load = [this] {
        try {
            reloaded_ = LoadScenarioFile(options_.scenarioPath, &reloadErrors_);
        } catch (const std::exception &e) {
            reloaded_.reset();
            reloadErrors_.push_back({0, 0, e.what()});
        }
    };
    log_.Line("reloading " + options_.scenarioPath);
    auto loadHere = [&] {
        load();
        FinishReload();
    };
    if (reloadDone_[1] == net::kNoSocket) {
        loadHere();
        return;
    }
    try {
        reloader_ = std::thread([this, load] {
        // Serving comes first when the two share a core.
#ifdef _WIN32
            ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) != 0) {
                // Parsing at the same priority still works.
            }
#endif
            load();
            const char done = 1;
            if (net::Send(reloadDone_[1], &done, 1) != 1) {
                // The pair is empty and ours: a byte always fits.
            }
        });
    } catch (const std::system_error &) {
        loadHere();  // no thread to be had: parse here rather than not at all
    }
}

void Server::FinishReload()
{
    if (reloader_.joinable()) reloader_.join();
    if (!reloaded_) {
        log_.Line("scenario not reloaded, the rules in force stay:");
        for (const auto &line :
             FormatErrors(options_.scenarioPath, reloadErrors_) | std::views::split('\n'))
            if (!line.empty()) log_.Line(std::string(line.begin(), line.end()));
    } else {
        // Swapped in at once; the old rules are freed on another thread, as
        // freeing a big file's rules takes a while too.
        std::optional<Scenario> old = std::move(scenario_);
        scenario_ = std::move(reloaded_);
        reloaded_.reset();
        if (retiring_.joinable()) retiring_.join();
        retiring_ = std::thread([old = std::move(old)]() mutable { old.reset(); });
        log_.Line("scenario reloaded: " + std::to_string(scenario_->size()) + " rules from " +
                  options_.scenarioPath);
    }
    if (reloadAgain_) {
        reloadAgain_ = false;
        StartReload();
    }
}

void Server::Forget()
{
    state_ = AgentState{};
    if (scenario_) scenario_->Reset();
    log_.Line("approvals, balances and scenario states cleared");
}

void Server::UseScenario(std::optional<Scenario> scenario, const std::string &from)
{
    std::optional<Scenario> old = std::move(scenario_);
    scenario_ = std::move(scenario);
    if (retiring_.joinable()) retiring_.join();
    retiring_ = std::thread([old = std::move(old)]() mutable { old.reset(); });
    log_.Line(scenario_ ? "scenario replaced: " + std::to_string(scenario_->size()) +
                              " rules from " + from
                        : "scenario dropped by " + from);
}

Server::~Server()
{
    if (reloader_.joinable()) reloader_.join();
    if (retiring_.joinable()) retiring_.join();
    for (const net::Handle fd : reloadDone_) net::Close(fd);
    for (auto &c : conns_)
        if (!c->done) net::Close(c->fd);
}

int Server::Run()
{
    // The poll set, with a slot per watched thing whether or not it is
    // watched this round: WSAPoll takes no placeholder entries, so only
    // watched ones go in and each slot remembers its entry.
    std::vector<net::PollEntry> fds;
    std::vector<std::ptrdiff_t> slots;
    auto watch = [&](net::Handle handle, bool wanted, short events) {
        slots.push_back(-1);
        if (!wanted || handle == net::kNoSocket || events == 0) return;
        slots.back() = static_cast<std::ptrdiff_t>(fds.size());
        net::PollEntry entry{};
        entry.fd = handle;
        entry.events = events;
        fds.push_back(entry);
    };
    auto revents = [&](std::size_t slot) -> short {
        return slots[slot] < 0 ? 0 : fds[static_cast<std::size_t>(slots[slot])].revents;
    };
    for (;;) {
        WatchScenario();
        const auto now = Clock::now();
        auto wake = now + milliseconds(1000);
        fds.clear();
        slots.clear();
        watch(signalFd_, true, POLLIN);
        const bool listening = !full_ && now >= listenPausedUntil_;
        watch(listenFd_, listening, POLLIN);
        if (!listening && !full_ && listenPausedUntil_ < wake) wake = listenPausedUntil_;
        watch(log_.fd(), log_.pending() && log_.fd() >= 0, POLLOUT);
        watch(journal_ ? journal_->fd() : -1,
              journal_ && journal_->pending() && journal_->fd() >= 0, POLLOUT);
        watch(reloadDone_[0], reloader_.joinable(), POLLIN);
        watch(options_.inbox ? options_.inbox->fd() : net::kNoSocket, options_.inbox != nullptr,
              POLLIN);
        constexpr std::size_t kFirstConnection = 6;
        for (const auto &c : conns_) {
            short events = 0;
            if (c->phase == Connection::Phase::Reading || c->phase == Connection::Phase::Silent)
                events = POLLIN;
            if (c->phase == Connection::Phase::Writing) events = POLLOUT;
            watch(c->fd, !c->done, events);
            const bool timed =
                c->phase == Connection::Phase::Delaying || c->phase == Connection::Phase::Dripping;
            const auto due = timed ? c->sendAt : c->deadline;
            if (due < wake) wake = due;
        }
        const auto waitMs = std::chrono::ceil<milliseconds>(wake - now).count();
        const int n = net::Poll(fds.data(), fds.size(),
                                waitMs < 0 ? 0 : static_cast<int>(std::min<long>(waitMs, 1000)));
        if (n < 0) {
            const int error = net::LastError();
            if (!net::Interrupted(error)) {
                log_.Line("poll failed: " + net::ErrorText(error));
                return 1;
            }
        }
        // A stop is seen on the next round however busy the sockets are.
        if (n > 0 && (revents(0) & POLLIN) && !OnSignal()) break;
        if (n > 0 && (revents(2) & (POLLOUT | POLLERR | POLLHUP))) log_.Flush();
        if (n > 0 && (revents(3) & (POLLOUT | POLLERR | POLLHUP))) journal_->Flush();
        if (n > 0 && (revents(4) & POLLIN)) {
            char done = 0;
            while (net::Receive(reloadDone_[0], &done, 1) == 1) {
            }
            FinishReload();
        }
        if (n > 0 && (revents(5) & POLLIN)) options_.inbox->RunAll(*this);
        // Accept last so that fds stays aligned with conns_ while serving.
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            Connection &c = *conns_[i];
            if (c.done) continue;
            try {
                Serve(c, n > 0 ? revents(i + kFirstConnection) : 0);
            } catch (const std::exception &e) {
                Drop(c, std::string("failed: ") + e.what());
            }
        }
        std::erase_if(conns_, [](const std::unique_ptr<Connection> &c) { return c->done; });
        closed_ = 0;
        if (full_ && Live() < options_.maxConn) ResumeAccepting();
        if (n > 0 && (revents(1) & POLLIN)) Accept();
        std::erase_if(conns_, [](const std::unique_ptr<Connection> &c) { return c->done; });
        closed_ = 0;
    }
    for (auto &c : conns_)
        if (!c->done) Close(*c);
    conns_.clear();
    log_.Line("stopped");
    return 0;
}

void Server::Accept()
{
    // A bounded batch keeps one busy listener from starving the clients.
    for (int i = 0; i < 64; ++i) {
        if (Live() >= options_.maxConn) {
            // Only the first of a batch is known to be waiting: later ones
            // are left to the next round rather than evicting for nobody.
            if (i > 0) return;
            if (!MakeRoom()) {
                PauseAccepting();
                return;
            }
        }
        sockaddr_storage addr{};
        int error = 0;
        const net::Handle fd = net::Accept(listenFd_, &addr, &error);
        if (fd == net::kNoSocket) {
            if (net::OutOfResources(error)) {
                log_.Line("accept paused: " + net::ErrorText(error));
                listenPausedUntil_ = Clock::now() + milliseconds(100);
            }
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = AddressText(reinterpret_cast<sockaddr *>(&addr));
        c->accepted = Clock::now();
        c->deadline = c->accepted + milliseconds(options_.idleMs);
        conns_.push_back(std::move(c));
        // The request has usually arrived with the connection: answering it
        // now saves a round of polling.
        Connection &added = *conns_.back();
        try {
            Read(added);
        } catch (const std::exception &e) {
            Drop(added, std::string("failed: ") + e.what());
        }
    }
}

// Silent connections must not lock out the clients that talk: at the bound
// the oldest one still waiting for its length field goes, else the oldest
// still sending its request. Connections being answered are never cut.
bool Server::MakeRoom()
{
    Connection *victim = nullptr;
    Connection *held = nullptr;  // kept silent by a scenario: the last to go
    for (const auto &c : conns_) {
        if (c->done) continue;
        if (c->phase == Connection::Phase::Silent && !held) held = c.get();
        if (c->phase != Connection::Phase::Reading) continue;
        if (c->reader.header().size() < vpos::frame::kHeaderSize) {
            victim = c.get();
            break;
        }
        if (!victim) victim = c.get();
    }
    if (!victim) victim = held;
    if (!victim) return false;
    Drop(*victim, "evicted: " + std::to_string(Live()) + " connections open, request incomplete");
    return true;
}

// Every slot is answering: new clients wait in a minimal backlog and the
// rest are not taken, which a client sees as no connection rather than a
// connection that breaks.
void Server::PauseAccepting()
{
    if (full_) return;
    full_ = true;
    ::listen(listenFd_, 0);
    log_.Line("not accepting: " + std::to_string(Live()) + " connections being answered");
}

void Server::ResumeAccepting()
{
    full_ = false;
    ::listen(listenFd_, SOMAXCONN);
    log_.Line("accepting again");
}

void Server::Drop(Connection &c, const std::string &why)
{
    log_.Line(c.peer + " dropped: " + why);
    Close(c);
}

void Server::Close(Connection &c)
{
    if (c.done) return;
    EndJournal(c, c.sent);
    // Unread input would turn close into a reset that can eat our response.
    char sink[512];
    for (int i = 0; i < 8 && net::Receive(c.fd, sink, sizeof sink) > 0; ++i) {
    }
    net::Close(c.fd);
    c.done = true;
    ++closed_;
}

void Server::Serve(Connection &c, short revents)
{
    const auto now = Clock::now();
    switch (c.phase) {
        case Connection::Phase::Reading:
            if (revents & (POLLIN | POLLHUP | POLLERR)) Read(c);
            if (!c.done && c.phase == Connection::Phase::Reading && now >= c.deadline)
                Drop(c, !c.reader.started() ? std::string("nothing received in time")
                        : c.reader.header().size() < vpos::frame::kHeaderSize
                            ? std::string("length field incomplete in time")
                            : "request incomplete in time (" +
                                  std::to_string(c.reader.body().size()) + " of " +
                                  std::to_string(c.reader.expected()) + " bytes)");
            break;
        case Connection::Phase::Delaying:
            if (now >= c.sendAt) Deliver(c);
            break;
        case Connection::Phase::Dripping:
            if (now >= c.sendAt) Drip(c);
            break;
        case Connection::Phase::Silent:
            if (revents) {
                char sink[512];
                const std::ptrdiff_t got = net::Receive(c.fd, sink, sizeof sink);
                const int error = got < 0 ? net::LastError() : 0;
                if (got == 0 || (got < 0 && !net::WouldBlock(error) && !net::Interrupted(error))) {
                    log_.Line(c.peer + " " + c.summary + " closed by the peer");
                    Close(c);
                    break;
                }
            }
            if (now >= c.deadline) Drop(c, "silence held as long as it may");
            break;
        case Connection::Phase::Writing:
            if (revents) Write(c);
            if (!c.done && now >= c.deadline) Drop(c, "response not taken in time");
            break;
    }
}

void Server::Read(Connection &c)
{
    char buf[4096];
    const std::ptrdiff_t n = net::Receive(c.fd, buf, sizeof buf);
    const int error = n < 0 ? net::LastError() : 0;
    if (n < 0 && (net::WouldBlock(error) || net::Interrupted(error))) return;
    if (n <= 0) {
        Drop(c, n == 0 ? std::string("closed before a complete request") : net::ErrorText(error));
        return;
    }
    const auto status = c.reader.Feed({buf, static_cast<std::size_t>(n)});
    if (status == vpos::frame::Reader::Status::BadLength) {
        Drop(c, "bad length field " + QuotedField(c.reader.header()));
        return;
    }
    if (status != vpos::frame::Reader::Status::Complete) return;

    const auto body = c.reader.body();
    const HandledRequest handled =
        HandleRequest(state_, body, LocalStamp(), scenario_ ? &*scenario_ : nullptr, random_());
    c.summary = handled.summary;
    c.out = handled.frame;
    c.fault = handled.fault;
    c.dripMs = handled.dripMs;
    int delayMs = options_.delayMs + handled.delayMinMs;
    if (handled.delayMaxMs > handled.delayMinMs)
        delayMs += static_cast<int>(
            random_() % static_cast<std::uint64_t>(handled.delayMaxMs - handled.delayMinMs + 1));
    // The ring answers waits at arrival, a silent rule included; the journal
    // line waits for what was actually sent.
    if (options_.received)
        options_.received->Add(std::string(body), handled.rule ? handled.rule->name : "",
                               JournalLine(LogStamp(), c.peer, body, handled, delayMs));
    if (journal_)
        c.journal = [this, peer = c.peer, body = std::string(body), handled,
                     delayMs](std::string_view sent) {
            journal_->Record(JournalLine(LogStamp(), peer, body, handled, delayMs, sent));
        };
    if (delayMs > 0) {
        c.phase = Connection::Phase::Delaying;
        c.sendAt = Clock::now() + milliseconds(delayMs);
        c.deadline = c.sendAt + milliseconds(options_.idleMs);
        return;
    }
    Deliver(c);
}

// The answer goes out as the reply says: whole, a byte at a time, or not
// at all.
void Server::Deliver(Connection &c)
{
    const auto now = Clock::now();
    switch (c.fault) {
        case Fault::Close:
            log_.Line(c.peer + " " + c.summary);
            Close(c);
            return;
        case Fault::Reset: {
            net::SetAbortiveClose(c.fd);
            log_.Line(c.peer + " " + c.summary);
            EndJournal(c, c.sent);
            net::Close(c.fd);
            c.done = true;
            ++closed_;
            return;
        }
        case Fault::Silence:
            // Longer than any client waits; the peer's close ends it sooner.
            c.phase = Connection::Phase::Silent;
            c.deadline = now + std::chrono::hours(1);
            log_.Line(c.peer + " " + c.summary + " held");
            return;
        default:
            break;
    }
    c.deadline = now + milliseconds(options_.idleMs);
    if (c.dripMs > 0) {
        c.phase = Connection::Phase::Dripping;
        c.sendAt = now;
        Drip(c);
        return;
    }
    c.phase = Connection::Phase::Writing;
    Write(c);
}

void Server::Drip(Connection &c)
{
    if (c.sent + 1 == c.out.size()) EndJournal(c, c.out.size());
    const std::ptrdiff_t n = net::Send(c.fd, c.out.data() + c.sent, 1);
    const int error = n < 0 ? net::LastError() : 0;
    if (n < 0 && !net::WouldBlock(error) && !net::Interrupted(error)) {
        Drop(c, "send failed: " + net::ErrorText(error));
        return;
    }
    if (n == 1) ++c.sent;
    if (c.sent >= c.out.size()) {
        Write(c);  // logs and closes
        return;
    }
    c.sendAt = Clock::now() + milliseconds(c.dripMs);
}

void Server::Write(Connection &c)
{
    if (c.sent < c.out.size()) EndJournal(c, c.out.size());
    while (c.sent < c.out.size()) {
        const std::ptrdiff_t n = net::Send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? net::LastError() : 0;
        if (n < 0 && net::Interrupted(error)) continue;
        if (n < 0 && net::WouldBlock(error)) return;
        Drop(c, "send failed: " + net::ErrorText(error));
        return;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.accepted).count();
    log_.Line(c.peer + " " + c.summary + " " + std::to_string(us) + "us");
    Close(c);
}

}  // namespace vagent
