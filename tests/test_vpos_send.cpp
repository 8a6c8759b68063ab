// vpos-send against the local agent: kinds, batches, expectations, usage.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "local_agent.h"
#include "transactions/kinds.h"

namespace {

QString Spaces(int n)
{
    return QString(n, ' ');
}

// Requests are long: name the first position that differs.
QString FirstDifference(const QString &actual, const QString &expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return QString("position %1: \"%2\" where \"%3\" was expected")
        .arg(at + 1)
        .arg(actual.mid(at, 16), expected.mid(at, 16));
}

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

}  // namespace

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

  private:
    Outcome Send(const QStringList &args);
    QString WriteBatch(const QString &text);

    std::unique_ptr<LocalAgent> agent_;
    QTemporaryDir dir_;
};

void TestVposSend::initTestCase()
{
    agent_ = std::make_unique<LocalAgent>();
    QVERIFY(agent_->Port() > 0);
    QVERIFY(dir_.isValid());
}

Outcome TestVposSend::Send(const QStringList &args)
{
    QProcess process;
    process.start(LocalAgent::BinDir() + "/vpos-send",
                  QStringList{"--port", QString::number(agent_->Port())} + args);
    Outcome outcome;
    if (!process.waitForFinished(30000)) {
        process.kill();
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QString TestVposSend::WriteBatch(const QString &text)
{
    static int count = 0;
    const QString path = dir_.filePath(QString("batch%1.txt").arg(++count));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    return path;
}

void TestVposSend::everyKindAnswered_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("responseCode");
    const QStringList responses{"D0", "IA", "IB", "IC", "ID", "IE", "SA", "SB", "CA", "CB",
                                "DL", "YA", "YB", "YC", "YD", "YE", "YF", "YG", "YH"};
    const QStringList kinds = vpos::TransactionDraft::KindNames();
    QCOMPARE(kinds.size(), responses.size());
    for (qsizetype i = 0; i < kinds.size(); ++i)
        QTest::newRow(qPrintable(kinds[i])) << kinds[i] << responses[i];
}

void TestVposSend::everyKindAnswered()
{
    QFETCH(QString, kind);
    QFETCH(QString, responseCode);
    // Nothing to cancel and nothing to spend on a fresh terminal: those are
    // declined, and the expectation says so.
    const QString expect = kind.endsWith("-cancel")                            ? "8001"
                           : (kind == "point-use" || kind == "point-discount") ? "8003"
                                                                               : "0000";
    const Outcome outcome = Send({"--terminal", "K" + kind.left(9), kind, "--expect", expect});
    QVERIFY2(outcome.out.contains("거래구분\t" + responseCode + "\n"),
             qPrintable(outcome.out + outcome.err));
    QVERIFY(outcome.out.startsWith("리턴값\t "));
    QCOMPARE(outcome.exitCode, 0);
}

void TestVposSend::requestsAsComposed_data()
{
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
    QTest::newRow("card-approval")
        << "card-approval" << card
        << "S0T0000042  03000005000000000010000000020" + Spaces(18) + "RSV    Y";
    QTest::newRow("card-cancel") << "card-cancel" << card
                                 << "S1T0000042  03000005000000000010000000020"
                                    "99999999    161231"
                                    "RSV    Y";

    QTest::newRow("cash-approval")
        << "cash-approval" << QStringList{"type=01",         "keyin=Y",  "amount=7000",
                                          "service=70",      "tax=700",  "authnum=12345678",
                                          "authdate=161130", "cancel=3", "reserved=R"}
        << "C0T0000042  01000007000000000070000000700" + Spaces(19) + "R" + Spaces(66) + "Y";
    QTest::newRow("cash-cancel") << "cash-cancel"
                                 << QStringList{"type=02",  "amount=7000",      "service=70",
                                                "tax=700",  "authnum=12345678", "authdate=161130",
                                                "cancel=2", "reserved=R"}
                                 << "C1T0000042  02000007000000000070000000700"
                                    "12345678    161130"
                                    "2"
                                    "R" +
                                        Spaces(66) + "N";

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
    int sale = 0;
    for (const Point &p : points) {
        const QString saleCode = QString("0%1").arg(sale++ % 4 + 1);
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

void TestVposSend::requestsAsComposed()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, fields);
    QFETCH(QString, request);
    const Outcome outcome = Send(QStringList{"--json", "--terminal", "T0000042", kind} + fields);
    const QJsonObject json = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    QVERIFY2(!json.isEmpty(), qPrintable(outcome.out + outcome.err));
    const QString actual = json["request"].toString();
    QVERIFY2(actual == request, qPrintable(FirstDifference(actual, request)));
}

void TestVposSend::batchApprovalThenCancel()
{
    const QString batch = WriteBatch(
        "# approval, then its cancel through @last\n"
        "card-approval amount=5000\n"
        "\n"
        "card-cancel authnum=@last\n"
        "card-cancel authnum=@last --expect 8002   # a second cancel is declined\n"
        "cash-approval type=01 keyin=Y\n"
        "cash-cancel authnum=@last cancel=\"2 오류발급\"\n");
    const Outcome outcome = Send({"--terminal", "BATCH1", "--batch", batch});
    QCOMPARE(outcome.exitCode, 0);
    const QStringList lines = outcome.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith("PASS") &&
            lines[0].contains(":2 card-approval return 247 code 0000"));
    QVERIFY(lines[1].contains(":4 card-cancel return 247 code 0000"));
    QCOMPARE(lines.last(), QString("5 passed, 0 failed"));
}

void TestVposSend::batchWithAFailureFails()
{
    const QString batch = WriteBatch(
        "card-approval amount=5000\n"
        "card-approval amount=5000 --expect 9999\n");
    const Outcome outcome = Send({"--terminal", "BATCH2", "--batch", batch});
    const QStringList lines = outcome.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("PASS"));
    QVERIFY(lines[1].startsWith("FAIL"));
    QCOMPARE(lines[2], QString("1 passed, 1 failed"));
    QCOMPARE(outcome.exitCode, 1);
}

void TestVposSend::failedExpectation_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("other code expected") << QStringList{"card-approval", "--expect", "9999"};
    QTest::newRow("declined") << QStringList{"card-approval", "amount=0"};
    QTest::newRow("unreachable agent") << QStringList{"--port", "1", "card-approval"};
}

void TestVposSend::failedExpectation()
{
    QFETCH(QStringList, args);
    const Outcome outcome = Send(args);
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY(outcome.out.startsWith("리턴값\t"));
}

void TestVposSend::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown kind") << QStringList{"card-refund"} << "card-refund";
    QTest::newRow("unknown field") << QStringList{"card-approval", "amout=5"} << "amout";
    QTest::newRow("not an entry") << QStringList{"cash-approval", "type=07"} << "type";
    QTest::newRow("flag not Y or N") << QStringList{"card-approval", "china=yes"} << "china";
    QTest::newRow("no kind") << QStringList{} << "kind";
    QTest::newRow("bad port") << QStringList{"--port", "abc", "download"} << "--port";
    QTest::newRow("missing value") << QStringList{"download", "--expect"} << "--expect";
    QTest::newRow("no equals") << QStringList{"download", "biznum"} << "biznum";
    QTest::newRow("missing batch file")
        << QStringList{"--batch", "/nonexistent/batch"} << "/nonexistent/batch";
}

void TestVposSend::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const Outcome outcome = Send(args);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(named), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TestVposSend::badBatchSendsNothing()
{
    const QString batch = WriteBatch("card-approval\npoint-earn type=XYZ\n");
    const Outcome outcome = Send({"--batch", batch});
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(":2:"), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestVposSend)
#include "test_vpos_send.moc"
