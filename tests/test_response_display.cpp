// The response display: dispatch by code and byte-wise rows.
#include <QtTest>

#include "message/byte_map.h"
#include "message/cp949.h"
#include "message/response_display.h"
#include "transactions/card_layout.h"
#include "transactions/cash_layout.h"
#include "transactions/check_layout.h"
#include "transactions/etc_layout.h"
#include "transactions/point_layout.h"
#include "transactions/response_layouts.h"

using namespace vpos;

namespace {

// A response as the library hands it back: CP949 bytes, decoded to 1024
// characters (NULs after the data, a space per two-byte character).
QString Response(const QByteArray &bytes)
{
    QByteArray buffer = bytes.left(1024);
    buffer += QByteArray(1024 - buffer.size(), '\0');
    QString text = FromCp949(buffer);
    return text + QString(1024 - text.size(), ' ');
}

QByteArray Field(const QByteArray &value, int length)
{
    return value.left(length) + QByteArray(std::max<qsizetype>(0, length - value.size()), ' ');
}

QStringList Labels(const std::vector<ResultRow> &rows)
{
    QStringList labels;
    for (const auto &row : rows) labels << row.label;
    return labels;
}

}  // namespace

class TestResponseDisplay : public QObject {
    Q_OBJECT
  private slots:
    void rowCounts_data();
    void rowCounts();
    void layoutsTileTheirBytes();
    void downloadHangulMerchant();
    void straddlingCharacterKeepsNextField();
    void sameLayoutForSharedCodes_data();
    void sameLayoutForSharedCodes();
    void shortResponseReadsNul();
    void rowToolTipsMatchTheCursor();
    void requestToolTipsTileTheRequest_data();
    void requestToolTipsTileTheRequest();
};

void TestResponseDisplay::rowCounts_data()
{
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("returnText");

    const QByteArray header = "PCR00000010000";
    QTest::newRow("zero") << 0 << "SA" + header << 1 << " 0";
    QTest::newRow("negative") << -1 << "SA" + header << 1 << "-1";
    QTest::newRow("lower case code") << 1 << "sa" + header << 1 << " 1";
    QTest::newRow("unknown code") << 80 << "ZZ" + header << 1 << " 80";
    QTest::newRow("IA") << 80 << "IA" + header << 5 << " 80";
    QTest::newRow("IE") << 80 << "IE" + header << 5 << " 80";
    QTest::newRow("D0") << 112 << "D0" + header << 9 << " 112";
    QTest::newRow("SA") << 247 << "SA" + header << 19 << " 247";
    QTest::newRow("CB") << 188 << "CB" + header << 12 << " 188";
    QTest::newRow("DL") << 90 << "DL" + header << 9 << " 90";
    QTest::newRow("YD") << 358 << "YD" + header << 20 << " 358";
}

void TestResponseDisplay::rowCounts()
{
    QFETCH(int, returnValue);
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(QString, returnText);
    const auto result =
        LayOutResponse(ConsoleResponseDispatch(), int16_t(returnValue), Response(bytes));
    QCOMPARE(int(result.size()), rows);
    QCOMPARE(result[0].label, QString::fromUtf8("리턴값"));
    QCOMPARE(result[0].value, returnText);
    if (rows > 1) {
        QCOMPARE(Labels(result).mid(1, 3), QStringList({"거래구분", "단말기번호", "응답코드"}));
        QCOMPARE(result[2].value, QString("PCR0000001"));
    }
}

void TestResponseDisplay::layoutsTileTheirBytes()
{
    // Each row starts where the one before it ended.
    for (const ResponseLayout *layout : ConsoleResponseDispatch().Layouts()) {
        const QString code = QString::fromLatin1(layout->codes.front());
        const auto rows = LayOutResponse(ConsoleResponseDispatch(), 1, Response(code.toLatin1()));
        int32_t next = 1;
        for (size_t i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i].start, next);
            next += rows[i].length;
        }
        QCOMPARE(next - 1, CoveredBytes(*layout));
    }
}

void TestResponseDisplay::downloadHangulMerchant()
{
    const QString merchant = QString::fromUtf8("가나다라마바사아자차");
    QByteArray bytes = "D0PCR00000010000" + Field("2118700455", 10) + ToCp949(merchant) +
                       Field(ToCp949(QString::fromUtf8("홍길동")), 10);
    const auto rows = LayOutResponse(ConsoleResponseDispatch(), 112, Response(bytes));
    QCOMPARE(rows[5].label, QString::fromUtf8("가맹점명"));
    QCOMPARE(rows[5].value, merchant);
    QCOMPARE(rows[6].value, QString::fromUtf8("홍길동    "));
}

void TestResponseDisplay::straddlingCharacterKeepsNextField()
{
    // Byte 42 (the last of 메시지1) opens a two-byte character.
    QByteArray bytes =
        "DLPCR000000100001603011305" + QByteArray(15, 'a') + "\xB0\xA1" + Field("second", 15);
    const auto rows = LayOutResponse(ConsoleResponseDispatch(), 90, Response(bytes));
    QCOMPARE(rows[5].label, QString::fromUtf8("메시지1"));
    QCOMPARE(rows[5].value, QString(15, 'a'));
    QCOMPARE(rows[6].label, QString::fromUtf8("메시지2"));
    QCOMPARE(rows[6].start, 43);
    QCOMPARE(ToCp949(rows[6].value).left(1), QByteArray("\xA1"));
}

void TestResponseDisplay::sameLayoutForSharedCodes_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("SA SB") << QByteArray("SA") << QByteArray("SB");
    QTest::newRow("CA CB") << QByteArray("CA") << QByteArray("CB");
    QTest::newRow("YA YD") << QByteArray("YA") << QByteArray("YD");
    QTest::newRow("YA YH") << QByteArray("YA") << QByteArray("YH");
}

void TestResponseDisplay::sameLayoutForSharedCodes()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    const QByteArray body = "PCR00000010000" + QByteArray(400, '7');
    auto a = LayOutResponse(ConsoleResponseDispatch(), 1, Response(first + body));
    auto b = LayOutResponse(ConsoleResponseDispatch(), 1, Response(second + body));
    QVERIFY(a.size() > 1);
    QCOMPARE(b[1].value, QString::fromLatin1(second));
    b[1].value = a[1].value;
    QCOMPARE(b, a);
}

void TestResponseDisplay::shortResponseReadsNul()
{
    const auto rows = LayOutResponse(ConsoleResponseDispatch(), 18, Response("IAPCR00000010000AB"));
    QCOMPARE(rows[4].value, "AB" + QString(62, QChar(0)));
}

void TestResponseDisplay::rowToolTipsMatchTheCursor()
{
    for (const ResponseLayout *layout : ConsoleResponseDispatch().Layouts()) {
        const QString code = QString::fromLatin1(layout->codes.front());
        const QString response =
            Response(code.toLatin1() + "PCR00000010000" + ToCp949(QString::fromUtf8("가")));
        const QByteArray bytes = ToCp949(response);
        const auto rows = LayOutResponse(ConsoleResponseDispatch(), 1, response);
        QCOMPARE(ResponseRowToolTip(rows[0], bytes), QString("response: 18 bytes"));
        int32_t next = 1;
        for (size_t i = 1; i < rows.size(); ++i) {
            const QString tip = ResponseRowToolTip(rows[i], bytes);
            const QString range = QString("bytes %1–%2 (%3)\n")
                                      .arg(next)
                                      .arg(next + rows[i].length - 1)
                                      .arg(rows[i].length);
            QVERIFY2(tip.startsWith(range), qPrintable(tip));
            next += rows[i].length;
        }
        // The first row after the header holds the syllable as one group.
        QVERIFY(ResponseRowToolTip(rows[4], bytes).contains("\nB0A1"));
    }
}

void TestResponseDisplay::requestToolTipsTileTheRequest_data()
{
    QTest::addColumn<int>("table");
    const char *names[] = {"download", "ic", "card", "cash", "check", "point"};
    for (int i = 0; i < 6; ++i) QTest::newRow(names[i]) << i;
}

void TestResponseDisplay::requestToolTipsTileTheRequest()
{
    QFETCH(int, table);
    const std::span<const RequestField> tables[] = {etc::kDownloadRequest, etc::kIcRequest,
                                                    card::kRequest,        cash::kRequest,
                                                    check::kRequest,       point::kRequest};
    const auto fields = tables[table];
    int next = 1;
    for (const RequestField &field : fields) {
        const QString tip = RequestFieldToolTip(fields, field.name, QString(field.width + 3, 'x'));
        const QString expected =
            QString("positions %1–%2, %3 characters, %4\n3 characters will be cut")
                .arg(next)
                .arg(next + field.width - 1)
                .arg(field.width)
                .arg(field.fill == Fill::LeftZero ? "zero-filled on the left"
                                                  : "blank-filled on the right");
        QCOMPARE(tip, expected);
        next += field.width;
    }
    QCOMPARE(next - 1, TotalWidth(fields));
    QVERIFY(RequestFieldToolTip(fields, "nonexistent", QString()).isEmpty());
}

QTEST_GUILESS_MAIN(TestResponseDisplay)
#include "test_response_display.moc"
