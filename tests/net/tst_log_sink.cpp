// The agent's log when its reader stalls: lines are dropped, not waited for,
// and each loss is reported once, with the lines lost since the last report.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QtTest>
#include <chrono>
#include <string>

#include "log_sink.h"
#include "test_main.h"

namespace {

// A pipe whose reader reads only when told to.
class StalledReader {
  public:
    StalledReader()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);  // the smallest: fills after a few lines
    }
    ~StalledReader()
    {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return fds_[0] >= 0; }
    int writeEnd() const { return fds_[1]; }

    // Reads what the pipe holds, then lets the sink write more, until its
    // queue is empty.
    void ReadAll(vagent::LogSink &sink)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, int(n));
            if (!sink.pending() || std::chrono::steady_clock::now() > deadline) return;
            sink.Flush();
        }
    }
    // The lines read since the last call.
    QList<QByteArray> TakeLines()
    {
        const int end = text_.lastIndexOf('\n') + 1;
        QList<QByteArray> lines = text_.left(end).split('\n');
        lines.removeLast();
        text_.remove(0, end);
        return lines;
    }

  private:
    int fds_[2] = {-1, -1};
    QByteArray text_;
};

// The counts of the drop reports among lines.
QList<qulonglong> Reports(const QList<QByteArray> &lines)
{
    static const QRegularExpression report(" (\\d+) log lines dropped: output not read$");
    QList<qulonglong> counts;
    for (const QByteArray &line : lines) {
        const auto match = report.match(QString::fromLatin1(line));
        if (match.hasMatch()) counts << match.captured(1).toULongLong();
    }
    return counts;
}

// Writes lines until the sink has dropped `atLeast` more; returns how many it dropped.
qulonglong StallUntilDropped(vagent::LogSink &sink, qulonglong atLeast)
{
    const qulonglong before = sink.dropped();
    for (int i = 0; i < 100000 && sink.dropped() < before + atLeast; ++i)
        sink.Line("exchange " + std::to_string(i) + std::string(60, '.'));
    return sink.dropped() - before;
}

}  // namespace

class LogSinkTest : public QObject {
    Q_OBJECT
  private slots:
    void dropsAreReportedOnceEach()
    {
        StalledReader reader;
        QVERIFY(reader.ok());
        vagent::LogSink sink(reader.writeEnd(), 1024);

        for (const qulonglong stall : {3ull, 7ull}) {
            const qulonglong dropped = StallUntilDropped(sink, stall);
            QVERIFY(dropped >= stall);
            reader.ReadAll(sink);
            const QList<QByteArray> kept = reader.TakeLines();
            QVERIFY(!kept.isEmpty());
            QCOMPARE(Reports(kept), QList<qulonglong>());

            // The next line brings the report, with what this stall lost.
            sink.Line("read again");
            reader.ReadAll(sink);
            const QList<QByteArray> lines = reader.TakeLines();
            QCOMPARE(Reports(lines), QList<qulonglong>{dropped});
            QVERIFY(lines.last().endsWith(" read again"));

            // Nothing was lost since: no more reports.
            for (int i = 0; i < 3; ++i) sink.Line("quiet " + std::to_string(i));
            reader.ReadAll(sink);
            const QList<QByteArray> later = reader.TakeLines();
            QCOMPARE(Reports(later), QList<qulonglong>());
            QCOMPARE(later.size(), 3);
        }
    }

    // A journal whose reader stalls: the loss is told as it starts and as it
    // ends, with the count, and every record is either read or counted lost.
    void stalledRecordReaderIsReported()
    {
        StalledReader reader;
        QVERIFY(reader.ok());
        auto sink = vagent::LogSink::Records(reader.writeEnd(), 1024);
        QStringList notes;
        sink.ReportTo([&notes](const std::string &note) { notes << QString::fromStdString(note); });
        int written = 0;
        while (sink.dropped() < 5 && written < 100000)
            sink.Record("record " + std::to_string(written++) + std::string(60, '.'));
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains("not reading; lines are lost"), qPrintable(notes[0]));

        reader.ReadAll(sink);
        sink.Record("after");
        ++written;
        reader.ReadAll(sink);
        QCOMPARE(notes.size(), 2);
        static const QRegularExpression again("^writing again; (\\d+) lines lost meanwhile$");
        const auto match = again.match(notes[1]);
        QVERIFY2(match.hasMatch(), qPrintable(notes[1]));
        const qulonglong lost = match.captured(1).toULongLong();
        QCOMPARE(lost, sink.dropped());
        QCOMPARE(qulonglong(reader.TakeLines().size()) + lost, qulonglong(written));
    }
};

VPOS_TEST_GUILESS_MAIN(LogSinkTest)
#include "tst_log_sink.moc"
