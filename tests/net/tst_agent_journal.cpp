// The journal records an exchange once it has ended, with the bytes that
// actually went out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>
#include <string>

#include "frame.h"
#include "net_test_util.h"
#include "test_main.h"

using nettest::Agent;
using nettest::Connect;
using nettest::Framed;

namespace {

// The journal's lines once it holds more than `before`, at most 15 s.
QList<QByteArray> WaitForLines(const QString &path, qsizetype before)
{
    QElapsedTimer timer;
    timer.start();
    QList<QByteArray> lines;
    do {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            lines = text.isEmpty() ? QList<QByteArray>() : text.trimmed().split('\n');
            if (lines.size() > before) break;
        }
        QThread::msleep(10);
    } while (timer.elapsed() < 15000);
    return lines;
}

}  // namespace

class AgentJournalTest : public QObject {
    Q_OBJECT

  private slots:
    // A client that hangs up while the answer drips out: the journal shows
    // the bytes sent before then, not the whole answer.
    void sentHexIsWhatWentOut()
    {
        QTemporaryDir dir;
        QFile rules(dir.filePath("drip.json"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write(R"({"rules": [{"name": "drip", "match": {"terminal": "JDRIP00001"},
                                   "reply": {"drip_ms": 40}}]})");
        rules.close();
        const QString journal = dir.filePath("journal.jsonl");
        Agent agent;
        QVERIFY(agent.start({"--scenario", rules.fileName(), "--journal", journal}));

        const int fd = Connect(agent.port());
        QVERIFY(fd >= 0);
        const std::string frame = Framed(nettest::Compose("I3", "JDRIP00001"));
        QCOMPARE(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        char first = 0;
        pollfd p{fd, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 15000), 1);
        QCOMPARE(::recv(fd, &first, 1, 0), ssize_t(1));
        ::close(fd);

        const QList<QByteArray> lines = WaitForLines(journal, 0);
        QCOMPARE(lines.size(), 1);
        const auto line = nlohmann::json::parse(lines[0].toStdString());
        QCOMPARE(line["rule"].get<std::string>(), std::string("drip"));
        const std::string sent = line["sent_hex"].get<std::string>();
        // "0080" and 80 bytes called for; a few went before the hang-up.
        QVERIFY2(sent.size() >= 2 && sent.size() < 2 * 84, sent.c_str());
        QVERIFY(
            std::string("30303830").starts_with(sent.substr(0, std::min<size_t>(8, sent.size()))));
        // The result code is bytes 17-20 of the frame: named only once they went.
        const std::size_t bytes = sent.size() / 2;
        if (bytes < 20)
            QVERIFY2(line["reply"]["result"].is_null(), lines[0].constData());
        else
            QCOMPARE(line["reply"]["result"], "0000");
        // The log says how much of the answer went before the hang-up.
        QVERIFY(agent.waitForLog(QByteArray("\"JDRIP00001\" ") + (bytes < 20 ? "none" : "0000") +
                                 " rule \"drip\" closed by the peer after " +
                                 QByteArray::number(qulonglong(bytes)) + " of 84 bytes"));
        QCOMPARE(agent.stop(), 0);
    }

    // A whole answer is journaled whole, after it was written.
    void wholeAnswerJournaledWhole()
    {
        QTemporaryDir dir;
        const QString journal = dir.filePath("journal.jsonl");
        Agent agent;
        QVERIFY(agent.start({"--journal", journal}));
        const int fd = Connect(agent.port());
        QVERIFY(fd >= 0);
        const std::string frame = Framed(nettest::Compose("I3", "JWHOLE0001"));
        QCOMPARE(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        QByteArray got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 15000) != 1) break;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, n);
        }
        ::close(fd);
        QCOMPARE(got.size(), 84);
        const QList<QByteArray> lines = WaitForLines(journal, 0);
        QCOMPARE(lines.size(), 1);
        const auto line = nlohmann::json::parse(lines[0].toStdString());
        QCOMPARE(
            QByteArray::fromHex(QByteArray::fromStdString(line["sent_hex"].get<std::string>())),
            got);
        QCOMPARE(agent.stop(), 0);
    }

    // An exchange a rule ends without an answer still has its line, with
    // the rule and the fault; a held one when its client hangs up.
    // Its result is the one whose bytes went out, or null: never the code of
    // an answer that was not sent. The log line says the same.
    void faultedExchangeIsJournalled_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("sentBytes");
        QTest::addColumn<QByteArray>("result");  // empty: null
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("reset") << QByteArray("reset") << 0 << QByteArray()
                               << QByteArray(" none rule \"faulty\" fault reset");
        QTest::newRow("close") << QByteArray("close") << 0 << QByteArray()
                               << QByteArray(" none rule \"faulty\" fault close");
        QTest::newRow("silence, then the client hangs up")
            << QByteArray("silence") << 0 << QByteArray()
            << QByteArray(" none rule \"faulty\" fault silence held");
        QTest::newRow("truncate") << QByteArray("truncate") << 4 + 40 << QByteArray("0000")
                                  << QByteArray(" 0000 rule \"faulty\" fault truncate ");
        QTest::newRow("garbage") << QByteArray("garbage") << 64 << QByteArray()
                                 << QByteArray(" none rule \"faulty\" fault garbage ");
        QTest::newRow("bad length") << QByteArray("bad_length") << 4 + 80 << QByteArray("0000")
                                    << QByteArray(" 0000 rule \"faulty\" fault bad_length ");
        QTest::newRow("wrong code") << QByteArray("wrong_txcode") << 4 + 80 << QByteArray("0000")
                                    << QByteArray(" 0000 rule \"faulty\" fault wrong_txcode ");
    }

    void faultedExchangeIsJournalled()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, sentBytes);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, logged);
        QTemporaryDir dir;
        QFile rules(dir.filePath("faults.json"));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("{\"rules\": [{\"name\": \"faulty\", \"reply\": {\"fault\": \"" + fault +
                    "\"}}]}");
        rules.close();
        const QString journal = dir.filePath("journal.jsonl");
        Agent agent;
        QVERIFY(agent.start({"--scenario", rules.fileName(), "--journal", journal}));
        const int fd = Connect(agent.port());
        QVERIFY(fd >= 0);
        const std::string frame = Framed(nettest::Compose("I3", "JFAULT0001"));
        QCOMPARE(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        QVERIFY(agent.waitForLog("\"JFAULT0001\"" + logged));
        ::close(fd);
        const QList<QByteArray> lines = WaitForLines(journal, 0);
        QCOMPARE(lines.size(), 1);
        const auto line = nlohmann::json::parse(lines[0].toStdString());
        QCOMPARE(line["rule"], "faulty");
        QCOMPARE(line["reply"]["fault"], fault.toStdString());
        QCOMPARE(int(line["sent_hex"].get<std::string>().size()), 2 * sentBytes);
        if (result.isEmpty())
            QVERIFY2(line["reply"]["result"].is_null(), lines[0].constData());
        else
            QCOMPARE(line["reply"]["result"], result.toStdString());
        QCOMPARE(agent.stop(), 0);
    }
};

VPOS_TEST_GUILESS_MAIN(AgentJournalTest)
#include "tst_agent_journal.moc"
