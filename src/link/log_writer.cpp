#include "link/log_writer.h"

#include "transactions/fields.h"

namespace vpos {

QString LogLine(int16_t code, const QString &message, const QString &stamp)
{
    const qsizetype nul = message.indexOf(QChar(u'\0'));
    const QStringView shown = nul < 0 ? QStringView(message) : QStringView(message).first(nul);
    return QStringLiteral("\r\n[") + stamp + QStringLiteral("][") + QString::number(code) +
           QStringLiteral("] ") + shown.toString();
}

QString WriteLog(const QString &currentText, int16_t code, const QString &message)
{
    return currentText + LogLine(code, message, GetTimeStamp());
}

}  // namespace vpos
