#include "transactions/session_line.h"

#include "transactions/kinds.h"

namespace vpos {
namespace {

int HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

bool NeedsQuotes(const QString &word)
{
    if (word.isEmpty()) return true;
    for (QChar c : word)
        if (c.isSpace() || c == u'"' || c == u'#' || c.category() == QChar::Other_Control)
            return true;
    return false;
}

}  // namespace

QStringList SplitWords(const QString &line, QString *error)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < line.size()) {
                const QChar e = line[++i];
                if (e == u't') {
                    word += u'\t';
                } else if (e == u'n') {
                    word += u'\n';
                } else if (e == u'r') {
                    word += u'\r';
                } else if (e == u'x' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 &&
                           HexDigit(line[i + 2]) >= 0) {
                    word += QChar(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
                    i += 2;
                } else {
                    word += e;  // \" and \\, and any other character as itself
                }
            } else {
                word += c;
            }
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

QString QuoteWord(const QString &word)
{
    if (!NeedsQuotes(word)) return word;
    QString out = QStringLiteral("\"");
    for (QChar c : word) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control && c.unicode() < 0x100)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            out += c;
    }
    return out + u'"';
}

QString WriteFieldValue(const QString &text)
{
    return text == kLastApproval || text.startsWith(QStringLiteral("@@")) ? u'@' + text : text;
}

std::optional<QString> ReadFieldValue(const QString &written)
{
    if (written == kLastApproval) return std::nullopt;
    return written.startsWith(QStringLiteral("@@")) ? written.mid(1) : written;
}

bool BatchLine::TakesLastApproval() const
{
    for (const auto &field : fields)
        if (!ReadFieldValue(field.second)) return true;
    return false;
}

bool CheckPort(const QString &text, QString *error)
{
    const std::optional<std::int64_t> port = ReadPort(text.toStdString());
    if (port && IsConnectPort(*port)) return true;
    *error = QStringLiteral("--port takes 1 to 65535, not \"%1\"").arg(text);
    return false;
}

bool ParseBatchWords(const QStringList &words, BatchLine *line, QString *error)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        std::optional<QString> *option = word == u"--expect"     ? &line->expect
                                         : word == u"--server"   ? &line->settings.server
                                         : word == u"--port"     ? &line->settings.port
                                         : word == u"--terminal" ? &line->settings.terminal
                                                                 : nullptr;
        auto refuseNul = [&](const QString &name, const QString &value) {
            if (!value.contains(QChar(u'\0'))) return false;
            *error = QStringLiteral(
                         "%1 holds a NUL character, where the library would end the "
                         "request")
                         .arg(name);
            return true;
        };
        if (option) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("%1 needs a value").arg(word);
                return false;
            }
            *option = words[++i];
            if (refuseNul(word, **option)) return false;
            if (option == &line->settings.port && !CheckPort(**option, error)) return false;
        } else if (word.startsWith(u"--")) {
            *error = QStringLiteral("unknown option %1").arg(word);
            return false;
        } else if (line->kind.isEmpty()) {
            line->kind = word;
        } else {
            const qsizetype eq = word.indexOf(u'=');
            if (eq <= 0) {
                *error = QStringLiteral("expected FIELD=VALUE, got \"%1\"").arg(word);
                return false;
            }
            if (refuseNul(word.left(eq), word.mid(eq + 1))) return false;
            line->fields.append({word.left(eq), word.mid(eq + 1)});
        }
    }
    if (line->IsTransaction() && !line->settings.IsEmpty()) {
        *error = QStringLiteral("--server, --port and --terminal go on a line of their own");
        return false;
    }
    if (!line->IsTransaction() && line->expect) {
        *error = QStringLiteral("--expect without a transaction kind");
        return false;
    }
    return true;
}

bool ParseBatchLine(const QString &text, BatchLine *line, QString *error)
{
    QString splitError;
    const QStringList words = SplitWords(text, &splitError);
    if (!splitError.isEmpty()) {
        *error = splitError;
        return false;
    }
    return ParseBatchWords(words, line, error);
}

QString FormatBatchLine(const BatchLine &line)
{
    QStringList words;
    if (line.IsTransaction()) {
        words << line.kind;
        for (const auto &[field, value] : line.fields) words << field + u'=' + QuoteWord(value);
        if (line.expect) words << QStringLiteral("--expect") << QuoteWord(*line.expect);
        return words.join(u' ');
    }
    const std::pair<const char *, const std::optional<QString> *> settings[] = {
        {"--server", &line.settings.server},
        {"--port", &line.settings.port},
        {"--terminal", &line.settings.terminal},
    };
    for (const auto &[name, value] : settings)
        if (*value) words << QString::fromLatin1(name) << QuoteWord(**value);
    return words.join(u' ');
}

void LastApproval::Note(const QString &kind, int16_t returnValue,
                        const std::vector<ResultRow> &rows, int line)
{
    const auto draft = TransactionDraft::ForKind(kind);
    if (!draft || !draft->IsApproval()) return;
    Seen seen{kind, line, returnValue,
              returnValue >= 1 ? RowValue(rows, "result").value_or(QString()) : QString()};
    QString number = returnValue >= 1 ? RowValue(rows, "authnum").value_or(QString()) : QString();
    number = number.remove(QChar(u'\0')).trimmed();
    if (!number.isEmpty()) {
        number_ = number;
        numbered_ = seen;
        declined_.clear();
        unknown_.reset();
    } else if (!seen.code.isEmpty()) {
        declined_.append(seen);
    } else {
        unknown_ = seen;
    }
}

QString LastApproval::Name(const Seen &seen)
{
    return seen.line > 0 ? QStringLiteral("the %1 on line %2").arg(seen.kind).arg(seen.line)
                         : QStringLiteral("the %1").arg(seen.kind);
}

QString LastApproval::Take(QString *why, QString *note) const
{
    if (unknown_) {
        *why = QStringLiteral(
                   "@last: %1 got no answer (return value %2), so whether it was approved is "
                   "unknown; an older approval is not taken")
                   .arg(Name(*unknown_))
                   .arg(unknown_->returnValue);
        return {};
    }
    if (number_.isEmpty()) {
        *why = declined_.isEmpty()
                   ? QStringLiteral("@last: no approval before it")
                   : QStringLiteral("@last: no approval before it was answered with a number");
        return {};
    }
    if (note && !declined_.isEmpty()) {
        QStringList declined;
        for (const Seen &seen : declined_)
            declined << QStringLiteral("%1 (%2)").arg(Name(seen), seen.code);
        *note = QStringLiteral("@last is %1, from %2; declined since: %3")
                    .arg(number_, Name(numbered_), declined.join(QStringLiteral(", ")));
    }
    return number_;
}

QString SessionWriter::Header(const QDateTime &start)
{
    return QStringLiteral("# vpos-console session of %1; replay: vpos-send --batch FILE\n")
        .arg(start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString SessionWriter::Lines(const SessionTransaction &transaction)
{
    const auto draft = TransactionDraft::ForKind(transaction.kind);
    if (!draft) return {};
    QString approval = RowValue(transaction.rows, "authnum").value_or(QString());
    approval = approval.remove(QChar(u'\0')).trimmed();
    QString out = QStringLiteral("# %1 return %2 approval %3")
                      .arg(transaction.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      .arg(transaction.returnValue)
                      .arg(approval.isEmpty() ? QStringLiteral("-") : approval);
    if (transaction.returnValue < 0 && !transaction.libraryError.isEmpty()) {
        // Why it failed, kept on the comment's one line whatever it holds.
        QString said = transaction.libraryError;
        for (QChar &c : said)
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = u' ';
        out += QStringLiteral(" (") + said + u')';
    }
    out += u'\n';

    BatchLine line;
    line.kind = transaction.kind;
    for (const RequestField *field : draft->Fields()) {
        if (!draft->Sends(*field)) continue;
        const QString id = FromView(field->id);
        std::optional<QString> given;
        for (const auto &[name, text] : transaction.values)
            if (name == id) given = text;
        if (!given) continue;
        QString value = *given;
        if (draft->IsCancel() && field->todayInCancel) {
            // Replay fills it from its own clock, as the window did.
            if (transaction.clockFilled.contains(id)) continue;
        } else if (value == draft->Value(id)) {
            continue;
        }
        // Trailing blanks are what the field's fill adds anyway.
        QString trimmed = value;
        while (trimmed.endsWith(u' ')) trimmed.chop(1);
        QString why;
        const QString last = last_.Take(&why);
        line.fields.append(
            {id, id == u"authnum" && draft->IsCancel() && !last.isEmpty() && trimmed == last
                     ? kLastApproval
                     : WriteFieldValue(value)});
    }

    const std::optional<QString> code = RowValue(transaction.rows, "result");
    if (transaction.returnValue < 1 || !code) {
        out += QStringLiteral("# no result code, not replayed: %1\n").arg(FormatBatchLine(line));
        return out;
    }
    line.expect = *code;

    BatchLine settings;
    const std::optional<std::int64_t> port = ReadPort(transaction.port.toStdString());
    const QString portText = port ? QString::number(*port) : transaction.port;
    if (transaction.server != server_) settings.settings.server = server_ = transaction.server;
    if (portText != port_) settings.settings.port = port_ = portText;
    if (transaction.terminal != terminal_)
        settings.settings.terminal = terminal_ = transaction.terminal;
    if (!settings.settings.IsEmpty()) out += FormatBatchLine(settings) + u'\n';
    out += FormatBatchLine(line) + u'\n';

    // Only what replay sends can be what its @last refers to.
    last_.Note(transaction.kind, transaction.returnValue, transaction.rows);
    return out;
}

}  // namespace vpos
