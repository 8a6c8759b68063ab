// The agent's rules have one owner: changes of every kind while exchanges
// are held open, each exchange journalled with the rule that matched it at
// arrival, changes that time out never applied, and room to evict at the
// open-file limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "frame.h"
#include "http_seam.h"
#include "log_sink.h"
#include "loop_inbox.h"
#include "net_test_util.h"
#include "rule_book.h"
#include "server.h"
#include "test_main.h"

using namespace nettest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

int ControlPort(const Agent &agent)
{
    if (!agent.waitForLog("control listening on ", 10000)) return 0;
    const QByteArray text = agent.log();
    const int at = text.indexOf("control listening on ");
    const QByteArray line = text.mid(at, text.indexOf('\n', at) - at);
    return line.mid(line.lastIndexOf(':') + 1).toInt();
}

int Status(int port, const char *method, const std::string &path, const std::string &body = "")
{
    return vagent::http::Call("127.0.0.1", port, method, path, body, 30000).status;
}

// Sends a request, then reads until the peer closes or holdMs passes with
// nothing; closes. What came back.
std::string Exchange(quint16 port, const std::string &terminal, int holdMs)
{
    const int fd = Connect(port);
    if (fd < 0) return "<no connection>";
    const std::string frame = Framed(Compose("I3", terminal));
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) {
        ::close(fd);
        return "<not sent>";
    }
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, holdMs) != 1) break;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    return got;
}

// Rules of one version: each names its version in its name and answer.
std::string Rules(int version)
{
    const std::string v = "v" + std::to_string(version);
    return R"({"rules": [
      {"name": ")" + v + R"( drip", "match": {"terminal": {"prefix": "D"}},
       "reply": {"drip_ms": 1, "fields": {"etc": ")" + v + R"("}}},
      {"name": ")" + v + R"( delay", "match": {"terminal": {"prefix": "W"}},
       "reply": {"delay_ms": 20, "fields": {"etc": ")" + v + R"("}}},
      {"name": ")" + v + R"( silence", "match": {"terminal": {"prefix": "Q"}},
       "reply": {"fault": "silence"}}]})";
}

void Write(const QString &path, const std::string &text)
{
    QFile f(path + ".new");
    if (f.open(QIODevice::WriteOnly)) f.write(text.data(), qint64(text.size()));
    f.close();
    ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData());
}

QList<QByteArray> Lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = f.readAll().trimmed();
    return text.isEmpty() ? QList<QByteArray>() : text.split('\n');
}

}  // namespace

class AgentRuleBookTest : public QObject {
    Q_OBJECT

  private slots:
    // Reloads, PUTs, DELETEs, file saves and SIGHUPs while 64 clients'
    // answers drip, wait or never come: every exchange has its line, naming
    // the rule that matched it, whose answer the client got.
    void swapStormKeepsEveryJournalLineTrue()
    {
        QTemporaryDir dir;
        const QString scenario = dir.filePath("s.json");
        const QString journal = dir.filePath("journal.jsonl");
        Write(scenario, Rules(0));
        Agent agent;
        QVERIFY(agent.start({"--scenario", scenario, "--journal", journal, "--control",
                             "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        QVERIFY(control > 0);
        const quint16 port = agent.port();

        std::atomic<bool> storming{true};
        std::mutex mutex;
        std::map<std::string, std::string> answers;  // terminal -> what came back
        std::vector<std::thread> clients;
        for (int c = 0; c < 64; ++c)
            clients.emplace_back([&, c] {
                const char kind = "DWQ"[c % 3];
                for (int i = 0; storming; ++i) {
                    char terminal[16];
                    std::snprintf(terminal, sizeof terminal, "%c%02d%07d", kind, c, i);
                    const std::string got = Exchange(port, terminal, kind == 'Q' ? 60 : 10000);
                    const std::lock_guard lock(mutex);
                    answers[terminal] = got;
                }
            });
        int changes = 0;
        const auto end = Clock::now() + std::chrono::seconds(3);
        for (int v = 1; Clock::now() < end; ++v, ++changes) {
            switch (v % 5) {
                case 0:
                    QCOMPARE(Status(control, "PUT", "/scenario", Rules(v)), 200);
                    break;
                case 1:
                    QCOMPARE(Status(control, "DELETE", "/scenario"), 200);
                    break;
                case 2:
                    Write(scenario, Rules(v));
                    QCOMPARE(Status(control, "POST", "/reload"), 200);
                    break;
                case 3:
                    Write(scenario, Rules(v));  // the watch reads it
                    QThread::msleep(30);
                    break;
                case 4:
                    Write(scenario, Rules(v));
                    ::kill(static_cast<pid_t>(agent.pid()), SIGHUP);
                    break;
            }
        }
        storming = false;
        for (auto &t : clients) t.join();

        QList<QByteArray> lines;
        QTRY_VERIFY_WITH_TIMEOUT((lines = Lines(journal)).size() >= qsizetype(answers.size()),
                                 30000);
        QCOMPARE(lines.size(), qsizetype(answers.size()));
        static const QRegularExpression named("^v(\\d+) (drip|delay|silence)$");
        int held = 0;
        for (const QByteArray &text : lines) {
            const json line = json::parse(text.toStdString());
            const std::string terminal = line["fields"]["terminal"];
            const auto it = answers.find(terminal);
            QVERIFY2(it != answers.end(), text.constData());
            const std::string &got = it->second;
            const QByteArray sent = QByteArray::fromHex(
                QByteArray::fromStdString(line["sent_hex"].get<std::string>()));
            if (line["rule"].is_null()) {
                // No rules in force: answered as without a scenario (a client
                // waiting for silence may hang up before all of it came).
                QVERIFY2(sent.size() == 84 && !sent.contains(" v"), text.constData());
                QVERIFY2(sent.startsWith(QByteArray::fromStdString(got)), text.constData());
                if (terminal[0] != 'Q') QVERIFY2(got.size() == 84, text.constData());
                continue;
            }
            const std::string rule = line["rule"];
            const auto m = named.match(QString::fromStdString(rule));
            QVERIFY2(m.hasMatch(), text.constData());
            if (m.captured(2) == "silence") {
                QVERIFY2(got.empty(), text.constData());
                ++held;
                continue;
            }
            // The answer's own version is the rule's.
            QVERIFY2(got.size() == 84, text.constData());
            QCOMPARE(QByteArray::fromStdString(got.substr(20, 64)).trimmed(),
                     "v" + m.captured(1).toLatin1());
        }
        qInfo("%zu exchanges (%d held silent) across %d changes", answers.size(), held, changes);
        QVERIFY(held > 0);
        QCOMPARE(agent.stop(), 0);
    }

    // A silent exchange whose client hangs up while the rules are swapped
    // under it still gets its line, naming its rule.
    void hungUpSilenceAcrossSwapsIsJournalled()
    {
        QTemporaryDir dir;
        const QString journal = dir.filePath("journal.jsonl");
        Agent agent;
        QVERIFY(agent.start({"--journal", journal, "--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        QCOMPARE(Status(control, "PUT", "/scenario", Rules(1)), 200);
        const int fd = Connect(agent.port());
        const std::string frame = Framed(Compose("I3", "Q000000001"));
        QCOMPARE(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        QVERIFY(agent.waitForLog("\"Q000000001\" none rule \"v1 silence\" fault silence held"));
        for (int v = 2; v < 22; ++v) QCOMPARE(Status(control, "PUT", "/scenario", Rules(v)), 200);
        ::close(fd);
        QVERIFY(agent.waitForLog("closed by the peer"));
        QList<QByteArray> lines;
        QTRY_VERIFY_WITH_TIMEOUT(!(lines = Lines(journal)).isEmpty(), 15000);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(json::parse(lines[0].toStdString())["rule"], "v1 silence");
        QCOMPARE(agent.stop(), 0);
    }

    // At a low open-file limit, idle connections are evicted to make room:
    // a talking client is answered.
    void evictsAtTheOpenFileLimit()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath("agent.log");
        QProcess agent;
        agent.setStandardOutputFile(log);
        agent.start("/bin/sh", {"-c", QStringLiteral("ulimit -n 128 && exec %1 --listen 127.0.0.1:0")
                                          .arg(VIRTUAL_AGENT_PATH)});
        QVERIFY(agent.waitForStarted());
        auto text = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(text().contains("serving at most"), 10000);
        const QByteArray first = text();
        QVERIFY2(first.contains("open-file limit 128)"), first.constData());
        const QByteArray listening = first.left(first.indexOf('\n'));
        const quint16 port = listening.mid(listening.lastIndexOf(':') + 1).toUShort();
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i) idle.push_back(Connect(port));
        const std::string got = Exchange(port, "EVICT00001", 10000);
        for (const int fd : idle) ::close(fd);
        QVERIFY2(got.size() == 84, text().right(2000).constData());
        QVERIFY(text().contains("evicted: "));
        QVERIFY(!text().contains("accept paused"));
        agent.terminate();
        QVERIFY(agent.waitForFinished(10000));
    }

    // A rule's name is kept once however many requests it matched: the
    // received requests and their plans share it.
    void ruleNameIsStoredOnce()
    {
        QTemporaryDir dir;
        const QString scenario = dir.filePath("s.json");
        Write(scenario, "{\"rules\": [{\"name\": \"" + std::string(1 << 20, 'N') +
                            "\", \"reply\": {\"result\": \"8009\"}}]}");
        // AddressSanitizer would keep every freed log line in its quarantine.
        const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
        Agent agent;
        const bool started = agent.start({"--scenario", scenario, "--control", "127.0.0.1:0"});
        qputenv("ASAN_OPTIONS", sanitizer);
        QVERIFY(started);
        QVERIFY(ControlPort(agent) > 0);
        auto rssKb = [&] {
            QFile f(QStringLiteral("/proc/%1/status").arg(agent.pid()));
            if (!f.open(QIODevice::ReadOnly)) return 0L;
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toLong();
            return 0L;
        };
        QVERIFY(Exchange(agent.port(), "RSS0000000", 10000).size() == 84);
        const long before = rssKb();
        for (int i = 1; i <= 200; ++i)
            QCOMPARE(Exchange(agent.port(), "RSS" + std::to_string(1000000 + i), 10000).size(),
                     std::size_t(84));
        // 200 copies would be 200 MiB; the log's queue of 1 MiB may hold one.
        const long grown = rssKb() - before;
        QVERIFY2(grown < 20 * 1024, qPrintable(QString::number(grown) + " KiB"));
        QCOMPARE(agent.stop(), 0);
    }

    // A change its poster stopped waiting for is never applied later, and
    // the poster and the loop agree whether it ran, however they race.
    void timedOutChangeIsNeverApplied()
    {
        vagent::LoopInbox inbox;
        vagent::RuleChanges changes(inbox, "");
        QTemporaryFile sinkFile;
        QVERIFY(sinkFile.open());
        vagent::LogSink log(sinkFile.handle());
        vagent::ServerOptions options;
        vagent::Server server(options, vpos::net::kNoSocket, vpos::net::kNoSocket, log, nullptr,
                              inbox, changes, nullptr);
        using Kind = vagent::RuleChange::Kind;
        using Outcome = vagent::RuleChange::Outcome;
        const auto soon = [](int ms) { return Clock::now() + std::chrono::milliseconds(ms); };

        // Nobody runs the loop: the wait ends, the change is cancelled and
        // running the loop afterwards leaves the rules as they were.
        auto put = changes.Submit(Kind::UseText, "PUT /scenario", Rules(1));
        changes.AwaitParsed(*put);
        inbox.RunAll(server);
        QCOMPARE(changes.Await(*put, soon(5000)), Outcome::Applied);
        auto drop = changes.Submit(Kind::Drop, "DELETE /scenario");
        QCOMPARE(changes.Await(*drop, soon(20)), Outcome::Cancelled);
        inbox.RunAll(server);
        QCOMPARE(server.rules().size(), std::size_t(3));

        // Racing: the outcome the poster is told is what the loop did.
        std::atomic<bool> running{true};
        std::thread loop([&] {
            while (running) {
                inbox.RunAll(server);
                std::this_thread::yield();
            }
        });
        int applied = 0, cancelled = 0;
        for (int i = 0; i < 400; ++i) {
            const bool dropping = i % 2 == 0;
            const std::size_t before = server.rules().size();
            auto change = dropping ? changes.Submit(Kind::Drop, "DELETE /scenario")
                                   : changes.Submit(Kind::Reset, "POST /reset");
            const Outcome outcome = changes.Await(*change, soon(i % 3));
            QVERIFY(outcome == Outcome::Applied || outcome == Outcome::Cancelled);
            (outcome == Outcome::Applied ? applied : cancelled)++;
            if (dropping && outcome == Outcome::Cancelled) {
                // Never later either.
                QThread::msleep(2);
                QCOMPARE(server.rules().size(), before);
            }
            if (server.rules().size() == 0) {
                auto back = changes.Submit(Kind::UseText, "PUT /scenario", Rules(i));
                QCOMPARE(changes.Await(*back, soon(10000)), Outcome::Applied);
            }
        }
        running = false;
        loop.join();
        qInfo("%d applied, %d cancelled", applied, cancelled);
        changes.Stop();
        inbox.Close();
    }
};

VPOS_TEST_GUILESS_MAIN(AgentRuleBookTest)
#include "tst_agent_rulebook.moc"
