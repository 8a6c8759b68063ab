// The batch line format both ways, and the lines a session writes for the
// transactions of the window.
#include <QtTest>

#include "card_family.h"
#include "console/text_edge.h"
#include "families.h"
#include "test_main.h"
#include "transactions/session_line.h"

using namespace vpos;

namespace {

// A card response (SA or SB) with the given result code and approval number.
std::vector<ResultRow> CardRows(const QString &code, const QString &result, const QString &authnum)
{
    QByteArray bytes(1024, ' ');
    auto put = [&](std::string_view id, const QString &value) {
        const auto row = FindRow(card::kResponse, id);
        bytes.replace(row->offset, value.size(), value.toLatin1());
    };
    put("txcode", code);
    put("terminal", FromView(kDefaultTerminal));
    put("result", result);
    put("authnum", authnum);
    return LayOutResponse(int16_t(CoveredBytes(card::kResponse)), ToBytes(bytes));
}

SessionTransaction Card(const QString &kind, QList<std::pair<QString, QString>> values,
                        int16_t returnValue = 247, const QString &result = "0000",
                        const QString &authnum = "")
{
    SessionTransaction t;
    t.when = LocalTime{2026, 12, 16, 19, 42, 3};
    t.kind = ToUtf8(kind);
    for (const auto &[id, value] : values) t.values.emplace_back(ToUtf8(id), ToUtf8(value));
    t.server = "127.0.0.1";
    t.port = "19011";
    t.terminal = kDefaultTerminal;
    t.returnValue = returnValue;
    t.rows = returnValue >= 1 ? CardRows(kind == "card-approval" ? "SA" : "SB", result, authnum)
                              : LayOutResponse(returnValue, "");
    return t;
}

}  // namespace

class TestSessionLine : public QObject {
    Q_OBJECT
  private slots:
    void roundTrip_data();
    void roundTrip();
    void sessionLines_data();
    void sessionLines();
    void fieldValueWrittenAndRead_data();
    void fieldValueWrittenAndRead();
};

void TestSessionLine::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "5000"
                           << "reserved=5000";
    QTest::newRow("empty") << ""
                           << "reserved=\"\"";
    QTest::newRow("blank") << "a b"
                           << "reserved=\"a b\"";
    QTest::newRow("hangul entry") << "2 오류발급"
                                  << "reserved=\"2 오류발급\"";
    QTest::newRow("quote") << "a\"b"
                           << "reserved=\"a\\\"b\"";
    QTest::newRow("backslash alone") << "a\\b"
                                     << "reserved=a\\b";
    QTest::newRow("backslash quoted") << "a\\ b"
                                      << "reserved=\"a\\\\ b\"";
    QTest::newRow("hash") << "#1"
                          << "reserved=\"#1\"";
    QTest::newRow("tab") << "a\tb"
                         << "reserved=\"a\\tb\"";
    QTest::newRow("line feed") << "a\nb"
                               << "reserved=\"a\\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "reserved=\"a\\rb\"";
    QTest::newRow("control") << QString("a") + QChar(1) << "reserved=\"a\\x01\"";
    QTest::newRow("equals") << "a=b"
                            << "reserved=a=b";
    QTest::newRow("dashes") << "--port"
                            << "reserved=--port";
}

void TestSessionLine::roundTrip()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    BatchLine line;
    line.kind = "card-approval";
    line.fields = {{"reserved", ToUtf8(value)}};
    line.expect = "0000";
    const QString text = FromView(FormatBatchLine(line));
    QCOMPARE(text, "card-approval " + written + " --expect 0000");
    QVERIFY(!text.contains('\n') && !text.contains('\r'));
    BatchLine read;
    std::string error;
    QVERIFY2(ParseBatchLine(ToUtf8(text), &read, &error), error.c_str());
    QCOMPARE(read.kind, line.kind);
    QCOMPARE(read.fields, line.fields);
    QCOMPARE(read.expect, line.expect);
}

void TestSessionLine::sessionLines_data()
{
    QTest::addColumn<QList<SessionTransaction>>("transactions");
    QTest::addColumn<QString>("lines");  // of the last transaction

    const QString today = QDate::currentDate().toString("yyMMdd");
    const QString comment = "# 2026-12-16 19:42:03 return 247 approval ";
    const SessionTransaction approval =
        Card("card-approval", {{"amount", "5000"}}, 247, "0000", "10000001");

    QTest::newRow("start values") << QList{Card("card-approval", {{"amount", "1004"}})}
                                  << comment + "-\ncard-approval --expect 0000\n";
    QTest::newRow("changed fields")
        << QList{Card("card-approval", {{"amount", "5000"}, {"reserved", "가 나"}, {"china", "Y"}})}
        << comment +
               "-\ncard-approval amount=5000 reserved=\"가 나\" "
               "china=Y --expect 0000\n";
    QTest::newRow("an approval's boxes are not sent")
        << QList{Card("card-approval", {{"authnum", "123"}, {"authdate", "161231"}})}
        << comment + "-\ncard-approval --expect 0000\n";
    QTest::newRow("cancel of the last approval")
        << QList{approval,
                 Card("card-cancel",
                      {{"amount", "5000"}, {"authnum", "10000001  "}, {"authdate", today}}, 247,
                      "0000", "10000001")}
        << comment + "10000001\ncard-cancel amount=5000 authnum=@last authdate=" + today +
               " --expect 0000\n";
    SessionTransaction clock = Card("card-cancel", {{"authnum", "10000001"}, {"authdate", today}},
                                    247, "8002", "10000001");
    clock.clockFilled = {"authdate"};
    QTest::newRow("date from the clock")
        << QList{approval, clock}
        << comment + "10000001\ncard-cancel authnum=@last --expect 8002\n";
    QTest::newRow("another approval number")
        << QList{approval, Card("card-cancel", {{"authnum", "99999999"}, {"authdate", "161231"}},
                                247, "8001")}
        << comment + "-\ncard-cancel authnum=99999999 authdate=161231 --expect 8001\n";
    QTest::newRow("a cancel's number is not an approval")
        << QList{approval,
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001"),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "8002",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 8002\n";
    QTest::newRow("a box holding the text @last")
        << QList{approval,
                 Card("card-cancel", {{"authnum", "@last"}, {"authdate", "161231"}}, 247, "8001")}
        << comment + "-\ncard-cancel authnum=@@last authdate=161231 --expect 8001\n";
    QTest::newRow("a box beginning with @@")
        << QList{Card("card-cancel", {{"authnum", "@@1"}, {"authdate", "161231"}}, 247, "8001")}
        << comment + "-\ncard-cancel authnum=@@@1 authdate=161231 --expect 8001\n";
    // A declined approval made no sale; replay's @last reaches past it too.
    QTest::newRow("after a declined approval")
        << QList{approval, Card("card-approval", {{"amount", "0"}}, 247, "8004"),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 0000\n";
    // Not replayed, so not the latest approval replay sees.
    QTest::newRow("after an approval with no answer")
        << QList{approval, Card("card-approval", {{"amount", "5000"}}, -3),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 0000\n";
    QTest::newRow("no response") << QList{Card("card-approval", {{"amount", "5000"}}, -3)}
                                 << "# 2026-12-16 19:42:03 return -3 approval -\n"
                                    "# no result code, not replayed: card-approval amount=5000\n";
    SessionTransaction refused = Card("card-approval", {{"amount", "5000"}}, -3);
    refused.libraryError = "connect: Connection refused (127.0.0.1:19012)";
    QTest::newRow("no response, the library's reason")
        << QList{refused}
        << "# 2026-12-16 19:42:03 return -3 approval - (connect: Connection refused "
           "(127.0.0.1:19012))\n"
           "# no result code, not replayed: card-approval amount=5000\n";
    refused.libraryError = "connect: Connection refused (127.0.0.1\n:19012)";
    QTest::newRow("the library's reason on one line")
        << QList{refused}
        << "# 2026-12-16 19:42:03 return -3 approval - (connect: Connection refused "
           "(127.0.0.1 :19012))\n"
           "# no result code, not replayed: card-approval amount=5000\n";

    SessionTransaction moved = Card("card-approval", {});
    moved.port = " 19012";
    moved.terminal = "";
    QTest::newRow("settings") << QList{moved}
                              << comment +
                                     "-\n--port 19012 --terminal \"\"\ncard-approval "
                                     "--expect 0000\n";
    QTest::newRow("settings once")
        << QList{moved, moved} << comment + "-\ncard-approval --expect 0000\n";
    SessionTransaction back = moved;
    back.port = "19011";
    QTest::newRow("settings back")
        << QList{moved, back} << comment + "-\n--port 19011\ncard-approval --expect 0000\n";
}

void TestSessionLine::sessionLines()
{
    QFETCH(QList<SessionTransaction>, transactions);
    QFETCH(QString, lines);
    SessionWriter writer;
    QString last;
    for (const SessionTransaction &t : transactions) last = FromView(writer.Lines(t));
    QCOMPARE(last, lines);
}

void TestSessionLine::fieldValueWrittenAndRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "10000001"
                           << "10000001";
    QTest::newRow("the text @last") << "@last"
                                    << "@@last";
    QTest::newRow("@@") << "@@x"
                        << "@@@x";
    QTest::newRow("one @") << "@x"
                           << "@x";
    QTest::newRow("@ alone") << "@"
                             << "@";
    QTest::newRow("@last inside") << "a@last"
                                  << "a@last";
}

void TestSessionLine::fieldValueWrittenAndRead()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(FromView(WriteFieldValue(ToUtf8(text))), written);
    QCOMPARE(ReadFieldValue(ToUtf8(written)), std::optional(ToUtf8(text)));
    QCOMPARE(ReadFieldValue(kLastApproval), std::nullopt);

    // And through a whole line, as a batch file carries it.
    BatchLine line;
    line.kind = "card-cancel";
    line.fields = {{"authnum", WriteFieldValue(ToUtf8(text))}};
    BatchLine read;
    std::string error;
    QVERIFY2(ParseBatchLine(FormatBatchLine(line), &read, &error), error.c_str());
    QCOMPARE(read.fields.size(), std::size_t(1));
    QCOMPARE(ReadFieldValue(read.fields[0].second), std::optional(ToUtf8(text)));
    QVERIFY(!read.TakesLastApproval());
}

VPOS_TEST_GUILESS_MAIN(TestSessionLine)
#include "test_session_line.moc"
