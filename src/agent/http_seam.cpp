// The control interface's client: cpp-httplib's, for vpos-send and the
// tests. The server is the agent's own (http_server.cpp).
#include "http_seam.h"

#include <httplib.h>

#include <chrono>

namespace vagent::http {

// Makes one blocking call with cpp-httplib, using the same timeout for connecting, reading and
// writing. POST, PUT and DELETE send the body as application/json; GET sends none.
CallResult Call(const std::string &host, int port, const std::string &method,
                const std::string &path, const std::string &body, int timeoutMs)
{
    const std::chrono::milliseconds timeout(timeoutMs);
    httplib::Client client(host, port);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    httplib::Result result = method == "GET"    ? client.Get(path)
                             : method == "POST" ? client.Post(path, body, "application/json")
                             : method == "PUT"  ? client.Put(path, body, "application/json")
                             : method == "DELETE"
                                 ? client.Delete(path, body, "application/json")
                                 : httplib::Result(nullptr, httplib::Error::Unknown);
    CallResult out;
    // Only a transport failure takes this path, leaving status 0. An HTTP error status such as 404
    // comes back as a normal result with its body.
    if (!result) {
        out.error = httplib::to_string(result.error());
        return out;
    }
    out.status = result->status;
    out.body = result->body;
    return out;
}

}  // namespace vagent::http
