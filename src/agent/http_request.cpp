/*
 * Reads one HTTP/1.1 request incrementally with llhttp, within bounds on head size, header count
 * and body size, and renders whole answers. Feed hands each chunk to llhttp. The Parser callbacks
 * gather the target, the Expect header and the body into the reader, and call Refuse with a status
 * when a bound is crossed. The first refusal freezes the state. When the headers end, the target
 * is split into a decoded path and query and the length rules are checked. Completing the message
 * pauses the parser, so one request is taken per connection. ResponseText renders a complete
 * answer that always closes the connection.
 */
#include "http_request.h"

#include <llhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace vagent::http {

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    // Case-insensitive byte comparison. Converting to unsigned char keeps tolower defined for
    // bytes above 127. Strings of different lengths never match.
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// -1 marks a non-hex character, which makes Decoded leave the percent sign untouched.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; one that is not two hex digits stays as written.
std::string Decoded(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // For example, "a%2Fb" becomes "a/b", while "%zz" and a trailing "%4" are copied
        // unchanged. A decoded byte may be anything, including '/' or a NUL.
        if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            // '+' becomes a space only when asked, which SplitTarget does for the query but not
            // the path. So the path "/a+b" stays "/a+b".
            out += plusIsSpace && c == '+' ? ' ' : c;
        }
    }
    return out;
}

// Methods that carry a body and so must say how long it is.
bool NeedsLength(std::string_view method)
{
    // Other methods, GET and DELETE among them, are accepted without Content-Length as having no
    // body.
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

// The parser and what is being gathered of the head. llhttp calls back
// with spans of the bytes being fed; their place in the whole stream says
// how long the head has grown.
struct RequestReader::Parser {
    llhttp_t parser;
    RequestReader *reader;
    // Adding fedBefore to the offset of a span inside chunk gives the span's position in the whole
    // stream.
    const char *chunk = nullptr;  // the bytes being fed now
    std::size_t fedBefore = 0;    // bytes fed before them
    bool headDone = false;
    std::size_t headers = 0;
    // Counted on its own once the head is done, because stream positions then include the body.
    std::size_t trailerBytes = 0;
    std::string field;
    std::string value;
    bool expectContinue = false;

    static RequestReader &Of(llhttp_t *p) { return *static_cast<Parser *>(p->data)->reader; }
    static Parser &Self(llhttp_t *p) { return *static_cast<Parser *>(p->data); }

    // Refuses a head that has grown past its bound by the end of this span.
    static bool HeadTooLong(llhttp_t *p, const char *at, std::size_t length, int status,
                            const char *what)
    {
        Parser &self = Self(p);
        RequestReader &r = Of(p);
        const std::size_t bound = r.bounds_.maxHeadBytes;
        std::size_t grown;
        if (self.headDone) {
            self.trailerBytes += length;
            grown = self.trailerBytes;
        } else {
            // For example, with a bound of 1000, 900 bytes fed before and a span ending 150 bytes
            // into this chunk, grown is 1050 and the head is refused.
            grown = self.fedBefore + static_cast<std::size_t>(at + length - self.chunk);
        }
        if (grown <= bound) return false;
        // Refuse records the status. The caller then returns HPE_USER, which stops llhttp_execute,
        // and Feed reports Refused.
        r.Refuse(status, std::string(what) + " over " + std::to_string(bound) + " bytes");
        return true;
    }

    static int OnUrl(llhttp_t *p, const char *at, std::size_t length)
    {
        if (HeadTooLong(p, at, length, 414, "request line")) return HPE_USER;
        Of(p).target_.append(at, length);
        return HPE_OK;
    }

    static int OnHeaderField(llhttp_t *p, const char *at, std::size_t length)
    {
        if (HeadTooLong(p, at, length, 431, "request head")) return HPE_USER;
        Self(p).field.append(at, length);
        return HPE_OK;
    }

    static int OnHeaderFieldComplete(llhttp_t *p)
    {
        Parser &self = Self(p);
        RequestReader &r = Of(p);
        // Counted as each field name completes, so the header line one past maxHeaders is refused.
        if (++self.headers > r.bounds_.maxHeaders) {
            r.Refuse(431, "more than " + std::to_string(r.bounds_.maxHeaders) + " header lines");
            return HPE_USER;
        }
        // Starts this field's value empty, so only bytes of this header are gathered.
        self.value.clear();
        return HPE_OK;
    }

    static int OnHeaderValue(llhttp_t *p, const char *at, std::size_t length)
    {
        if (HeadTooLong(p, at, length, 431, "request head")) return HPE_USER;
        // Only the values acted on here are kept; llhttp itself checks the
        // framing headers.
        if (SameLetters(Self(p).field, "expect")) Self(p).value.append(at, length);
        return HPE_OK;
    }

    static int OnHeaderValueComplete(llhttp_t *p)
    {
        Parser &self = Self(p);
        // The whole value must equal "100-continue", ignoring case. "100-Continue" matches;
        // "100-continue, x" does not.
        if (SameLetters(self.field, "expect") && SameLetters(self.value, "100-continue"))
            self.expectContinue = true;
        self.field.clear();
        self.value.clear();
        return HPE_OK;
    }

    static int OnHeadersComplete(llhttp_t *p)
    {
        Parser &self = Self(p);
        RequestReader &r = Of(p);
        // Set first, so that spans after the head (trailers) are measured by trailerBytes rather
        // than by stream position.
        self.headDone = true;
        r.request_.method = llhttp_method_name(static_cast<llhttp_method_t>(p->method));
        if (!SplitTarget(r.target_, &r.request_.path, &r.request_.query)) {
            r.Refuse(400, "request target is not a path");
            // llhttp treats -1 from this callback as an error. The state is already Refused, so
            // Feed reports the refusal and not the parser error.
            return -1;
        }
        const bool hasLength = (p->flags & F_CONTENT_LENGTH) != 0;
        const bool chunked = (p->flags & F_CHUNKED) != 0;
        const bool encoded = (p->flags & F_TRANSFER_ENCODING) != 0;
        // Without a length a body would run to the connection's end.
        if (NeedsLength(r.request_.method) && !hasLength && !encoded) {
            r.Refuse(411, r.request_.method + " needs a Content-Length (0 for no body)");
            return -1;
        }
        // Refused before it is sent, not after it has been read.
        if (hasLength && p->content_length > r.bounds_.maxBodyBytes) {
            r.Refuse(413, "request body of " + std::to_string(p->content_length) +
                              " bytes, at most " + std::to_string(r.bounds_.maxBodyBytes));
            return -1;
        }
        // 100 Continue is wanted only if a body is really coming: Expect with Content-Length: 0
        // gets none.
        r.continueWanted_ = self.expectContinue && ((hasLength && p->content_length > 0) || chunked);
        return HPE_OK;
    }

    static int OnBody(llhttp_t *p, const char *at, std::size_t length)
    {
        RequestReader &r = Of(p);
        // Written as a subtraction so size plus length cannot overflow. Each append is checked, so
        // body size never exceeds the bound and the subtraction cannot wrap. With a bound of 100,
        // a body of 90 and a span of 20, the span is refused.
        if (length > r.bounds_.maxBodyBytes - r.request_.body.size()) {
            r.Refuse(413, "request body over " + std::to_string(r.bounds_.maxBodyBytes) + " bytes");
            return HPE_USER;
        }
        r.request_.body.append(at, length);
        return HPE_OK;
    }

    static int OnMessageComplete(llhttp_t *p)
    {
        // llhttp_execute then returns HPE_PAUSED. Feed checks the state before the error code, so
        // this pause is not taken for a failure.
        Of(p).state_ = State::Complete;
        // One request per connection: what follows is not parsed.
        return HPE_PAUSED;
    }

    static const llhttp_settings_t &Settings()
    {
        // Built once, in a thread-safe static initialisation, and shared by every reader.
        // Callbacks find their own reader through parser.data.
        static const llhttp_settings_t settings = [] {
            llhttp_settings_t s;
            llhttp_settings_init(&s);
            s.on_url = OnUrl;
            s.on_header_field = OnHeaderField;
            s.on_header_field_complete = OnHeaderFieldComplete;
            s.on_header_value = OnHeaderValue;
            s.on_header_value_complete = OnHeaderValueComplete;
            s.on_headers_complete = OnHeadersComplete;
            s.on_body = OnBody;
            s.on_message_complete = OnMessageComplete;
            return s;
        }();
        return settings;
    }
};

RequestReader::RequestReader(const Bounds &bounds)
    : bounds_(bounds), parser_(std::make_unique<Parser>())
{
    llhttp_init(&parser_->parser, HTTP_REQUEST, &Parser::Settings());
    // The Parser lives on the heap and the reader can be neither copied nor moved, so both back
    // pointers stay valid for the reader's life.
    parser_->parser.data = parser_.get();
    parser_->reader = this;
}

RequestReader::~RequestReader() = default;

void RequestReader::Refuse(int status, std::string why)
{
    // The first refusal wins. Later ones, or one arriving after completion, are ignored.
    if (state_ != State::Reading) return;
    state_ = State::Refused;
    refusal_ = status;
    why_ = std::move(why);
}

RequestReader::State RequestReader::Feed(const char *data, std::size_t size)
{
    // An empty chunk leaves fed_ and the parser untouched.
    if (state_ != State::Reading || size == 0) return state_;
    Parser &p = *parser_;
    p.chunk = data;
    p.fedBefore = fed_;
    fed_ += size;
    const llhttp_errno_t error = llhttp_execute(&p.parser, data, size);
    // A completion or a bound's refusal stops llhttp with HPE_PAUSED or HPE_USER. That result must
    // not be rewritten below into a 400.
    if (state_ != State::Reading) return state_;  // complete, or refused by a bound
    if (error == HPE_OK) {
        // Bytes the parser skips without a span (padding, blank lines)
        // count towards the head too.
        if (!p.headDone && fed_ > bounds_.maxHeadBytes)
            Refuse(431, "request head over " + std::to_string(bounds_.maxHeadBytes) + " bytes");
        return state_;
    }
    const char *reason = llhttp_get_error_reason(&p.parser);
    // Falls back to the error code's name when llhttp gives no reason text.
    Refuse(400, reason && *reason ? reason : llhttp_errno_name(error));
    return state_;
}

bool RequestReader::TakeContinue()
{
    // Clears the flag, so 100 Continue is offered once. A refused request gets false even if the
    // flag was set.
    return std::exchange(continueWanted_, false) && state_ == State::Reading;
}

Request RequestReader::Take()
{
    // Moves the request out: a second Take returns a moved-from Request.
    return std::move(request_);
}

bool SplitTarget(std::string_view target, std::string *path,
                 std::multimap<std::string, std::string> *query)
{
    // The absolute form a proxy would send: only its path counts.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && SameLetters(target.substr(0, scheme.size()), scheme)) {
            const auto slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? "/" : target.substr(slash);
        }
    }
    // The asterisk form keeps path "*" and no query.
    if (target == "*") {
        *path = "*";
        return true;
    }
    if (target.empty() || target.front() != '/') return false;
    // The fragment is dropped before the query is split off, so a '?' after '#' is ignored.
    target = target.substr(0, target.find('#'));
    const auto mark = target.find('?');
    *path = Decoded(target.substr(0, mark), false);
    if (mark == std::string_view::npos) return true;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // "?a=1&&b" gives a → "1" and b → "". Empty pairs are skipped, a key without '=' gets an
        // empty value, and repeated keys are all kept.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        query->emplace(Decoded(pair.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string()
                                                    : Decoded(pair.substr(eq + 1), true));
    }
    return true;
}

namespace {

const char *Reason(int status)
{
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 422: return "Unprocessable Content";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        // Codes not listed get a generic phrase by range: 202 gives "OK", 418 gives "Client Error"
        // and 502 gives "Server Error".
        default: return status < 300 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

}  // namespace

std::string ResponseText(const Response &response)
{
    // A status outside 100–599 is sent as 500.
    const int status = response.status >= 100 && response.status <= 599 ? response.status : 500;
    char head[256];
    // The content type is cut to 100 characters, which keeps the whole head within 256 bytes.
    // Content-Length is the body's byte count.
    const int n = std::snprintf(head, sizeof head,
                                "HTTP/1.1 %d %s\r\nContent-Type: %.100s\r\nContent-Length: %zu\r\n"
                                "Connection: close\r\n\r\n",
                                status, Reason(status),
                                response.contentType.c_str(), response.body.size());
    // Clamping guards against a negative snprintf result or a truncated head, keeping the length
    // within the buffer.
    std::string out(head, static_cast<std::size_t>(std::clamp(n, 0, int(sizeof head) - 1)));
    out += response.body;
    return out;
}

}  // namespace vagent::http
