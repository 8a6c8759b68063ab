// vpos-send --load against the local agent: figures, thresholds, bad input,
// and latency counted from when a request was due, not when it was sent.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtTest>
#include <csignal>

#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under GCC's address sanitizer; the latency rows read VPOS_SANITIZED to widen their upper
// bounds, because every call runs slower there.
#define VPOS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature instead. The test sits in a nested #if because
// __has_feature can only be used once it is known to be defined.
#define VPOS_SANITIZED 1
#endif
#endif

namespace {

// Holds the result of one vpos-send run. An exitCode of -1 covers both a run that hit the time
// limit and was killed and a process that did not exit normally, so it never matches the 0 to 4
// the rows expect.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
    // Empty when stdout is not one JSON object, so looked-up figures then read as 0 or undefined.
    QJsonObject json;  // stdout as one JSON object, when it is one
};

// Starts vpos-send from the agent's bin directory with "--port <port>" put before the row's
// arguments, then blocks until it exits or timeoutMs passes. On time-out it returns a default
// Outcome, with exitCode -1 and empty text.
Outcome Run(int port, const QStringList &args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(LocalAgent::BinDir() + "/vpos-send",
                  QStringList{"--port", QString::number(port)} + args);
    // Closes stdin so the tool sees end of input at once and never waits on the test for more.
    process.closeWriteChannel();
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Gives the killed process time to be reaped before the QProcess is destroyed.
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    // fromJson on text that is not JSON gives a null document whose object() is empty, so a
    // text-mode run just leaves json empty.
    outcome.json = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    return outcome;
}

}  // namespace

// Data-driven QtTest case: each X_data slot adds rows, and X then runs once per row, fetching that
// row's columns.
class TestVposLoad : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void summaryCountsEveryRequest();
    void loadAccounting_data();
    void loadAccounting();
    void thresholdsSetTheExitCode_data();
    void thresholdsSetTheExitCode();
    void latencyCountsFromTheDueTime_data();
    void latencyCountsFromTheDueTime();
    void interruptStillSummarises_data();
    void interruptStillSummarises();

  private:
    QString WriteFile(const QString &name, const QByteArray &text);

    // Started once in initTestCase and shared by every test that needs no scenario. Tests that
    // need rules or a control port start their own LocalAgent.
    std::unique_ptr<LocalAgent> agent_;
    // Holds the batch, scenario, JSON-lines and JUnit files the runs read and write; they live as
    // long as the test object.
    QTemporaryDir dir_;
};

void TestVposLoad::initTestCase()
{
    agent_ = std::make_unique<LocalAgent>();
    // A port above 0 shows the agent came up and is listening; every later run connects to it.
    QVERIFY(agent_->Port() > 0);
    QVERIFY(dir_.isValid());
}

// Returns the path even when the file could not be opened, so a write failure shows up later as
// the tool's own error about that file.
QString TestVposLoad::WriteFile(const QString &name, const QByteArray &text)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text);
    return path;
}

void TestVposLoad::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    // A piece of text the tool's stderr must contain, naming the option or value it rejected.
    QTest::addColumn<QString>("named");
    // A valid request kind appended to most rows, so that only the option under test is wrong.
    const QStringList kind{"card-approval", "amount=5000"};
    // Rate and --duration together make an open-model run; a rate of 0 can schedule nothing.
    QTest::newRow("rate 0") << QStringList{"--load", "--rate", "0", "--duration", "1"} + kind
                            << "--rate";
    QTest::newRow("rate below 0") << QStringList{"--load", "--rate", "-5", "--count", "1"} + kind
                                  << "--rate";
    QTest::newRow("rate not a number")
        << QStringList{"--load", "--rate", "fast", "--count", "1"} + kind << "\"fast\"";
    QTest::newRow("no duration or count")
        << QStringList{"--load", "--rate", "10"} + kind << "--duration";
    // --count with neither --rate nor --concurrency leaves the run with no way to pace or bound
    // its callers.
    QTest::newRow("no rate or concurrency")
        << QStringList{"--load", "--count", "5"} + kind << "--concurrency";
    QTest::newRow("more callers than it holds")
        << QStringList{"--load", "--concurrency", "100000", "--count", "5"} + kind << "at most 512";
    QTest::newRow("unknown kind") << QStringList{"--load",  "--rate", "10",
                                                 "--count", "5",      "card-refund"}
                                  << "card-refund";
    QTest::newRow("load option without --load")
        << QStringList{"--rate", "10", "--count", "5"} + kind << "needs --load";
    // --json-requests names the very file given to --batch, so writing request lines would
    // overwrite the input. The tool must refuse before it sends anything.
    QTest::newRow("requests over the batch") << QStringList{"--load",
                                                            "--rate",
                                                            "10",
                                                            "--count",
                                                            "5",
                                                            "--json-requests",
                                                            WriteFile("over.batch", "ic-init\n"),
                                                            "--batch",
                                                            dir_.filePath("over.batch")}
                                             << "is the batch file itself";
    // Due times a rate this small would put beyond any clock.
    QTest::newRow("rate far too small")
        << QStringList{"--load", "--rate", "1e-11", "--duration", "2"} + kind << "--rate";
    // One million requests at 0.001 per second would span 1e9 seconds, far past the week-long
    // limit the message names.
    QTest::newRow("a schedule beyond a week")
        << QStringList{"--load", "--rate", "0.001", "--count", "1000000"} + kind
        << "a run is at most";
    // 1e12 requests is more than any run may hold, even with a single caller.
    QTest::newRow("a count beyond any run")
        << QStringList{"--load", "--concurrency", "1", "--count", "1e12"} + kind << "--count";
    QTest::newRow("expect neither a code nor a failure")
        << QStringList{"--load", "--rate", "10", "--count", "5", "--expect", "abc"} + kind
        << "--expect";
    // card-cancel with authnum=@last needs one earlier approval to copy, and a load run of many
    // requests has no single one to use.
    QTest::newRow("@last has no one approval")
        << QStringList{"--load", "--rate", "10", "--count", "5", "card-cancel", "authnum=@last"}
        << "@last";
}

// Every row must be rejected up front: exit code 2 with the reason on stderr.
void TestVposLoad::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    // The agent would answer: nothing on stdout shows nothing went out.
    const Outcome outcome = Run(agent_->Port(), args);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
    // Empty stdout means no request went out and no summary was printed, even though the shared
    // agent would have answered.
    QVERIFY(outcome.out.isEmpty());
}

// A two-line batch is run 40 times by 3 callers. The JSON summary and the per-request lines must
// both account for all 40, and every answer must come back as 0000.
void TestVposLoad::summaryCountsEveryRequest()
{
    const QString requests = dir_.filePath("requests.jsonl");
    const QString batch = WriteFile("load.batch", "card-approval amount=5000\nic-init\n");
    const Outcome outcome =
        Run(agent_->Port(), {"--load", "--concurrency", "3", "--count", "40", "--json",
                             "--json-requests", requests, "--batch", batch});
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.out + outcome.err));
    const QJsonObject &json = outcome.json;
    QCOMPARE(json["sent"].toInt(), 40);
    QCOMPARE(json["returned"].toInt(), 40);
    QCOMPARE(json["results"].toObject(), QJsonObject({{"0000", 40}}));
    QCOMPARE(json["failures"].toObject(), QJsonObject());
    QCOMPARE(json["errors"].toInt(), 0);
    QVERIFY(json["throughput"].toDouble() > 0);
    const QJsonObject latency = json["latency_ms"].toObject();
    // The percentiles must never fall as the rank rises, from min up to max; each adjacent pair is
    // compared.
    const QStringList order{"min", "p50", "p90", "p99", "p999", "max"};
    for (qsizetype i = 1; i < order.size(); ++i)
        QVERIFY2(latency[order[i - 1]].toDouble() <= latency[order[i]].toDouble(),
                 qPrintable(order[i]));
    QVERIFY(latency["min"].toDouble() > 0);

    QFile file(requests);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // trimmed() drops the final newline so split does not add an empty 41st entry; each line is
    // one request's JSON.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 40);
    for (const QByteArray &line : lines) {
        const QJsonObject each = QJsonDocument::fromJson(line).object();
        // return > 0 marks a request that got an answer, and start_ms must be present on every
        // line.
        QVERIFY2(each["return"].toInt() > 0 && each["result"].toString() == "0000" &&
                     each["latency_ms"].toDouble() > 0 && each.contains("start_ms"),
                 line.constData());
    }
}

// Where a row's requests go.
enum Peer { kAgent, kRefusing, kFullBacklog };

namespace {

// A figure of the JSON summary by its path ("latency_ms.p999", "failures.-5"),
// or of the --json-requests lines ("requests.latency_ms.max": the largest).
double Figure(const QJsonObject &summary, const QList<QJsonObject> &requests, const QString &path)
{
    // Splits the path on dots. "requests.latency_ms.max" takes the largest latency_ms over all
    // request lines; -1 is returned when there are no lines.
    const QStringList parts = path.split('.');
    if (parts.first() == "requests") {
        double largest = -1;
        for (const QJsonObject &each : requests)
            largest = std::max(largest, each[parts[1]].toDouble());
        return largest;
    }
    // For a summary path, the first part selects a key and the rest, joined again, selects inside
    // it. For example, "failures.-5" reads summary["failures"]["-5"].
    QJsonValue value = summary[parts.first()];
    if (parts.size() > 1) value = value.toObject()[parts.mid(1).join('.')];
    // Booleans such as behind_schedule become 1 or 0 so they compare like any other number.
    if (value.isBool()) return value.toBool() ? 1 : 0;
    // A missing figure reads as -1, so a row expecting 0 fails when the key is absent, not only
    // when it is wrong.
    return value.isUndefined() ? -1 : value.toDouble();
}

}  // namespace

void TestVposLoad::loadAccounting_data()
{
    // Rows with rules get them written to a scenario file passed to the agent as --scenario.
    QTest::addColumn<QByteArray>("rules");  // the agent's scenario; empty for none
    // A Peer value: the row's own agent, a port that refuses connections, or one whose backlog is
    // full.
    QTest::addColumn<int>("peer");
    QTest::addColumn<QStringList>("args");
    // Each figure (see Figure) as a number it must equal, or [least, most].
    QTest::addColumn<QJsonObject>("figures");
    // Patterns the text table must show; the row then runs again without --json.
    QTest::addColumn<QStringList>("table");
    // Counted by the row's own agent through its control address. A row with a table sends a
    // second run to the same port, so it keeps -1 here.
    QTest::addColumn<int>("received");  // requests the agent got in all; -1 unchecked
    // The tool's expected exit code, checked on the JSON run and on the text rerun alike.
    QTest::addColumn<int>("exitCode");

    // Empty, so the row's agent starts without --scenario and answers with its default behaviour.
    const QByteArray none;
    // The agent never answers, so calls end on --response-timeout-ms as return -5.
    const QByteArray silent = R"({"rules":[{"name":"silent","reply":{"fault":"silence"}}]})";
    // The agent closes the connection instead of answering, which the tool counts as return -6.
    const QByteArray closing = R"({"rules":[{"name":"closing","reply":{"fault":"close"}}]})";
    // "times":1 makes only the first request wait 1000 ms; later ones fall through to the default
    // answer.
    const QByteArray slowFirst =
        R"({"rules":[{"name":"slow first","times":1,"reply":{"result":"0000","delay_ms":1000}}]})";
    const QByteArray slow = R"({"rules":[{"name":"slow","reply":{"result":"0000","delay_ms":100}}]})";
    const QByteArray wrongKind =
        R"({"rules":[{"name":"wrong kind","reply":{"fault":"wrong_txcode"}}]})";
    const QByteArray declines = R"({"rules":[{"name":"decline","reply":{"result":"8004"}}]})";
    // A two-element array is read in loadAccounting as an inclusive [least, most] range.
    auto range = [](double least, double most) { return QJsonArray{least, most}; };

    // --concurrency without --rate is the closed model: each caller sends its next request when
    // the previous one returns.
    QTest::newRow("--count, closed model")
        << none << int(kAgent) << QStringList{"--concurrency", "3", "--count", "7"}
        << QJsonObject{{"sent", 7}, {"returned", 7}, {"results.0000", 7}} << QStringList{} << 7 << 0;
    // --rate schedules 7 requests 5 ms apart, whether or not earlier ones have returned.
    QTest::newRow("--count, open model")
        << none << int(kAgent) << QStringList{"--rate", "200", "--count", "7"}
        << QJsonObject{{"sent", 7}, {"returned", 7}, {"results.0000", 7}} << QStringList{} << 7 << 0;
    // Due before the warm-up ends: ceil(0.05 s × 100/s) = 5 more, not counted.
    QTest::newRow("--count after a warm-up")
        << none << int(kAgent) << QStringList{"--rate", "100", "--warmup", "0.05", "--count", "7"}
        << QJsonObject{{"sent", 7}, {"returned", 7}} << QStringList{} << 12 << 0;
    // No request reaches an agent, so the received count stays -1. Table patterns are regular
    // expressions, which is why the parentheses are escaped.
    QTest::newRow("refused, named")
        << none << int(kRefusing)
        << QStringList{"--concurrency", "2", "--count", "10", "--connect-timeout-ms", "2000"}
        << QJsonObject{{"failures.-3", 10}, {"errors", 10}}
        << QStringList{"return -3 +10  no connection\n", "errors +10 \\(100\\.00 %"} << -1 << 0;
    // Each caller holds its own budget: the library's default would be 60 s.
    QTest::newRow("time-outs, named, within the call's response budget")
        << silent << int(kAgent)
        << QStringList{"--concurrency", "2", "--count", "2", "--response-timeout-ms", "300"}
        << QJsonObject{{"failures.-5", 2}, {"requests.latency_ms.max", range(250, 5000)}}
        << QStringList{"return -5 +2  timed out\n"} << -1 << 0;
    // A full backlog leaves each connect pending. The 300 ms budget must end it as -3, which the
    // 250 to 2500 ms latency range brackets.
    QTest::newRow("no connection within the call's connect budget")
        << none << int(kFullBacklog)
        << QStringList{"--concurrency", "2", "--count", "2", "--connect-timeout-ms", "300"}
        << QJsonObject{{"failures.-3", 2}, {"requests.latency_ms.max", range(250, 2500)}}
        << QStringList{} << -1 << 0;
    // Two callers each meet the closing rule, so both requests fail as return -6.
    QTest::newRow("broken responses, named")
        << closing << int(kAgent) << QStringList{"--concurrency", "2", "--count", "2"}
        << QJsonObject{{"failures.-6", 2}} << QStringList{"return -6 +2  broken response\n"}
        << -1 << 0;
    // Of 100, the one slow answer is rank 100: p99.9's, not p99's (99).
    QTest::newRow("p99.9 is its own rank")
        << slowFirst << int(kAgent) << QStringList{"--concurrency", "1", "--count", "100"}
        << QJsonObject{{"latency_ms.p999", range(1000, 1e9)}, {"latency_ms.p99", range(0, 1000)}}
        << QStringList{} << 100 << 0;
    // Every answer takes 100 ms; a start on time is not late however slow its answer.
    QTest::newRow("late means a late start")
        << slow << int(kAgent) << QStringList{"--rate", "10", "--count", "10"}
        << QJsonObject{{"late", range(0, 6)}, {"sent", 10}} << QStringList{} << 10 << 0;

    // Only the expected answer counts: a run of failures meets no threshold.
    QTest::newRow("refusals are no throughput")
        << none << int(kRefusing)
        << QStringList{"--rate", "50", "--duration", "1", "--min-rate", "40", "--max-p99-ms", "100"}
        << QJsonObject{{"answered", 0}, {"throughput", 0}, {"error_kinds.no-connection", range(45, 55)}}
        << QStringList{"  no-connection +[0-9]+  no connection\n"} << -1 << 1;
    // Answers of another kind count as errors, so --max-error-rate 0 is missed and the exit code
    // is 1.
    QTest::newRow("another kind's answer is an error")
        << wrongKind << int(kAgent)
        << QStringList{"--concurrency", "2", "--count", "10", "--max-error-rate", "0"}
        << QJsonObject{{"answered", 0}, {"errors", 10}, {"error_kinds.wrong-answer", 10}}
        << QStringList{"  wrong-answer +10  not the kind's answer\n"} << -1 << 1;
    // Declines still arrive and are tallied under results, but as unexpected codes they add no
    // latency samples, leaving latency_ms.max at 0. No threshold is given, so the exit code is 0.
    QTest::newRow("another code is an error, and no latency")
        << declines << int(kAgent) << QStringList{"--concurrency", "2", "--count", "10"}
        << QJsonObject{{"answered", 0},
                       {"error_kinds.unexpected-code", 10},
                       {"results.8004", 10},
                       {"latency_ms.max", 0}}
        << QStringList{} << -1 << 0;
    // A failure that was asked for is the expected answer.
    QTest::newRow("--expect no-answer")
        << silent << int(kAgent)
        << QStringList{"--concurrency", "2", "--count", "4", "--response-timeout-ms", "200",
                       "--expect", "no-answer", "--max-error-rate", "0"}
        << QJsonObject{{"answered", 4}, {"errors", 0}, {"failures.-5", 4}} << QStringList{} << -1
        << 0;
    // One caller cannot send 100 a second of 100 ms answers: the run says so.
    QTest::newRow("the asked rate not sent")
        << slow << int(kAgent) << QStringList{"--rate", "100", "--concurrency", "1", "--count", "10"}
        << QJsonObject{{"behind_schedule", 1}, {"worst_lag_ms", range(500, 1e9)}, {"sent", 10}}
        << QStringList{} << 10 << 4;
}

void TestVposLoad::loadAccounting()
{
    QFETCH(QByteArray, rules);
    QFETCH(int, peer);
    QFETCH(QStringList, args);
    QFETCH(QJsonObject, figures);
    QFETCH(QStringList, table);
    QFETCH(int, received);
    QFETCH(int, exitCode);

    // A counter shared by all rows so their file names never collide. It rises once for the
    // scenario, when there is one, and once for the request file.
    static int made = 0;
    // The control address gives ControlUrl, which the received check uses later to ask the agent
    // what it got.
    QStringList agentArgs{"--control", "127.0.0.1:0"};
    if (!rules.isEmpty())
        agentArgs << "--scenario" << WriteFile(QString("accounting%1.json").arg(++made), rules);
    const LocalAgent agent(agentArgs);
    QVERIFY(agent.Port() > 0);
    // Both fake peers exist in every row, but only the one the row names is used; they live until
    // the row ends.
    const nettest::RefusingPort refusing;
    const nettest::FullBacklog full;
    const int port = peer == kRefusing      ? refusing.port()
                     : peer == kFullBacklog ? full.port()
                                            : agent.Port();
    QVERIFY(port > 0);

    const QString requestsFile = dir_.filePath(QString("accounting%1.jsonl").arg(++made));
    const QStringList load = QStringList{"--load"} + args;
    // 20 s bounds each run, well past the slowest row's schedule.
    const Outcome outcome = Run(port,
                                load + QStringList{"--json", "--json-requests", requestsFile,
                                                   "card-approval"},
                                20000);
    QVERIFY2(outcome.exitCode == exitCode, qPrintable(outcome.out + outcome.err));
    QList<QJsonObject> requests;
    QFile file(requestsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty()) requests << QJsonDocument::fromJson(line).object();
    // Each sent request writes exactly one line, so the line count must equal the summary's sent.
    QCOMPARE(requests.size(), outcome.json["sent"].toInt());
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        const double got = Figure(outcome.json, requests, it.key());
        // A range is checked with both ends inclusive, and a plain number by exact equality, since
        // the exact figures are counts or 0.
        const bool holds = it->isArray() ? got >= it->toArray()[0].toDouble() &&
                                               got <= it->toArray()[1].toDouble()
                                         : got == it->toDouble();
        QVERIFY2(holds, qPrintable(QString("%1 is %2: %3").arg(it.key()).arg(got).arg(outcome.out)));
    }

    if (!table.isEmpty()) {
        // The same load without --json, to check the human-readable table, which also sends a
        // second full batch of requests.
        const Outcome text = Run(port, load + QStringList{"card-approval"}, 20000);
        QVERIFY2(text.exitCode == exitCode, qPrintable(text.out + text.err));
        for (const QString &pattern : table)
            QVERIFY2(text.out.contains(QRegularExpression(pattern)),
                     qPrintable(pattern + " not in:\n" + text.out));
    }

    // What reached the agent, counted by the agent.
    if (received >= 0) {
        // A separate vpos-send in control mode asks this row's agent whether it received exactly
        // `received` requests; a non-zero exit means it did not.
        QProcess count;
        count.start(LocalAgent::BinDir() + "/vpos-send",
                    {"--control", agent.ControlUrl(), "--expect-received", "{}",
                     QString::number(received)});
        QVERIFY(count.waitForFinished(20000));
        QVERIFY2(count.exitCode() == 0,
                 qPrintable(count.readAllStandardOutput() + count.readAllStandardError()));
    }
}

void TestVposLoad::thresholdsSetTheExitCode_data()
{
    QTest::addColumn<QStringList>("thresholds");
    QTest::addColumn<int>("exitCode");
    // The stderr names of the missed thresholds, in the order their JUnit failures appear, since
    // the lists are compared in order.
    QTest::addColumn<QStringList>("missed");
    QTest::newRow("all met") << QStringList{"--max-p99-ms", "10000", "--max-error-rate", "0",
                                            "--min-rate",   "1"}
                             << 0 << QStringList{};
    QTest::newRow("p99 missed") << QStringList{"--max-p99-ms", "0.001", "--min-rate", "1"} << 1
                                << QStringList{"p99 <= 0.001 ms"};
    // --expect 9999 turns every 0000 answer into an error, so the error rate is 100 % and no
    // answer counts toward throughput.
    QTest::newRow("rate and errors missed")
        << QStringList{"--min-rate", "1000000", "--max-error-rate", "0", "--expect", "9999"} << 1
        << QStringList{"error rate <= 0 %", "throughput >= 1000000/s"};
}

void TestVposLoad::thresholdsSetTheExitCode()
{
    QFETCH(QStringList, thresholds);
    QFETCH(int, exitCode);
    QFETCH(QStringList, missed);
    static int made = 0;
    // A distinct JUnit file per row, named by the shared counter.
    const QString junit = dir_.filePath(QString("junit%1.xml").arg(++made));
    const Outcome outcome =
        Run(agent_->Port(), QStringList{"--load", "--concurrency", "2", "--count", "20", "--junit",
                                        junit, "card-approval"} +
                                thresholds);
    QCOMPARE(outcome.exitCode, exitCode);
    for (const QString &name : missed)
        QVERIFY2(outcome.err.contains("threshold missed: " + name), qPrintable(outcome.err));
    // No threshold may be reported missed beyond those the row lists.
    QCOMPARE(outcome.err.count("threshold missed"), missed.size());

    // One test case per threshold, failed where missed.
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int cases = 0;
    QStringList failed;
    QString current;
    // Each failure element is credited to the name of the most recent testcase opened before it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"testcase") {
            ++cases;
            current = xml.attributes().value("name").toString();
        } else if (xml.name() == u"failure") {
            failed << current;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // One testcase per --max- or --min- option; --expect and other options add none.
    QCOMPARE(cases, thresholds.filter(QRegularExpression("^--(max|min)-")).size());
    QCOMPARE(failed, missed);

    // The same run's --json names each threshold, its limit, the figure it
    // got and whether it passed.
    const Outcome json = Run(agent_->Port(), QStringList{"--load", "--concurrency", "2", "--count",
                                                         "20", "--json", "card-approval"} +
                                                 thresholds);
    QCOMPARE(json.exitCode, exitCode);
    QMap<QString, QJsonObject> listed;
    for (const QJsonValue &entry : json.json["thresholds"].toArray())
        listed[entry.toObject()["name"].toString()] = entry.toObject();
    int given = 0;
    // Walks the option and value pairs two at a time. The entry name is the option without its
    // leading dashes, so "--max-p99-ms" looks up "max-p99-ms".
    for (qsizetype i = 0; i + 1 < thresholds.size(); i += 2) {
        if (!thresholds[i].startsWith("--max-") && !thresholds[i].startsWith("--min-")) continue;
        ++given;
        const QJsonObject entry = listed.value(thresholds[i].mid(2));
        QCOMPARE(entry["limit"].toDouble(), thresholds[i + 1].toDouble());
        QVERIFY2(entry["got"].isDouble(), qPrintable(json.out));
    }
    // The JSON lists only the thresholds given, with no extra entries.
    QCOMPARE(listed.size(), given);
    int passed = 0;
    for (const QJsonObject &entry : listed) passed += entry["passed"].toBool() ? 1 : 0;
    // Missed thresholds are exactly the ones not passed, so passed plus missed equals given.
    QCOMPARE(passed, given - int(missed.size()));
}

void TestVposLoad::latencyCountsFromTheDueTime_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("percentile");
    QTest::addColumn<double>("atLeastMs");
    QTest::addColumn<double>("belowMs");
    QTest::addColumn<int>("exitCode");

#ifdef VPOS_SANITIZED
    // The sanitizer slows every call; the bounds that show the point stay.
    const double slack = 3;
#else
    // Without the sanitizer the bounds are used as written.
    const double slack = 1;
#endif
    // Every answer takes 50 ms, so at 100 requests a second several are always in flight.
    const QByteArray slow =
        R"({"rules":[{"name":"slow","reply":{"result":"0000","delay_ms":50}}]})";
    // Only the first request waits; every other answer is immediate.
    const QByteArray stall =
        R"({"rules":[{"name":"stall","times":1,"reply":{"result":"0000","delay_ms":1000}}]})";
    // p50 must be at least the 50 ms delay and below 60 ms, or 80 ms under the sanitizer.
    QTest::newRow("50 ms answers at 100/s")
        << slow << QStringList{"--rate", "100", "--duration", "5"} << "p50" << 50.0
        << 50 + 10 * slack << 0;
    // The hundred requests due during the stall waited for it too; one
    // caller could not send them when due, and the run says so.
    QTest::newRow("stall, open model, one caller")
        << stall << QStringList{"--rate", "100", "--concurrency", "1", "--duration", "5"} << "p99"
        << 500.0 << 1e9 << 4;
    // The same stall, seen only by the one request that met it.
    QTest::newRow("stall, closed model, one caller")
        << stall << QStringList{"--concurrency", "1", "--duration", "5"} << "p99" << 0.0
        << 150 * slack << 0;
}

// Runs one load against a fresh agent with the row's scenario and checks that the chosen
// percentile lies in [atLeastMs, belowMs). Exit code 4 marks a run that fell behind its schedule.
void TestVposLoad::latencyCountsFromTheDueTime()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QStringList, args);
    QFETCH(QString, percentile);
    QFETCH(double, atLeastMs);
    QFETCH(double, belowMs);
    QFETCH(int, exitCode);
    static int made = 0;
    const QString path = WriteFile(QString("scenario%1.json").arg(++made), scenario);
    const LocalAgent agent({"--scenario", path});  // fresh: its stall not yet spent
    QVERIFY(agent.Port() > 0);
    const Outcome outcome =
        Run(agent.Port(), QStringList{"--load", "--json", "card-approval", "amount=5000"} + args);
    QVERIFY2(outcome.exitCode == exitCode, qPrintable(outcome.out + outcome.err));
    // A missing percentile reads as 0, which fails any row whose lower bound is above 0.
    const double ms = outcome.json["latency_ms"].toObject()[percentile].toDouble();
    QVERIFY2(ms >= atLeastMs && ms < belowMs, qPrintable(QString("%1 %2 ms, not in %3..%4: %5")
                                                             .arg(percentile)
                                                             .arg(ms)
                                                             .arg(atLeastMs)
                                                             .arg(belowMs)
                                                             .arg(outcome.out)));
    // Slow or stalled answers are still the expected 0000, so none may count as errors.
    QCOMPARE(outcome.json["errors"].toInt(), 0);
}

void TestVposLoad::interruptStillSummarises_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("a service manager's stop") << int(SIGTERM);
}

// Starts a 600 s run at 50 requests a second, waits until it is sending, then signals it. The tool
// must still print its summary and exit by itself.
void TestVposLoad::interruptStillSummarises()
{
    QFETCH(int, signal);
    QProcess process;
    process.start(LocalAgent::BinDir() + "/vpos-send",
                  {"--port", QString::number(agent_->Port()), "--load", "--rate", "50",
                   "--duration", "600", "card-approval"});
    QVERIFY(process.waitForStarted(5000));
    // A progress line shows it is sending; then the signal.
    QString err;
    QElapsedTimer waited;
    waited.start();
    // Polls stderr in 200 ms steps for a progress line containing " sent ", for at most 30 s.
    while (!err.contains(" sent ") && waited.elapsed() < 30000) {
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    QVERIFY2(err.contains(" sent "), qPrintable(err));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(15000));
    // NormalExit shows the tool handled the signal and returned, not that the signal ended the
    // process.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Not a clean pass: the run was cut short.
    QCOMPARE(process.exitCode(), 3);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    err += QString::fromUtf8(process.readAllStandardError());
    // The summary must mark the run as cut short and still tally the 0000 answers received before
    // the signal.
    QVERIFY2(out.contains("(stopped early)") && out.contains("result 0000"), qPrintable(out));
    QVERIFY2(err.contains("stopped early"), qPrintable(err));
}

VPOS_TEST_GUILESS_MAIN(TestVposLoad)
#include "test_vpos_load.moc"
