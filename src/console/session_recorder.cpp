#include "console/session_recorder.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <cstdio>

#include "console/text_edge.h"

namespace vpos {
SessionRecorder::SessionRecorder(QDateTime start) : start_(std::move(start)) {}

QString SessionRecorder::Folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/sessions");
}

void SessionRecorder::Record(const ExchangeRecord &record)
{
    if (failed_ || !record.context.kind) return;
    const ExchangeContext &context = record.context;
    SessionTransaction t;
    t.when = LocalTimeOf(record.when);
    t.kind = ToUtf8(record.KindName());
    for (const auto &[id, value] : context.values) t.values.emplace_back(ToUtf8(id), ToUtf8(value));
    t.clockFilled = ToUtf8(context.clockFilled);
    t.server = ToUtf8(context.server);
    t.port = ToUtf8(context.port);
    t.terminal = ToUtf8(context.terminal);
    t.returnValue = record.transaction.returnValue;
    t.rows = record.transaction.rows;
    t.libraryError = record.transaction.libraryError;

    if (!file_.isOpen() && !Open()) return;
    Write(writer_.Lines(t));
}

bool SessionRecorder::Open()
{
    const QString folder = Folder();
    if (!QDir().mkpath(folder)) {
        Fail(QStringLiteral("cannot make the folder %1").arg(folder));
        return false;
    }
    // Two consoles started in the same second each get a file of their own.
    const QString stem = folder + u'/' + start_.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        file_.setFileName(n == 1 ? stem + QStringLiteral(".txt")
                                 : QStringLiteral("%1-%2.txt").arg(stem).arg(n));
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return Write(writer_.Header(LocalTimeOf(start_)));
        if (file_.error() != QFileDevice::OpenError || !file_.exists()) break;
    }
    Fail(file_.errorString());
    return false;
}

bool SessionRecorder::Write(const std::string &text)
{
    const QByteArray bytes = BytesOf(text);
    // Handed to the system and synced before the transaction ends, so a
    // console that is killed or crashes loses nothing it showed.
    if (file_.write(bytes) != bytes.size() || !file_.flush() || ::fdatasync(file_.handle()) != 0) {
        Fail(file_.errorString());
        return false;
    }
    return true;
}

void SessionRecorder::Fail(const QString &reason)
{
    // Once: the operator goes on working, only the record stops, so that the
    // file never skips a transaction that a later @last may depend on.
    failed_ = true;
    std::fprintf(stderr,
                 "vpos-console: cannot write the session file%s%s: %s; this run is not recorded "
                 "from here on\n",
                 file_.fileName().isEmpty() ? "" : " ", qPrintable(file_.fileName()),
                 qPrintable(reason));
    file_.close();
}

}  // namespace vpos
