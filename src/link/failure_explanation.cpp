#include "link/failure_explanation.h"

#include "DorvVirtualDll.h"
#include "endpoint.h"
#include "link/send_request.h"

namespace vpos {
namespace {

// Both wordings of one message side by side, so they cannot drift apart.
struct Words {
    Language language;
    QString operator()(const char *korean, const char *english) const
    {
        return QString::fromUtf8(language == Language::Korean ? korean : english);
    }
};

// 3000 -> "3초" or "3 s", 400 -> "0.4초" or "0.4 s".
QString Seconds(int32_t ms, const Words &words)
{
    return QString::number(ms / 1000.0, 'g', 6) + words("초", " s");
}

QString Address(const ExchangeTarget &target)
{
    const int32_t port = ParsePort(target.portText);
    // An IPv6 literal keeps its port apart in brackets.
    const QString host = target.ipText.contains(u':') ? u'[' + target.ipText + u']' : target.ipText;
    return host + u':' + QString::number(port);
}

QString InvalidArgument(const ExchangeTarget &target, const Words &words)
{
    if (!ReadPort(target.portText.toStdString()))
        return words(
                   "포트 칸의 \"%1\"은(는) 숫자가 아니어서 0으로 넘겨졌고, "
                   "라이브러리가 잘못된 인수로 거부했습니다.",
                   "the port \"%1\" is not a number, so 0 was passed and the library refused "
                   "it as an invalid argument.")
            .arg(target.portText);
    const int32_t port = ParsePort(target.portText);
    if (port < 1 || port > 65535)
        return words(
                   "포트 %1은(는) 1~65535 밖이어서 라이브러리가 잘못된 인수로 "
                   "거부했습니다.",
                   "the port %1 is outside 1 to 65535, so the library refused it as an "
                   "invalid argument.")
            .arg(target.portText.trimmed());
    if (target.ipText.isEmpty())
        return words("서버IP 칸이 비어 있어 라이브러리가 잘못된 인수로 거부했습니다.",
                     "the server address is empty, so the library refused it as an invalid "
                     "argument.");
    return words("라이브러리가 잘못된 인수로 거부했습니다.",
                 "the library refused an invalid argument.");
}

// The system's reason for a connect that failed at once ("Connection
// refused"); empty for a time-out or when the library did not say.
QString ConnectSystemError(const QString &libraryError)
{
    if (LibraryStage(libraryError) != QLatin1String("connect")) return {};
    const QString said = libraryError.mid(libraryError.indexOf(u':') + 1).trimmed();
    if (said.startsWith(QLatin1String("no connection within"))) return {};
    const qsizetype peer = said.lastIndexOf(QLatin1String(" ("));
    return peer > 0 ? said.left(peer) : said;
}

QString NoConnection(const ExchangeTarget &target, const QString &address, const Words &words)
{
    const QString system = ConnectSystemError(target.libraryError);
    if (system.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        return words(
                   "%1이(가) 연결을 즉시 거부했습니다: 그 주소와 포트에서 듣고 "
                   "있는 에이전트가 없습니다.",
                   "%1 refused the connection at once: nothing listens at that address and "
                   "port.")
            .arg(address);
    if (!system.isEmpty())
        return words("%1에 연결하지 못했습니다: %2.", "could not connect to %1: %2.")
            .arg(address, system);
    return words(
               "%1이(가) %2 안에 연결을 받아들이지 않았습니다. 에이전트가 "
               "켜져 있는지, 주소와 포트가 맞는지 확인하세요.",
               "%1 did not accept a connection within %2 (the connect time-out). Check "
               "that the agent is running and that the address and port are right.")
        .arg(address, Seconds(target.budget.connectMs, words));
}

QString Explain(int16_t returnValue, const ExchangeTarget &target, const Words &words)
{
    const QString address = Address(target);
    switch (returnValue) {
        case DORV_VIRTUAL_INVALID_ARGUMENT:
            return InvalidArgument(target, words);
        case DORV_VIRTUAL_UNRESOLVED:
            return words(
                       "서버 주소 \"%1\"을(를) 찾지 못했습니다: IP 주소가 아니고 "
                       "이름으로도 풀리지 않습니다.",
                       "the server address \"%1\" was not found: it is not an IP address and "
                       "does not resolve as a name.")
                .arg(target.ipText);
        case DORV_VIRTUAL_NO_CONNECTION:
            return NoConnection(target, address, words);
        case DORV_VIRTUAL_SEND_FAILED:
            return words("%1에 연결은 되었지만 요청을 %2 안에 다 보내지 못했습니다.",
                         "connected to %1, but the request could not be sent in full within %2 "
                         "(the response time-out).")
                .arg(address, Seconds(target.budget.responseMs, words));
        case DORV_VIRTUAL_TIMED_OUT:
            return words(
                       "%1이(가) 요청을 받고 %2 안에 응답을 끝까지 보내지 "
                       "않았습니다.",
                       "%1 took the request but did not send a complete response within %2 (the "
                       "response time-out).")
                .arg(address, Seconds(target.budget.responseMs, words));
        case DORV_VIRTUAL_BROKEN_RESPONSE:
            return words(
                       "%1이(가) 응답을 끝까지 보내기 전에 연결을 끊었거나, 응답의 "
                       "길이 필드가 잘못되었습니다.",
                       "%1 closed the connection before a complete response, or the response's "
                       "length field is wrong.")
                .arg(address);
        case kLibraryUnavailable:
            return words(
                       "라이브러리 %1을(를) 불러오지 못했습니다: %2 다음 "
                       "거래 때 다시 불러 봅니다.",
                       "the library %1 could not be loaded: %2")
                .arg(target.libraryPath, target.loadFailure);
        default:
            return words("라이브러리가 알 수 없는 실패 값 %1을(를) 돌려주었습니다.",
                         "the library returned the unknown failure value %1.")
                .arg(returnValue);
    }
}

}  // namespace

QString ExplainFailure(int16_t returnValue, const ExchangeTarget &target, Language language)
{
    if (returnValue >= 0) return {};
    const Words words{language};
    const QString explained = Explain(returnValue, target, words);
    // The library's own line carries the system's reason and the byte counts; a
    // bad argument is already told in the operator's terms.
    if (returnValue == kLibraryUnavailable || returnValue == DORV_VIRTUAL_INVALID_ARGUMENT ||
        target.libraryError.isEmpty())
        return explained;
    return explained + words(" (라이브러리: %1)", " (library: %1)").arg(target.libraryError);
}

}  // namespace vpos
