// vpos-send against the local agent: kinds, batches, expectations, usage.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtTest>

#include "console/text_edge.h"
#include "local_agent.h"
#include "request_diff.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"
#include "transactions/kinds.h"

namespace {

// Returns n spaces for building expected requests; n of zero gives an empty string.
QString Spaces(int n)
{
    return QString(n, ' ');
}

// Holds what one run of vpos-send left behind. exitCode stays -1 when the run timed out or did not
// exit normally, so a test comparing against 0, 1 or 2 fails instead of passing by default.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Peers other than the agent, each on a loopback port of its own.
enum Peer { kAgent, kSilent, kHostile };

// An SA answer whose "메시지1" carries a line feed and a tab, as a hostile
// agent would send to forge a row of its choosing.
QByteArray HostileAnswer()
{
    // Starts with the same prefix jsonLinesOnly checks on real answers: the answer's txcode SA,
    // the terminal PCR0000001 and the result code 0000.
    QByteArray body = "SAPCR00000010000";
    body += QByteArray(97, ' ');  // the rows before 메시지1
    // The text is 13 bytes, so leftJustified pads it with 19 spaces to 32 and cuts nothing. The
    // "hostile row escaped" row expects exactly those 19 spaces after the escaped text.
    body += QByteArray("OK\nFORGED\tROW").leftJustified(32, ' ');
    // 16 + 97 + 32 = 145 bytes so far, so 102 more spaces bring the body to 247, the response size
    // the other tests read from the agent.
    body += QByteArray(247 - body.size(), ' ');
    return nettest::Framed(body);
}

// Only peers other than kAgent reach here, because options() builds a server only for them and
// junitReport asks for kHostile. Any peer that is not kSilent therefore gets the hostile answer.
nettest::FakeServer::Behaviour Behaviour(Peer peer)
{
    if (peer == kSilent)
        return [](int fd) {
            nettest::ReadFrame(fd);
            nettest::WaitForClose(fd, 5000);
        };
    // Answers the first frame with the forged message row, whatever the request held.
    return [](int fd) {
        nettest::ReadFrame(fd);
        nettest::SendBytes(fd, HostileAnswer());
    };
}

}  // namespace

// Each slot runs the built vpos-send binary as a child process and judges it only by its exit
// code, standard output, standard error and any report file. Exit 0 means all passed, 1 means a
// transaction failed its expectation, and 2 means a usage error.
class TestVposSend : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void everyKindAnswered_data();
    void everyKindAnswered();
    void requestsAsComposed_data();
    void requestsAsComposed();
    void batchApprovalThenCancel();
    void batchWithAFailureFails();
    void failedExpectation_data();
    void failedExpectation();
    void usageErrors_data();
    void usageErrors();
    void badBatchSendsNothing();
    void options_data();
    void options();
    void jsonLinesOnly_data();
    void jsonLinesOnly();
    void junitReport();
    void junitReportWithNoncharacters();
    void junitNeverOverTheBatch_data();
    void junitNeverOverTheBatch();
    void expectReceived_data();
    void expectReceived();
    void usageErrorLeavesTheAgentAlone();
    void rowExpectationsInEveryOutput_data();
    void rowExpectationsInEveryOutput();
    void referencesToEarlierAnswers();

  private:
    // Puts the shared agent's --port ahead of args. A --port inside args comes later on the
    // command line, and the rows that pass "--port 1" expect that later one to take effect.
    Outcome Send(const QStringList &args, const std::optional<QByteArray> &input = std::nullopt);
    // Writes text as UTF-8 to a new file in dir_ and returns its path.
    QString WriteBatch(const QString &text);

    // Started once in initTestCase and shared by every test that goes through Send.
    std::unique_ptr<LocalAgent> agent_;
    // Started on the first row of expectReceived and kept for its later rows, so the three
    // approvals those rows count are made only once.
    std::unique_ptr<LocalAgent> controlledAgent_;  // with its control interface
    // Holds batch files and JUnit reports for the whole run.
    QTemporaryDir dir_;
};

void TestVposSend::initTestCase()
{
    agent_ = std::make_unique<LocalAgent>();
    // A port above zero shows the agent came up and is listening.
    QVERIFY(agent_->Port() > 0);
    QVERIFY(dir_.isValid());
}

Outcome TestVposSend::Send(const QStringList &args, const std::optional<QByteArray> &input)
{
    QProcess process;
    // Passes QStringList arguments, so no shell takes part and values holding spaces, quotes or an
    // empty string reach the program as single arguments.
    process.start(LocalAgent::BinDir() + "/vpos-send",
                  QStringList{"--port", QString::number(agent_->Port())} + args);
    if (input) process.write(*input);
    // Closing the write channel gives a "--batch -" reader its end of input. Without it, reading
    // standard input would block until the 30 s wait ran out.
    process.closeWriteChannel();
    Outcome outcome;
    // On time-out the process is killed and the outcome keeps exitCode -1 with empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        return outcome;
    }
    // A crash counts as -1 rather than as whatever exit code Qt reports for it.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QString TestVposSend::WriteBatch(const QString &text)
{
    // The static counter gives each call a fresh name (batch1.txt, batch2.txt, and so on), so no
    // batch file overwrites another during the run.
    static int count = 0;
    const QString path = dir_.filePath(QString("batch%1.txt").arg(++count));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    return path;
}

void TestVposSend::everyKindAnswered_data()
{
    // Pairs each kind with the transaction code its answer carries, by position.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("responseTransactionCode");
    const QStringList responses{"D0", "IA", "IB", "IC", "ID", "IE", "SA", "SB", "CA", "CB",
                                "DL", "YA", "YB", "YC", "YD", "YE", "YF", "YG", "YH"};
    // The list order must follow KindNames. For example, download is paired with D0, card-approval
    // (the seventh kind) with SA, and point-use (the third point kind) with YC, as the --list row
    // also expects.
    const QStringList kinds = vpos::FromViews(vpos::TransactionDraft::KindNames());
    // A mismatch aborts the data function, so a kind added without its answer code fails here
    // instead of shifting every pair.
    QCOMPARE(kinds.size(), responses.size());
    for (qsizetype i = 0; i < kinds.size(); ++i)
        QTest::newRow(qPrintable(kinds[i])) << kinds[i] << responses[i];
}

void TestVposSend::everyKindAnswered()
{
    QFETCH(QString, kind);
    QFETCH(QString, responseTransactionCode);
    // Nothing to cancel and nothing to spend on a fresh terminal: those are
    // declined, and the expectation says so.
    const QString expect = kind.endsWith("-cancel")                            ? "8001"
                           : (kind == "point-use" || kind == "point-discount") ? "8003"
                                                                               : "0000";
    // "K" plus at most nine characters keeps the terminal within its ten-character field. For
    // example, card-approval becomes "Kcard-appr".
    const Outcome outcome = Send({"--terminal", "K" + kind.left(9), kind, "--expect", expect});
    // Checks the answer's transaction code row, ending at the line feed, so the kind reached the
    // agent and came back with its own answer.
    QVERIFY2(outcome.out.contains("거래구분\t" + responseTransactionCode + "\n"),
             qPrintable(outcome.out + outcome.err));
    // A non-negative return value is printed after a space, as in " 247", while failures print
    // like "-3". So this shows the call itself succeeded.
    QVERIFY(outcome.out.startsWith("리턴값\t "));
    QCOMPARE(outcome.exitCode, 0);
}

void TestVposSend::requestsAsComposed_data()
{
    // Each row gives the exact request text vpos-send composes for the kind and fields. Numbers
    // are zero-filled on the left and text is space-filled on the right.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("request");

    // Terminal T0000042 throughout, space-filled to ten.
    QTest::newRow("download") << "download" << QStringList{"biznum=1234567890AB"}
                              << "DNT0000042  1234567890";
    QTest::newRow("ic-init") << "ic-init" << QStringList{} << "I0T0000042  ";
    QTest::newRow("ic-keydown") << "ic-keydown" << QStringList{} << "I1T0000042  ";
    QTest::newRow("ic-integrity") << "ic-integrity" << QStringList{} << "I2T0000042  ";
    QTest::newRow("ic-status") << "ic-status" << QStringList{} << "I3T0000042  ";
    QTest::newRow("ic-settime") << "ic-settime" << QStringList{} << "I4T0000042  ";

    const QStringList card{"amount=5000",      "service=10",      "tax=20",       "month=3",
                           "authnum=99999999", "authdate=161231", "reserved=RSV", "china=Y"};
    // "03" + "000005000" + "000000010" + "000000020" covers month 3 and then amount, service and
    // tax, each zero-filled to nine digits. The 18 spaces are the 12-character authnum and
    // 6-character authdate, which an approval sends blank even though they are given.
    QTest::newRow("card-approval")
        << "card-approval" << card
        << "S0T0000042  03000005000000000010000000020" + Spaces(18) + "RSV    Y";
    // The cancel carries the approval: "99999999" space-filled to 12, then the date 161231, in
    // place of the approval's 18 blanks.
    QTest::newRow("card-cancel") << "card-cancel" << card
                                 << "S1T0000042  03000005000000000010000000020"
                                    "99999999    161231"
                                    "RSV    Y";

    // The approval sends authnum, authdate and cancel blank (12 + 6 + 1 = 19 spaces) although all
    // three are given. keyin=Y goes out as the last character.
    QTest::newRow("cash-approval")
        << "cash-approval" << QStringList{"type=01",         "keyin=Y",  "amount=7000",
                                          "service=70",      "tax=700",  "authnum=12345678",
                                          "authdate=161130", "cancel=3", "reserved=R"}
        << "C0T0000042  01000007000000000070000000700" + Spaces(19) + "R" + Spaces(66) + "Y";
    // With no keyin given, the last character is N, the kind's default that --list shows. cancel=2
    // goes out as its one character after the approval's number and date.
    QTest::newRow("cash-cancel") << "cash-cancel"
                                 << QStringList{"type=02",  "amount=7000",      "service=70",
                                                "tax=700",  "authnum=12345678", "authdate=161130",
                                                "cancel=2", "reserved=R"}
                                 << "C1T0000042  02000007000000000070000000700"
                                    "12345678    161130"
                                    "2"
                                    "R" +
                                        Spaces(66) + "N";

    // bank=3 is space-filled to two characters and amount 250000 is zero-filled to "0000250000".
    // The other fields fill their widths exactly.
    QTest::newRow("check") << "check"
                           << QStringList{"num=11112222",  "bank=3",      "code=0101",    "type=19",
                                          "amount=250000", "date=161201", "serial=000777"}
                           << "DKT0000042  11112222"
                              "3 "
                              "0101"
                              "19"
                              "0000250000"
                              "161201"
                              "000777";

    // The two flags differ in every row but the last two, so neither can stand in
    // for the other; cancels carry the approval, the rest send it blank.
    const QString approval = "ABC12345    161215";
    // One row per point kind. type gives three letters, and sent is the two a request carries once
    // type is cut to its width.
    struct Point {
        const char *kind;
        const char *code;
        const char *type;  // as given, and the two letters sent
        const char *sent;
        const char *keyin;
        const char *passwd;
        bool cancel;
    };
    const Point points[] = {
        {"point-earn", "Y0", "HOB", "HO", "N", "Y", false},
        {"point-earn-cancel", "Y1", "ZRM", "ZR", "Y", "N", true},
        {"point-use", "Y2", "SKT", "SK", "N", "Y", false},
        {"point-use-cancel", "Y3", "KTF", "KT", "Y", "N", true},
        {"point-discount", "Y4", "LGT", "LG", "N", "Y", false},
        {"point-discount-cancel", "Y5", "BLU", "BL", "Y", "N", true},
        {"point-inquiry", "Y6", "ALP", "AL", "Y", "Y", false},
        {"point-ecoupon", "Y7", "OCB", "OC", "N", "N", false},
    };
    // sale % 4 + 1 cycles the sale codes 01 to 04 over the eight kinds. For example, the seventh,
    // point-inquiry, has sale 6 and gets "03".
    int sale = 0;
    for (const Point &p : points) {
        const QString saleCode = QString("0%1").arg(sale++ % 4 + 1);
        // Every row sends the same fields. Only the type letters, sale code, keyin and passwd
        // flags, and the approval part vary, the last being set only for the three cancels.
        QTest::newRow(p.kind) << p.kind
                              << QStringList{QString("type=") + p.type,
                                             "sale=" + saleCode,
                                             QString("keyin=") + p.keyin,
                                             QString("passwd=") + p.passwd,
                                             "amount=5000",
                                             "prdcode=777",
                                             "authnum=ABC12345",
                                             "authdate=161215",
                                             "reserved=RES",
                                             "campaign=CMP",
                                             "add=ADD"}
                              << p.code + QString("T0000042  ") + saleCode + p.sent +
                                     "000005000000000777" + (p.cancel ? approval : Spaces(18)) +
                                     "RES" + Spaces(35) + "CMP" + Spaces(301) + "ADD" +
                                     Spaces(197) + p.keyin + p.passwd;
    }
}

// Reads the composed request from the --json output, so the test needs no agent-side capture.
// FirstDifference points at where the two strings first part.
void TestVposSend::requestsAsComposed()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, fields);
    QFETCH(QString, request);
    // --json makes the whole output one JSON object, which fromJson parses directly.
    const Outcome outcome = Send(QStringList{"--json", "--terminal", "T0000042", kind} + fields);
    const QJsonObject json = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    QVERIFY2(!json.isEmpty(), qPrintable(outcome.out + outcome.err));
    const QString actual = json["request"].toString();
    QVERIFY2(actual == request, qPrintable(FirstDifference(actual, request)));
}

void TestVposSend::batchApprovalThenCancel()
{
    // File lines are comment (1), approval (2), blank (3), cancels (4, 5), cash approval (6) and
    // cash cancel (7). That makes five transactions; the trailing "# a second cancel" text is a
    // comment, not a field.
    const QString batch = WriteBatch(
        "# approval, then its cancel through @last\n"
        "card-approval amount=5000\n"
        "\n"
        "card-cancel authnum=@last\n"
        "card-cancel authnum=@last --expect 8002   # a second cancel is declined\n"
        "cash-approval type=01 keyin=Y\n"
        "cash-cancel authnum=@last cancel=\"2 오류발급\"\n");
    // Runs on its own terminal, so earlier tests' approvals on the shared agent do not meet these
    // cancels.
    const Outcome outcome = Send({"--terminal", "BATCH1", "--batch", batch});
    QCOMPARE(outcome.exitCode, 0);
    const QStringList lines = outcome.out.trimmed().split('\n');
    // Five result lines plus the summary line.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith("PASS") &&
            lines[0].contains(":2 card-approval return 247 code 0000"));
    QVERIFY(lines[1].contains(":4 card-cancel return 247 code 0000"));
    QCOMPARE(lines.last(), QString("5 passed, 0 failed"));
}

void TestVposSend::batchWithAFailureFails()
{
    // The second approval gets 0000 like the first, so only its unmet --expect makes it fail.
    const QString batch = WriteBatch(
        "card-approval amount=5000\n"
        "card-approval amount=5000 --expect 9999\n");
    const Outcome outcome = Send({"--terminal", "BATCH2", "--batch", batch});
    const QStringList lines = outcome.out.trimmed().split('\n');
    // Both lines are still reported and counted even though one fails.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("PASS"));
    QVERIFY(lines[1].startsWith("FAIL"));
    QCOMPARE(lines[2], QString("1 passed, 1 failed"));
    // A single failed line is enough to make the whole batch exit 1.
    QCOMPARE(outcome.exitCode, 1);
}

void TestVposSend::failedExpectation_data()
{
    QTest::addColumn<QStringList>("args");
    // The answer still comes, but its result does not match the expectation.
    QTest::newRow("other code expected") << QStringList{"card-approval", "--expect", "9999"};
    // With no --expect, 0000 is expected, and amount=0 is declined with 8004 (see the "declined
    // explained" row).
    QTest::newRow("declined") << QStringList{"card-approval", "amount=0"};
    // Nothing listens on port 1, so there is no answer at all. This --port comes after Send's own
    // and wins.
    QTest::newRow("unreachable agent") << QStringList{"--port", "1", "card-approval"};
}

void TestVposSend::failedExpectation()
{
    QFETCH(QStringList, args);
    const Outcome outcome = Send(args);
    QCOMPARE(outcome.exitCode, 1);
    // Even a failure prints the answer block, starting with the return value line.
    QVERIFY(outcome.out.startsWith("리턴값\t"));
}

void TestVposSend::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    // named is text that standard error must contain, so the message points at what was wrong.
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown kind") << QStringList{"card-refund"} << "card-refund";
    QTest::newRow("unknown field") << QStringList{"card-approval", "amout=5"} << "amout";
    // 07 is none of the entries cash-approval's type accepts; --list shows them as 00, 01 and 02.
    QTest::newRow("not an entry") << QStringList{"cash-approval", "type=07"} << "type";
    QTest::newRow("flag not Y or N") << QStringList{"card-approval", "china=yes"} << "china";
    QTest::newRow("no kind") << QStringList{} << "kind";
    // Each of these rows is refused before anything is sent, which the empty standard output in
    // usageErrors confirms.
    QTest::newRow("bad port") << QStringList{"--port", "abc", "download"} << "--port";
    QTest::newRow("missing value") << QStringList{"download", "--expect"} << "--expect";
    QTest::newRow("no equals") << QStringList{"download", "biznum"} << "biznum";
    QTest::newRow("missing batch file")
        << QStringList{"--batch", "/nonexistent/batch"} << "/nonexistent/batch";
    // An expectation nothing can meet is refused before the approval is made.
    QTest::newRow("--expect not a code") << QStringList{"card-approval", "--expect", "abc"}
                                         << "four-digit result code or a failure word";
    // The kind comes after --expect here, so "-5" is taken as --expect's value and must be refused
    // as a code, quoted as given.
    QTest::newRow("--expect negative") << QStringList{"--expect", "-5", "card-approval"}
                                       << "not \"-5\"";
    // Exactly four digits are accepted; five are refused.
    QTest::newRow("--expect five digits") << QStringList{"card-approval", "--expect", "00000"}
                                          << "--expect";
    QTest::newRow("--expect-row of no row")
        << QStringList{"card-approval", "--expect-row", "balance=0"}
        << "card-approval is answered with no row \"balance\"";
    QTest::newRow("--expect-row bad regex")
        << QStringList{"card-approval", "--expect-row", "message1~=("}
        << "its regex is not RE2 syntax";
    // 257 characters is one over the 256-character limit the message names.
    QTest::newRow("--expect-row long regex")
        << QStringList{"card-approval", "--expect-row", "message1~=" + QString(257, 'a')}
        << "its regex is longer than 256 characters";
    // A row expectation without an operator and text has no ROW=TEXT shape.
    QTest::newRow("--expect-row shape") << QStringList{"card-approval", "--expect-row", "message1"}
                                        << "--expect-row takes ROW=TEXT";
}

void TestVposSend::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const Outcome outcome = Send(args);
    // Exit 2 is a usage error; an empty standard output shows that no transaction result was
    // printed.
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TestVposSend::badBatchSendsNothing()
{
    const QString batch = WriteBatch("card-approval\npoint-earn type=XYZ\n");
    const Outcome outcome = Send({"--batch", batch});
    QCOMPARE(outcome.exitCode, 2);
    // The error names the failing line as ":2:" after the path.
    QVERIFY2(outcome.err.contains(":2:"), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TestVposSend::options_data()
{
    QTest::addColumn<QStringList>("args");
    // Holds a Peer as an int. options() casts it back to build a FakeServer for any peer other
    // than kAgent.
    QTest::addColumn<int>("peer");
    // A null array sends nothing to standard input, while "" sends an empty one. Both close the
    // channel, so a reader sees end of input either way.
    QTest::addColumn<QByteArray>("input");  // piped to standard input
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outHas");
    QTest::addColumn<QStringList>("outLacks");
    QTest::addColumn<QStringList>("errHas");
    QTest::addColumn<QStringList>("errLacks");

    // authdate defaults to today's date in yyMMdd form, so the expected text is computed when the
    // rows are built.
    const QString today = QDate::currentDate().toString("yyMMdd");
    const QByteArray pair = "card-approval\ncard-cancel authnum=@last\n";
    const QByteArray settings = "--terminal SET0000001\nic-init\n";
    using L = QStringList;
    // errLacks defaults to empty because most rows have nothing stderr must not say.
    auto row = [](const char *name, const L &args, int peer, const QByteArray &input, int exit,
                  const L &outHas, const L &outLacks, const L &errHas, const L &errLacks = {}) {
        QTest::newRow(name) << args << peer << input << exit << outHas << outLacks << errHas
                            << errLacks;
    };

    row("--help", {"--help"}, kAgent, {}, 0,
        {"usage: vpos-send", "--batch FILE", "--timeout-ms N", "--junit FILE", "--strict",
         "--list [KIND]"},
        {}, {});
    row("-h", {"-h"}, kAgent, {}, 0, {"usage: vpos-send"}, {}, {});
    // VPOS_VERSION is pasted into the literal, so the printed version must equal the build's.
    row("--version", {"--version"}, kAgent, {}, 0, {"vpos-send " VPOS_VERSION "\n"}, {}, {});
    // Columns are kind, request txcode and answer txcode. The leading line feed ties each to the
    // start of a line, so "download" cannot match inside another row.
    row("--list", {"--list"}, kAgent, {}, 0,
        {"# kind\ttxcode\tanswered with\n", "\ndownload\tDN\tD0\n", "\ncard-approval\tS0\tSA\n",
         "\ncash-cancel\tC1\t", "\npoint-use\tY2\tYC\n", "\npoint-ecoupon\tY7\tYH\n"},
        {}, {});
    // Each field row holds name, width, fill, default, accepted entries and a note. For example,
    // cash-cancel's authdate is six wide, space-filled and defaults to today.
    row("--list KIND", {"--list", "cash-cancel"}, kAgent, {}, 0,
        {"type\t2\tzero\t00 소득공제\t00 소득공제 | 01 지출증빙 | 02 자진발급\t\n",
         "keyin\t1\tspace\tN\tY | N\t\n", "amount\t9\tzero\t1004\t\t\n",
         "authdate\t6\tspace\t" + today + "\t\ttoday's date\n",
         "cancel\t1\tspace\t1 거래취소\t1 거래취소 | 2 오류발급 | 3 기타\t\n"},
        {}, {});
    // Fields an approval does not send are shown with a note. authdate is sent blank, so "today's
    // date" must not appear.
    row("--list an approval", {"--list", "card-approval"}, kAgent, {}, 0,
        {"txcode\t2\tspace\tS0\t\tthe kind's transaction code; not settable\n",
         "terminal\t10\tspace\tPCR0000001\t\tset by --terminal\n",
         "authnum\t12\tspace\t\t\tsent blank by this kind\n",
         "blank\t1\tspace\t\t\talways blank; not settable\n", "china\t1\tspace\tN\tY | N\t\n"},
        {"today's date"}, {});
    // An unknown kind prints no list at all and names the kind on standard error.
    row("--list unknown kind", {"--list", "card-refund"}, kAgent, {}, 2, {}, {"card"},
        {"card-refund"});

    // "-" reads the batch from standard input and reports its lines as "stdin".
    row("--batch -", {"--batch", "-"}, kAgent, pair, 0,
        {"PASS stdin:1 card-approval return 247 code 0000\n",
         "PASS stdin:2 card-cancel return 247 code 0000\n", "2 passed, 0 failed\n"},
        {}, {});
    // A path to standard input is reported by the path as given.
    row("--batch /dev/stdin", {"--batch", "/dev/stdin"}, kAgent, pair, 0,
        {"PASS /dev/stdin:2 card-cancel", "2 passed, 0 failed\n"}, {}, {});
    // A batch with no transaction is a usage error, not a run of zero passes.
    row("empty pipe", {"--batch", "-"}, kAgent, "", 2, {}, {"passed"},
        {"stdin holds no transaction"});
    row("comments only", {"--batch", "/dev/stdin"}, kAgent, "# nothing to send\n\n", 2, {},
        {"passed"}, {"holds no transaction"});
    // A line of options alone sets them for the lines after it, so ic-init is sent with
    // SET0000001.
    row("settings line", {"--json", "--batch", "-"}, kAgent, settings, 0,
        {"\"request\":\"I0SET0000001\""}, {}, {});
    // The command line's --terminal wins over the batch's settings line.
    row("command line over settings line", {"--terminal", "CMD0000001", "--json", "--batch", "-"},
        kAgent, settings, 0, {"\"request\":\"I0CMD0000001\""}, {"SET0000001"}, {});
    // Options that change settings must stand alone on their line; mixed with a kind, they are
    // refused with the line's number.
    row("settings beside a kind", {"--batch", "-"}, kAgent, "ic-init --terminal X\n", 2, {}, {},
        {"stdin:1:", "line of their own"});
    // The batch text is card-approval "reserved=a\"b\\c", so the value is a"b\c. It is
    // JSON-escaped in the output and followed by space fill and china's default N.
    row("quoted and escaped value", {"--json", "--batch", "-"}, kAgent,
        "card-approval \"reserved=a\\\"b\\\\c\"\n", 0,
        {"\"request\":\"S0PCR0000001", "a\\\"b\\\\c  N\""}, {}, {});

    // Return value -3 is explained on standard error with the address refused, followed by the
    // library's own message.
    row("no connection explained", {"--port", "1", "card-approval"}, kAgent, {}, 1,
        {"리턴값\t-3\n"}, {},
        {"card-approval: return value -3: 127.0.0.1:1 refused the connection at once",
         "(library: connect: "});
    // Against the silent peer, --timeout-ms 400 sets the response time-out, shown in both seconds
    // and milliseconds.
    row("--timeout-ms", {"--timeout-ms", "400", "card-approval"}, kSilent, {}, 1, {}, {},
        {"within 0.4 s (the response time-out)", "within 400 ms"});
    // The name's lookup counts against the connect time-out, and says so.
    row("--connect-timeout-ms",
        {"--connect-timeout-ms", "250", "--server", "no-such-host.invalid", "card-approval"},
        kAgent, {}, 1, {}, {}, {"return value -2", "(connect time-out 250 ms)"});
    // --json names the stage where the call failed and passes the library's error text along.
    row("--json stage", {"--json", "--port", "1", "card-approval"}, kAgent, {}, 1,
        {"\"stage\":\"connect\"", "\"libraryError\":\"connect: "}, {}, {});
    // A response time-out is return value -5.
    row("--response-timeout-ms", {"--response-timeout-ms", "300", "card-approval"}, kSilent, {}, 1,
        {"리턴값\t-5\n"}, {}, {"return value -5", "within 0.3 s (the response time-out)"});
    // A zero time-out is refused as a usage error, so no answer is printed.
    row("--timeout-ms 0", {"--timeout-ms", "0", "card-approval"}, kAgent, {}, 2, {}, {"리턴값"},
        {"--timeout-ms"});
    row("declined explained", {"card-approval", "amount=0"}, kAgent, {}, 1, {}, {},
        {"card-approval: result code 8004, expected 0000"});
    // A library that cannot be loaded gives -9. The message names vpos-send and not another tool.
    row("library warning", {"--library", "/nonexistent/libDorvVirtualDll.so.0", "card-approval"},
        kAgent, {}, 1, {"리턴값\t-9\n"}, {},
        {"vpos-send: cannot load /nonexistent/libDorvVirtualDll.so.0", "return value -9"},
        {"vpos-console"});
    // The report path is checked before sending: exit 2 and no answer printed.
    row("--junit unwritable", {"--junit", "/nonexistent/report.xml", "card-approval"}, kAgent, {},
        2, {}, {"리턴값"}, {"/nonexistent/report.xml"});

    // amount is nine wide, so 1234567890 loses one character. Without --strict the cut is only
    // warned about and the approval passes.
    row("too long, warned", {"--json", "card-approval", "amount=1234567890"}, kAgent, {}, 0,
        {"\"passed\":true"}, {}, {"warning: card-approval: amount \"1234567890\"", "1 cut"});
    // Two Hangul characters take two bytes each in CP949, so the two-character value uses four
    // bytes of the field, and the warning names those two characters.
    row("two bytes, warned", {"card-approval", "reserved=가나"}, kAgent, {}, 0, {}, {},
        {"reserved \"가나\"", "2 characters take two bytes in CP949"});
    // --strict turns the warning into a refusal with exit 2. The peer is hostile, so a request
    // that had gone out would have printed an answer; none is printed.
    row("too long, --strict", {"--strict", "card-approval", "amount=1234567890"}, kHostile, {}, 2,
        {}, {"리턴값"}, {"amount \"1234567890\"", "refused with --strict"}, {"warning"});
    // T0000000001 is eleven characters, one over the terminal's ten.
    row("long terminal, --strict", {"--strict", "--terminal", "T0000000001", "ic-init"}, kHostile,
        {}, 2, {}, {"리턴값"}, {"terminal \"T0000000001\""});
    // With --strict and every value fitting, standard error carries no vpos-send message at all.
    row("fits, --strict", {"--strict", "card-approval", "amount=5000"}, kAgent, {}, 0,
        {"응답코드\t0000\n"}, {}, {}, {"vpos-send"});
    // An empty terminal is sent as ten spaces, not replaced by the default PCR0000001.
    row("empty terminal", {"--terminal", "", "--json", "ic-init"}, kAgent, {}, 0,
        {"\"request\":\"I0          \""}, {"PCR0000001"}, {});

    // The batch file holds the escape \x00. Since the refusal names NUL, the escape is read as a
    // NUL character, and the line is refused before any transaction is sent.
    row("NUL in a value", {"--batch", "-"}, kHostile,
        QByteArray("card-approval \"reserved=a\\x00b\"\n"), 2, {}, {"PASS", "FAIL"},
        {"stdin:1:", "reserved", "NUL"});
    row("NUL in the terminal", {"--batch", "-"}, kHostile,
        QByteArray("--terminal \"T\\x00\"\nic-init\n"), 2, {}, {"PASS", "FAIL"},
        {"stdin:1:", "--terminal", "NUL"});
    // é and ☃ have no CP949 form. They go out as ? with a warning counting the two characters.
    row("no CP949 form, warned", {"--json", "card-approval", "reserved=caf\u00e9\u2603"}, kAgent,
        {}, 0, {"\"passed\":true"}, {},
        {"warning: card-approval: reserved \"caf\u00e9\u2603\"",
         "2 characters have no CP949 form and go out as ?"});
    row("no CP949 form, --strict", {"--strict", "card-approval", "reserved=caf\u00e9"}, kHostile,
        {}, 2, {}, {"리턴값"}, {"reserved \"caf\u00e9\"", "no CP949 form", "refused with --strict"},
        {"warning"});
    row("no CP949 form in the terminal", {"--strict", "--terminal", "T\u00e9", "ic-init"}, kHostile,
        {}, 2, {}, {"리턴값"}, {"terminal \"T\u00e9\"", "no CP949 form"});

    // A cancel with no approval above it is not sent and fails its line with exit 1, while earlier
    // lines still pass.
    row("@last with no approval before it", {"--batch", "-"}, kAgent,
        "ic-init\ncard-cancel authnum=@last\n", 1,
        {"PASS stdin:1 ic-init", "FAIL stdin:2 card-cancel not sent\n", "1 passed, 1 failed\n"}, {},
        {"stdin:2: card-cancel: @last: no approval before it"});
    // A declined approval made no sale: the one before it is still the last.
    row("@last past a declined approval", {"--batch", "-"}, kAgent,
        "card-approval\ncard-approval amount=0 --expect 8004\ncard-cancel authnum=@last\n", 0,
        {"PASS stdin:3 card-cancel return 247 code 0000\n", "3 passed, 0 failed\n"}, {},
        {"note: stdin:3: card-cancel: @last is ",
         "from the card-approval on line 1; declined "
         "since: the card-approval on line 2 (8004)"});
    // One nobody answered may have been made: nothing older is taken.
    row("@last after an approval with no answer", {"--batch", "-"}, kAgent,
        "card-approval\n--server 127.0.0.2\ncard-approval\n--server 127.0.0.1\n"
        "card-cancel authnum=@last\n",
        1,
        {"PASS stdin:1 card-approval", "FAIL stdin:3 card-approval return -3",
         "FAIL stdin:5 card-cancel not sent\n", "1 passed, 2 failed\n"},
        {},
        {"stdin:5: card-cancel: @last: the card-approval on line 3 got no answer (return value -3)",
         "an older approval is not taken"});
    // A failure word passes when that failure happens, and only then.
    row("--expect no-connection, refused", {"--port", "1", "--expect", "no-connection", "card-approval"},
        kAgent, {}, 0, {"리턴값\t-3\n"}, {}, {}, {"vpos-send"});
    row("--expect no-answer, silence",
        {"--response-timeout-ms", "300", "--expect", "no-answer", "--json", "card-approval"}, kSilent,
        {}, 0, {"\"passed\":true", "\"expect\":\"no-answer\""}, {}, {}, {"vpos-send"});
    // An answer arrived, so "no-answer" is unmet and the run exits 1 after printing the answer.
    row("--expect no-answer, answered", {"--expect", "no-answer", "card-approval"}, kAgent, {}, 1,
        {"리턴값\t 247\n"}, {}, {"card-approval: result code 0000, expected no-answer"});
    row("--expect on a batch line, before anything is sent", {"--batch", "-"}, kHostile,
        "card-approval\ncard-approval --expect 99\n", 2, {}, {"PASS", "FAIL"},
        {"stdin:2:", "--expect takes a four-digit result code or a failure word"});
    // On the command line nothing comes before, so the cancel is not sent and exits 1 rather than
    // 2.
    row("@last on the command line", {"--json", "card-cancel", "authnum=@last"}, kHostile, {}, 1,
        {"\"sent\":false"}, {}, {"@last: no approval before it"});
    // @@last escapes to the text @last. It is sent as "@last" with seven spaces to fill authnum's
    // twelve, followed by today's authdate, and the agent declines it with 8001.
    row("@@last is the text @last", {"--json", "--batch", "-"}, kAgent,
        "card-cancel authnum=@@last --expect 8001\n", 0,
        {"\"request\":\"S1PCR0000001", "@last       " + today}, {}, {});

    // The row's line feed and tab are printed as \n and \t, so the forged text stays inside the
    // message row and never starts a line of its own.
    row("hostile row escaped", {"card-approval"}, kHostile, {}, 0,
        {"메시지1\tOK\\nFORGED\\tROW" + QString(19, ' ') + "\n"}, {"\nFORGED"}, {});
}

void TestVposSend::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, peer);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outHas);
    QFETCH(QStringList, outLacks);
    QFETCH(QStringList, errHas);
    QFETCH(QStringList, errLacks);

    std::optional<nettest::FakeServer> server;
    // For other peers, a fake server is started; it lives until this function returns, covering
    // the whole run.
    if (peer != kAgent) {
        server.emplace(Behaviour(Peer(peer)));
        QVERIFY(server->port() > 0);
        // Prepended here, the fake's --port still lands after the one Send adds, so the fake's
        // port is the one used.
        args.prepend(QString::number(server->port()));
        args.prepend("--port");
    }
    const Outcome outcome = Send(args, input);
    // Both streams go into every failure message, since a row may fail on either.
    const QString both = "stdout:\n" + outcome.out + "\nstderr:\n" + outcome.err;
    QVERIFY2(outcome.exitCode == exitCode,
             qPrintable(QString("exit %1\n").arg(outcome.exitCode) + both));
    for (const QString &text : outHas) QVERIFY2(outcome.out.contains(text), qPrintable(both));
    for (const QString &text : outLacks) QVERIFY2(!outcome.out.contains(text), qPrintable(both));
    for (const QString &text : errHas) QVERIFY2(outcome.err.contains(text), qPrintable(both));
    for (const QString &text : errLacks) QVERIFY2(!outcome.err.contains(text), qPrintable(both));
}

void TestVposSend::jsonLinesOnly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    // codes lists the result code each transaction's line must carry. summary says whether a
    // closing summary line follows.
    QTest::addColumn<QStringList>("codes");  // one per transaction
    QTest::addColumn<bool>("summary");

    QTest::newRow("one transaction")
        << QStringList{"--json", "card-approval"} << QByteArray() << QStringList{"0000"} << false;
    QTest::newRow("batch") << QStringList{"--json", "--batch", "-"}
                           << QByteArray(
                                  "card-approval\n# its cancel, twice\n"
                                  "card-cancel authnum=@last\n"
                                  "card-cancel authnum=@last --expect 8002\n")
                           << QStringList{"0000", "0000", "8002"} << true;
    // The approval is answered with 0000, so it fails only its expectation, giving one line plus
    // the summary, with failed at 1.
    QTest::newRow("batch with a failure")
        << QStringList{"--json", "--batch", "-"} << QByteArray("card-approval --expect 9999\n")
        << QStringList{"0000"} << true;
}

void TestVposSend::jsonLinesOnly()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, codes);
    QFETCH(bool, summary);

    // A null array means no input at all, not an empty pipe.
    const Outcome outcome = Send(args, input.isNull() ? std::nullopt : std::optional(input));
    const QStringList lines = outcome.out.split('\n', Qt::SkipEmptyParts);
    // JSON mode prints one line per transaction, plus a summary line only for batches.
    QCOMPARE(lines.size(), codes.size() + (summary ? 1 : 0));
    int passed = 0;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(lines[i].toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(lines[i]));
        // In these rows the first transaction is always the approval and the rest are its cancels.
        QCOMPARE(json["kind"].toString(),
                 i == 0 ? QString("card-approval") : QString("card-cancel"));
        QCOMPARE(json["returnValue"].toInt(), 247);
        QCOMPARE(json["result"].toString(), codes[i]);
        const QJsonObject rows = json["rows"].toObject();
        QCOMPARE(rows["txcode"].toString(), i == 0 ? QString("SA") : QString("SB"));
        QCOMPARE(rows["result"].toString(), codes[i]);
        QCOMPARE(rows["terminal"].toString(), QString("PCR0000001"));
        // authnum keeps its full twelve-character width, padding included.
        QCOMPARE(rows["authnum"].toString().size(), 12);
        const QString request = json["request"].toString();
        // requestBytes is the hex of the request as sent. toLatin1 matches it because these
        // requests are ASCII only.
        QCOMPARE(json["requestBytes"].toString(), QString(request.toLatin1().toHex()));
        const QByteArray response =
            QByteArray::fromHex(json["responseBytes"].toString().toLatin1());
        QCOMPARE(response.size(), 247);
        // The raw answer begins with txcode, terminal and result code, for example "SA" +
        // "PCR0000001" + "0000".
        QVERIFY(response.startsWith(rows["txcode"].toString().toLatin1() + "PCR0000001" +
                                    codes[i].toLatin1()));
        // Only batch lines carry a "line" key.
        QCOMPARE(json.contains("line"), summary);
        passed += json["passed"].toBool() ? 1 : 0;
    }
    // JSON mode prints no PASS or FAIL text lines.
    QVERIFY(!outcome.out.contains("PASS") && !outcome.out.contains("FAIL"));
    if (summary) {
        const QJsonObject last = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        QCOMPARE(last["summary"].toBool(), true);
        QCOMPARE(last["passed"].toInt(), passed);
        // failed is derived as transactions minus passed. For the "batch with a failure" row, that
        // is 1 - 0 = 1.
        QCOMPARE(last["failed"].toInt(), int(codes.size()) - passed);
    }
    QCOMPARE(outcome.exitCode, passed == codes.size() ? 0 : 1);
}

void TestVposSend::junitReport()
{
    const QString batch = WriteBatch(
        "# one passes, one fails\n"
        "card-approval amount=5000\n"
        "card-approval amount=5000 --expect 9999\n");
    const QString report = dir_.filePath("report.xml");
    const Outcome outcome = Send({"--terminal", "JUNIT0001", "--junit", report, "--batch", batch});
    QCOMPARE(outcome.exitCode, 1);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QList<QXmlStreamAttributes> cases;
    QStringList failures;
    QXmlStreamAttributes suite;
    // Keeps the attributes of the last testsuite, every testcase and every failure message. The
    // report must parse with no XML error.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"testsuite") suite = xml.attributes();
        if (xml.name() == u"testcase") cases << xml.attributes();
        if (xml.name() == u"failure") failures << xml.attributes().value("message").toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(suite.value("tests").toString(), QString("2"));
    QCOMPARE(suite.value("failures").toString(), QString("1"));
    QCOMPARE(cases.size(), 2);
    const QString name = QFileInfo(batch).fileName();
    // classname is the batch file's name, file its full path, and name combines the line number
    // with the kind.
    QCOMPARE(cases[0].value("classname").toString(), name);
    QCOMPARE(cases[0].value("name").toString(), QString("2: card-approval"));
    QCOMPARE(cases[0].value("file").toString(), batch);
    QCOMPARE(cases[0].value("line").toString(), QString("2"));
    QCOMPARE(cases[1].value("name").toString(), QString("3: card-approval"));
    // The failure message quotes the answer's message1 row after the unmet expectation.
    QCOMPARE(failures, QStringList{"result code 0000, expected 9999 (message1 \"정상승인\")"});

    // Control characters from a hostile agent still make a well-formed report.
    nettest::FakeServer hostile(Behaviour(kHostile));
    // Writes the same report path again, replacing the first report.
    const Outcome again = Send({"--port", QString::number(hostile.port()), "--junit", report,
                                "card-approval", "--expect", "9999"});
    QCOMPARE(again.exitCode, 1);
    // Closed and reopened so the new report is read from its start.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader hostileXml(&file);
    QString text;
    while (!hostileXml.atEnd())
        if (hostileXml.readNext() == QXmlStreamReader::Characters) text += hostileXml.text();
    QVERIFY2(!hostileXml.hasError(), qPrintable(hostileXml.errorString()));
    // The control characters appear as \n and \t in the report's text, so the XML stays well
    // formed.
    QVERIFY(text.contains("OK\\nFORGED\\tROW"));
    // The failure's reason escaped once, as standard error shows it.
    QVERIFY2(again.err.contains(R"((message1 "OK\nFORGED\tROW"))"), qPrintable(again.err));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader reread(&file);
    QString message;
    // Reads the failure message from a third pass over the same file.
    while (!reread.atEnd())
        if (reread.readNext() == QXmlStreamReader::StartElement && reread.name() == u"failure")
            message = reread.attributes().value("message").toString();
    QVERIFY2(message.contains(R"((message1 "OK\nFORGED\tROW"))"), qPrintable(message));
}

void TestVposSend::junitReportWithNoncharacters()
{
    // U+FFFE and U+FFFF are no XML characters, even as references.
    const QString odd = QString("a") + QChar(0xFFFE) + QChar(0xFFFF) + "b";
    const QString batch = WriteBatch("card-approval reserved=" + odd + " --expect 9999\n");
    const QString report = dir_.filePath("nonchar.xml");
    const Outcome outcome = Send({"--junit", report, "--batch", batch});
    QCOMPARE(outcome.exitCode, 1);
    // The report is still written, with no "cannot write" error on standard error.
    QVERIFY2(!outcome.err.contains("cannot write"), qPrintable(outcome.err));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString text;
    int failures = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::Characters) text += xml.text();
        if (token == QXmlStreamReader::StartElement && xml.name() == u"failure") ++failures;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(failures, 1);
    QVERIFY2(text.contains("a\\ufffe\\uffffb"), qPrintable(text));
}

void TestVposSend::junitNeverOverTheBatch_data()
{
    // Each row names the batch file itself through a different path, and each must be refused.
    QTest::addColumn<QString>("junit");  // relative to the folder of the batch
    QTest::newRow("same name") << "same.txt";
    QTest::newRow("another spelling") << "./sub/../same.txt";
    QTest::newRow("a link to it") << "link.txt";
}

void TestVposSend::junitNeverOverTheBatch()
{
    QFETCH(QString, junit);
    // Uses a directory of its own so the link and the sub folder exist only for this test.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "sub" must exist for "./sub/../same.txt" to resolve to the batch file.
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const QByteArray text = "card-approval\n";
    const QString batch = dir.filePath("same.txt");
    QFile file(batch);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    // link.txt is a symbolic link to the batch, so only resolving it shows the two paths are one
    // file.
    QVERIFY(QFile::link(batch, dir.filePath("link.txt")));

    const Outcome outcome = Send({"--junit", dir.filePath(junit), "--batch", batch});
    // The refusal is a usage error given before any sending, and nothing is printed on standard
    // output.
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains("--junit") && outcome.err.contains("the batch file"),
             qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The batch file's bytes are unchanged, so nothing was written over it.
    QCOMPARE(file.readAll(), text);
}

void TestVposSend::expectReceived_data()
{
    // sent is run in the same call after the count's arguments. "@port" is replaced with the
    // agent's port in expectReceived, since the port is unknown while rows are built.
    QTest::addColumn<QStringList>("sent");  // transactions before the count; @port the agent's
    QTest::addColumn<QString>("match");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // Two approvals from TWICE00001, one from ONCE000001.
    const QString twice = R"({"terminal":"TWICE00001"})";
    const QString once = R"({"terminal":"ONCE000001"})";
    // Builds the expected verdict text. For example, found(1, once, 1) gives "received 1 request
    // matching {...}, expected 1", and any other n takes "requests".
    auto found = [](int n, const QString &match, int expected) {
        return QString("received %1 request%2 matching %3, expected %4")
            .arg(n)
            .arg(n == 1 ? "" : "s", match)
            .arg(expected);
    };
    QTest::newRow("two, expected two") << QStringList{} << twice << 2 << 0 << found(2, twice, 2);
    QTest::newRow("two, expected one") << QStringList{} << twice << 1 << 1 << found(2, twice, 1);
    QTest::newRow("two, expected three") << QStringList{} << twice << 3 << 1 << found(2, twice, 3);
    QTest::newRow("one, expected one") << QStringList{} << once << 1 << 0 << found(1, once, 1);
    QTest::newRow("one, expected none") << QStringList{} << once << 0 << 1 << found(1, once, 0);
    const QString never = R"({"terminal":"NEVER00001"})";
    QTest::newRow("none, expected none") << QStringList{} << never << 0 << 0 << found(0, never, 0);
    // The count is its own verdict: a failed transaction does not skip it.
    QTest::newRow("counted after a failed transaction")
        << QStringList{"--port", "@port", "card-approval", "--expect", "9999"} << twice << 2 << 1
        << found(2, twice, 2);
    const QString json = R"({"terminal":"JSONCOUNT1"})";
    // The count gets a JSON line of its own, apart from the transaction's. The one approval on
    // JSONCOUNT1 makes it received 1.
    QTest::newRow("a JSON line of its own")
        << QStringList{"--json", "--port", "@port", "--terminal", "JSONCOUNT1", "card-approval"}
        << json << 1 << 0
        << R"({"expect_received":{"expected":1,"match":{"terminal":"JSONCOUNT1"},"passed":true,)"
           R"("received":1}})";
}

void TestVposSend::expectReceived()
{
    QFETCH(QStringList, sent);
    QFETCH(QString, match);
    QFETCH(int, count);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // The controlled agent is kept across rows, so the three setup approvals are made only on the
    // first row. Later rows' transactions use other terminals and do not change the counts
    // matched.
    std::unique_ptr<LocalAgent> &agent = controlledAgent_;
    if (!agent) {
        agent = std::make_unique<LocalAgent>(QStringList{"--control", "127.0.0.1:0"});
        QVERIFY(agent->Port() > 0);
        for (const char *terminal : {"TWICE00001", "TWICE00001", "ONCE000001"}) {
            QProcess send;
            send.start(LocalAgent::BinDir() + "/vpos-send",
                       {"--port", QString::number(agent->Port()), "--terminal", terminal,
                        "card-approval"});
            // Every setup approval must succeed, or the counts the rows expect would be off.
            QVERIFY(send.waitForFinished(20000) && send.exitCode() == 0);
        }
    }
    sent.replaceInStrings("@port", QString::number(agent->Port()));
    QProcess control;
    control.start(LocalAgent::BinDir() + "/vpos-send",
                  QStringList{"--control", agent->ControlUrl(), "--expect-received", match,
                              QString::number(count)} +
                      sent);
    QVERIFY(control.waitForFinished(20000));
    // Standard output and error are joined because the verdict text may appear on either.
    const QString out = control.readAllStandardOutput() + control.readAllStandardError();
    QVERIFY2(control.exitStatus() == QProcess::NormalExit && control.exitCode() == exitCode,
             qPrintable(out));
    QVERIFY2(out.contains(said), qPrintable(out));
}

void TestVposSend::usageErrorLeavesTheAgentAlone()
{
    // Uses an agent of its own so its reset leaves the shared agents' state alone.
    LocalAgent agent({"--control", "127.0.0.1:0"});
    QVERIFY(agent.Port() > 0);
    auto run = [&](const QStringList &args) {
        QProcess process;
        process.start(LocalAgent::BinDir() + "/vpos-send", args);
        process.waitForFinished(20000);
        return std::pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()));
    };
    auto send = [&](const QStringList &args) {
        return run(QStringList{"--port", QString::number(agent.Port())} + args);
    };
    // Reads KEEP000001's available points through point-inquiry. A missing row gives an empty
    // string, which toInt reads as 0.
    auto points = [&] {
        const auto [code, out] =
            send({"--json", "--terminal", "KEEP000001", "point-inquiry", "type=HOB"});
        return QJsonDocument::fromJson(out.toUtf8())["rows"]["available_points"].toString();
    };
    QCOMPARE(send({"--terminal", "KEEP000001", "point-earn", "type=HOB", "amount=5000"}).first, 0);
    const QString earned = points();
    // Earning on 5000 must leave a positive balance, or the reset below would prove nothing.
    QVERIFY(earned.toInt() > 0);
    // A reset with a command line that is refused: nothing reaches the agent.
    QCOMPARE(send({"--control", agent.ControlUrl(), "--reset", "card-refund"}).first, 2);
    QCOMPARE(points(), earned);
    // The reset alone has no transaction and so no --port; it goes only to the control interface.
    QCOMPARE(run({"--control", agent.ControlUrl(), "--reset"}).first, 0);
    QCOMPARE(points().toInt(), 0);
}

// An answer's rows checked in a batch line: the failure names the row, what
// was expected and what came, in the text, JSON and JUnit outputs alike.
void TestVposSend::rowExpectationsInEveryOutput_data()
{
    // Forms are "=" for exact, "^=" for prefix and "~=" for regex.
    QTest::addColumn<QString>("expectation");
    QTest::addColumn<QString>("failure");  // empty: passes
    QTest::newRow("exact") << "message1=정상승인" << QString();
    QTest::newRow("exact, other text")
        << "message1=한도초과"
        << "row message1: expected exact \"한도초과\", got \"정상승인\"";
    // The prefix is quoted because it holds a space; unquoted, it would split the batch line.
    QTest::newRow("prefix") << "message2^=\"승인금액 5,\"" << QString();
    QTest::newRow("prefix, other text")
        << "message2^=\"승인금액 6\""
        << "row message2: expected prefix \"승인금액 6\", got \"승인금액 5,000원\"";
    // The regex ends at eight digits with $, yet the JSON rows keep authnum twelve wide, so the
    // text it is matched against carries no padding.
    QTest::newRow("regex") << "authnum~=^1\\d{7}$" << QString();
    QTest::newRow("regex, no match") << "message1~=^한도"
                                     << "row message1: expected regex \"^한도\", got \"정상승인\"";
    QTest::newRow("blank row") << "message4=감사합니다" << QString();
    // The expectation text carries a second --expect-row, so the line checks two rows and fails on
    // the one that does not hold.
    QTest::newRow("two, one fails") << "message1=정상승인 --expect-row transfer_type=01"
                                    << "row transfer_type: expected exact \"01\", got \"00\"";
}

void TestVposSend::rowExpectationsInEveryOutput()
{
    QFETCH(QString, expectation);
    QFETCH(QString, failure);
    const bool passes = failure.isEmpty();
    const QString batch =
        WriteBatch("card-approval amount=5000 --expect-row " + expectation + "\n");
    const QString name = QFileInfo(batch).fileName();

    const Outcome text = Send({"--batch", batch});
    QCOMPARE(text.exitCode, passes ? 0 : 1);
    // The text line starts with PASS or FAIL, then the path and line, then the kind.
    QVERIFY2(text.out.startsWith((passes ? "PASS " : "FAIL ") + batch + ":1 card-approval"),
             qPrintable(text.out));
    if (!passes)
        QVERIFY2(text.err.contains(batch + ":1: card-approval: " + failure), qPrintable(text.err));

    const Outcome json = Send({"--json", "--batch", batch});
    QCOMPARE(json.exitCode, passes ? 0 : 1);
    const QJsonObject line =
        QJsonDocument::fromJson(json.out.split('\n').value(0).toUtf8()).object();
    QCOMPARE(line["passed"].toBool(), passes);
    QCOMPARE(line["failure"].toString(), failure);
    // Every row check is listed with its row, form, expected and got. A failing check's pieces
    // must rebuild the failure text.
    const QJsonArray checks = line["checks"].toArray();
    QVERIFY(!checks.isEmpty());
    for (const QJsonValue &check : checks) {
        const QJsonObject c = check.toObject();
        QVERIFY(c.contains("row") && c.contains("form") && c.contains("expected") &&
                c.contains("got"));
        if (!c["passed"].toBool())
            QVERIFY2(failure.contains("row " + c["row"].toString() + ": expected " +
                                      c["form"].toString() + " \"" + c["expected"].toString() +
                                      "\", got \"" + c["got"].toString() + '"'),
                     qPrintable(json.out));
    }

    // Named after the batch, so each row writes its own report.
    const QString report = dir_.filePath(name + ".xml");
    const Outcome junit = Send({"--junit", report, "--batch", batch});
    QCOMPARE(junit.exitCode, passes ? 0 : 1);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList failures;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"failure")
            failures << xml.attributes().value("message").toString();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // A passing line leaves no failure element; a failing one has exactly the same text as the
    // other outputs.
    QCOMPARE(failures, passes ? QStringList() : QStringList{failure});
}

// "@N.ROW" takes a row of line N's answer in this run; a reference with
// nothing to take fails its line, naming why, and sends nothing.
void TestVposSend::referencesToEarlierAnswers()
{
    const QString batch = WriteBatch(
        "--terminal REFS000001\n"
        "card-approval amount=5000\n"
        "card-approval amount=7000\n"
        "# the older of the two, by its number and date as line 2 got them\n"
        "card-cancel amount=5000 authnum=@2.authnum authdate=@2.authdate --expect-row "
        "message1=취소승인\n"
        "card-cancel amount=5000 authnum=@2.authnum authdate=@2.authdate --expect 8002\n"
        "card-cancel authnum=@3.authnum --expect-row authnum=@3.authnum\n"
        "card-cancel authnum=@9.authnum\n"
        "card-cancel authnum=@3.balance\n"
        "card-cancel authnum=@4.authnum\n"
        "card-approval amount=0 --expect 8004\n"
        "card-cancel authnum=@11.authnum\n"
        "card-cancel authnum=@@2.authnum --expect 8001\n");
    const Outcome outcome = Send({"--json", "--batch", batch});
    QCOMPARE(outcome.exitCode, 1);
    QMap<int, QJsonObject> lines;
    for (const QString &text : outcome.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
        if (!json["summary"].toBool()) lines[json["line"].toInt()] = json;
    }
    // Every transaction line, sent or not, has its own JSON line.
    QCOMPARE(lines.keys(), QList<int>({2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    const QString first = lines[2]["rows"].toObject()["authnum"].toString().trimmed();
    const QString second = lines[3]["rows"].toObject()["authnum"].toString().trimmed();
    // The two approvals got different numbers, so the checks below can tell which one each cancel
    // used.
    QVERIFY(!first.isEmpty() && first != second);
    for (int line : {2, 3, 5, 6, 7, 11, 13})
        QVERIFY2(lines[line]["passed"].toBool(), qPrintable(outcome.out + outcome.err));
    // Sent with the numbers line 2 and 3 got in this run.
    QVERIFY2(lines[5]["request"].toString().contains(first), qPrintable(outcome.out));
    QVERIFY2(lines[7]["request"].toString().contains(second), qPrintable(outcome.out));
    QVERIFY2(lines[13]["request"].toString().contains("@2.authnum"), qPrintable(outcome.out));
    const QMap<int, QString> whys = {
        {8, "@9.authnum: line 9 is not above this line; a reference names an earlier one"},
        {9, "@3.balance: the card-approval on line 3 was answered with no row \"balance\""},
        {10, "@4.authnum: line 4 holds no transaction that was sent"},
        {12, "@11.authnum: the card-approval on line 11 was answered with authnum blank"},
    };
    // Each refused line is neither sent nor passed, and its failure begins with the reason given.
    for (auto why = whys.begin(); why != whys.end(); ++why) {
        const QJsonObject &json = lines[why.key()];
        QVERIFY2(!json["sent"].toBool() && !json["passed"].toBool(), qPrintable(outcome.out));
        QVERIFY2(json["failure"].toString().startsWith(why.value()),
                 qPrintable(json["failure"].toString()));
    }

    // --load has no one answer per line to take from.
    const Outcome load = Send({"--load", "--count", "1", "--concurrency", "1", "--batch", batch});
    QCOMPARE(load.exitCode, 2);
    QVERIFY2(load.err.contains("--load cannot send @last or a reference to a line"),
             qPrintable(load.err));
}

VPOS_TEST_GUILESS_MAIN(TestVposSend)
#include "test_vpos_send.moc"
