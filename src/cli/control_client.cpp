#include "cli/control_client.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vpos::cli {

namespace {

struct Answer {
    int status = 0;  // 0: no HTTP answer; error says why
    QJsonObject body;
    QString error;
};

Answer Post(const ControlJob &job, const QString &path, const QByteArray &body)
{
    QNetworkAccessManager network;
    QUrl url = job.url;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(job.timeoutMs);
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QJsonDocument::fromJson(reply->readAll()).object();
    if (answer.status == 0) answer.error = reply->errorString();
    reply->deleteLater();
    return answer;
}

// The agent's reason for a refusal: its "error", or its list of errors.
QString Refusal(const Answer &a)
{
    if (a.status == 0) return a.error;
    QStringList lines;
    if (a.body.contains(u"error")) lines << a.body.value(u"error").toString();
    for (const auto &e : a.body.value(u"errors").toArray()) lines << e.toString();
    return QStringLiteral("HTTP %1: %2").arg(a.status).arg(lines.join(u"; "));
}

}  // namespace

QString ControlUsage()
{
    return QStringLiteral(
        "agent control (virtual-agent --control, docs/CONTROL.md):\n"
        "  --control URL            the control interface, http://127.0.0.1:PORT\n"
        "  --reset                  forget approvals, balances and scenario states first\n"
        "  --expect-received MATCH N  after the transactions (if any), exit 1 unless the agent\n"
        "                           received exactly N requests matching MATCH, a scenario\n"
        "                           rule's match: "
        "'{\"txcode\":\"S1\",\"terminal\":\"PCR0000001\"}'\n");
}

bool TakeControlOptions(QStringList *words, ControlJob *job, QString *error)
{
    QStringList rest;
    for (qsizetype i = 0; i < words->size(); ++i) {
        const QString &word = (*words)[i];
        auto take = [&](int n) {
            if (i + n >= words->size()) {
                *error = QStringLiteral("%1 needs %2").arg(word, n == 1 ? "a value" : "two values");
                return false;
            }
            return true;
        };
        if (word == u"--control") {
            if (!take(1)) return false;
            QString text = (*words)[++i];
            if (!text.contains(u"://")) text.prepend(u"http://");
            const QUrl url(text, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty() ||
                url.port() <= 0) {
                *error =
                    QStringLiteral("--control takes http://HOST:PORT, not \"%1\"").arg((*words)[i]);
                return false;
            }
            job->url = url;
        } else if (word == u"--reset") {
            job->reset = true;
        } else if (word == u"--expect-received") {
            if (!take(2)) return false;
            const QByteArray match = (*words)[++i].toUtf8();
            QJsonParseError parsed{};
            const QJsonDocument doc = QJsonDocument::fromJson(match, &parsed);
            if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
                *error = QStringLiteral(
                             "--expect-received takes a JSON object of field ids and "
                             "values, not %1")
                             .arg(QString::fromUtf8(match));
                return false;
            }
            bool ok = false;
            const qint64 n = (*words)[++i].toLongLong(&ok);
            if (!ok || n < 0) {
                *error = QStringLiteral("--expect-received takes a count from 0, not \"%1\"")
                             .arg((*words)[i]);
                return false;
            }
            job->expectMatch = match;
            job->expectCount = n;
        } else {
            rest << word;
        }
    }
    if ((job->reset || job->expectMatch) && !job->wanted()) {
        *error = QStringLiteral("--reset and --expect-received need --control URL");
        return false;
    }
    *words = rest;
    return true;
}

bool ControlReset(const ControlJob &job, QString *error)
{
    const Answer a = Post(job, QStringLiteral("/reset"), "{}");
    if (a.status == 200) return true;
    *error = QStringLiteral("reset refused by %1: %2").arg(job.url.toString(), Refusal(a));
    return false;
}

bool ControlExpectReceived(const ControlJob &job, QString *message)
{
    const QByteArray body =
        "{\"match\":" + QJsonDocument::fromJson(*job.expectMatch).toJson(QJsonDocument::Compact) +
        "}";
    const Answer a = Post(job, QStringLiteral("/requests/count"), body);
    if (a.status != 200 || !a.body.value(u"count").isDouble()) {
        *message = QStringLiteral("count refused by %1: %2").arg(job.url.toString(), Refusal(a));
        return false;
    }
    const qint64 count = a.body.value(u"count").toInteger();
    *message = QStringLiteral("received %1 request%2 matching %3, expected %4")
                   .arg(count)
                   .arg(count == 1 ? "" : "s")
                   .arg(QString::fromUtf8(*job.expectMatch))
                   .arg(job.expectCount);
    return count == job.expectCount;
}

}  // namespace vpos::cli
