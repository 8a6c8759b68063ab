// bench-exchange's first figure for Windows, run under Wine: one exchange
// through DorvVirtualDll.dll to virtual-agent.exe, against a bare Winsock
// round trip of the same size to a minimal in-process server.
//   exchange-ratio AGENT_PORT [ROUNDS]
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DorvVirtualDll.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrameBytes = 1024;  // a 4-digit length and 1020 bytes, each way

// Builds one whole frame of 1024 bytes: the header "1020" followed by 1020 spaces, so its declared
// length matches the body that follows it.
std::string Frame()
{
    return "1020" + std::string(kFrameBytes - 4, ' ');
}

bool SendAll(SOCKET s, const char *data, int size)
{
    // send may write only part of the buffer, so the loop keeps going until all bytes are out; a
    // zero or error result gives false at once.
    while (size > 0) {
        const int n = ::send(s, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool ReceiveExactly(SOCKET s, char *data, int size)
{
    // recv may return fewer bytes than asked for; a zero return (peer closed) or an error ends the
    // wait with false rather than looping forever.
    while (size > 0) {
        const int n = ::recv(s, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// One thread, blocking sockets, a fixed answer: the floor.
class MinimalServer {
  public:
    bool Start()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // sin_port is left zero by the value-initialisation, so bind takes any free loopback port;
        // getsockname then reads that port back into address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const std::string answer = Frame();
            char request[kFrameBytes];
            while (!stop_) {
                const SOCKET s = ::accept(listener_, nullptr, nullptr);
                // A failed accept just retries; after Stop closes the listener, accept fails and
                // the loop sees stop_ set.
                if (s == INVALID_SOCKET) continue;
                char header[4];
                if (ReceiveExactly(s, header, 4)) {
                    // A header that is not digits parses as 0 and is rejected, as is any length
                    // over 1020, e.g. "1020" reads 1020 bytes of body and then gets the fixed
                    // answer.
                    const int length = std::atoi(std::string(header, 4).c_str());
                    if (length > 0 && length <= kFrameBytes - 4 &&
                        ReceiveExactly(s, request, length))
                        SendAll(s, answer.data(), kFrameBytes);
                }
                ::closesocket(s);
            }
        });
        return true;
    }
    void Stop()
    {
        // stop_ is set before the listener closes, so the failed accept that follows ends the loop
        // instead of spinning.
        stop_ = true;
        ::closesocket(listener_);
        thread_.detach();  // blocked in accept; the process ends next
    }
    int port() const { return port_; }

  private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each exchange opens and closes its own connection, so the timing includes connect and teardown,
// as the library exchange does.
bool BareExchange(int port)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    static const std::string frame = Frame();
    char answer[kFrameBytes];
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                    SendAll(s, frame.data(), kFrameBytes) && ReceiveExactly(s, answer, kFrameBytes);
    ::closesocket(s);
    return ok;
}

// A card approval padded to 1020 bytes, as bench-exchange sends.
std::string CardRequest()
{
    // The request is padded with spaces to 1020 bytes, the same body size the bare round trip
    // sends.
    std::string request = "S0PCR000000100000001004000000101000000102" + std::string(25, ' ') + "N";
    request.resize(kFrameBytes - 4, ' ');
    return request;
}

template <typename Exchange>
double MeanMicroseconds(int rounds, Exchange exchange)
{
    // The whole batch is timed as one span and divided by rounds. The first failed exchange ends
    // the process with status 1, so a mean only ever comes from batches that fully succeeded.
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (!exchange()) {
            std::fprintf(stderr, "an exchange failed\n");
            std::exit(1);
        }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: exchange-ratio AGENT_PORT [ROUNDS]\n");
        return 2;
    }
    const int agentPort = std::atoi(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 500;
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    MinimalServer minimal;
    if (!minimal.Start()) return 1;
    const std::string request = CardRequest();
    char response[DORV_VIRTUAL_RESPONSE_SIZE];
    auto library = [&] {
        return DorvVirtualPosS("127.0.0.1", agentPort, request.c_str(), response) > 0;
    };
    auto bare = [&] { return BareExchange(minimal.port()); };
    // Splits the gap: the DLL's own cost against the same minimal server.
    auto libraryToMinimal = [&] {
        // The call passes only when it returns 1020, the length that the minimal server's fixed
        // answer declares.
        return DorvVirtualPosS("127.0.0.1", minimal.port(), request.c_str(), response) ==
               kFrameBytes - 4;
    };
    // Warm-up batches whose results are thrown away, so first-connection costs do not fall in the
    // measured runs.
    MeanMicroseconds(200, library);
    MeanMicroseconds(200, bare);
    // Alternating runs; the median of each side.
    std::vector<double> libraryUs, bareUs, ownUs;
    // The three kinds take turns within each run, so drift over time affects all of them alike.
    for (int run = 0; run < 5; ++run) {
        libraryUs.push_back(MeanMicroseconds(rounds, library));
        bareUs.push_back(MeanMicroseconds(rounds, bare));
        ownUs.push_back(MeanMicroseconds(rounds, libraryToMinimal));
    }
    std::sort(libraryUs.begin(), libraryUs.end());
    std::sort(bareUs.begin(), bareUs.end());
    std::sort(ownUs.begin(), ownUs.end());
    // Each vector holds five sorted means, so index 2 is the median, and front and back give the
    // range.
    const double l = libraryUs[2], b = bareUs[2];
    std::printf(
        "DorvVirtualPosS -> minimal in-process server: %.1f us (runs %.1f-%.1f), ratio %.2f\n",
        ownUs[2], ownUs.front(), ownUs.back(), ownUs[2] / b);
    std::printf("one exchange, DorvVirtualPosS -> virtual-agent.exe: %.1f us (runs %.1f-%.1f)\n", l,
                libraryUs.front(), libraryUs.back());
    std::printf("bare Winsock round trip -> minimal in-process server: %.1f us (runs %.1f-%.1f)\n",
                b, bareUs.front(), bareUs.back());
    // For example, l = 260 us and b = 200 us print ratio 1.30, just meeting the goal.
    std::printf("ratio %.2f (goal <= 1.3)\n", l / b);
    minimal.Stop();
    return 0;
}
