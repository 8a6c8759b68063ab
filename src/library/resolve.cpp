#include "resolve.h"

#include <ares.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace vpos::resolve {
namespace {

// True when host is an IPv4 or IPv6 number, whatever *out got.
bool ResolveNumber(const char *host, const std::string &service, std::vector<Address> *out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host, service.c_str(), &hints, &list) != 0) return false;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next)
        AppendAddress(ai->ai_addr, ai->ai_addrlen, out);
    ::freeaddrinfo(list);
    return true;
}

// Milliseconds left until deadline, rounded up so poll never spins at 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

struct Answer {
    bool done = false;
    int status = ARES_ENOTFOUND;
    std::vector<Address> *out = nullptr;
};

void OnAnswer(void *arg, int status, int /*timeouts*/, ares_addrinfo *result)
{
    auto *answer = static_cast<Answer *>(arg);
    answer->done = true;
    answer->status = status;
    if (status == ARES_SUCCESS && result)
        for (const ares_addrinfo_node *n = result->nodes; n; n = n->ai_next)
            AppendAddress(n->ai_addr, n->ai_addrlen, answer->out);
    if (result) ::ares_freeaddrinfo(result);
}

// The resolver's sockets must not leak into a program the POS starts.
int CloseOnExec(ares_socket_t fd, int /*type*/, void * /*data*/)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

bool LibraryReady()
{
    static std::once_flag once;
    static int status = ARES_ENOTINITIALIZED;
    std::call_once(once, [] { status = ::ares_library_init(ARES_LIB_INIT_ALL); });
    return status == ARES_SUCCESS;
}

// One channel per lookup: it reads resolv.conf and the hosts file as they
// are now, and destroying it ends whatever is still waiting.
class Channel {
  public:
    Channel()
    {
        ares_options options{};
        ok_ = ::ares_init_options(&channel_, &options, 0) == ARES_SUCCESS;
        if (ok_) ::ares_set_socket_configure_callback(channel_, CloseOnExec, nullptr);
    }
    ~Channel()
    {
        if (ok_) ::ares_destroy(channel_);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    bool ok() const { return ok_; }
    ares_channel get() const { return channel_; }

  private:
    ares_channel channel_ = nullptr;
    bool ok_ = false;
};

// Drives the channel's sockets until the answer comes or the deadline passes.
void WaitForAnswer(const Channel &channel, const Answer &answer, Clock::time_point deadline)
{
    while (!answer.done) {
        const int left = RemainingMs(deadline);
        if (left == 0) return;
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ::ares_getsock(channel.get(), sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events) fds[count++] = {sockets[i], events, 0};
        }
        timeval most{left / 1000, (left % 1000) * 1000};
        timeval next{};
        const timeval *wait = ::ares_timeout(channel.get(), &most, &next);
        const long waitMs = wait->tv_sec * 1000L + (wait->tv_usec + 999) / 1000;
        const int ready = ::poll(fds, count, static_cast<int>(waitMs));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) {
            // Lets the channel retry or give up on queries whose time ran out.
            ::ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            const short r = fds[i].revents;
            ::ares_process_fd(channel.get(),
                              r & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD,
                              r & (POLLOUT | POLLERR) ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
}

}  // namespace

bool Resolve(const char *host, int port, Clock::time_point deadline, std::vector<Address> *out,
             const char **why)
{
    const char *ignored = nullptr;
    if (!why) why = &ignored;
    *why = "no address for it";
    out->clear();
    const std::string service = std::to_string(port);
    if (ResolveNumber(host, service, out)) return !out->empty();
    if (const auto reserved = ResolveReserved(host, port, out, why)) return *reserved;
    if (!LibraryReady()) {
        *why = "the resolver library did not start";
        return false;
    }

    Answer answer;
    answer.out = out;
    {
        Channel channel;
        if (!channel.ok()) {
            *why = "the resolver's settings could not be read";
            return false;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = ARES_AI_NUMERICSERV;
        ::ares_getaddrinfo(channel.get(), host, service.c_str(), &hints, OnAnswer, &answer);
        WaitForAnswer(channel, answer, deadline);
        if (!answer.done) {
            // The channel goes here and answers the query still waiting
            // with ARES_EDESTRUCTION, while `answer` is alive to take it;
            // that code's text would hide that the resolver was too slow.
            *why = kNoAnswerInTime;
            return false;
        }
    }
    if (answer.status == ARES_SUCCESS && !out->empty()) return true;
    if (answer.status != ARES_SUCCESS) *why = ::ares_strerror(answer.status);
    return false;
}

}  // namespace vpos::resolve
