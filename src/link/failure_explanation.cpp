/*
 * Turns a failed exchange's return value into one sentence for the operator, in Korean or English.
 * The table kFailureRows pairs each return value with its short word, its display words and the
 * function that explains it. FailureWords, FailureWordOf and FailureNamed all read that one table.
 * ExplainFailure finds the row by value and calls its explainer with the target's address, port
 * and time-out budget. It then appends the library's own last-error line, unless the library could
 * not be loaded, the argument was bad or there is no such line.
 */
#include "link/failure_explanation.h"

#include <algorithm>
#include <array>

#include "DorvVirtualDll.h"
#include "endpoint.h"
#include "link/send_request.h"
#include "transactions/text.h"

namespace vpos {
namespace {

// Both wordings of one message side by side, so they cannot drift apart.
struct Words {
    Language language;
    // Only Language::Korean picks the Korean text; every other language gets the English one.
    std::string_view operator()(std::string_view korean, std::string_view english) const
    {
        return language == Language::Korean ? korean : english;
    }
};

// 3000 -> "3초" or "3 s", 400 -> "0.4초" or "0.4 s".
std::string Seconds(int32_t ms, const Words &words)
{
    return General(ms / 1000.0, 6) + std::string(words("초", " s"));
}

std::string Address(const ExchangeTarget &target)
{
    const int32_t port = ParsePort(target.portText);
    // An IPv6 literal keeps its port apart in brackets.
    const std::string host = target.ipText.find(':') != std::string::npos
                                 ? '[' + target.ipText + ']'
                                 : target.ipText;
    return host + ':' + std::to_string(port);
}

std::string InvalidArgument(const ExchangeTarget &target, const Words &words)
{
    // The checks run in order: a non-numeric port first, then a port out of range, then an empty
    // address. The first that holds names the cause, and the generic sentence covers a refusal
    // none of them explains.
    if (!ReadPort(target.portText))
        return Format(words("포트 칸의 \"%1\"은(는) 숫자가 아니어서 0으로 넘겨졌고, "
                          "라이브러리가 잘못된 인수로 거부했습니다.",
                          "the port \"%1\" is not a number, so 0 was passed and the library "
                          "refused it as an invalid argument."),
                    {target.portText});
    const int32_t port = ParsePort(target.portText);
    // For example, "70000" reads as a number but lies above 65535; the message shows the trimmed
    // text the operator typed.
    if (port < 1 || port > 65535)
        return Format(words("포트 %1은(는) 1~65535 밖이어서 라이브러리가 잘못된 인수로 "
                          "거부했습니다.",
                          "the port %1 is outside 1 to 65535, so the library refused it as an "
                          "invalid argument."),
                    {Trimmed(target.portText)});
    if (target.ipText.empty())
        return std::string(words("서버IP 칸이 비어 있어 라이브러리가 잘못된 인수로 거부했습니다.",
                                 "the server address is empty, so the library refused it as an "
                                 "invalid argument."));
    return std::string(
        words("라이브러리가 잘못된 인수로 거부했습니다.", "the library refused an invalid argument."));
}

// The system's reason for a connect that failed at once ("Connection
// refused"); empty for a time-out or when the library did not say.
std::string ConnectSystemError(std::string_view libraryError)
{
    // Only a line whose stage is "connect" is taken apart; the reason is the trimmed text after
    // its first colon.
    if (LibraryStage(libraryError) != "connect") return {};
    const std::string_view said = Trimmed(libraryError.substr(libraryError.find(':') + 1));
    // This wording marks a time-out. Returning empty makes NoConnection fall through to its
    // time-out sentence built from budget.connectMs.
    if (said.starts_with("no connection within")) return {};
    const std::size_t peer = said.rfind(" (");
    return std::string(peer != std::string_view::npos && peer > 0 ? said.substr(0, peer) : said);
}

bool ContainsRefused(std::string_view text)
{
    // Only ASCII letters are lowered, so "Refused" and "refused" both match.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower.find("refused") != std::string::npos;
}

std::string NoConnection(const ExchangeTarget &target, const Words &words)
{
    const std::string address = Address(target);
    const std::string system = ConnectSystemError(target.libraryError);
    // A refusal gets the plainest sentence. Any other system reason is quoted as given, and only
    // when there is none is the failure told as a connect time-out.
    if (ContainsRefused(system))
        return Format(words("%1이(가) 연결을 즉시 거부했습니다: 그 주소와 포트에서 듣고 "
                          "있는 에이전트가 없습니다.",
                          "%1 refused the connection at once: nothing listens at that address "
                          "and port."),
                    {address});
    if (!system.empty())
        return Format(words("%1에 연결하지 못했습니다: %2.", "could not connect to %1: %2."),
                    {address, system});
    return Format(words("%1이(가) %2 안에 연결을 받아들이지 않았습니다. 에이전트가 "
                      "켜져 있는지, 주소와 포트가 맞는지 확인하세요.",
                      "%1 did not accept a connection within %2 (the connect time-out). Check "
                      "that the agent is running and that the address and port are right."),
                {address, Seconds(target.budget.connectMs, words)});
}

std::string Unresolved(const ExchangeTarget &target, const Words &words)
{
    return Format(words("서버 주소 \"%1\"을(를) 찾지 못했습니다: IP 주소가 아니고 "
                      "이름으로도 풀리지 않습니다.",
                      "the server address \"%1\" was not found: it is not an IP address and "
                      "does not resolve as a name."),
                {target.ipText});
}

std::string SendFailed(const ExchangeTarget &target, const Words &words)
{
    return Format(words("%1에 연결은 되었지만 요청을 %2 안에 다 보내지 못했습니다.",
                      "connected to %1, but the request could not be sent in full within %2 "
                      "(the response time-out)."),
                {Address(target), Seconds(target.budget.responseMs, words)});
}

std::string TimedOut(const ExchangeTarget &target, const Words &words)
{
    return Format(words("%1이(가) 요청을 받고 %2 안에 응답을 끝까지 보내지 "
                      "않았습니다.",
                      "%1 took the request but did not send a complete response within %2 (the "
                      "response time-out)."),
                {Address(target), Seconds(target.budget.responseMs, words)});
}

std::string BrokenResponse(const ExchangeTarget &target, const Words &words)
{
    return Format(words("%1이(가) 응답을 끝까지 보내기 전에 연결을 끊었거나, 응답의 "
                      "길이 필드가 잘못되었습니다.",
                      "%1 closed the connection before a complete response, or the response's "
                      "length field is wrong."),
                {Address(target)});
}

std::string LibraryUnavailable(const ExchangeTarget &target, const Words &words)
{
    return Format(words("라이브러리 %1을(를) 불러오지 못했습니다: %2 다음 "
                      "거래 때 다시 불러 봅니다.",
                      "the library %1 could not be loaded: %2"),
                {target.libraryPath, target.loadFailure});
}

// One row per failure: its words, and how the window and vpos-send
// explain it (null: never explained, as 0 is no failure of the call).
struct FailureRow {
    FailureWord word;
    std::string (*explain)(const ExchangeTarget &, const Words &);
};
// Each return value appears once, and RowOf returns the first match. The order here is the order
// FailureWords lists them.
constexpr FailureRow kFailureRows[] = {
    {{kLibraryUnavailable, "library-unavailable", "library unavailable"}, LibraryUnavailable},
    {{DORV_VIRTUAL_BROKEN_RESPONSE, "broken-response", "broken response"}, BrokenResponse},
    {{DORV_VIRTUAL_TIMED_OUT, "no-answer", "timed out"}, TimedOut},
    {{DORV_VIRTUAL_SEND_FAILED, "send-failed", "send failed"}, SendFailed},
    {{DORV_VIRTUAL_NO_CONNECTION, "no-connection", "no connection"}, NoConnection},
    {{DORV_VIRTUAL_UNRESOLVED, "unresolved", "address did not resolve"}, Unresolved},
    {{DORV_VIRTUAL_INVALID_ARGUMENT, "invalid-argument", "invalid argument"}, InvalidArgument},
    {{0, "empty-response", "empty response"}, nullptr},
};

// The word list is built from the rows at compile time, so it holds the same entries in the same
// order.
constexpr std::array<FailureWord, std::size(kFailureRows)> kFailureWords = [] {
    std::array<FailureWord, std::size(kFailureRows)> words{};
    for (std::size_t i = 0; i < std::size(kFailureRows); ++i) words[i] = kFailureRows[i].word;
    return words;
}();

const FailureRow *RowOf(int32_t returnValue)
{
    for (const FailureRow &row : kFailureRows)
        if (row.word.returnValue == returnValue) return &row;
    return nullptr;
}

}  // namespace

std::span<const FailureWord> FailureWords()
{
    return kFailureWords;
}

FailureWord FailureWordOf(int32_t returnValue)
{
    const FailureRow *row = RowOf(returnValue);
    // A value with no row still gets a word, and that word keeps the value itself.
    return row ? row->word : FailureWord{returnValue, "unknown-failure", "unknown failure"};
}

std::optional<int32_t> FailureNamed(std::string_view word)
{
    // The match is exact and case-sensitive: "no-connection" gives DORV_VIRTUAL_NO_CONNECTION
    // (-3), while "No-Connection" gives nothing.
    for (const FailureRow &row : kFailureRows)
        if (row.word.word == word) return row.word.returnValue;
    return std::nullopt;
}

std::string ExplainFailure(int16_t returnValue, const ExchangeTarget &target, Language language)
{
    // Zero and positive values are not failures of the call here, so they get no explanation, not
    // even the empty-response row.
    if (returnValue >= 0) return {};
    const Words words{language};
    const FailureRow *row = RowOf(returnValue);
    // The null explainer of the 0 row can never be reached here, because values >= 0 already
    // returned above.
    const std::string explained =
        row && row->explain
            ? row->explain(target, words)
            : Format(words("라이브러리가 알 수 없는 실패 값 %1을(를) 돌려주었습니다.",
                         "the library returned the unknown failure value %1."),
                   {std::to_string(returnValue)});
    // The library's own line carries the system's reason and the byte counts; a
    // bad argument is already told in the operator's terms.
    if (returnValue == kLibraryUnavailable || returnValue == DORV_VIRTUAL_INVALID_ARGUMENT ||
        target.libraryError.empty())
        return explained;
    return explained + Format(words(" (라이브러리: %1)", " (library: %1)"), {target.libraryError});
}

}  // namespace vpos
