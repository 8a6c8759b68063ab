/*
 * Turns a negative return value from a send into one Korean sentence that a user can act on.
 * ExplainFailure picks the sentence by the value. Address and Seconds format the target's host,
 * port and time budgets into it. InvalidArgument looks at the port and server IP text to say which
 * field the library most likely rejected. A value of zero or more gives an empty string.
 */
#include "agent/failure_explanation.h"

#include "agent/send_request.h"

namespace vpos {
namespace {

// 3000 -> "3초", 400 -> "0.4초".
QString Seconds(int32_t ms)
{
    // Dividing by 1000.0 and formatting with 'g' at 6 significant digits drops trailing zeros, so
    // 1500 gives "1.5" and 60000 gives "60".
    return QString::number(ms / 1000.0, 'g', 6) + QString::fromUtf8("초");
}

QString Address(const ExchangeTarget &target)
{
    const int32_t port = ParsePort(target.portText);
    // An IPv6 literal keeps its port apart in brackets.
    const QString host = target.ipText.contains(u':') ? u'[' + target.ipText + u']' : target.ipText;
    return host + u':' + QString::number(port);
}

QString InvalidArgument(const ExchangeTarget &target)
{
    // The trimmed port text is parsed as a base-10 integer only to learn whether it is a number.
    // The value is discarded. The checks run in this order: not a number, then out of range, then
    // empty IP, then the generic sentence.
    bool isNumber = false;
    target.portText.trimmed().toLongLong(&isNumber, 10);
    if (!isNumber)
        return QString::fromUtf8(
                   "포트 칸의 \"%1\"은(는) 숫자가 아니어서 0으로 넘겨졌고, "
                   "라이브러리가 잘못된 인수로 거부했습니다.")
            .arg(target.portText);
    const int32_t port = ParsePort(target.portText);
    // A numeric port outside the range is reported with its trimmed text: "70000" or "0" both land
    // here.
    if (port < 1 || port > 65535)
        return QString::fromUtf8(
                   "포트 %1은(는) 1~65535 밖이어서 라이브러리가 잘못된 인수로 "
                   "거부했습니다.")
            .arg(target.portText.trimmed());
    if (target.ipText.isEmpty())
        return QString::fromUtf8("서버IP 칸이 비어 있어 라이브러리가 잘못된 인수로 거부했습니다.");
    return QString::fromUtf8("라이브러리가 잘못된 인수로 거부했습니다.");
}

}  // namespace

QString ExplainFailure(int16_t returnValue, const ExchangeTarget &target)
{
    // Only a negative value is a failure.
    if (returnValue >= 0) return {};
    // Built once before the switch, though only the timeout and disconnect cases quote it.
    const QString address = Address(target);
    switch (returnValue) {
        case -1:
            return InvalidArgument(target);
        case -2:
            return QString::fromUtf8(
                       "서버 주소 \"%1\"을(를) 찾지 못했습니다: IP 주소가 아니고 "
                       "이름으로도 풀리지 않습니다.")
                .arg(target.ipText);
        case -3:
            return QString::fromUtf8(
                       "%1이(가) %2 안에 연결을 받아들이지 않았습니다. 에이전트가 "
                       "켜져 있는지, 주소와 포트가 맞는지 확인하세요.")
                .arg(address, Seconds(target.budget.connectMs));
        // Both -4 and -5 quote responseMs. connectMs is quoted only for -3.
        case -4:
            return QString::fromUtf8("%1에 연결은 되었지만 요청을 %2 안에 다 보내지 못했습니다.")
                .arg(address, Seconds(target.budget.responseMs));
        case -5:
            return QString::fromUtf8(
                       "%1이(가) 요청을 받고 %2 안에 응답을 끝까지 보내지 "
                       "않았습니다.")
                .arg(address, Seconds(target.budget.responseMs));
        case -6:
            return QString::fromUtf8(
                       "%1이(가) 응답을 끝까지 보내기 전에 연결을 끊었거나, 응답의 "
                       "길이 필드가 잘못되었습니다.")
                .arg(address);
        case kLibraryUnavailable:
            return QString::fromUtf8(
                       "라이브러리 %1을(를) 불러오지 못했습니다: %2 다음 "
                       "거래 때 다시 불러 봅니다.")
                .arg(target.libraryPath, target.loadFailure);
        // Any other negative value is shown as its raw number.
        default:
            return QString::fromUtf8("라이브러리가 알 수 없는 실패 값 %1을(를) 돌려주었습니다.")
                .arg(returnValue);
    }
}

}  // namespace vpos
