// The agent's control interface, driven as an integrator's test would:
// the real agent, its HTTP port on loopback, vpos-send as the POS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "DorvVirtualDll.h"
#include "http_seam.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// unit_filter's exit status where the kernel's filters can only kill a thread.
constexpr int kNoProcessKill = 77;

// The control port from the agent's second line.
int ControlPort(const Agent &agent)
{
    if (!agent.waitForLog("control listening on ", 5000)) return 0;
    const QByteArray text = agent.log();
    const int at = text.indexOf("control listening on ");
    const QByteArray line = text.mid(at, text.indexOf('\n', at) - at);
    return line.mid(line.lastIndexOf(':') + 1).toInt();
}

// The status of one control call together with its reply body parsed as JSON.
struct Answer {
    int status = 0;
    json body;
};

// timeoutMs bounds only the client side. The wait tests set it above the timeout_ms they ask of
// the agent (20000 against 15000, 30000 against 20000), so a 408 from the agent arrives before the
// client gives up.
Answer Http(int port, const char *method, const std::string &path, const std::string &body = "",
            int timeoutMs = 5000)
{
    const auto r = vagent::http::Call("127.0.0.1", port, method, path, body, timeoutMs);
    // Parsing with exceptions turned off gives a discarded value for an empty or non-JSON body
    // instead of throwing, so such a reply fails the comparison that reads it.
    return {r.status, json::parse(r.body, nullptr, false)};
}

// Sends one request with the given transaction code and terminal through the POS library and
// returns the library's result. The four bytes at offset 12 are copied into *result only when a
// buffer is given and the return exceeds 16. Otherwise *result keeps what it held before.
int Exchange(quint16 port, std::string_view code, std::string_view terminal,
             QByteArray *result = nullptr)
{
    // The amount is fixed at 1000; only the code and the terminal vary between calls.
    const auto request = Buffer(Compose(code, terminal, {{"amount", "1000"}}));
    std::vector<char> buf(1024, '\0');
    const int rc = DorvVirtualPosS("127.0.0.1", port, request.data(), buf.data());
    if (result && rc > 16) *result = QByteArray(buf.data() + 12, 4);
    return rc;
}

// Everything the peer sends until it closes, or until the bound.
QByteArray ReadUntilClosed(int fd, int timeoutMs)
{
    // Polls in 50 ms slices so the deadline is checked again even when nothing arrives. A recv of
    // 0 (the peer closed) or an error returns what was gathered so far. Reaching the deadline
    // appends "<still open>", which hostileInput looks for to tell a held connection from a closed
    // one.
    QByteArray got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, n);
    }
    return got + "<still open>";
}

// User and system time the process has used, in milliseconds.
long CpuMs(qint64 pid)
{
    // An unreadable stat file, as for a process that has gone, counts as 0 ms.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = f.readAll();
    // The command name in parentheses can itself contain spaces or ')', so splitting starts two
    // bytes past the last ')'. Ticks become milliseconds through _SC_CLK_TCK: 250 ticks at 100 per
    // second give 2500 ms. Missing fields read as 0 through value().
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields; 3rd and on after the name.
    return (fields.value(11).toLong() + fields.value(12).toLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// Anything that is not an HTTP status line gives 0. This includes the empty read from a connection
// closed without an answer, which is the value the "nothing at all" row of hostileInput expects.
int StatusOf(const QByteArray &raw)
{
    // "HTTP/1.1 400 Bad Request"
    return raw.startsWith("HTTP/1.") ? raw.mid(9, 3).toInt() : 0;
}

}  // namespace

// Most tests start their own agent with a control port at loopback port 0 and stop it expecting
// exit code 0. vposSendChecksReceived and hostileInput instead share one static agent across their
// data rows. It is started on the first row, so later rows run against whatever state earlier rows
// left.
class TestAgentControl : public QObject {
    Q_OBJECT

  private slots:
    // A POS whose first approval goes unanswered must send exactly one
    // cancel; the agent, reset, then approves cleanly.
    void cancelAfterSilenceIsCountedOnce()
    {
        Agent agent;
        // Port 0 lets the system choose the control port, which ControlPort then reads back from
        // the log.
        QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        QVERIFY(control > 0);
        // One rule, limited by "times" to a single use, holds the first S0 without replying. The
        // GET that follows must return exactly this document.
        const json rules = {{"rules",
                             {{{"name", "first approval unanswered"},
                               {"match", {{"txcode", "S0"}}},
                               {"times", 1},
                               {"reply", {{"fault", "silence"}}}}}}};
        QCOMPARE(Http(control, "PUT", "/scenario", rules.dump()).status, 200);
        QCOMPARE(Http(control, "GET", "/scenario").body, rules);

        // Runs vpos-send against the exchange port as terminal STORY00001 and waits up to 20 s. It
        // returns stdout and stderr together because the checks look for text that may appear on
        // either.
        auto send = [&](const QStringList &args) {
            QProcess pos;
            pos.start(VPOS_SEND_PATH, QStringList{"--port", QString::number(agent.port()),
                                                  "--terminal", "STORY00001"} +
                                          args);
            pos.waitForFinished(20000);
            return QString::fromUtf8(pos.readAllStandardOutput() + pos.readAllStandardError());
        };
        // The approval gets no answer, so the 300 ms response timeout makes vpos-send report -5.
        // This use also spends the rule's single use.
        const QString first = send({"--response-timeout-ms", "300", "card-approval"});
        QVERIFY2(first.contains("return value -5"), qPrintable(first));
        // The cancel that follows does get a reply, and --expect checks that reply for 8001.
        send({"--expect", "8001", "card-cancel"});
        const json cancel = {{"match", {{"txcode", "S1"}, {"terminal", "STORY00001"}}}};
        // Counting S1 requests from this terminal must give exactly 1: one cancel reached the
        // agent.
        const Answer counted = Http(control, "POST", "/requests/count", cancel.dump());
        QCOMPARE(counted.status, 200);
        QCOMPARE(counted.body["count"].get<int>(), 1);
        // The query-string form of the same filter lists the record, which stores the reply the
        // cancel received.
        const Answer listed = Http(control, "GET", "/requests?txcode=S1&terminal=STORY00001");
        QCOMPARE(listed.body["requests"].size(), 1u);
        QCOMPARE(listed.body["requests"][0]["reply"]["result"], "8001");

        // A reset zeroes the rule's count: the next approval is held again.
        QCOMPARE(Http(control, "POST", "/reset").status, 200);
        // Waiting for this log line keeps the next approval from being sent before the agent
        // reports its scenario states cleared.
        QVERIFY(agent.waitForLog("scenario states cleared"));
        // With the rule's use count back at zero, the single-use rule fires again and this
        // approval also goes unanswered.
        const QString again = send({"--response-timeout-ms", "300", "card-approval"});
        QVERIFY2(again.contains("return value -5"), qPrintable(again));
        // Without the rules and reset, a clean agent approves.
        QCOMPARE(Http(control, "DELETE", "/scenario").status, 200);
        // Deleting the rules and resetting again leaves nothing to hold the reply, so vpos-send
        // prints an approval and no error return.
        QCOMPARE(Http(control, "POST", "/reset").status, 200);
        const QString clean = send({"card-approval"});
        QVERIFY2(clean.contains("0000") && !clean.contains("return value"), qPrintable(clean));
        // The count of 3 covers the first approval, the held second one and this clean one.
        // Neither reset emptied the list of received requests.
        const json approvals = {{"match", {{"txcode", "S0"}, {"terminal", "STORY00001"}}}};
        QCOMPARE(Http(control, "POST", "/requests/count", approvals.dump()).body["count"], 3);
        QCOMPARE(agent.stop(), 0);
    }

    // A stop that comes before the serving thread has begun its loop still
    // ends it: an agent stopped right after it started must not hang.
    // A received request's record names the result its plan sends, or null
    // when the plan sends none, with the rule's fault: never the code of an
    // answer that is not sent.
    void receivedRecordsNeverInvent_data()
    {
        QTest::addColumn<QByteArray>("reply");   // the rule's
        QTest::addColumn<QByteArray>("result");  // empty: null
        QTest::addColumn<QByteArray>("fault");   // empty: null
        // The "silence" and "close" rules carry a result of 8009, yet no answer is sent. The
        // record must therefore hold a null result and only the fault.
        QTest::newRow("silence") << QByteArray(R"({"result": "8009", "fault": "silence"})")
                                 << QByteArray() << QByteArray("silence");
        QTest::newRow("close") << QByteArray(R"({"result": "8009", "fault": "close"})")
                               << QByteArray() << QByteArray("close");
        QTest::newRow("reset") << QByteArray(R"({"fault": "reset"})") << QByteArray()
                               << QByteArray("reset");
        QTest::newRow("garbage") << QByteArray(R"({"fault": "garbage"})") << QByteArray()
                                 << QByteArray("garbage");
        // A truncated answer does carry its code, so the record keeps 8009 beside the fault. A
        // plain result with no fault, the last row, records the code with a null fault.
        QTest::newRow("half an answer, its code among it")
            << QByteArray(R"({"result": "8009", "fault": "truncate"})") << QByteArray("8009")
            << QByteArray("truncate");
        QTest::newRow("a decline") << QByteArray(R"({"result": "8009"})") << QByteArray("8009")
                                   << QByteArray();
    }

    void receivedRecordsNeverInvent()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, fault);
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        QVERIFY(control > 0);
        // The row's reply object is spliced unchanged into a one-rule scenario named "r" that
        // matches S0, so each row varies only the shape of the reply.
        const std::string rules =
            R"({"rules":[{"name":"r","match":{"txcode":"S0"},"reply":)" + reply.toStdString() + "}]}";
        QCOMPARE(Http(control, "PUT", "/scenario", rules).status, 200);
        // A raw socket carries the request instead of Exchange. The test writes the frame and
        // never reads, so nothing a fault does to the answer can stall or fail the sending side.
        // The socket stays open until the record has been fetched.
        const int fd = Connect(agent.port());
        QVERIFY(fd >= 0);
        const std::string body = Compose("S0", "RECORD0001", {{"amount", "1000"}});
        // The frame is the body behind a four-digit, zero-padded decimal length. The digits
        // overwrite the right end of "0000", so a 57-byte body goes out behind "0057".
        std::string frame(4, '0');
        frame += body;
        const std::string length = std::to_string(body.size());
        frame.replace(4 - length.size(), length.size(), length);
        QCOMPARE(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        // The wait matches only this row's terminal. The agent may wait 15 s and the client allows
        // 20 s, so a missing record shows up as the agent's own answer.
        const json wait = {{"match", {{"terminal", "RECORD0001"}}}, {"timeout_ms", 15000}};
        const Answer waited = Http(control, "POST", "/requests/wait", wait.dump(), 20000);
        ::close(fd);
        QCOMPARE(waited.status, 200);
        const json record = waited.body["request"];
        QCOMPARE(record["rule"], "r");
        // An empty column means the field must be JSON null.
        if (result.isEmpty())
            QVERIFY2(record["reply"]["result"].is_null(), record.dump().c_str());
        else
            QCOMPARE(record["reply"]["result"], result.toStdString());
        if (fault.isEmpty())
            QVERIFY(record["reply"]["fault"].is_null());
        else
            QCOMPARE(record["reply"]["fault"], fault.toStdString());
        QCOMPARE(agent.stop(), 0);
    }

    void stopsBeforeItsLoopBegins()
    {
        // Two hundred rounds give the race between Start and an immediate Stop many chances to hit
        // while the serving thread has not yet entered its loop.
        for (int i = 0; i < 200; ++i) {
            // The handler answers every request with a default response. No request is ever made;
            // only the thread's start and stop matter.
            vagent::http::Endpoint endpoint(
                {}, [](const vagent::http::Request &) { return vagent::http::Response{}; });
            // Port 0 asks the system for a free port, so Bind must return a positive number.
            QVERIFY(endpoint.Bind("127.0.0.1", 0) > 0);
            endpoint.Start();
            // Stop runs on another thread so this one can bound it at 10 s.
            auto stopped = std::async(std::launch::async, [&] { endpoint.Stop(); });
            // A serving thread stuck in accept cannot be ended from here.
            if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                qFatal("Stop() right after Start() did not return (round %d)", i);
        }
    }

    // The address a --control host names is checked, not its spelling;
    // beyond loopback only when asked, and then with a warning.
    void controlAddressIsChecked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("bound");  // empty: refused
        // "bound" is the address prefix the agent must report, or empty when the address must be
        // refused. The localhost row is also empty but is handled apart, because the hosts file
        // decides its address.
        QTest::newRow("loopback") << QStringList{"127.0.0.1:0"} << "127.0.0.1:";
        QTest::newRow("localhost, from the hosts file") << QStringList{"localhost:0"} << "";
        QTest::newRow("loopback as one number") << QStringList{"2130706433:0"} << "127.0.0.1:";
        QTest::newRow("any address spelled as a number") << QStringList{"0:0"} << "";
        QTest::newRow("any address") << QStringList{"0.0.0.0:0"} << "";
        QTest::newRow("any address, allowed")
            << QStringList{"0.0.0.0:0", "--control-any"} << "0.0.0.0:";
    }

    void controlAddressIsChecked()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, bound);
        // A bare QProcess is used rather than Agent, because the refused rows must be seen
        // exiting.
        QProcess agent;
        agent.start(VIRTUAL_AGENT_PATH, QStringList{"--listen", "127.0.0.1:0", "--control"} + args);
        QVERIFY(agent.waitForStarted());
        const bool localhost = args[0].startsWith("localhost");
        // A refused address must end the agent within 10 s, with exit code 1 and a message naming
        // --control-any.
        if (bound.isEmpty() && !localhost) {
            QVERIFY(agent.waitForFinished(10000));
            QCOMPARE(agent.exitCode(), 1);
            QVERIFY(agent.readAllStandardError().contains("beyond loopback; --control-any"));
            return;
        }
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        // Collects stdout in 100 ms reads until the control line appears, 10 s pass, or the agent
        // exits. An early exit therefore ends the loop instead of running to the limit.
        while (!out.contains("control listening on ") && timer.elapsed() < 10000 &&
               agent.state() == QProcess::Running) {
            agent.waitForReadyRead(100);
            out += agent.readAllStandardOutput();
        }
        QVERIFY2(out.contains("control listening on "), out.constData());
        // The hosts file decides whether localhost resolves to the IPv4 or IPv6 loopback, so
        // either one is accepted.
        if (localhost)
            QVERIFY2(out.contains("control listening on 127.0.0.1:") ||
                         out.contains("control listening on [::1]:"),
                     out.constData());
        else
            QVERIFY2(out.contains("control listening on " + bound.toLatin1()), out.constData());
        // The warning must appear exactly when --control-any was given, and for no other row.
        QCOMPARE(out.contains("WARNING: control interface not loopback only"),
                 args.contains("--control-any"));
        // terminate sends SIGTERM, which the agent must treat as a normal stop with exit code 0.
        agent.terminate();
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitCode(), 0);
    }

    // A bad scenario is refused with --check's list and the rules in force stay.
    void badScenarioLeavesRulesInForce()
    {
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        // A good one-rule scenario goes in first, so there are rules in force for the bad one to
        // leave alone.
        const std::string good =
            R"({"rules":[{"name":"decline","match":{"txcode":"S0"},"reply":{"result":"8009"}}]})";
        QCOMPARE(Http(control, "PUT", "/scenario", good).status, 200);
        // The bad rule starts on the second line of the body, after the "\n", so the first error
        // must begin with "2:".
        const Answer bad =
            Http(control, "PUT", "/scenario",
                 "{\"rules\":[\n{\"name\":\"x\",\"match\":{\"txcode\":\"point-use\"},"
                 "\"reply\":{}}]}");
        QCOMPARE(bad.status, 400);
        QVERIFY2(bad.body["errors"][0].get<std::string>().starts_with("2:"),
                 bad.body.dump().c_str());
        QByteArray result;
        // Getting 8009 from the good rule shows that the refused PUT changed nothing.
        Exchange(agent.port(), "S0", "KEEP000001", &result);
        QCOMPARE(result, QByteArray("8009"));
        // After the delete no rules remain: the same exchange is approved with 0000 and /health
        // reports zero rules.
        QCOMPARE(Http(control, "DELETE", "/scenario").status, 200);
        Exchange(agent.port(), "S0", "KEEP000001", &result);
        QCOMPARE(result, QByteArray("0000"));
        QCOMPARE(Http(control, "GET", "/health").body["rules"], 0);
        QCOMPARE(agent.stop(), 0);
    }

    // /reload rereads the file as SIGHUP does; no file, nothing to reread.
    void reloadRereadsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.json");
        // Each write truncates the file, so every version fully replaces the last. The QFile
        // closes when the lambda returns, before anything reads the file.
        auto write = [&](const QByteArray &text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        write(R"({"rules":[{"name":"a","match":{"txcode":"S0"},"reply":{"result":"8009"}}]})");
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0", "--scenario", path}));
        const int control = ControlPort(agent);
        // The file changes under the running agent; rule b with 8006 takes effect only through the
        // POST /reload.
        write(R"({"rules":[{"name":"b","match":{"txcode":"S0"},"reply":{"result":"8006"}}]})");
        QCOMPARE(Http(control, "POST", "/reload").status, 200);
        QByteArray result;
        Exchange(agent.port(), "S0", "RELOAD0001", &result);
        QCOMPARE(result, QByteArray("8006"));
        // An unparsable file makes the reload fail with 400 and leaves rule b answering.
        write("{");
        QCOMPARE(Http(control, "POST", "/reload").status, 400);
        Exchange(agent.port(), "S0", "RELOAD0001", &result);
        QCOMPARE(result, QByteArray("8006"));
        QCOMPARE(agent.stop(), 0);

        // An agent started without --scenario has no file to reread, so /reload answers 409.
        Agent bare;
        QVERIFY(bare.start({"--control", "127.0.0.1:0"}));
        QCOMPARE(Http(ControlPort(bare), "POST", "/reload").status, 409);
    }

    // The ring keeps the newest --keep requests; numbers go on after a clear.
    void ringIsBoundedAndNumbered_data()
    {
        QTest::addColumn<int>("keep");
        QTest::newRow("a few") << 3;
        QTest::newRow("across blocks") << 600;
    }

    void ringIsBoundedAndNumbered()
    {
        QFETCH(int, keep);
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0", "--keep", QString::number(keep)}));
        const int control = ControlPort(agent);
        // More requests are sent than the ring holds. For keep 3, sent is 3 + 1 + 2 = 6, so seqs 1
        // to 3 drop out and 4 to 6 remain. For keep 600, 902 are sent.
        const int sent = keep + keep / 2 + 2;
        for (int i = 0; i < sent; ++i) Exchange(agent.port(), "S0", "RING000001");
        Answer all = Http(control, "GET", "/requests");
        QCOMPARE(all.body["requests"].size(), std::size_t(keep));
        // Seqs start at 1 and the list runs oldest first, so for keep 3 its ends are seq 4 and seq
        // 6.
        QCOMPARE(all.body["requests"][0]["seq"], sent - keep + 1);
        QCOMPARE(all.body["requests"][keep - 1]["seq"], sent);
        QCOMPARE(all.body["requests"][keep - 1]["fields"]["terminal"], "RING000001");
        // since is exclusive: since=5 with keep 3 returns only seq 6. limit=2 keeps the newest
        // two, so its first entry is seq 5.
        const std::string since = "/requests?since=" + std::to_string(sent - 1);
        QCOMPARE(Http(control, "GET", since).body["requests"].size(), 1u);
        QCOMPARE(Http(control, "GET", "/requests?limit=2").body["requests"][0]["seq"], sent - 1);
        // A count over requests no longer kept would be short: it is refused
        // and says from where it can count.
        const json all0 = {{"match", json::object()}};
        // With no since, the count would start at seq 1, which was dropped. The agent answers 410
        // and names 3 (sent - keep) as the point to count from, and counting since 3 covers all
        // three kept requests.
        const Answer lost = Http(control, "POST", "/requests/count", all0.dump());
        QCOMPARE(lost.status, 410);
        QCOMPARE(lost.body["since"], sent - keep);
        const json kept = {{"match", json::object()}, {"since", sent - keep}};
        QCOMPARE(Http(control, "POST", "/requests/count", kept.dump()).body["count"], keep);
        // Clearing empties the list but keeps the numbering: for keep 3, the next request, an S1,
        // gets seq 7.
        QCOMPARE(Http(control, "DELETE", "/requests").status, 200);
        QCOMPARE(Http(control, "GET", "/requests").body["requests"].size(), 0u);
        Exchange(agent.port(), "S1", "RING000001");
        all = Http(control, "GET", "/requests");
        QCOMPARE(all.body["requests"].size(), 1u);
        QCOMPARE(all.body["requests"][0]["seq"], sent + 1);
        QCOMPARE(agent.stop(), 0);
    }

    // A wait answers once the request arrives, or 408 at its time-out.
    void waitReturnsOnArrival()
    {
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        // No S1 has been sent, so a 200 ms wait must end in 408.
        const json none = {{"match", {{"txcode", "S1"}}}, {"timeout_ms", 200}};
        QCOMPARE(Http(control, "POST", "/requests/wait", none.dump()).status, 408);
        const json cancel = {{"match", {{"txcode", "S1"}, {"terminal", "WAIT000001"}}},
                             {"timeout_ms", 20000}};
        Answer waited;
        // Http blocks until the agent answers, so the wait runs on its own thread. waited is read
        // only after wait() has joined that thread.
        QThread *waiter = QThread::create(
            [&] { waited = Http(control, "POST", "/requests/wait", cancel.dump(), 30000); });
        waiter->start();
        // An S0 from the same terminal must not satisfy a wait for S1. Its log line shows it was
        // handled before the S1 is sent.
        Exchange(agent.port(), "S0", "WAIT000001");
        QVERIFY(agent.waitForLog("\"S0\" \"WAIT000001\""));
        Exchange(agent.port(), "S1", "WAIT000001");
        // Timing starts after the S1 was sent. The waiter must return within 5 s, far inside its
        // 20 s timeout.
        const auto start = Clock::now();
        QVERIFY(waiter->wait(25000));
        delete waiter;
        QVERIFY(Clock::now() - start < std::chrono::seconds(5));
        QCOMPARE(waited.status, 200);
        QCOMPARE(waited.body["request"]["fields"]["terminal"], "WAIT000001");
        QCOMPARE(agent.stop(), 0);
    }

    // What a list, count or wait answers, whatever happened to the ring:
    // the requests sent first (S0/S1, "-" clears the ring), the question, the answer.
    void waitAndCountSemantics_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");  // keys that must be as given
        // Each row gives extra agent arguments, the codes to send (each an Exchange from
        // SEM0000001, or "-" to clear), the control call and its status. Only the keys in
        // "expected" are checked: "seqs" is built from a listing and "error_at" from the first
        // error.
        const QStringList none;
        const QByteArray count = "/requests/count", wait = "/requests/wait";
        QTest::newRow("count of those kept")
            << none << QStringList{"S0", "S0", "S1"} << QByteArray("POST") << count
            << QByteArray(R"({"match":{"txcode":"S0"}})") << 200 << QByteArray(R"({"count":2})");
        // Three S0 requests get seqs 1 to 3, and since 2 counts only seq 3.
        QTest::newRow("count since")
            << none << QStringList{"S0", "S0", "S0"} << QByteArray("POST") << count
            << QByteArray(R"({"match":{"txcode":"S0"},"since":2})") << 200
            << QByteArray(R"({"count":1})");
        // The S0 requests are seqs 1, 3 and 5. limit=2 keeps the newest two, 3 and 5, and "last"
        // names seq 5.
        QTest::newRow("limit keeps the newest of a selection")
            << none << QStringList{"S0", "S1", "S0", "S1", "S0"} << QByteArray("GET")
            << QByteArray("/requests?txcode=S0&limit=2") << QByteArray() << 200
            << QByteArray(R"({"seqs":[3,5],"last":5})");
        // A wait with no since counts requests already kept, so an S1 sent before the wait
        // satisfies it at once.
        QTest::newRow("wait without since sees those already there")
            << none << QStringList{"S1"} << QByteArray("POST") << wait
            << QByteArray(R"({"match":{"txcode":"S1"},"timeout_ms":20000})") << 200
            << QByteArray(R"({"count":1})");
        // Two S1 requests cannot meet a count of 3. The wait ends at 300 ms with 408 and reports
        // the two it saw.
        QTest::newRow("a count to wait for needs all of it")
            << none << QStringList{"S1", "S1"} << QByteArray("POST") << wait
            << QByteArray(R"({"match":{"txcode":"S1"},"count":3,"timeout_ms":300})") << 408
            << QByteArray(R"({"count":2})");
        QTest::newRow("a count to wait for, met")
            << none << QStringList{"S1", "S1"} << QByteArray("POST") << wait
            << QByteArray(R"({"match":{"txcode":"S1"},"count":2,"timeout_ms":20000})") << 200
            << QByteArray(R"({"count":2})");
        // The clear drops the S0 sent before it, so nothing matches and the wait runs out at 500
        // ms with a count of 0.
        QTest::newRow("after a clear, a wait ends at its time-out")
            << none << QStringList{"S0", "-"} << QByteArray("POST") << wait
            << QByteArray(R"({"match":{"txcode":"S0"},"timeout_ms":500})") << 408
            << QByteArray(R"({"count":0})");
        QTest::newRow("after a clear, a count starts afresh")
            << none << QStringList{"S0", "-", "S0"} << QByteArray("POST") << count
            << QByteArray(R"({"match":{"txcode":"S0"}})") << 200 << QByteArray(R"({"count":1})");
        // With --keep 0 nothing is kept, so both counts and waits are refused with 409. "{}"
        // checks the status only.
        QTest::newRow("none kept: a count is refused")
            << QStringList{"--keep", "0"} << QStringList{"S0", "S0", "S0"} << QByteArray("POST")
            << count << QByteArray(R"({"match":{"txcode":"S0"}})") << 409 << QByteArray("{}");
        QTest::newRow("none kept: a wait is refused")
            << QStringList{"--keep", "0"} << QStringList{"S0"} << QByteArray("POST") << wait
            << QByteArray(R"({"match":{"txcode":"S0"},"timeout_ms":500})") << 409
            << QByteArray("{}");
        // With --keep 2, three requests leave seqs 2 and 3. A count from the start is refused with
        // 410 and since 1.
        QTest::newRow("beyond --keep: a count is refused, saying from where")
            << QStringList{"--keep", "2"} << QStringList{"S0", "S0", "S0"} << QByteArray("POST")
            << count << QByteArray(R"({"match":{}})") << 410 << QByteArray(R"({"since":1})");
        QTest::newRow("beyond --keep: a wait is refused")
            << QStringList{"--keep", "2"} << QStringList{"S0", "S0", "S0"} << QByteArray("POST")
            << wait << QByteArray(R"({"match":{},"count":3,"timeout_ms":500})") << 410
            << QByteArray(R"({"since":1})");
        QTest::newRow("an error points into the match")
            << none << QStringList{} << QByteArray("POST") << count
            << QByteArray(R"({"match":{"txcode":"S9"}})") << 400
            << QByteArray("{\"error_at\":\"1:11:\"}");
    }

    void waitAndCountSemantics()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, sent);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        Agent agent;
        QVERIFY(agent.start(QStringList{"--control", "127.0.0.1:0"} + args));
        const int control = ControlPort(agent);
        // Each code is exchanged and must get a reply; "-" clears the ring between exchanges.
        for (const QString &code : sent) {
            if (code == "-")
                QCOMPARE(Http(control, "DELETE", "/requests").status, 200);
            else
                QVERIFY(Exchange(agent.port(), code.toStdString(), "SEM0000001") > 0);
        }
        // CPU time is sampled around the one control call, so the exchanges before it are not
        // counted.
        const long cpuBefore = CpuMs(agent.pid());
        const auto start = Clock::now();
        // The client allows 30 s, more than any row's timeout_ms, so a 408 always comes from the
        // agent.
        const Answer got = Http(control, method.constData(), path.toStdString(),
                                body.toStdString(), 30000);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        QVERIFY2(got.status == status, got.body.dump().c_str());
        // Listings are reduced to their seqs, and errors to the first five characters of the first
        // error, the shapes the expected column is written in.
        json answer = got.body;
        if (answer.contains("requests")) {
            json seqs = json::array();
            for (const auto &r : answer["requests"]) seqs.push_back(r["seq"]);
            answer["seqs"] = seqs;
        }
        if (answer.contains("errors"))
            answer["error_at"] = answer["errors"][0].get<std::string>().substr(0, 5);
        const json wanted = json::parse(expected.toStdString());
        // Only the keys in expected are compared. answer is a non-const copy, so operator[] on a
        // key it lacks adds that key as null, and the comparison fails with the whole answer
        // printed.
        for (const auto &[key, value] : wanted.items())
            QVERIFY2(answer[key] == value, answer.dump().c_str());
        // Waiting costs no CPU, and a time-out is kept.
        QVERIFY2(CpuMs(agent.pid()) - cpuBefore < 200, qPrintable(QString::number(ms)));
        // The rows that time out ask for at most 500 ms and the rest are met at once, so 10 s is
        // far above any honest answer and well below the 30 s the client allows.
        QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
        QCOMPARE(agent.stop(), 0);
    }

    // A script reads the ports from a file written whole, whatever the log
    // says first.
    void portsArePrintedToAFile()
    {
        QTemporaryDir dir;
        const QString ports = dir.filePath("ports");
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0", "--print-ports", ports}));
        // Written once both ports are bound, after the first line.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ports), 10000);
        QFile f(ports);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must hold exactly two lines, listen then control, and their ports must agree
        // with the ones the agent logs.
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], "listen 127.0.0.1:" + QByteArray::number(agent.port()));
        QCOMPARE(lines[1], "control 127.0.0.1:" + QByteArray::number(ControlPort(agent)));
        // The log's control line is stamped like every line after the first.
        QVERIFY(QRegularExpression("\n\\d{4}-\\d\\d-\\d\\d [0-9:.]+ control listening on ")
                    .match(QString::fromLatin1(agent.log()))
                    .hasMatch());
        QCOMPARE(agent.stop(), 0);
    }

    // The control interface under the shipped unit's own system-call filter:
    // its groups expanded by systemd-analyze, applied with libseccomp.
    void controlWorksUnderTheUnitsFilter()
    {
#ifndef UNIT_FILTER_PATH
        // Without the filter wrapper built, the test is skipped rather than failed.
        QSKIP("built without libseccomp");
#else
        QFile unit(AGENT_UNIT_PATH);
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QStringList allow, deny;
        // Each SystemCallFilter= line adds its space-separated items to the allow list. When its
        // value starts with '~', the items go to the deny list without the '~'.
        for (const QByteArray &line : unit.readAll().split('\n')) {
            if (!line.startsWith("SystemCallFilter=")) continue;
            QString value = QString::fromLatin1(line.mid(int(strlen("SystemCallFilter="))));
            const bool denied = value.startsWith('~');
            (denied ? deny : allow) << value.mid(denied ? 1 : 0).split(' ', Qt::SkipEmptyParts);
        }
        // The unit must name both lists, or the filter built below would not be the unit's filter.
        QVERIFY(!allow.isEmpty() && !deny.isEmpty());
        // Every call a list of groups and names stands for.
        std::function<QSet<QString>(const QStringList &)> expand = [&](const QStringList &items) {
            QSet<QString> calls;
            for (const QString &item : items) {
                // Plain names stand for themselves. '@' groups are listed by systemd-analyze
                // syscall-filter, one member per line.
                if (!item.startsWith('@')) {
                    calls << item;
                    continue;
                }
                QProcess analyze;
                analyze.start("systemd-analyze", {"syscall-filter", item});
                // A group the tool fails to expand, or one that takes over 10 s, contributes
                // nothing.
                if (!analyze.waitForFinished(10000) || analyze.exitCode() != 0) continue;
                QStringList members;
                for (const QByteArray &line : analyze.readAllStandardOutput().split('\n')) {
                    const QString word = QString::fromLatin1(line).trimmed();
                    // Blank lines, comment lines and the line naming the group itself are not
                    // members.
                    if (word.isEmpty() || word.startsWith('#') || word == item) continue;
                    members << word;
                }
                // A member can itself be a group, so expansion recurses until only call names
                // remain.
                calls += expand(members);
            }
            return calls;
        };
        if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
            QSKIP("no systemd-analyze to expand the unit's groups");
        // The set difference removes every denied call, even one that an allowed group also
        // contains.
        const QSet<QString> calls = expand(allow) - expand(deny);
        QVERIFY(calls.size() > 100 && !calls.contains("setpriority"));
        QTemporaryDir dir;
        QFile list(dir.filePath("calls"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // One call per line; the file is passed to the wrapper as its first argument.
        for (const QString &call : calls) list.write(call.toLatin1() + "\n");
        list.close();

        QProcess agent;
        agent.setProcessChannelMode(QProcess::MergedChannels);
        // LeakSanitizer's check at exit needs ptrace, which the filter forbids.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString sanitizer = env.value("ASAN_OPTIONS");
        // Existing ASAN_OPTIONS are kept. A ':' separator is added only when some options were
        // set, so "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
        env.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "detect_leaks=0");
        agent.setProcessEnvironment(env);
        const QString ports = dir.filePath("ports");
        // The wrapper takes the call list first, then the agent's path and arguments.
        // --print-ports lets the test find both ports without reading the log.
        agent.start(UNIT_FILTER_PATH, {list.fileName(), VIRTUAL_AGENT_PATH, "--listen",
                                       "127.0.0.1:0", "--control", "127.0.0.1:0",
                                       "--print-ports", ports});
        QVERIFY(agent.waitForStarted());
        // The ports file is written whole once both ports are bound.
        QElapsedTimer timer;
        timer.start();
        // Waits up to 10 s for the ports file and stops early if the agent dies. Channels are
        // merged so that anything the agent printed explains a failure.
        while (!QFile::exists(ports) && timer.elapsed() < 10000 &&
               agent.state() == QProcess::Running)
            agent.waitForReadyRead(100);
        QByteArray out = agent.readAll();
        // The exit code is read only once the agent has stopped running; a running process has
        // none yet.
        if (agent.state() != QProcess::Running && agent.exitCode() == kNoProcessKill)
            QSKIP("this kernel cannot kill a whole process from a system-call filter");
        QVERIFY2(QFile::exists(ports), out.constData());
        QFile portsFile(ports);
        QVERIFY(portsFile.open(QIODevice::ReadOnly));
        int port = 0, control = 0;
        // Each line is "listen host:port" or "control host:port". The number after the last colon
        // goes to the port its prefix names, and a missing line leaves that port at 0.
        for (const QByteArray &entry : portsFile.readAll().split('\n')) {
            const int value = entry.mid(entry.lastIndexOf(':') + 1).toInt();
            if (entry.startsWith("listen ")) port = value;
            if (entry.startsWith("control ")) control = value;
        }
        QVERIFY(port > 0 && control > 0);
        const std::string rules =
            R"({"rules":[{"name":"d","match":{"txcode":"S0"},"reply":{"result":"8009"}}]})";
        // This is the first control call under the filter. Output is drained before its status is
        // checked, so a failure shows what the agent said and whether it is still running.
        const int put = Http(control, "PUT", "/scenario", rules).status;
        out += agent.readAll();
        QVERIFY2(put == 200, (QByteArray::number(put) + " from the agent, which said:\n" + out +
                              (agent.state() == QProcess::Running ? "(still running)" : "(gone)"))
                                 .constData());
        QByteArray result;
        // An exchange, a count, a wait and a reset then each run under the filter; the count of 1
        // is this single exchange.
        QVERIFY(Exchange(port, "S0", "SECCOMP001", &result) > 0);
        QCOMPARE(result, QByteArray("8009"));
        QCOMPARE(Http(control, "GET", "/health").status, 200);
        QCOMPARE(Http(control, "POST", "/requests/count", R"({"match":{}})").body["count"], 1);
        const json waited = {{"match", {{"txcode", "S0"}}}, {"timeout_ms", 5000}};
        QCOMPARE(Http(control, "POST", "/requests/wait", waited.dump()).status, 200);
        QCOMPARE(Http(control, "POST", "/reset").status, 200);
        agent.terminate();
        QVERIFY(agent.waitForFinished(10000));
        out += agent.readAll();
        // A process killed by the filter ends by a signal, so only a NormalExit with code 0
        // passes.
        QVERIFY2(agent.exitStatus() == QProcess::NormalExit && agent.exitCode() == 0,
                 out.constData());
#endif
    }

    // A stop ends the agent within a second however many waits are open.
    void stopsPromptlyWithManyWaits()
    {
        Agent agent;
        QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
        const int control = ControlPort(agent);
        // Each held wait looks for an S1 that is never sent, with a 60 s timeout, so it stays open
        // until the stop.
        const QByteArray body = R"({"match":{"txcode":"S1"},"timeout_ms":60000})";
        const QByteArray request = "POST /requests/wait HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        std::vector<int> fds;
        // Opens up to 500 raw connections, each sending the wait and never reading. A failed
        // connect ends the loop early; a failed send is ignored because the connection is kept
        // either way.
        for (int i = 0; i < 500; ++i) {
            const int fd = Connect(control);
            if (fd < 0) break;
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            }
            fds.push_back(fd);
        }
        // Polls until one more wait is answered 503 instead of being held, so the held waits have
        // reached the agent before the stop is timed.
        QTRY_VERIFY_WITH_TIMEOUT(Http(control, "POST", "/requests/wait", body.toStdString(), 5000)
                                         .status == 503,
                                 10000);
        const auto start = Clock::now();
        // The stop must return exit code 0 within 1 s. The sockets are closed only afterwards, so
        // every wait is still open while the stop runs.
        QCOMPARE(agent.stop(), 0);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        for (const int fd : fds) ::close(fd);
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
    }

    // vpos-send as a CI script's check: exit 0 on the count, 1 on another.
    void vposSendChecksReceived_data()
    {
        // Exit code 0 means the count matched. 1 means a different count or an unknown code. 2
        // means an argument that is not a JSON object.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const QString cancel = R"({"txcode":"S1","terminal":"CI00000001"})";
        QTest::newRow("exactly once")
            << QStringList{"--expect-received", cancel, "1"} << 0 << "received 1 request";
        QTest::newRow("not twice")
            << QStringList{"--expect-received", cancel, "2"} << 1 << "received 1 request matching";
        QTest::newRow("no approval")
            << QStringList{"--expect-received", R"({"txcode":"S0"})", "0"} << 0 << "received 0";
        QTest::newRow("bad match") << QStringList{"--expect-received", R"({"txcode":"S9"})", "1"}
                                   << 1 << "unknown transaction code";
        QTest::newRow("not JSON") << QStringList{"--expect-received", "{", "1"} << 2
                                  << "JSON object";
        // The --reset row expects empty text, which any output contains; the wait on the agent's
        // log is what confirms the reset.
        QTest::newRow("reset") << QStringList{"--reset"} << 0 << "";
    }

    void vposSendChecksReceived()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // The agent lives across all rows. The first row starts it and sends the single S1 from
        // CI00000001 that the other rows count.
        static Agent agent;
        static int control = 0;
        if (!control) {
            QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
            control = ControlPort(agent);
            Exchange(agent.port(), "S1", "CI00000001");
        }
        // The "cleared" lines logged before this run are counted and handed to the --reset row's
        // log wait.
        const qsizetype cleared = agent.log().count("scenario states cleared");
        QProcess send;
        // vpos-send is pointed at the control URL, not the exchange port.
        send.start(
            VPOS_SEND_PATH,
            QStringList{"--control", QStringLiteral("http://127.0.0.1:%1").arg(control)} + args);
        QVERIFY(send.waitForFinished(20000));
        const QString out = send.readAllStandardOutput() + send.readAllStandardError();
        QVERIFY2(send.exitCode() == exitCode, qPrintable(out));
        QVERIFY2(out.contains(said), qPrintable(out));
        if (args.contains("--reset"))
            QVERIFY(agent.waitForLog("scenario states cleared", 5000, cleared));
    }

    // Input from a control client: the status it gets, and exchanges still
    // answered at once while it is being refused.
    void hostileInput_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("status");  // 0: closed without an answer
        // Builds a request with a Host header and a matching Content-Length, so only the part a
        // row varies is at fault.
        auto request = [](const QByteArray &head, const QByteArray &body) {
            return head + "\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\n\r\n" + body;
        };
        QTest::newRow("malformed JSON")
            << request("POST /requests/count HTTP/1.1", "{\"match\":") << 400;
        QTest::newRow("body not an object")
            << request("POST /requests/count HTTP/1.1", "[1]") << 400;
        QTest::newRow("unknown key")
            << request("POST /requests/wait HTTP/1.1", R"({"matc":{}})") << 400;
        QTest::newRow("bad match field")
            << request("POST /requests/count HTTP/1.1", R"({"match":{"colour":"red"}})") << 400;
        // 99999999 ms exceeds the time a wait may ask for.
        QTest::newRow("wait too long")
            << request("POST /requests/wait HTTP/1.1", R"({"match":{},"timeout_ms":99999999})")
            << 400;
        QTest::newRow("bad scenario") << request("PUT /scenario HTTP/1.1", "{") << 400;
        QTest::newRow("unknown endpoint") << request("GET /admin HTTP/1.1", "") << 404;
        QTest::newRow("wrong method") << request("PATCH /scenario HTTP/1.1", "") << 405;
        QTest::newRow("unknown method") << request("BREW /health HTTP/1.1", "") << 400;
        QTest::newRow("bad query") << request("GET /requests?limit=-1 HTTP/1.1", "") << 400;
        QTest::newRow("unknown parameter")
            << request("GET /requests?colour=red HTTP/1.1", "") << 400;
        // 9 << 20 is 9 MiB of spaces, which must be refused with 413.
        QTest::newRow("oversized body")
            << request("PUT /scenario HTTP/1.1", QByteArray(9 << 20, ' ')) << 413;
        // 200000 opening and closing brackets nest far deeper than any rule does, and the refusal
        // must come as 400.
        QTest::newRow("nested deeper than rules go")
            << request("POST /requests/count HTTP/1.1",
                       "{\"match\":{\"txcode\":" + QByteArray(200000, '[') +
                           QByteArray(200000, ']') + "}}")
            << 400;
        // curl -d's default type: still JSON to the agent, whatever its size.
        QTest::newRow("form type, 20 KiB")
            << request(
                   "POST /requests/count HTTP/1.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded",
                   "{\"match\":{\"txcode\":\"S0\"}" + QByteArray(20000, ' ') + "}")
            << 200;
        // Bytes that form no request line at all.
        QTest::newRow("garbage line") << QByteArray("\x01\x02\xff\r\n\r\n") << 400;
        // Cut after the read time-out: the library answers 400 then.
        QTest::newRow("half-sent headers") << QByteArray("GET /health HTTP/1.1\r\nHost") << 400;
        QTest::newRow("half-sent body")
            << QByteArray("PUT /scenario HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"ru") << 400;
        // A connection that sends nothing must be closed without an answer, which StatusOf reads
        // as 0.
        QTest::newRow("nothing at all") << QByteArray() << 0;
    }

    void hostileInput()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        static Agent agent;
        static int control = 0;
        if (!control) {
            QVERIFY(agent.start({"--control", "127.0.0.1:0"}));
            control = ControlPort(agent);
        }
        const std::string rules =
            R"({"rules":[{"name":"decline","match":{"txcode":"S0"},"reply":{"result":"8009"}}]})";
        // Each row puts the same one-rule scenario first, so the final /health check expects
        // exactly one rule whatever the row sent.
        QCOMPARE(Http(control, "PUT", "/scenario", rules).status, 200);
        // Many at once, each left as sent.
        std::vector<int> fds;
        // Sixteen connections each send the row's bytes and stay open unread, so the agent holds
        // them all while the exchange below is timed.
        for (int i = 0; i < 16; ++i) {
            const int fd = Connect(control);
            QVERIFY(fd >= 0);
            if (!sent.isEmpty() && ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) {
                // A peer refusing the rest of an oversized body is the point.
            }
            fds.push_back(fd);
        }
        // The exchange port answers at once meanwhile.
        const auto start = Clock::now();
        // With those connections pending, the rule must answer the exchange with 8009 within 500
        // ms.
        QByteArray result;
        QVERIFY(Exchange(agent.port(), "S0", "HOSTILE001", &result) > 0);
        QCOMPARE(result, QByteArray("8009"));
        QVERIFY(Clock::now() - start < std::chrono::milliseconds(500));
        QList<QByteArray> answers;
        // Each connection is read until it closes, for up to 10 s. None may be left open, and each
        // answer must carry the row's status.
        for (const int fd : fds) {
            answers.append(ReadUntilClosed(fd, 10000));
            ::close(fd);
        }
        for (const QByteArray &got : answers) {
            QVERIFY2(!got.endsWith("<still open>"), got.left(200).constData());
            QVERIFY2(StatusOf(got) == status, got.left(200).constData());
        }
        // Nothing refused changed the rules.
        QCOMPARE(Http(control, "GET", "/health").body["rules"], 1);
    }
};

VPOS_TEST_GUILESS_MAIN(TestAgentControl)
#include "tst_agent_control.moc"
