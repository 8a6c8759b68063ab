// Recording a real agent and replaying it: one agent forwards to a second
// that plays the example scenarios and records what it answered; a third
// replays the record alone, byte for byte. Upstreams that fail or misbehave
// are answered as faults, within the budgets.
#include <signal.h>
#include <sys/socket.h>

#include <QtTest>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "../testdoubles/fake_server.h"
#include "DorvVirtualDll.h"
#include "timed_call.h"
#include "agent_core.h"
#include "families.h"
#include "frame.h"
#include "http_seam.h"
#include "net_test_util.h"
#include "scenario.h"
#include "test_main.h"

using namespace nettest;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

using nettest::Called;
using nettest::Call;

// A JSON value's text, empty for anything but a string: what tests compare.
std::string Text(const json &value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Writes text to dir/name, replacing any earlier file. It returns the path even when the open
// failed, so a failed write shows up only when the agent or --check reads the file.
QString Write(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    return path;
}

// A missing or unreadable file reads as an empty array rather than an error, so pollers such as
// Lines simply try again on the next pass.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rules of several example files, in their order, as one scenario:
// the agent a tester records.
QByteArray Examples(std::initializer_list<const char *> names)
{
    // Each file's "rules" array is appended in the order the names are given, so rules of an
    // earlier file sit before those of a later one in the combined scenario.
    json rules = json::array();
    for (const char *name : names) {
        const QByteArray text =
            ReadAll(QStringLiteral(VPOS_SOURCE_DIR "/examples/scenarios/") + QLatin1String(name));
        const json file = json::parse(text.toStdString());
        for (const auto &rule : file["rules"]) rules.push_back(rule);
    }
    return QByteArray::fromStdString(json{{"rules", rules}}.dump(2));
}

// Always names the IPv4 loopback address, so forwarding does not depend on how localhost resolves;
// recordMatchChooses covers the name form on its own.
QStringList ProxyTo(const Agent &upstream)
{
    return {"--proxy", "127.0.0.1:" + QString::number(upstream.port())};
}

// The JSON lines of a file once it holds at least `count`, at most 15 s.
std::vector<json> Lines(const QString &path, std::size_t count)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<json> lines;
    do {
        // Clears the list on every pass and re-reads the whole file, so a line is never counted
        // twice across passes.
        lines.clear();
        for (const QByteArray &line : ReadAll(path).split('\n'))
            if (!line.trimmed().isEmpty())
                lines.push_back(json::parse(line.toStdString(), nullptr, false));
        if (lines.size() >= count) break;
        QThread::msleep(10);
    } while (timer.elapsed() < 15000);
    // After 15 s it returns whatever it has, even fewer than count, so a caller's size check fails
    // instead of hanging.
    return lines;
}

// Every transaction of a batch as vpos-send --json reports it, in order.
std::vector<json> RunBatch(quint16 port, const QString &batch)
{
    QProcess send;
    // The 2000 ms connect and 3000 ms response budgets match the values init passes to
    // DorvVirtualSetTimeouts.
    send.start(VPOS_SEND_PATH, {"--json", "--port", QString::number(port), "--connect-timeout-ms",
                                "2000", "--response-timeout-ms", "3000", "--batch", batch});
    std::vector<json> out;
    // A run that has not finished within 120 s gives an empty vector, which fails every caller's
    // size comparison.
    if (!send.waitForFinished(120000)) return out;
    for (const QByteArray &line : send.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        json object = json::parse(line.toStdString(), nullptr, false);
        // Objects whose "summary" member is true are left out, so index i is the i-th transaction
        // that vpos-send printed.
        if (!object.value("summary", false)) out.push_back(std::move(object));
    }
    return out;
}

// --check's exit code and what it printed.
std::pair<int, QByteArray> Check(const QString &path)
{
    QProcess check;
    check.start(VIRTUAL_AGENT_PATH, {"--check", path});
    // A run that does not finish within 10 s returns -1 with nothing said, which no caller accepts
    // as success.
    if (!check.waitForFinished(10000)) return {-1, {}};
    // Standard output and standard error are joined, so a failing QVERIFY2 shows whatever --check
    // wrote on either.
    return {check.exitCode(), check.readAllStandardOutput() + check.readAllStandardError()};
}

// A card approval's answer as the agent makes it, framed.
std::string AnswerFrame(std::string_view code, std::string_view terminal)
{
    // A fresh AgentState and a fixed time are passed to vagent::Answer, along with an amount field
    // of 1000 for the request.
    vagent::AgentState state;
    const std::string body =
        vagent::Answer(state, Compose(code, terminal, {{"amount", "1000"}}), {2024, 5, 17, 12, 0, 0});
    // The header starts as kHeaderSize '0' placeholders, which EncodeLength overwrites with the
    // body's size before the body is appended.
    std::string frame(vpos::frame::kHeaderSize, '0');
    vpos::frame::EncodeLength(body.size(), frame.data());
    return frame + body;
}

std::string OneRule(const json &match, const json &reply)
{
    // nlohmann's brace form makes the inner triple one object, so the result is a "rules" array
    // holding one rule named "r" with the given match and reply.
    return json{{"rules", {{{"name", "r"}, {"match", match}, {"reply", reply}}}}}.dump();
}

// Matches on txcode S0 alone. The error text in verbatimReplyChecked says an S0 request is
// answered by an "SA" frame.
const json kCard = {{"txcode", "S0"}};

// The batch every kind goes through, declines, delays, a drip, every
// fault and a retry that fails once among them; its first line is blank.
constexpr char kBatch[] = R"(
download
ic-init
ic-keydown
ic-integrity
ic-status
ic-settime
card-approval amount=5000
card-cancel authnum=@last
card-approval amount=1000000 --expect 8009
card-approval amount=5000 china=Y --expect 8006
cash-approval amount=12000
cash-cancel authnum=@last
check amount=250000
point-earn amount=50000 type=HOB --expect 8008
point-earn amount=50000 type=HOB
point-earn amount=20000 type=HOB
point-earn-cancel authnum=@last type=HOB
point-use amount=100 type=HOB
point-use-cancel authnum=@last type=HOB
point-discount amount=100 type=HOB
point-discount-cancel authnum=@last type=HOB
point-inquiry type=HOB
point-ecoupon
--terminal FDELAY0001
ic-status
--terminal FDRIP00001
ic-status
--terminal FCLOSE0001
ic-status
--terminal FSILENT001
ic-status
--terminal FRESET0001
ic-status
--terminal FTRUNC0001
ic-status
--terminal FBADLEN001
ic-status
--terminal FGARBAGE01
ic-status
--terminal FWRONGTX01
ic-status
--terminal RETRY00001
card-approval amount=1000
card-approval amount=1000
)";

// Upstreams that misbehave, each a behaviour of the fake server.
enum class Hostile { Silent, BadLength, Closed, Half, Million, FrameThenMillion, Drip, Reset };

// Runs on the fake server's connection. It first reads the proxy's request frame, then misbehaves
// in the chosen way.
void Behave(Hostile hostile, int fd)
{
    ReadFrame(fd);
    // The body is 2 + 10 + 4 + 64 = 80 bytes: the "ID" code, the ten-character terminal, result
    // 0000 and padding. The 80 is the result the "a frame, then a million bytes" row expects, and
    // Framed puts a four-byte length header in front.
    const QByteArray answer = Framed(QByteArray("ID") + "HOSTILE001" + "0000" + QByteArray(64, ' '));
    switch (hostile) {
        case Hostile::Silent:
            // Keeps the connection open without answering until the proxy closes it or 10 s pass,
            // so the proxy's response budget decides how the exchange ends.
            WaitForClose(fd, 10000);
            break;
        case Hostile::BadLength:
            // Replaces the four header characters with a length field that is not all digits and
            // sends the rest of the frame.
            SendBytes(fd, "12a4" + answer.mid(4));
            break;
        case Hostile::Closed:
            // Sends nothing at all; the row expects "closed before answering".
            break;
        case Hostile::Half:
            // 84 / 2 = 42 bytes: the header and the first 38 body bytes.
            SendBytes(fd, answer.left(answer.size() / 2));
            break;
        case Hostile::Million:
            // All digits, so the first four bytes form a valid-looking length field. The row
            // expects the proxy to refuse it as a bad length field.
            SendBytes(fd, QByteArray(1000000, '9'));
            break;
        case Hostile::FrameThenMillion:
            // A whole valid frame followed by a million extra bytes. The row expects the frame
            // answered and the journal's got_hex kept within one frame.
            SendBytes(fd, answer + QByteArray(1000000, 'x'));
            break;
        case Hostile::Drip:
            // One byte at a time, with a wait of up to 100 ms after each, so the 84 bytes take far
            // longer than the proxy's 500 ms response budget.
            for (const char c : answer) {
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
                if (Readable(fd, 100)) break;  // the proxy gave up and closed
            }
            break;
        case Hostile::Reset: {
            // SO_LINGER with l_onoff 1 and l_linger 0 makes the close that follows send a reset
            // instead of an orderly shutdown. The case has its own braces because it declares a
            // local.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
    }
}

}  // namespace

// Qt Test runs each private slot as a test. init runs before every one and cleanupTestCase once at
// the end.
class AgentProxyTest : public QObject {
    Q_OBJECT

  private slots:
    // Reset before every test because hostileUpstreams and the threads in other tests set other
    // budgets (2000/1500, 2000/5000, 2000/10000).
    void init() { DorvVirtualSetTimeouts(2000, 3000); }
    void cleanupTestCase() { DorvVirtualSetTimeouts(0, 0); }

    // The round trip: what the real agent answered through the proxy, the
    // record answers alone, byte for byte and in the same order.
    void recordThenReplay()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("recorded.json");
        const QString batch = Write(dir, "all.batch", kBatch);
        Agent real;
        // The real agent plays the declines, retry and faults examples and journals each exchange,
        // so its sent bytes can be compared with the proxy's.
        QVERIFY(real.start({"--scenario",
                            Write(dir, "real.json",
                                  Examples({"declines.json", "retry.json", "faults.json"})),
                            "--journal", dir.filePath("real.jsonl")}));
        Agent proxy;
        // --record-timing keeps each answer's delay in the record; the FDELAY0001 check below
        // depends on it.
        QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--proxy-response-ms", "1500", "--record",
                                                        record, "--record-timing", "--journal",
                                                        dir.filePath("proxy.jsonl")}));
        const std::vector<json> recorded = RunBatch(proxy.port(), batch);
        // 23 plain commands, nine ic-status under fault terminals and the two retry approvals make
        // 34 transactions; the --terminal lines are not transactions.
        QCOMPARE(recorded.size(), std::size_t(34));
        // Kept for the comparisons with proxied.to made after both agents have stopped.
        const quint16 realPort = real.port();
        // The proxy stops before --check reads the record it wrote. The real agent stops too, so
        // the replay below cannot reach it.
        QCOMPARE(proxy.stop(), 0);
        QCOMPARE(real.stop(), 0);
        const auto [checked, said] = Check(record);
        QVERIFY2(checked == 0, said.constData());

        // Each answer went through unchanged: what the proxy sent is what
        // the real agent sent.
        const auto realLines = Lines(dir.filePath("real.jsonl"), recorded.size());
        const auto proxyLines = Lines(dir.filePath("proxy.jsonl"), recorded.size());
        QCOMPARE(proxyLines.size(), realLines.size());
        int answered = 0;
        // Lines are paired by index, which relies on both agents journaling the same exchanges in
        // the same order. Only exchanges the proxy logged as "answered" have their bytes compared.
        for (std::size_t i = 0; i < proxyLines.size(); ++i) {
            const json &proxied = proxyLines[i]["proxied"];
            QCOMPARE(Text(proxied["to"]), "127.0.0.1:" + std::to_string(realPort));
            if (Text(proxied["result"]) != "answered") continue;
            ++answered;
            QCOMPARE(proxyLines[i]["sent_hex"], realLines[i]["sent_hex"]);
        }
        QCOMPARE(answered, 27);

        Agent replay;
        // Only the record is given and no --proxy, so every answer here comes from the recorded
        // rules.
        QVERIFY(replay.start({"--scenario", record, "--journal", dir.filePath("replay.jsonl")}));
        const std::vector<json> replayed = RunBatch(replay.port(), batch);
        QCOMPARE(replayed.size(), recorded.size());
        std::set<std::string> kinds;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const QByteArray where = QByteArray::number(recorded[i]["line"].get<int>());
            QVERIFY2(replayed[i]["line"] == recorded[i]["line"], where);
            QVERIFY2(replayed[i]["returnValue"] == recorded[i]["returnValue"], where);
            // value with a default of "" makes a transaction without responseBytes compare equal
            // only to another without it.
            QVERIFY2(replayed[i].value("responseBytes", "") == recorded[i].value("responseBytes", ""),
                     where);
            // Only kinds that returned a positive result count as covered, so a kind seen only as
            // a fault does not pass the loop below.
            if (recorded[i]["returnValue"].get<int>() > 0) kinds.insert(recorded[i]["kind"]);
        }
        // Every kind of every family must have come back positive at least once: the batch has to
        // cover them all.
        for (const vpos::Family *family : vpos::Families())
            for (const vpos::Kind &kind : family->kinds)
                QVERIFY2(kinds.contains(std::string(kind.name)), kind.name.data());
        // Faults came back as faults, and a failed try then its retry in turn.
        const auto returned = [&](int line) {
            for (const json &r : recorded)
                if (r["line"] == line) return r["returnValue"].get<int>();
            return 0;
        };
        QCOMPARE(returned(30), -6);   // closed
        QCOMPARE(returned(32), -5);   // silence
        QCOMPARE(returned(34), -6);   // reset
        QCOMPARE(returned(44), -6);   // the lost first try
        // 247 is the same positive result a plain card approval gets in replayMiss.
        QCOMPARE(returned(45), 247);  // its retry
        // --record-timing kept the delay the real agent took.
        const json file = json::parse(ReadAll(record).toStdString());
        bool delayKept = false;
        // Each rule for FDELAY0001 overwrites delayKept, so the last such rule decides. A rule
        // without delay_ms counts as 0.
        for (const json &rule : file["rules"])
            if (Text(rule["match"]["terminal"]) == "FDELAY0001")
                delayKept = rule["reply"].value("delay_ms", 0) >= 300;
        QVERIFY(delayKept);
        QCOMPARE(replay.stop(), 0);
    }

    // The record reads as a person would write it: a rule per distinct
    // request, named by kind, terminal and time, "times" for answers in turn.
    void recordReadsByHand()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("r.json");
        Agent real;
        QVERIFY(real.start());
        Agent proxy;
        QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--record", record}));
        const auto approval = Compose("S0", "HAND000001", {{"amount", "1000"}});
        // The same approval is sent twice. The real agent gives each a new approval number, so the
        // record needs two rules answered in turn.
        const Called first = Call(proxy.port(), approval);
        const Called second = Call(proxy.port(), approval);
        // 80 is the result an I3 request gets, as in waitingUpstreamHoldsNoOne.
        QCOMPARE(Call(proxy.port(), Compose("I3", "HAND000001")).result, 80);
        QVERIFY(first.response != second.response);  // another approval number
        QCOMPARE(proxy.stop(), 0);
        const json file = json::parse(ReadAll(record).toStdString());
        // Two rules for the two approvals and one for the I3 request.
        QCOMPARE(file["rules"].size(), std::size_t(3));
        const json &rule = file["rules"][0];
        // The time in the name is checked only for beginning with "20".
        QVERIFY2(QByteArray::fromStdString(rule["name"]).startsWith("card-approval HAND000001 20"),
                 rule["name"].dump().c_str());
        QVERIFY(rule["name"].get<std::string>().ends_with("answered 0000"));
        // The first approval's rule answers once, after which the second rule takes over. The
        // second has no "times", so it answers every later request.
        QCOMPARE(rule["times"], 1);
        QVERIFY(!file["rules"][1].contains("times"));
        // The amount is matched as a nine-digit zero-padded field: 1000 becomes "000001000".
        QCOMPARE(Text(rule["match"]["amount"]), "000001000");
        // The approval date a cancel carries comes from the clock: not matched.
        QVERIFY(!rule["match"].contains("authdate"));
        // frame_hex holds the whole framed answer, header included, while Call's response lacks
        // the header.
        QVERIFY(rule["reply"]["frame_hex"] == vagent::HexOf(Framed(first.response).toStdString()));
        // Replayed in turn, the last answer for good.
        Agent replay;
        QVERIFY(replay.start({"--scenario", record}));
        QCOMPARE(Call(replay.port(), approval).response, first.response);
        QCOMPARE(Call(replay.port(), approval).response, second.response);
        QCOMPARE(Call(replay.port(), approval).response, second.response);
        QCOMPARE(replay.stop(), 0);
    }

    // --record-match chooses what makes a request the same one.
    void recordMatchChooses()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("r.json");
        Agent real;
        QVERIFY(real.start());
        Agent proxy;
        // By name: localhost may be ::1 first, where nothing listens, then 127.0.0.1.
        QVERIFY(proxy.start({"--proxy", "localhost:" + QString::number(real.port()), "--record",
                             record, "--record-match", "txcode,terminal"}));
        const Called small = Call(proxy.port(), Compose("S0", "MATCH00001", {{"amount", "1000"}}));
        const Called big = Call(proxy.port(), Compose("S0", "MATCH00001", {{"amount", "2000"}}));
        QCOMPARE(proxy.stop(), 0);
        const json file = json::parse(ReadAll(record).toStdString());
        QCOMPARE(file["rules"].size(), std::size_t(2));
        QCOMPARE(file["rules"][0]["match"], json({{"txcode", "S0"}, {"terminal", "MATCH00001"}}));
        Agent replay;
        QVERIFY(replay.start({"--scenario", record}));
        // An amount never recorded still matches, because amount is not part of the match; the
        // recorded answers come back in their order.
        const auto any = Compose("S0", "MATCH00001", {{"amount", "7777"}});
        QCOMPARE(Call(replay.port(), any).response, small.response);
        QCOMPARE(Call(replay.port(), any).response, big.response);
        QCOMPARE(replay.stop(), 0);
    }

    // A request never recorded: the near miss names the closest recorded
    // rule and field; the agent's own answer, or with --unmatched fault none.
    void replayMiss()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath("r.json");
        {
            Agent real;
            QVERIFY(real.start());
            Agent proxy;
            QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--record", record}));
            QCOMPARE(Call(proxy.port(), Compose("S0", "MISS000001", {{"amount", "1000"}})).result,
                     247);
            QCOMPARE(proxy.stop(), 0);
        }
        // Differs from the recorded request only in amount, 2000 against 1000.
        const auto miss = Compose("S0", "MISS000001", {{"amount", "2000"}});
        Agent replay;
        QVERIFY(replay.start({"--scenario", record}));
        const Called own = Call(replay.port(), miss);
        QCOMPARE(own.result, 247);
        // Bytes 12 to 15 of the body, after the two-letter answer code and the ten-character
        // terminal, hold the result code.
        QCOMPARE(own.response.mid(12, 4), QByteArray("0000"));
        QVERIFY(replay.waitForLog("no rule matched, closest \"card-approval MISS000001 "));
        QVERIFY(replay.waitForLog("differs in amount=\"000002000\""));
        QCOMPARE(replay.stop(), 0);

        Agent strict;
        // With --unmatched fault, a request no rule matches gets a closed connection (-6), while a
        // recorded one still gets its answer.
        QVERIFY(strict.start({"--scenario", record, "--unmatched", "fault"}));
        QCOMPARE(Call(strict.port(), miss).result, -6);
        QVERIFY(strict.waitForLog("fault close"));
        QCOMPARE(Call(strict.port(), Compose("S0", "MISS000001", {{"amount", "1000"}})).result, 247);
        QCOMPARE(strict.stop(), 0);
    }

    // An upstream that fails or misbehaves is answered as the fault that
    // shows the client the same failure, within the proxy's budgets, and
    // what it sent is kept only as far as a frame goes.
    void hostileUpstreams_data()
    {
        // -1 and -2 pick RefusingPort and FullBacklog instead of the fake server; the other values
        // are Hostile enumerators cast to int.
        QTest::addColumn<int>("hostile");  // -1 refused, -2 no connection in time
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<QString>("fault");
        QTest::newRow("refused") << -1 << -6 << "no connection" << "reset";
        QTest::newRow("no connection in time") << -2 << -6 << "no connection in time" << "reset";
        QTest::newRow("silent") << int(Hostile::Silent) << -5 << "no answer in time" << "silence";
        QTest::newRow("broken frame") << int(Hostile::BadLength) << -6 << "bad length field"
                                      << "bad_length";
        QTest::newRow("closed") << int(Hostile::Closed) << -6 << "closed before answering"
                                << "close";
        QTest::newRow("half a frame") << int(Hostile::Half) << -6 << "closed mid-answer"
                                      << "truncate";
        QTest::newRow("a million bytes") << int(Hostile::Million) << -6 << "bad length field"
                                         << "bad_length";
        QTest::newRow("a frame, then a million bytes")
            << int(Hostile::FrameThenMillion) << 80 << "answered" << "";
        QTest::newRow("a slow drip") << int(Hostile::Drip) << -5 << "incomplete in time"
                                     << "silence";
        QTest::newRow("reset") << int(Hostile::Reset) << -6 << "reset" << "reset";
    }

    void hostileUpstreams()
    {
        QFETCH(int, hostile);
        QFETCH(int, result);
        QFETCH(QString, ended);
        QFETCH(QString, fault);
        // All three endpoints are created for every row, but only the one chosen below is used.
        RefusingPort refusing;
        FullBacklog full;
        FakeServer server([hostile](int fd) { Behave(Hostile(hostile), fd); });
        const int port = hostile == -1 ? refusing.port() : hostile == -2 ? full.port() : server.port();
        QVERIFY(port > 0);
        QTemporaryDir dir;
        const QString journal = dir.filePath("j.jsonl");
        Agent proxy;
        QVERIFY(proxy.start({"--proxy", "127.0.0.1:" + QString::number(port), "--proxy-connect-ms",
                             "500", "--proxy-response-ms", "500", "--journal", journal}));
        // Set after init's reset, for this call only.
        DorvVirtualSetTimeouts(2000, 1500);
        const Called got = Call(proxy.port(), Compose("I3", "HOSTILE001"));
        QCOMPARE(got.result, result);
        // Within the proxy's budget, or the client's for silence.
        QVERIFY2(got.ms < 1500 + 1000, QByteArray::number(got.ms));
        const auto lines = Lines(journal, 1);
        QCOMPARE(lines.size(), std::size_t(1));
        const json &line = lines[0];
        QCOMPARE(QString::fromStdString(line["proxied"]["result"]), ended);
        // A null fault reads as an empty QString, so it equals the "" of the only answered row.
        QCOMPARE(line["reply"]["fault"].is_null() ? QString() :
                 QString::fromStdString(line["reply"]["fault"]), fault);
        QVERIFY(line["proxied"]["ms"].get<int>() <= 500 + 500);
        // Never more kept than a frame holds.
        QVERIFY(line["proxied"].value("got_hex", "").size() <= 2 * (4 + 1024));
        if (result > 0)
            QCOMPARE(got.response, QByteArray("ID") + "HOSTILE001" + "0000" + QByteArray(64, ' '));
        QCOMPARE(proxy.stop(), 0);
    }

    // The upstream exchange runs on the serving loop without holding it:
    // while one request waits upstream, others are answered at once.
    void waitingUpstreamHoldsNoOne()
    {
        QTemporaryDir dir;
        Agent real;
        QVERIFY(real.start({"--scenario", QStringLiteral(VPOS_SOURCE_DIR
                                                         "/examples/scenarios/faults.json")}));
        Agent proxy;
        // A 4000 ms budget keeps the silent upstream exchange open for the whole loop of plain
        // calls.
        QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--proxy-response-ms", "4000"}));
        std::atomic<int> held{0};
        std::thread silent([&] {
            DorvVirtualSetTimeouts(2000, 5000);
            held = Call(proxy.port(), Compose("I3", "FSILENT001")).result;
        });
        // Waiting for the real agent's log line makes sure the silent exchange is already upstream
        // before the plain calls start.
        QVERIFY(real.waitForLog("\"FSILENT001\" none rule"));
        for (int i = 0; i < 5; ++i) {
            const Called plain = Call(proxy.port(), Compose("I3", "PLAIN00001"));
            QCOMPARE(plain.result, 80);
            // Each plain call has to finish in under 1000 ms while the silent one is still
            // waiting.
            QVERIFY2(plain.ms < 1000, QByteArray::number(plain.ms));
        }
        silent.join();
        // The silent request ends as a silence (-5) once the proxy's budget runs out.
        QCOMPARE(held.load(), -5);
        QCOMPARE(proxy.stop(), 0);
    }

    // Scenario rules come first: one case overridden, the rest proxied;
    // the control interface lists proxied requests like any other, and a
    // verbatim reply goes back and forth through it.
    void rulesFirstAndTheControlInterface()
    {
        QTemporaryDir dir;
        Agent real;
        QVERIFY(real.start());
        const QString rules =
            Write(dir, "override.json",
                  QByteArray::fromStdString(
                      json{{"rules",
                            {{{"name", "local decline"},
                              {"match", {{"terminal", "LOCAL00001"}}},
                              {"reply", {{"result", "8009"}}}}}}}
                          .dump()));
        Agent proxy;
        // The scenario's rules are tried before forwarding. Port 0 lets the system choose the
        // control port, which is then read back from the log.
        QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--scenario", rules, "--control",
                                                        "127.0.0.1:0", "--journal",
                                                        dir.filePath("j.jsonl")}));
        QVERIFY(proxy.waitForLog("control listening on "));
        const QByteArray log = proxy.log();
        const int at = log.indexOf("control listening on ");
        const QByteArray where = log.mid(at, log.indexOf('\n', at) - at);
        // The port is the digits after the last ':' in the "control listening on" line.
        const int control = where.mid(where.lastIndexOf(':') + 1).toInt();

        const Called local = Call(proxy.port(), Compose("S0", "LOCAL00001", {{"amount", "1000"}}));
        QCOMPARE(local.response.mid(12, 4), QByteArray("8009"));
        const Called forwarded = Call(proxy.port(), Compose("S0", "PROXY00001", {{"amount", "1000"}}));
        QCOMPARE(forwarded.response.mid(12, 4), QByteArray("0000"));
        QVERIFY(real.waitForLog("\"PROXY00001\""));
        // The overridden terminal never reached the upstream agent.
        QVERIFY(!real.log().contains("LOCAL00001"));
        const auto lines = Lines(dir.filePath("j.jsonl"), 2);
        QCOMPARE(Text(lines[0]["rule"]), "local decline");
        // An exchange answered by a local rule carries no "proxied" object in the journal.
        QVERIFY(!lines[0].contains("proxied"));
        QCOMPARE(Text(lines[1]["proxied"]["result"]), "answered");

        const auto listed = vagent::http::Call("127.0.0.1", control, "GET",
                                               "/requests?terminal=PROXY00001", "", 5000);
        QCOMPARE(listed.status, 200);
        const json requests = json::parse(listed.body)["requests"];
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(Text(requests[0]["proxied"]["to"]), "127.0.0.1:" + std::to_string(real.port()));

        const std::string frame = AnswerFrame("S0", "VERBATIM01");
        // The PUT replaces the whole scenario with one verbatim rule that matches any S0 request.
        const json put = json::parse(OneRule(kCard, {{"frame_hex", vagent::HexOf(frame)}}));
        QCOMPARE(vagent::http::Call("127.0.0.1", control, "PUT", "/scenario", put.dump(), 5000).status,
                 200);
        const auto back = vagent::http::Call("127.0.0.1", control, "GET", "/scenario", "", 5000);
        QCOMPARE(json::parse(back.body)["rules"][0]["reply"]["frame_hex"], vagent::HexOf(frame));
        const Called verbatim = Call(proxy.port(), Compose("S0", "ANYONE0001", {{"amount", "5"}}));
        // Another terminal and amount still get the stored frame unchanged. The response lacks the
        // four-byte header, hence substr(4).
        QCOMPARE(verbatim.response.toStdString(), frame.substr(4));
        QCOMPARE(proxy.stop(), 0);
    }

    // A stop in the middle of a session leaves a whole file: a polite stop
    // with an exchange still upstream, and a kill among many exchanges.
    void stopMidSession()
    {
        QTemporaryDir dir;
        Agent real;
        QVERIFY(real.start({"--scenario", QStringLiteral(VPOS_SOURCE_DIR
                                                         "/examples/scenarios/faults.json")}));
        const QString record = dir.filePath("polite.json");
        {
            Agent proxy;
            QVERIFY(proxy.start(ProxyTo(real) +
                                QStringList{"--record", record, "--journal", dir.filePath("j.jsonl")}));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(Call(proxy.port(), Compose("I3", "STOP00000" + std::to_string(i))).result, 80);
            std::thread held([&] {
                // A 10 s client budget keeps the held request waiting well past the 1500 ms the
                // stop is allowed.
                DorvVirtualSetTimeouts(2000, 10000);
                Call(proxy.port(), Compose("I3", "FSILENT001"));
            });
            QVERIFY(real.waitForLog("\"FSILENT001\" none rule"));
            QElapsedTimer timer;
            timer.start();
            // The stop must finish in under 1500 ms even though the held exchange is still waiting
            // upstream.
            QCOMPARE(proxy.stop(), 0);
            QVERIFY2(timer.elapsed() < 1500, QByteArray::number(timer.elapsed()));
            held.join();
            const auto lines = Lines(dir.filePath("j.jsonl"), 4);
            // Four lines: the three answered exchanges and the held one, journaled as abandoned.
            QCOMPARE(Text(lines.back()["proxied"]["result"]), "abandoned");
        }
        auto [checked, said] = Check(record);
        QVERIFY2(checked == 0, said.constData());
        // The abandoned exchange adds no rule.
        QVERIFY2(said.contains(": 3 rules"), said.constData());

        const QString killed = dir.filePath("killed.json");
        Agent proxy;
        QVERIFY(proxy.start(ProxyTo(real) + QStringList{"--record", killed}));
        std::atomic<bool> running{true};
        std::thread traffic([&] {
            // Amounts 1000, 1001, … differ, so under the default matching each request becomes a
            // new rule and the record keeps being rewritten.
            for (int i = 0; running && i < 2000; ++i)
                Call(proxy.port(), Compose("S0", "KILL000001", {{"amount", std::to_string(1000 + i)}}));
        });
        // Read while it is being replaced: whole every time.
        QElapsedTimer timer;
        timer.start();
        int reads = 0;
        int broken = 0;
        for (QByteArray text;
             timer.elapsed() < 30000 && (text.count("\"name\"") < 20 || reads < 50); ++reads) {
            text = ReadAll(killed);
            if (json::parse(text.toStdString(), nullptr, false).is_discarded()) ++broken;
            QThread::usleep(500);
        }
        ::kill(static_cast<pid_t>(proxy.pid()), SIGKILL);
        QCOMPARE(broken, 0);
        QVERIFY(reads >= 50);
        // Stops the traffic thread, whose calls can only fail once the proxy is dead.
        running = false;
        traffic.join();
        std::tie(checked, said) = Check(killed);
        QVERIFY2(checked == 0, said.constData());
        QVERIFY2(ReadAll(killed).count("\"name\"") >= 20, said.constData());
    }

    // frame_hex is refused unless it is an answer of the rule's kind.
    void verbatimReplyChecked_data()
    {
        const std::string s0 = vagent::HexOf(AnswerFrame("S0", "CHECK00001"));
        const std::string i3 = vagent::HexOf(AnswerFrame("I3", "CHECK00001"));
        // Bytes 4 and 5, the first two after the four-byte header, are the answer code, here
        // replaced by "ZZ".
        std::string zz = AnswerFrame("I3", "CHECK00001");
        zz.replace(4, 2, "ZZ");
        // The S0 answer's hex without its first eight digits, that is the body without its
        // four-byte header, for rows that put another header in front.
        const std::string body = s0.substr(8);
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");  // empty: accepted
        const auto rule = [](const json &match, const json &reply) {
            return QByteArray::fromStdString(OneRule(match, reply));
        };
        QTest::newRow("an answer of its kind")
            << rule(kCard, {{"frame_hex", s0}, {"delay_ms", 5}}) << QString();
        QTest::newRow("a code nobody expects, said so")
            << rule({{"txcode", "I3"}}, {{"frame_hex", vagent::HexOf(zz)}, {"fault", "wrong_txcode"}})
            << QString();
        QTest::newRow("no exact txcode") << rule({{"terminal", "CHECK00001"}}, {{"frame_hex", s0}})
                                         << "frame_hex needs an exact \"txcode\"";
        QTest::newRow("not hex") << rule(kCard, {{"frame_hex", "30313g"}})
                                 << "frame_hex is hex digits";
        QTest::newRow("odd digits") << rule(kCard, {{"frame_hex", "303"}})
                                    << "frame_hex is hex digits";
        QTest::newRow("length field off")
            << rule(kCard, {{"frame_hex", "30393939" + body}})
            << "its length field says 999 bytes and 247 follow";
        QTest::newRow("length field not digits")
            << rule(kCard, {{"frame_hex", "31326134" + body}})
            << "its length field \"12a4\" is not four digits";
        QTest::newRow("another kind's answer")
            << rule(kCard, {{"frame_hex", i3}}) << "it starts with \"ID\", not the \"SA\" that answers S0";
        QTest::newRow("shorter than a header")
            << rule(kCard, {{"frame_hex", vagent::HexOf("0004SA01")}}) << "shorter than the 16";
        QTest::newRow("longer than an answer may be")
            << rule(kCard, {{"frame_hex", vagent::HexOf("1030" + std::string(1030, 'S'))}})
            << "1030 bytes, more than the 1024";
        QTest::newRow("with a result") << rule(kCard, {{"frame_hex", s0}, {"result", "8009"}})
                                       << "no \"result\" or \"fields\" beside it";
        QTest::newRow("with a fault that sends other bytes")
            << rule(kCard, {{"frame_hex", s0}, {"fault", "close"}})
            << "no \"fault\" beside it but \"wrong_txcode\"";
        QTest::newRow("wrong_txcode, yet the kind's code")
            << rule(kCard, {{"frame_hex", s0}, {"fault", "wrong_txcode"}})
            << "yet \"fault\" says \"wrong_txcode\"";
    }

    void verbatimReplyChecked()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        std::vector<vagent::ScenarioError> errors;
        // On failure Parse gives an empty result and fills errors; the messages are joined so a
        // failing check shows them all.
        const auto scenario = vagent::Scenario::Parse(text.toStdString(), &errors);
        QString said;
        for (const auto &e : errors) said += QString::fromStdString(e.message) + "\n";
        if (error.isEmpty()) {
            QVERIFY2(scenario, qPrintable(said));
            // An accepted frame_hex is kept as the rule's reply frame.
            QVERIFY(!scenario->rules()[0].reply.frame.empty());
        } else {
            QVERIFY(!scenario);
            QVERIFY2(said.contains(error), qPrintable(said));
        }
    }

    // A verbatim reply is sent as it is and leaves the books alone.
    void verbatimReplySentAsItIs()
    {
        const std::string frame = AnswerFrame("S0", "VERBATIM01");
        std::vector<vagent::ScenarioError> errors;
        auto scenario = vagent::Scenario::Parse(
            OneRule(kCard, {{"frame_hex", vagent::HexOf(frame)}}),
            &errors);
        QVERIFY(scenario);
        vagent::AgentState state;
        // A different terminal, amount and time from those in the frame, to show the stored bytes
        // come back unchanged.
        const auto plan = vagent::HandleRequest(state, Compose("S0", "OTHER00001", {{"amount", "9"}}),
                                                {2030, 1, 1, 0, 0, 0}, &*scenario);
        QCOMPARE(plan.frame, frame);
        // No approval is counted when a verbatim reply is sent.
        QCOMPARE(state.approvalCount(), std::size_t(0));
    }

    // Options that only mean something together, and a file that cannot be written.
    void optionsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        // Exit code 2 stands for options that do not go together, 1 for a record file that cannot
        // be written.
        QTest::newRow("record without proxy") << QStringList{"--record", "r.json"} << 2
                                              << "--record needs --proxy";
        QTest::newRow("timing without record")
            << QStringList{"--proxy", "127.0.0.1:9", "--record-timing"} << 2
            << "--record-match and --record-timing need --record";
        QTest::newRow("unmatched with proxy")
            << QStringList{"--proxy", "127.0.0.1:9", "--unmatched", "fault"} << 2
            << "--unmatched goes without --proxy";
        QTest::newRow("unknown unmatched") << QStringList{"--unmatched", "maybe"} << 2 << "usage:";
        QTest::newRow("unknown field")
            << QStringList{"--proxy", "127.0.0.1:9", "--record", "r.json", "--record-match",
                           "txcode,amountt"}
            << 2 << "no request has a field \"amountt\"";
        QTest::newRow("no port") << QStringList{"--proxy", "127.0.0.1"} << 2 << "HOST:PORT";
        QTest::newRow("port 0") << QStringList{"--proxy", "127.0.0.1:0"} << 2 << "1..65535";
        QTest::newRow("budget out of range")
            << QStringList{"--proxy", "127.0.0.1:9", "--proxy-response-ms", "0"} << 2 << "usage:";
        QTest::newRow("record over the scenario")
            << QStringList{"--proxy", "127.0.0.1:9", "--scenario",
                           QStringLiteral(VPOS_SOURCE_DIR "/examples/scenarios/faults.json"),
                           "--record",
                           QStringLiteral(VPOS_SOURCE_DIR "/examples/scenarios/faults.json")}
            << 2 << "is the --scenario file";
        QTest::newRow("forwarding to itself")
            << QStringList{"--listen", "127.0.0.1:SELF", "--proxy", "localhost:SELF"} << 2
            << "is this agent's own address";
        QTest::newRow("record not writable")
            << QStringList{"--proxy", "127.0.0.1:9", "--record", "/nonexistent/dir/r.json"} << 1
            << "cannot write /nonexistent/dir/r.json";
    }

    void optionsRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, said);
        QTemporaryDir dir;
        // A port free a moment ago, for an agent that would forward to itself.
        const QString self = QString::number(RefusingPort().port());
        args.replaceInStrings("SELF", self);
        QProcess agent;
        // The temporary directory as working directory keeps relative paths like r.json inside it.
        agent.setWorkingDirectory(dir.path());
        agent.start(VIRTUAL_AGENT_PATH, QStringList{"--listen", "127.0.0.1:0"} + args);
        QVERIFY(agent.waitForFinished(10000));
        QCOMPARE(agent.exitCode(), exit);
        const QByteArray err = agent.readAllStandardError();
        QVERIFY2(err.contains(said.toUtf8()), err.constData());
    }

    void helpNamesTheFeature()
    {
        QProcess agent;
        agent.start(VIRTUAL_AGENT_PATH, {"--help"});
        QVERIFY(agent.waitForFinished(5000));
        const QByteArray help = agent.readAllStandardOutput();
        // Each proxy and record option has to appear in the --help text on standard output.
        for (const char *option : {"--proxy", "--proxy-connect-ms", "--proxy-response-ms",
                                   "--record", "--record-match", "--record-timing", "--unmatched"})
            QVERIFY2(help.contains(option), option);
    }
};

VPOS_TEST_GUILESS_MAIN(AgentProxyTest)
#include "tst_agent_proxy.moc"
