// HTTP on loopback for the control interface and its clients: the one
// place that knows which HTTP library is used.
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
// taken, how big its body may be, and how many are served at once.
struct Limits {
    std::size_t threads = 8;
    int readTimeoutMs = 2000;
    int writeTimeoutMs = 2000;
    std::size_t maxBodyBytes = 8u << 20;
    // One request per connection: no client holds a thread between requests.
    std::size_t keepAliveRequests = 1;
};

class Endpoint {
  public:
    Endpoint(const Limits &limits, Handler handler);
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    // The port bound (the one chosen for 0), or -1.
    int Bind(const std::string &host, int port);
    // Serves on a thread of its own until Stop().
    void Start();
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
