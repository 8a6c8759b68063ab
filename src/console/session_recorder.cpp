#include "console/session_recorder.h"

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>
#include <QWidget>
#include <cstdio>

#include "families.h"
#include "transactions/kinds.h"
#include "console/pages/page_support.h"

namespace vpos {
namespace {

QString BoxText(const QWidget &window, const char *name)
{
    const auto *box = window.findChild<QLineEdit *>(QString::fromLatin1(name));
    return box ? box->text() : QString();
}

}  // namespace

SessionRecorder::SessionRecorder(QDateTime start) : start_(std::move(start)) {}

QString SessionRecorder::Folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/sessions");
}

void SessionRecorder::Record(const QWidget &window, const Transaction &transaction)
{
    if (failed_) return;
    SessionTransaction t;
    t.when = QDateTime::currentDateTime();
    t.kind = KindOfRequest(transaction.request);
    const vpos::Kind *kind = FindKind(t.kind.toStdString());
    if (!kind) return;
    const FieldValues values = ReadControls(window, *FamilyOf(*kind), &t.clockFilled);
    for (auto it = values.cbegin(); it != values.cend(); ++it) t.values.append({it.key(), *it});
    t.server = BoxText(window, "tx_server_ip");
    t.port = BoxText(window, "tx_server_port");
    t.terminal = BoxText(window, "tx_device_num");
    t.returnValue = transaction.returnValue;
    t.rows = transaction.rows;
    t.libraryError = transaction.libraryError;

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
            return Write(SessionWriter::Header(start_));
        if (file_.error() != QFileDevice::OpenError || !file_.exists()) break;
    }
    Fail(file_.errorString());
    return false;
}

bool SessionRecorder::Write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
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
