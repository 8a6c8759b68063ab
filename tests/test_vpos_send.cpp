// vpos-send against the local agent: kinds, batches, expectations, usage.
#include <QtTest>

#include "local_agent.h"
#include "transactions/kinds.h"

namespace {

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
    void batchApprovalThenCancel();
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
