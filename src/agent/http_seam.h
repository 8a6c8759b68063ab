// HTTP on loopback for the control interface and its clients. The server
// is the agent's own poll loop (http_server.cpp, requests parsed by
// http_request.cpp); the client is cpp-httplib's (http_seam.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vagent::http {

struct Request {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::string body;
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

using Handler = std::function<Response(const Request &)>;

// Every request is bounded: how long it may take to arrive and to be
// taken, how big its head and body may be, how many connections are held
// and how many requests are served at once.
struct Limits {
    // Handlers run on this many threads; parsing and I/O on one more.
    std::size_t threads = 8;
    // The whole request, from its connection's acceptance: one deadline, not
    // one per read.
    int readTimeoutMs = 2000;
    // The whole answer, from the handler's return.
    int writeTimeoutMs = 2000;
    std::size_t maxBodyBytes = 8u << 20;
    // One request per connection: no client holds a thread between requests.
    std::size_t keepAliveRequests = 1;
    // Connections held at once; at the bound the idlest one still sending
    // its request gives way to a new one.
    std::size_t maxConnections = 64;
    std::size_t maxHeaders = 64;
    std::size_t maxHeadBytes = 16u << 10;  // request line and headers
    // Bodies held at once, being received or with a handler, across all
    // connections: beyond it the one growing is refused (503).
    std::size_t maxHeldBodyBytes = 32u << 20;
    // After the answer, what the client still sends is read and dropped
    // this long, so that closing does not reset the answer away.
    int lingerMs = 500;
};

class Endpoint {
  public:
    Endpoint(const Limits &limits, Handler handler);
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    // The port bound (the one chosen for 0), or -1 with *error the socket
    // error that refused it (0 when there was none).
    int Bind(const std::string &host, int port, int *error = nullptr);
    // Serves on threads of its own until Stop(). Raises the process's soft
    // open-file limit to its hard one first: connections beyond it would
    // be refused.
    void Start();
    // Closes every connection at once, whatever the clients do, and
    // returns once the handlers running have returned.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct CallResult {
    int status = 0;  // 0: no answer; error says why
    std::string body;
    std::string error;
};

CallResult Call(const std::string &host, int port, const std::string &method,
                const std::string &path, const std::string &body, int timeoutMs);

}  // namespace vagent::http
