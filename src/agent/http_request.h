// One HTTP/1.1 request read from the bytes of a connection, within bounds
// set before the first byte: the one place that sees the parser (llhttp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http_seam.h"

namespace vagent::http {

class RequestReader {
  public:
    struct Bounds {
        std::size_t maxHeaders;
        std::size_t maxHeadBytes;  // request line, headers and trailers
        std::size_t maxBodyBytes;  // however framed
    };
    enum class State { Reading, Complete, Refused };

    explicit RequestReader(const Bounds &bounds);
    ~RequestReader();
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    // Takes the next bytes; once Complete or Refused, more are ignored.
    State Feed(const char *data, std::size_t size);
    State state() const { return state_; }
    bool started() const { return fed_ > 0; }
    // Of the body, gathered so far.
    std::size_t bodyBytes() const { return request_.body.size(); }

    // The client asked to be told to go on with its body (Expect:
    // 100-continue) and its head was taken: true once.
    bool TakeContinue();

    // Refused: the status to answer and why.
    int refusal() const { return refusal_; }
    const std::string &why() const { return why_; }

    // Complete: the request, moved out.
    Request Take();

  private:
    struct Parser;
    friend struct Parser;

    void Refuse(int status, std::string why);

    Bounds bounds_;
    std::unique_ptr<Parser> parser_;
    State state_ = State::Reading;
    int refusal_ = 0;
    std::string why_;
    std::size_t fed_ = 0;  // bytes taken so far, the head's and the body's
    Request request_;
    std::string target_;
    bool continueWanted_ = false;
};

// Splits a request target into its path and decoded query parameters
// (percent escapes, '+' as a space in the query); false for a target that
// is not a path.
bool SplitTarget(std::string_view target, std::string *path,
                 std::multimap<std::string, std::string> *query);

// The bytes of a whole answer, to be followed by the connection's close.
std::string ResponseText(const Response &response);

}  // namespace vagent::http
