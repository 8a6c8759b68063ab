#include "cli/vpos_send.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/send_request.h"
#include "transactions/approval.h"
#include "transactions/response_layouts.h"

namespace vpos::cli {

QStringList SplitWords(const QString &line, QString *error)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (QChar c : line) {
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (c == u'#') break;
        if (c == u'"') {
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        *error = QStringLiteral("unterminated quote");
        return {};
    }
    if (inWord) words << word;
    return words;
}

bool ParseJob(const QStringList &words, Job *job, QString *error)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == u"--expect") {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("--expect needs a response code");
                return false;
            }
            job->expect = words[++i];
        } else if (word.startsWith(u"--")) {
            *error = QStringLiteral("unknown option %1").arg(word);
            return false;
        } else if (job->kind.isEmpty()) {
            job->kind = word;
        } else {
            const qsizetype eq = word.indexOf(u'=');
            if (eq <= 0) {
                *error = QStringLiteral("expected FIELD=VALUE, got \"%1\"").arg(word);
                return false;
            }
            job->fields.append({word.left(eq), word.mid(eq + 1)});
        }
    }
    if (job->kind.isEmpty()) {
        *error = QStringLiteral("no transaction kind given (one of: %1)")
                     .arg(TransactionDraft::KindNames().join(u", "));
        return false;
    }
    return true;
}

bool ParseCommandLine(const QStringList &words, Options *options, Job *job, QString *error)
{
    QStringList rest;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        auto value = [&](QString *into) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("%1 needs a value").arg(word);
                return false;
            }
            *into = words[++i];
            return true;
        };
        if (word == u"--server") {
            if (!value(&options->server)) return false;
        } else if (word == u"--port") {
            if (!value(&options->port)) return false;
            bool ok = false;
            const int port = options->port.toInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                *error = QStringLiteral("--port takes 1 to 65535, not \"%1\"").arg(options->port);
                return false;
            }
        } else if (word == u"--terminal") {
            if (!value(&options->terminal)) return false;
        } else if (word == u"--library") {
            if (!value(&options->library)) return false;
        } else if (word == u"--batch") {
            if (!value(&options->batchFile)) return false;
        } else if (word == u"--expect") {
            if (!value(&options->expect)) return false;
        } else if (word == u"--json") {
            options->json = true;
        } else {
            rest << word;
        }
    }
    if (!options->batchFile.isEmpty()) {
        if (!rest.isEmpty()) {
            *error = QStringLiteral("--batch takes no transaction of its own, got \"%1\"")
                         .arg(rest.first());
            return false;
        }
        return true;
    }
    return ParseJob(rest, job, error);
}

std::unique_ptr<TransactionDraft> Prepare(const Job &job, const QString &lastApproval,
                                          QString *error)
{
    auto draft = TransactionDraft::ForKind(job.kind);
    if (!draft) {
        *error = QStringLiteral("unknown kind \"%1\" (one of: %2)")
                     .arg(job.kind, TransactionDraft::KindNames().join(u", "));
        return nullptr;
    }
    for (const auto &[field, value] : job.fields)
        if (!draft->Set(field, value == u"@last" ? lastApproval : value, error)) return nullptr;
    return draft;
}

Result Run(VposLibrary &library, const Options &options, const Job &job,
           const TransactionDraft &draft)
{
    Result result;
    result.kind = job.kind;
    result.request =
        draft.Compose(options.terminal.isEmpty() ? kDefaultTerminal : options.terminal);
    const Exchange exchange = SendRequest(library, options.server, options.port, result.request);
    result.returnValue = exchange.returnValue;
    result.response = exchange.response;
    result.rows =
        LayOutResponse(ConsoleResponseDispatch(), exchange.returnValue, exchange.response);
    const QString expect = job.expect.value_or(options.expect);
    const QString code = result.rows.size() > 3 ? result.rows[3].value : QString();
    result.passed = result.returnValue >= 1 && code == expect;
    return result;
}

namespace {
// The grid shows NULs as nothing; a terminal would not.
QString Printable(QString value)
{
    return value.remove(QChar(u'\0'));
}
}  // namespace

QString FormatRows(const Result &result)
{
    QString out;
    for (const ResultRow &row : result.rows)
        out += row.label + u'\t' + Printable(row.value) + u'\n';
    return out;
}

QString FormatJson(const Result &result)
{
    QJsonArray rows;
    for (const ResultRow &row : result.rows)
        rows.append(QJsonObject{{"label", row.label},
                                {"value", row.value},
                                {"start", row.start},
                                {"length", row.length}});
    const QJsonObject object{{"kind", result.kind},
                             {"request", result.request},
                             {"returnValue", result.returnValue},
                             {"passed", result.passed},
                             {"rows", rows}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n';
}

QString ApprovalNumber(const Result &result)
{
    if (!result.passed) return {};
    for (const ResultRow &row : result.rows)
        if (row.label == QString::fromUtf8("승인번호")) return Printable(row.value).trimmed();
    return {};
}

}  // namespace vpos::cli
