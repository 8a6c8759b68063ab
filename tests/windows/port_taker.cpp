// Another program after the port an agent listens on. Windows lets a
// socket with SO_REUSEADDR share a port, and take its clients, unless the
// port is held with SO_EXCLUSIVEADDRUSE, which vpos::net::Listen takes.
//   port_taker          listens through vpos::net::Listen, checks the option
//                       is set and that a second bind is refused;
//   port_taker PORT     a second bind of 127.0.0.1:PORT (an agent's) must be
//                       refused with WSAEACCES, the exclusive holder's answer;
//   port_taker --hold   binds 127.0.0.1:0 with SO_REUSEADDR first, prints the
//                       port and holds it until ended (two minutes at most): an
//                       exclusive listener may not start on it (one with
//                       SO_REUSEADDR would share it, under Wine too, where a
//                       second bind of a listening port is refused either way).
// Exits 0 when the port is held as it should be, 1 when not, 2 when the
// setup failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "socket.h"

namespace net = vpos::net;

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

// A plain socket with SO_REUSEADDR bound to 127.0.0.1:port; 0 or the error.
int BindSharing(const net::Socket &socket, int port)
{
    const BOOL on = TRUE;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                     sizeof on) != 0)
        return net::LastError();
    const sockaddr_in address = Loopback(port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return net::LastError();
    return 0;
}

int LocalPort(net::Handle handle)
{
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr *>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// A second bind of a port in use must meet the exclusive holder's refusal.
int SecondBind(int port, const char *holder)
{
    const net::Socket taker(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!taker.valid()) return 2;
    const int error = BindSharing(taker, port);
    if (error == 0) {
        std::printf("%s 127.0.0.1:%d taken by a second socket with SO_REUSEADDR\n", holder, port);
        return 1;
    }
    if (error != WSAEACCES) {
        std::printf("%s 127.0.0.1:%d: a second bind fails with %s, not as an exclusive holder "
                    "refuses it (WSAEACCES)\n",
                    holder, port, net::ErrorText(error).c_str());
        return 1;
    }
    std::printf("%s 127.0.0.1:%d: a second bind with SO_REUSEADDR is refused (%s)\n", holder,
                port, net::ErrorText(error).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int error = 0;
    if (!net::Startup(&error)) return 2;
    if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
        const net::Socket holder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!holder.valid() || BindSharing(holder, 0) != 0) return 2;
        std::printf("holding 127.0.0.1:%d\n", LocalPort(holder.get()));
        std::fflush(stdout);
        ::Sleep(120000);
        return 0;
    }
    if (argc > 1) return SecondBind(std::atoi(argv[1]), "the agent's");

    const net::Socket own(net::OpenStream(AF_INET, &error));
    const sockaddr_in address = Loopback(0);
    if (!own.valid() || !net::Listen(own.get(), reinterpret_cast<const sockaddr *>(&address),
                                     sizeof address, &error)) {
        std::printf("cannot listen: %s\n", net::ErrorText(error).c_str());
        return 2;
    }
    BOOL exclusive = FALSE;
    int size = sizeof exclusive;
    if (::getsockopt(own.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<char *>(&exclusive), &size) != 0 ||
        !exclusive) {
        std::printf("vpos::net::Listen leaves SO_EXCLUSIVEADDRUSE off\n");
        return 1;
    }
    std::printf("vpos::net::Listen takes SO_EXCLUSIVEADDRUSE\n");
    return SecondBind(LocalPort(own.get()), "vpos::net::Listen's");
}
