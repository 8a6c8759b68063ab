// Name lookup on Windows: getaddrinfo on a thread of its own, waited for
// until the deadline. A lookup that runs out of time is left to finish by
// itself; what it finds then is dropped with the last reference to it.
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "resolve.h"
#include "socket.h"

namespace vpos::resolve {
namespace {

// 0 or getaddrinfo's error; the addresses in *out.
int Lookup(const std::string &host, const std::string &service, int flags,
           std::vector<Address> *out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo *list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (status != 0) return status;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next)
        AppendAddress(ai->ai_addr, ai->ai_addrlen, out);
    ::freeaddrinfo(list);
    return 0;
}

// Shared by the caller and the lookup thread; whichever lets go last frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    int status = 0;
    std::vector<Address> addresses;
};

}  // namespace

bool Resolve(const char *host, int port, Clock::time_point deadline, std::vector<Address> *out,
             const char **why)
{
    const char *ignored = nullptr;
    if (!why) why = &ignored;
    *why = "no address for it";
    out->clear();
    if (!vpos::net::Startup()) {
        *why = "Winsock did not start";
        return false;
    }
    const std::string service = std::to_string(port);
    if (Lookup(host, service, AI_NUMERICHOST, out) == 0) return !out->empty();
    if (const auto reserved = ResolveReserved(host, port, out, why)) return *reserved;

    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, name = std::string(host), service] {
            std::vector<Address> found;
            const int status = Lookup(name, service, 0, &found);
            const std::lock_guard lock(pending->mutex);
            pending->status = status;
            pending->addresses = std::move(found);
            pending->done = true;
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        *why = "the lookup could not be started";
        return false;
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_until(lock, deadline, [&] { return pending->done; })) {
        *why = kNoAnswerInTime;
        return false;
    }
    if (pending->status != 0) {
        // gai_strerror is not thread-safe on Windows; these are the common ones.
        switch (pending->status) {
            case WSAHOST_NOT_FOUND:
                *why = "Domain name not found";
                break;
            case WSATRY_AGAIN:
                *why = "the name server did not answer";
                break;
            case WSANO_DATA:
                *why = "no address of the requested type";
                break;
            default:
                *why = "the lookup failed";
                break;
        }
        return false;
    }
    *out = std::move(pending->addresses);
    return !out->empty();
}

}  // namespace vpos::resolve
