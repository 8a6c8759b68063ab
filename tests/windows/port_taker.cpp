// Another program trying to take a port that is being listened on: Windows
// lets a socket with SO_REUSEADDR bind it too, and take the listener's
// clients, unless the listener holds the port with SO_EXCLUSIVEADDRUSE.
//   port_taker PORT   tries 127.0.0.1:PORT (an agent's);
//   port_taker        listens through vpos::net::Listen first and tries its port.
// Exits 0 when the port could not be taken, 1 when it was, 2 when the
// setup failed.
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char **argv)
{
    int error = 0;
    if (!net::Startup(&error)) return 2;
    const net::Socket own(argc > 1 ? net::kNoSocket : net::OpenStream(AF_INET, &error));
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc <= 1) {
        sockaddr_in address = Loopback(0);
        int length = sizeof address;
        if (!own.valid() ||
            !net::Listen(own.get(), reinterpret_cast<sockaddr *>(&address), sizeof address, &error) ||
            ::getsockname(own.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            std::printf("cannot listen: %s\n", net::ErrorText(error).c_str());
            return 2;
        }
        port = ntohs(address.sin_port);
    }
    const net::Socket taker(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const BOOL on = TRUE;
    if (!taker.valid() || ::setsockopt(taker.get(), SOL_SOCKET, SO_REUSEADDR,
                                       reinterpret_cast<const char *>(&on), sizeof on) != 0)
        return 2;
    const sockaddr_in address = Loopback(port);
    if (::bind(taker.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        std::printf("127.0.0.1:%d taken by a second socket with SO_REUSEADDR\n", port);
        return 1;
    }
    std::printf("127.0.0.1:%d kept: a second bind fails with %s\n", port,
                net::ErrorText(net::LastError()).c_str());
    return 0;
}
