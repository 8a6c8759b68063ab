/*
 * Talks to the agent's HTTP control interface for the command line. ParseControlUrl and
 * ParseExpectReceived check the options into a ControlJob. ControlReset and ControlExpectReceived
 * then each POST a JSON body through Post, using the job's timeout. Post turns any reply into a
 * status and an object body, and Refusal turns a failed Answer into one line of text.
 */
#include "cli/control_client.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "endpoint.h"
#include "transactions/text.h"

namespace vpos::cli {
namespace {

struct Answer {
    int status = 0;  // 0: no HTTP answer; error says why
    nlohmann::json body;
    std::string error;
};

Answer Post(const ControlJob &job, const std::string &path, const std::string &body)
{
    // A new client is made for each request, and the one timeout bounds connecting, reading and
    // writing alike.
    httplib::Client client(job.host, job.port);
    const auto timeout = std::chrono::milliseconds(job.timeoutMs);
    client.set_connection_timeout(timeout);
    client.set_read_timeout(timeout);
    client.set_write_timeout(timeout);
    Answer answer;
    const httplib::Result result = client.Post(path, body, "application/json");
    if (!result) {
        answer.error = httplib::to_string(result.error());
        return answer;
    }
    answer.status = result->status;
    // The body is parsed without exceptions, and anything that is not a JSON object becomes an
    // empty object, so callers can test contains() on any answer.
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    if (!answer.body.is_object()) answer.body = nlohmann::json::object();
    return answer;
}

// The agent's reason for a refusal: its "error", or its list of errors.
std::string Refusal(const Answer &a)
{
    // Status 0 means no HTTP answer came, so the transport error text is the reason.
    if (a.status == 0) return a.error;
    std::vector<std::string> lines;
    if (a.body.contains("error") && a.body["error"].is_string())
        lines.push_back(a.body["error"].get<std::string>());
    if (a.body.contains("errors") && a.body["errors"].is_array())
        for (const auto &e : a.body["errors"])
            if (e.is_string()) lines.push_back(e.get<std::string>());
    // For example, status 409 with {"errors":["a","b"]} gives "HTTP 409: a; b", and entries that
    // are not strings are skipped.
    return "HTTP " + std::to_string(a.status) + ": " + Join(lines, "; ");
}

}  // namespace

std::string ControlUsage()
{
    return "\nagent control (virtual-agent --control, docs/CONTROL.md):\n"
           "  --control URL            the control interface, http://127.0.0.1:PORT\n"
           "  --reset                  forget approvals, balances and scenario states first\n"
           "  --expect-received MATCH N  after the transactions (if any, passed or not), exit\n"
           "                           1 unless the agent received exactly N requests matching\n"
           "                           MATCH, a scenario rule's match:\n"
           "                           '{\"txcode\":\"S1\",\"terminal\":\"PCR0000001\"}'; the\n"
           "                           verdict is a line of its own (with --json a JSON line,\n"
           "                           with --junit a test case)\n";
}

bool ParseControlUrl(const std::string &text, ControlJob *job, std::string *error)
{
    std::string_view rest = text;
    const std::size_t scheme = rest.find("://");
    bool good = true;
    // The scheme is optional, but when it is given it must be http.
    if (scheme != std::string_view::npos) {
        good = rest.substr(0, scheme) == "http";
        rest.remove_prefix(scheme + 3);
    }
    // The authority alone: a path after it names nothing the interface has.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // A bracketed host such as [::1] needs a colon right after the closing bracket.
        good = good && close != std::string_view::npos && rest.substr(close + 1).starts_with(':');
        if (good) {
            host = std::string(rest.substr(1, close - 1));
            port = rest.substr(close + 2);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        // Only one colon is allowed outside brackets, so an unbracketed IPv6 address is refused.
        good = good && colon != std::string_view::npos &&
               rest.substr(0, colon).find(':') == std::string_view::npos;
        if (good) {
            host = std::string(rest.substr(0, colon));
            port = rest.substr(colon + 1);
        }
    }
    const bool digits =
        !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    // An empty port or one with non-digits gives 0, which goes to IsConnectPort like any other
    // number.
    const std::int64_t number = digits ? ReadPort(port).value_or(0) : 0;
    // An @ is refused, so user@host is not taken as a host.
    const bool hostOk = !host.empty() && host.find_first_of(" \t@") == std::string::npos;
    if (!good || !hostOk || !IsConnectPort(number)) {
        *error = "--control takes http://HOST:PORT, not \"" + text + "\"";
        return false;
    }
    job->url = scheme == std::string::npos ? "http://" + text : text;
    job->host = host;
    job->port = int(number);
    return true;
}

bool ParseExpectReceived(const std::string &match, const std::string &count, ControlJob *job,
                         std::string *error)
{
    const nlohmann::json parsed = nlohmann::json::parse(match, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error =
            "--expect-received takes a JSON object of field ids and values, not " + match;
        return false;
    }
    const std::optional<std::int64_t> n = ReadWhole(count);
    if (!n || *n < 0) {
        *error = "--expect-received takes a count from 0, not \"" + count + "\"";
        return false;
    }
    // The match is kept as typed, and ControlExpectReceived parses it again when it sends it.
    job->expectMatch = match;
    job->expectCount = *n;
    return true;
}

bool ControlReset(const ControlJob &job, std::string *error)
{
    const Answer a = Post(job, "/reset", "{}");
    // Only status 200 counts as success; any other status, or no answer at all, becomes the error.
    if (a.status == 200) return true;
    *error = "reset refused by " + job.url + ": " + Refusal(a);
    return false;
}

ReceivedCheck ControlExpectReceived(const ControlJob &job)
{
    const std::string body =
        "{\"match\":" + nlohmann::json::parse(*job.expectMatch, nullptr, false).dump() + "}";
    const Answer a = Post(job, "/requests/count", body);
    ReceivedCheck check;
    // A non-200 answer, or a count that is missing or not an integer, ends the check with only a
    // message.
    if (a.status != 200 || !a.body.contains("count") || !a.body["count"].is_number_integer()) {
        check.message = "count refused by " + job.url + ": " + Refusal(a);
        return check;
    }
    check.count = a.body["count"].get<int64_t>();
    check.passed = *check.count == job.expectCount;
    // For example, count 1 with 2 expected gives "received 1 request matching ..., expected 2",
    // and any other count gets the plural.
    check.message = Format("received %1 request%2 matching %3, expected %4",
                           {std::to_string(*check.count), *check.count == 1 ? "" : "s",
                            *job.expectMatch, std::to_string(job.expectCount)});
    return check;
}

}  // namespace vpos::cli
