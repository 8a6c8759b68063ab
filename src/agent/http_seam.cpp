#include "http_seam.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vagent::http {

namespace {

std::chrono::milliseconds Ms(int ms)
{
    return std::chrono::milliseconds(ms);
}

}  // namespace

struct Endpoint::Impl {
    httplib::Server server;
    std::thread serving;
    std::atomic<bool> served{false};  // the serving thread has left the library's loop
};

Endpoint::Endpoint(const Limits &limits, Handler handler) : impl_(std::make_unique<Impl>())
{
    auto &s = impl_->server;
    const std::size_t threads = limits.threads;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.set_read_timeout(Ms(limits.readTimeoutMs));
    s.set_write_timeout(Ms(limits.writeTimeoutMs));
    s.set_keep_alive_timeout(std::max<time_t>(1, limits.readTimeoutMs / 1000));
    s.set_keep_alive_max_count(limits.keepAliveRequests);
    s.set_payload_max_length(limits.maxBodyBytes);
    auto answer = [handler](const httplib::Request &in, std::string body, httplib::Response &out) {
        Request request{in.method, in.path, {}, std::move(body)};
        for (const auto &[key, value] : in.params) request.query.emplace(key, value);
        const Response reply = handler(request);
        out.status = reply.status;
        out.set_content(reply.body, reply.contentType.c_str());
    };
    // Bodies are read raw, whatever their Content-Type says: the library
    // would otherwise parse a form body (curl -d's default) and refuse it
    // beyond 8 KiB.
    auto withBody = [answer](const httplib::Request &in, httplib::Response &out,
                             const httplib::ContentReader &reader) {
        std::string body;
        const bool whole = reader([&body](const char *data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        if (!whole) {
            if (out.status < 400) out.status = 400;
            return;  // cut short or too big: never served half
        }
        answer(in, std::move(body), out);
    };
    auto withoutBody = [answer](const httplib::Request &in, httplib::Response &out) {
        answer(in, in.body, out);
    };
    // Every path and method goes to the one handler, which knows the table.
    s.Get(".*", withoutBody);
    s.Options(".*", withoutBody);
    s.Post(".*", withBody);
    s.Put(".*", withBody);
    s.Delete(".*", withBody);
    s.Patch(".*", withBody);
    s.set_exception_handler(
        [](const httplib::Request &, httplib::Response &out, std::exception_ptr) {
            out.status = 500;
            out.set_content(R"({"error":"internal error"})", "application/json");
        });
    // The library's own refusals (body too big, bad request line) in JSON too.
    s.set_error_handler([](const httplib::Request &, httplib::Response &out) {
        if (!out.body.empty()) return;
        const std::string why = out.status == 413   ? "request body too large"
                                : out.status == 414 ? "request line too long"
                                                    : "bad request";
        out.set_content(R"({"error":")" + why + R"("})", "application/json");
    });
}

Endpoint::~Endpoint()
{
    Stop();
}

int Endpoint::Bind(const std::string &host, int port)
{
    auto &s = impl_->server;
    if (port == 0) return s.bind_to_any_port(host);
    return s.bind_to_port(host, port) ? port : -1;
}

void Endpoint::Start()
{
    impl_->serving = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->served = true;
    });
}

void Endpoint::Stop()
{
    if (!impl_->serving.joinable()) return;
    // The library ignores a stop that comes before its loop has begun, and
    // its loop then blocks in accept for good: an agent stopped right after
    // it started would never end.
    while (!impl_->server.is_running() && !impl_->served)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
    impl_->serving.join();
}

CallResult Call(const std::string &host, int port, const std::string &method,
                const std::string &path, const std::string &body, int timeoutMs)
{
    httplib::Client client(host, port);
    client.set_connection_timeout(Ms(timeoutMs));
    client.set_read_timeout(Ms(timeoutMs));
    client.set_write_timeout(Ms(timeoutMs));
    httplib::Result result = method == "GET"    ? client.Get(path)
                             : method == "POST" ? client.Post(path, body, "application/json")
                             : method == "PUT"  ? client.Put(path, body, "application/json")
                             : method == "DELETE"
                                 ? client.Delete(path, body, "application/json")
                                 : httplib::Result(nullptr, httplib::Error::Unknown);
    CallResult out;
    if (!result) {
        out.error = httplib::to_string(result.error());
        return out;
    }
    out.status = result->status;
    out.body = result->body;
    return out;
}

}  // namespace vagent::http
