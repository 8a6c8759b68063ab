#include "cli/vpos_send.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <filesystem>
#include <limits>
#include <system_error>

#include "endpoint.h"
#include "link/failure_explanation.h"
#include "link/send_request.h"
#include "transactions/cp949_text.h"

namespace vpos::cli {

QString UsageText()
{
    const QString usage = QStringLiteral(
        "usage: vpos-send [options] KIND [FIELD=VALUE ...]\n"
        "       vpos-send [options] --batch FILE     (FILE - reads standard input)\n"
        "       vpos-send --list [KIND]\n"
        "       vpos-send --help | --version\n"
        "options:\n"
        "  --server IP              agent address (%1)\n"
        "  --port N                 agent port (%2)\n"
        "  --terminal T             terminal number (PCR0000001); \"\" sends blanks\n"
        "  --expect CODE            result code that passes (0000)\n"
        "  --timeout-ms N           connect and response time-outs, in milliseconds\n"
        "  --connect-timeout-ms N   connect time-out (3000)\n"
        "  --response-timeout-ms N  response time-out (60000)\n"
        "  --json                   JSON Lines: one object per transaction, then a summary\n"
        "  --junit FILE             also write a JUnit XML report\n"
        "  --strict                 refuse a value that does not fit its field\n"
        "  --library PATH           the DorvVirtualDll library to load\n"
        "  --list [KIND]            the kinds, or the fields of one kind\n"
        "Exit status: 0 all passed, 1 a transaction failed, 2 a usage error (nothing sent).\n");
    return usage.arg(FromView(kDefaultAgentHost), FromView(kDefaultAgentPort));
}

namespace {

bool ParseMilliseconds(const QString &option, const QString &text, int32_t *into, QString *error)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 1 || value > std::numeric_limits<int32_t>::max()) {
        *error = QStringLiteral("%1 takes milliseconds from 1 to %2, not \"%3\"")
                     .arg(option)
                     .arg(std::numeric_limits<int32_t>::max())
                     .arg(text);
        return false;
    }
    *into = int32_t(value);
    return true;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What XML 1.0 cannot carry even as a reference (U+FFFE, U+FFFF, a lone
// surrogate, most C0 controls) written as \uXXXX, so the report is always
// well-formed.
QString XmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate() || !IsXmlCharacter(c.unicode())) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool ParseCommandLine(const QStringList &words, Options *options, BatchLine *job, QString *error)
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
        auto setting = [&](std::optional<QString> *into) {
            QString text;
            if (!value(&text)) return false;
            *into = text;
            return true;
        };
        auto milliseconds = [&](std::optional<int32_t> *first, std::optional<int32_t> *second) {
            QString text;
            int32_t ms = 0;
            if (!value(&text) || !ParseMilliseconds(word, text, &ms, error)) return false;
            *first = ms;
            if (second) *second = ms;
            return true;
        };
        if (word == u"--help" || word == u"-h") {
            options->help = true;
        } else if (word == u"--version") {
            options->version = true;
        } else if (word == u"--server") {
            if (!setting(&options->settings.server)) return false;
        } else if (word == u"--port") {
            if (!setting(&options->settings.port)) return false;
            if (!CheckPort(*options->settings.port, error)) return false;
        } else if (word == u"--terminal") {
            if (!setting(&options->settings.terminal)) return false;
        } else if (word == u"--library") {
            if (!value(&options->library)) return false;
        } else if (word == u"--batch") {
            if (!value(&options->batchFile)) return false;
        } else if (word == u"--junit") {
            if (!value(&options->junitFile)) return false;
        } else if (word == u"--expect") {
            if (!value(&options->expect)) return false;
        } else if (word == u"--timeout-ms") {
            if (!milliseconds(&options->connectMs, &options->responseMs)) return false;
        } else if (word == u"--connect-timeout-ms") {
            if (!milliseconds(&options->connectMs, nullptr)) return false;
        } else if (word == u"--response-timeout-ms") {
            if (!milliseconds(&options->responseMs, nullptr)) return false;
        } else if (word == u"--list") {
            // An optional kind: the next word unless it is another option.
            options->list = QString();
            if (i + 1 < words.size() && !words[i + 1].startsWith(u"-")) options->list = words[++i];
        } else if (word == u"--json") {
            options->json = true;
        } else if (word == u"--strict") {
            options->strict = true;
        } else {
            rest << word;
        }
    }
    if (options->help || options->version || options->list) {
        if (!rest.isEmpty()) {
            *error = QStringLiteral("unexpected \"%1\"").arg(rest.first());
            return false;
        }
        return true;
    }
    if (!options->batchFile.isEmpty()) {
        if (!rest.isEmpty()) {
            *error = QStringLiteral("--batch takes no transaction of its own, got \"%1\"")
                         .arg(rest.first());
            return false;
        }
        return true;
    }
    if (!ParseBatchWords(rest, job, error)) return false;
    if (!job->IsTransaction()) {
        *error = QStringLiteral("no transaction kind given (one of: %1)")
                     .arg(TransactionDraft::KindNames().join(u", "));
        return false;
    }
    return true;
}

Target Resolve(const Settings &commandLine, const Settings &file)
{
    return {commandLine.server.value_or(file.server.value_or(FromView(kDefaultAgentHost))),
            commandLine.port.value_or(file.port.value_or(FromView(kDefaultAgentPort))),
            commandLine.terminal.value_or(file.terminal.value_or(FromView(kDefaultTerminal)))};
}

std::unique_ptr<TransactionDraft> Prepare(const BatchLine &line, const QString &lastApproval,
                                          QString *error)
{
    auto draft = TransactionDraft::ForKind(line.kind);
    if (!draft) {
        *error = QStringLiteral("unknown kind \"%1\" (one of: %2)")
                     .arg(line.kind, TransactionDraft::KindNames().join(u", "));
        return nullptr;
    }
    for (const auto &[field, written] : line.fields)
        if (!draft->Set(field, ReadFieldValue(written).value_or(lastApproval), error))
            return nullptr;
    return draft;
}

QStringList FitWarnings(const TransactionDraft &draft, const BatchLine &line,
                        const QString &terminal)
{
    QStringList warnings;
    auto check = [&](const QString &name, const QString &value, int width) {
        const FieldFit fit = FitInField(value, width);
        if (fit.Fits()) return;
        QString warning = QStringLiteral("%1 \"%2\"").arg(name, EscapeControls(value));
        if (fit.cut > 0 || fit.shift != 0) {
            warning += QStringLiteral(" does not fit its %1 characters").arg(width);
            if (fit.cut > 0) warning += QStringLiteral(": %1 cut").arg(fit.cut);
            if (fit.shift != 0) warning += QStringLiteral("; ") + fit.ShiftText();
            if (fit.unencodable > 0) warning += u';';
        } else {
            warning += u':';
        }
        if (fit.unencodable > 0)
            warning += QStringLiteral(" %1 characters have no CP949 form and go out as ?")
                           .arg(fit.unencodable);
        warnings << warning;
    };
    check(FromView(kTerminalField.id), terminal, kTerminalField.width);
    for (const auto &[name, written] : line.fields) {
        const std::optional<QString> value = ReadFieldValue(written);
        for (const RequestField *field : draft.Fields()) {
            // A list or a check box is sent as its code; @last is a number.
            if (FromView(field->id) != name || !draft.Sends(*field) ||
                field->input != Input::Text || !value)
                continue;
            check(name, *value, field->width);
        }
    }
    return warnings;
}

Result NotSent(const QString &kind, const QString &expect, const QString &why)
{
    Result result;
    result.kind = kind;
    result.sent = false;
    result.expect = expect;
    result.failure = why + QStringLiteral("; nothing sent");
    return result;
}

bool SameFile(const QString &first, const QString &second)
{
    std::error_code error;
    return std::filesystem::equivalent(QFile::encodeName(first).toStdString(),
                                       QFile::encodeName(second).toStdString(), error) &&
           !error;
}

Result Run(LoadedVposLibrary &library, const Target &target, const QString &expect,
           const TransactionDraft &draft)
{
    Result result;
    result.kind = draft.KindName();
    result.expect = expect;
    result.request = draft.Compose(target.terminal);
    result.requestBytes = ToCp949(result.request);

    QElapsedTimer timer;
    timer.start();
    const Transaction transaction =
        SendRequest(library, target.server, target.port, result.request);
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.returnValue = transaction.returnValue;
    if (transaction.returnValue >= 1)
        result.responseBytes = transaction.response.first(
            std::min<qsizetype>(transaction.returnValue, transaction.response.size()));
    result.rows = transaction.rows;
    result.libraryError = transaction.libraryError;

    const std::optional<QString> code = RowValue(result.rows, "result");
    result.passed = result.returnValue >= 1 && code == expect;
    if (result.passed) return result;
    if (result.returnValue < 0) {
        const ExchangeTarget explained{target.server,        target.port,
                                       library.Budget(),     library.Location(),
                                       library.LoadReason(), result.libraryError};
        result.failure = QStringLiteral("return value %1: %2")
                             .arg(result.returnValue)
                             .arg(ExplainFailure(result.returnValue, explained, Language::English));
    } else if (result.returnValue == 0) {
        result.failure = QStringLiteral("return value 0: the library answered with no response");
    } else if (!code) {
        result.failure =
            QStringLiteral("the response \"%1\" has no known layout; expected result code %2")
                .arg(EscapeControls(QString::fromLatin1(result.responseBytes.left(2))), expect);
    } else {
        result.failure = QStringLiteral("result code %1, expected %2")
                             .arg(EscapeControls(*code), EscapeControls(expect));
        if (const auto message = RowValue(result.rows, "message1"))
            result.failure +=
                QStringLiteral(" (message1 \"%1\")").arg(EscapeControls(message->trimmed()));
    }
    return result;
}

QString EscapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            case u'\\':
                out += QStringLiteral("\\\\");
                break;
            default:
                if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                    c.category() == QChar::Separator_Paragraph)
                    out += c.unicode() < 0x100
                               ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'))
                               : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
                else
                    out += c;
        }
    }
    return out;
}

QString FormatRows(const Result &result)
{
    QString out;
    for (const ResultRow &row : result.rows)
        out += row.label + u'\t' + EscapeControls(row.value) + u'\n';
    return out;
}

QJsonObject ToJson(const Result &result, const QString &file, int line)
{
    QJsonObject rows;
    for (size_t i = 1; i < result.rows.size(); ++i)
        rows.insert(FromView(result.rows[i].id), result.rows[i].value);
    QJsonObject object{
        {"kind", result.kind},
        {"sent", result.sent},
        {"returnValue", result.returnValue},
        {"result", RowValue(result.rows, "result").value_or(QString())},
        {"expect", result.expect},
        {"passed", result.passed},
        {"rows", rows},
        {"request", result.request},
        {"requestBytes", Hex(result.requestBytes)},
        {"response", FromCp949(result.responseBytes)},
        {"responseBytes", Hex(result.responseBytes)},
    };
    if (!result.failure.isEmpty()) object.insert("failure", result.failure);
    // A library that cannot say leaves both out rather than guessing.
    if (const QString stage = LibraryStage(result.libraryError); !stage.isEmpty()) {
        object.insert("stage", stage);
        object.insert("libraryError", result.libraryError);
    }
    if (!file.isEmpty()) {
        object.insert("file", file);
        object.insert("line", line);
    }
    return object;
}

QString ListKinds()
{
    // The codes too: scenario rules match on "txcode", not on the kind's name.
    QString out = QStringLiteral("# kind\ttxcode\tanswered with\n");
    for (const QString &name : TransactionDraft::KindNames()) {
        const auto draft = TransactionDraft::ForKind(name);
        out += QStringList{name, FromView(draft->Kind().transactionCode),
                           FromView(draft->Kind().responseTransactionCode)}
                   .join(u'\t') +
               u'\n';
    }
    return out;
}

QString ListFields(const TransactionDraft &draft)
{
    QString out = QStringLiteral("# id\twidth\tfill\tstart\tentries\tnote\n");
    // Every field of the request in order, the ones no FIELD=VALUE sets too,
    // since a scenario can match on them.
    for (const RequestField &each : draft.Kind().request) {
        const RequestField *field = &each;
        QString start = draft.Value(FromView(field->id));
        QStringList notes;
        if (field->input == Input::TransactionCode) {
            start = FromView(draft.Kind().transactionCode);
            notes << QStringLiteral("the kind's transaction code; not settable");
        } else if (field->input == Input::Terminal) {
            start = FromView(field->start);
            notes << QStringLiteral("set by --terminal");
        } else if (field->input == Input::None) {
            notes << QStringLiteral("always blank; not settable");
        }
        QStringList entries;
        if (field->input == Input::Flag) entries << QStringLiteral("Y") << QStringLiteral("N");
        for (std::string_view entry : field->entries) entries << FromView(entry);
        if (draft.IsCancel() && field->todayInCancel) notes << QStringLiteral("today's date");
        if (!draft.Sends(*field)) notes << QStringLiteral("sent blank by this kind");
        const QString id = FromView(field->id);
        out += QStringList{id,
                           QString::number(field->width),
                           field->fill == Fill::LeftZero ? QStringLiteral("zero")
                                                         : QStringLiteral("space"),
                           EscapeControls(start),
                           EscapeControls(entries.join(QStringLiteral(" | "))),
                           notes.join(QStringLiteral("; "))}
                   .join(u'\t') +
               u'\n';
    }
    return out;
}

bool JunitReport::Open(const QString &path, QString *error)
{
    out_.setFileName(path);
    if (out_.open(QIODevice::WriteOnly)) return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, out_.errorString());
    return false;
}

void JunitReport::Add(const QString &file, int line, const Result &result)
{
    cases_.append({file, line, result});
}

bool JunitReport::Commit(QString *error)
{
    int failures = 0;
    double seconds = 0;
    for (const Case &c : cases_) {
        failures += c.result.passed ? 0 : 1;
        seconds += c.result.seconds;
    }
    // XML 1.0 has no place for control characters, escaped or not.
    auto text = [](const QString &value) { return XmlText(EscapeControls(value)); };
    auto time = [](double s) { return QString::number(s, 'f', 3); };

    QXmlStreamWriter xml(&out_);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("testsuites");
    xml.writeStartElement("testsuite");
    const QString suite = cases_.isEmpty() || cases_.first().file.isEmpty()
                              ? QStringLiteral("vpos-send")
                              : QFileInfo(cases_.first().file).fileName();
    xml.writeAttribute("name", text(suite));
    xml.writeAttribute("tests", QString::number(cases_.size()));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", QStringLiteral("0"));
    xml.writeAttribute("time", time(seconds));
    for (const Case &c : cases_) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("classname", text(c.file.isEmpty() ? QStringLiteral("vpos-send")
                                                              : QFileInfo(c.file).fileName()));
        xml.writeAttribute("name", text(QStringLiteral("%1: %2").arg(c.line).arg(c.result.kind)));
        if (!c.file.isEmpty()) xml.writeAttribute("file", text(c.file));
        xml.writeAttribute("line", QString::number(c.line));
        xml.writeAttribute("time", time(c.result.seconds));
        if (!c.result.passed) {
            xml.writeStartElement("failure");
            xml.writeAttribute("message", text(c.result.failure));
            // Tabs and line feeds are fine in XML text; the rows are escaped already.
            xml.writeCharacters(QStringLiteral("request %1\n").arg(text(c.result.request)) +
                                XmlText(FormatRows(c.result)));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    if (!xml.hasError() && out_.commit()) return true;
    *error = QStringLiteral("cannot write %1: %2").arg(out_.fileName(), out_.errorString());
    return false;
}

}  // namespace vpos::cli
