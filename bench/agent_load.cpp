// Load client: N threads doing exchanges through the library for T seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DorvVirtualDll.h"
#include "card_family.h"
#include "http_seam.h"
#include "layout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Defaults used for any flag left out; ParseArgs checks every field's range after reading the
// pairs.
struct Options {
    std::string host = "127.0.0.1";
    int port = 19011;
    int clients = 1;
    double seconds = 5;
    // The agent's control interface, asked while the load runs.
    int controlPort = 0;
    // How many control calls are spread over the run; used only when controlPort is nonzero.
    int controlRequests = 1000;
};

// One per client thread, and each thread writes only its own, so no locking is needed; main merges
// them after every thread has joined.
struct Tally {
    // Only successful exchanges are recorded, in microseconds; failures go to errors instead.
    std::vector<std::uint32_t> latenciesUs;
    std::uint64_t errors = 0;
    // The return code of this thread's most recent failed exchange.
    int lastError = 0;
};

// A card approval, as the console would fill it.
std::string Request(const std::string &terminal)
{
    // Fields are appended in kRequest's order, each filled out to exactly its width, so each
    // field's offset follows from the widths before it.
    std::string message;
    for (const auto &f : vpos::card::kRequest) {
        std::string value;
        // The transaction code is set only when it is the first field written, while message is
        // still empty.
        if (f.id == vpos::kTransactionCodeField.id && message.empty())
            value = "S0";
        else if (f.id == vpos::kTerminalField.id)
            value = terminal;
        else if (f.id == "amount")
            value = "1004";
        // Cuts an over-long value to the field width so the pad length below cannot wrap around as
        // an unsigned size.
        value.resize(std::min<std::size_t>(value.size(), static_cast<std::size_t>(f.width)));
        // LeftZero puts zeros in front, e.g. "1004" in a width of 8 becomes "00001004"; any other
        // fill puts spaces after the value.
        const std::string pad(static_cast<std::size_t>(f.width) - value.size(),
                              f.fill == vpos::Fill::LeftZero ? '0' : ' ');
        message += f.fill == vpos::Fill::LeftZero ? pad + value : value + pad;
    }
    // Brings the message to exactly 1024 characters, padding with spaces or cutting any excess.
    message.resize(1024, ' ');
    return message;
}

// Makes one blocking library call after another until end, timing only the call itself.
void Client(const Options &o, int index, Clock::time_point end, Tally *tally)
{
    char terminal[16];
    // "L" and nine digits, e.g. index 7 gives "L000000007"; clients is capped at 4096, so the
    // 16-byte buffer always fits.
    std::snprintf(terminal, sizeof terminal, "L%09d", index);
    const std::string request = Request(terminal);
    // Compared against the first 16 bytes of each response; the 10-character terminal and "0000"
    // leave 2 of those bytes for the code.
    const std::string expected =
        std::string(vpos::card::kKinds[0].responseTransactionCode) + terminal + "0000";
    // A correct exchange must return exactly the number of bytes the response layout covers; any
    // other return code counts as an error.
    const int length = vpos::CoveredBytes(vpos::card::kResponse);
    std::vector<char> response(1024);
    // Reserved up front so that reallocation rarely lands inside the timed loop.
    tally->latenciesUs.reserve(1 << 16);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const int rc = DorvVirtualPosS(o.host.c_str(), o.port, request.c_str(), response.data());
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        if (rc != length || std::string_view(response.data(), 16) != expected) {
            ++tally->errors;
            tally->lastError = rc;
            // Back off a little so a dead agent does not turn into a busy loop.
            if (rc < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Skips recording the latency, so failures do not enter the percentiles.
            continue;
        }
        tally->latenciesUs.push_back(static_cast<std::uint32_t>(us));
    }
}

// The control requests a test fixture makes, spread evenly over the run:
// health, the newest requests, a count. Returns those not answered 200.
int AskControl(const Options &o, Clock::time_point start, Clock::time_point end)
{
    static const struct {
        const char *method;
        const char *path;
        const char *body;
    } kAsks[] = {
        {"GET", "/health", ""},
        {"GET", "/requests?limit=10", ""},
        {"POST", "/requests/count", R"({"match":{"txcode":"S0","terminal":"L000000000"}})"},
    };
    int failed = 0;
    // Spaces the calls evenly, e.g. 5 s and 1000 requests gives 5 ms apart; a call that overruns
    // its slot makes later sleeps return at once.
    const auto step = (end - start) / o.controlRequests;
    for (int i = 0; i < o.controlRequests; ++i) {
        std::this_thread::sleep_until(start + step * i);
        // Cycles through the asks: i = 0 health, 1 newest requests, 2 count, 3 health again.
        const auto &ask = kAsks[i % std::size(kAsks)];
        const auto answer =
            vagent::http::Call(o.host, o.controlPort, ask.method, ask.path, ask.body, 5000);
        if (answer.status != 200) ++failed;
    }
    return failed;
}

// Reads arguments as flag/value pairs; an unknown flag fails the whole parse.
bool ParseArgs(int argc, char **argv, Options *o)
{
    // A trailing flag with no value ends the loop, and the odd-argc check below then rejects it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const char *v = argv[i + 1];
        if (arg == "--host")
            o->host = v;
        else if (arg == "--port")
            o->port = std::atoi(v);
        else if (arg == "--clients")
            o->clients = std::atoi(v);
        else if (arg == "--seconds")
            o->seconds = std::atof(v);
        else if (arg == "--control-port")
            o->controlPort = std::atoi(v);
        else if (arg == "--control-requests")
            o->controlRequests = std::atoi(v);
        else
            return false;
    }
    // atoi and atof return 0 for text that is not a number, which fails these checks; the
    // exception is --control-port, where 0 means no control thread.
    return argc % 2 == 1 && o->port > 0 && o->port < 65536 && o->clients > 0 &&
           o->clients <= 4096 && o->seconds > 0 && o->seconds <= 3600 && o->controlPort >= 0 &&
           o->controlPort < 65536 && o->controlRequests > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: agent-load [--host H] [--port P] [--clients N] [--seconds T]\n"
                     "                  [--control-port P [--control-requests N]]\n");
        return 2;
    }
    DorvVirtualSetTimeouts(3000, 10000);
    // Sized before any thread starts, so each pointer handed out stays valid while the threads
    // run.
    std::vector<Tally> tallies(static_cast<std::size_t>(o.clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    // Fractional seconds work, e.g. 0.5 becomes half a second of the steady clock.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(o.seconds));
    for (int i = 0; i < o.clients; ++i)
        threads.emplace_back(Client, std::cref(o), i, end, &tallies[static_cast<std::size_t>(i)]);
    int controlFailed = 0;
    std::thread control;
    // Captures by reference; controlFailed is written only by this thread and read only after it
    // joins.
    if (o.controlPort) control = std::thread([&] { controlFailed = AskControl(o, start, end); });
    for (auto &t : threads) t.join();
    // The exchanges' time alone: control requests still queued do not count.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (control.joinable()) control.join();

    std::vector<std::uint32_t> all;
    std::uint64_t errors = 0;
    int lastError = 0;
    for (const auto &t : tallies) {
        all.insert(all.end(), t.latenciesUs.begin(), t.latenciesUs.end());
        errors += t.errors;
        // Keeps the code from the highest-numbered thread that had a failure.
        if (t.errors) lastError = t.lastError;
    }
    std::sort(all.begin(), all.end());
    // Picks the sorted sample at index p*size, capped at the last one, e.g. 200 samples at p =
    // 0.99 gives index 198; no samples gives 0.
    auto pct = [&](double p) {
        return all.empty()
                   ? 0u
                   : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
    };
    std::printf(
        "clients %d, %.2f s: %zu exchanges, %.0f exchanges/s, p50 %u us, p99 %u us, "
        "max %u us, errors %llu",
        o.clients, elapsed, all.size(), all.size() / elapsed, pct(0.50), pct(0.99),
        all.empty() ? 0u : all.back(), static_cast<unsigned long long>(errors));
    if (errors) std::printf(" (last result %d)", lastError);
    if (o.controlPort)
        std::printf(", control requests %d (%d not answered 200)", o.controlRequests,
                    controlFailed);
    std::printf("\n");
    // Exits with 0 only if nothing failed and at least one exchange succeeded, with 1 otherwise,
    // and with 2 for bad arguments.
    return errors == 0 && controlFailed == 0 && !all.empty() ? 0 : 1;
}
