// The response display: dispatch by code and byte-wise rows.
#include <QtTest>

#include "card_family.h"
#include "cash_family.h"
#include "check_family.h"
#include "etc_family.h"
#include "families.h"
#include "point_family.h"
#include "console/text_edge.h"
#include "cp949.h"
#include "test_main.h"
#include "transactions/byte_map.h"
#include "transactions/response_rows.h"

using namespace vpos;

namespace {

// A row as the tests write it.
struct Row {
    QString label;
    QString value;
    // start is the 1-based first byte of the field in the response and length its byte count; the
    // return-value row has 0 and 0, as header() in literalResponses_data writes it.
    int32_t start = 0;
    int32_t length = 0;
    // Rows built in the data tables leave id at the return-value id; literalResponses never
    // compares id, but the defaulted == below does.
    std::string_view id = ResultRow::kReturnValueId;
    // Defaulted comparison takes every member, id included, so sameLayoutForSharedCodes also
    // checks that both codes give the same row ids.
    bool operator==(const Row &) const = default;
};

// Runs LayOutResponse and copies each ResultRow into a Row, turning label and value views into
// QString so QCOMPARE can print them; the row order is the library's, with the return-value row
// first.
std::vector<Row> LayOut(int16_t returnValue, const QByteArray &response)
{
    std::vector<Row> rows;
    for (const ResultRow &row : LayOutResponse(returnValue, ToBytes(response)))
        rows.push_back({FromView(row.label), FromView(row.value), row.start, row.length, row.id});
    return rows;
}

// A response as the library hands it back: 1024 bytes, NULs after the data.
QByteArray Response(const QByteArray &bytes)
{
    // Longer input is cut to 1024 first, so the NUL padding count never goes negative; 16 bytes of
    // data get 1008 NULs.
    QByteArray buffer = bytes.left(1024);
    return buffer + QByteArray(1024 - buffer.size(), '\0');
}

// Each layout once, with a transaction code it is answered with.
std::vector<std::pair<const ResponseLayout *, QByteArray>> AllLayouts()
{
    // Layouts are kept once by pointer, so codes that share a layout count once, paired with the
    // response code of the first kind met in Families() order.
    std::vector<std::pair<const ResponseLayout *, QByteArray>> layouts;
    for (const Family *family : Families())
        for (const Kind &kind : family->kinds)
            if (std::none_of(layouts.begin(), layouts.end(),
                             [&](const auto &known) { return known.first == kind.response; }))
                layouts.push_back(
                    {kind.response, QByteArray(kind.responseTransactionCode.data(),
                                               qsizetype(kind.responseTransactionCode.size()))});
    return layouts;
}

QByteArray Field(const QByteArray &value, int length)
{
    // Cuts to length or pads with blanks: a 6-byte CP949 name in a 10-byte field gets 4 blanks,
    // and a value already 10 bytes long is unchanged.
    return value.left(length) + QByteArray(std::max<qsizetype>(0, length - value.size()), ' ');
}

QStringList Labels(const std::vector<Row> &rows)
{
    QStringList labels;
    for (const auto &row : rows) labels << row.label;
    return labels;
}

}  // namespace

// Each slot is a Qt Test case; a slot named X_data supplies the rows that X is run with.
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
    void literalResponses_data();
    void literalResponses();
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

    // Terminal number (10 bytes) then result code (4 bytes); after the 2-byte code they fill bytes
    // 1–16, the three header rows.
    const QByteArray header = "PCR00000010000";
    // A return value below 1 gives only the return-value row, even for a known code; the value
    // shows a blank where a minus sign would stand.
    QTest::newRow("zero") << 0 << "SA" + header << 1 << " 0";
    QTest::newRow("negative") << -1 << "SA" + header << 1 << "-1";
    // Lower case sa, like the unknown ZZ, matches no layout and gives only the return-value row.
    QTest::newRow("lower case code") << 1 << "sa" + header << 1 << " 1";
    QTest::newRow("unknown code") << 80 << "ZZ" + header << 1 << " 80";
    // Counts include the return-value row and three header rows: IA has one body row (ETC), so 5;
    // D0 has 5 body rows, so 9.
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
    // Only 16 bytes are data and the rest are NULs, so body rows exist but hold NULs, and only the
    // header is checked.
    const auto result = LayOut(int16_t(returnValue), Response(bytes));
    QCOMPARE(int(result.size()), rows);
    QCOMPARE(result[0].label, QString::fromUtf8("리턴값"));
    QCOMPARE(result[0].value, returnText);
    if (rows > 1) {
        QCOMPARE(Labels(result).mid(1, 3), QStringList({"거래구분", "단말기번호", "응답코드"}));
        // Index 2 is the terminal-number row: index 1 is the code and 3 the result code.
        QCOMPARE(result[2].value, QString("PCR0000001"));
    }
}

void TestResponseDisplay::layoutsTileTheirBytes()
{
    // Each row starts where the one before it ended.
    for (const auto &[layout, code] : AllLayouts()) {
        // The response is just the code followed by NULs, so the tiling shown depends only on the
        // layout. Row 0 covers no bytes, so the walk starts at row 1 and byte 1.
        const auto rows = LayOut(1, Response(code));
        int32_t next = 1;
        for (size_t i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i].start, next);
            next += rows[i].length;
        }
        // next ends one past the last byte, so next - 1 is the last covered byte; for SA that is
        // 247.
        QCOMPARE(next - 1, CoveredBytes(*layout));
    }
}

void TestResponseDisplay::downloadHangulMerchant()
{
    // Ten syllables are twenty CP949 bytes, exactly the merchant-name field at bytes 27–46, so the
    // name decodes whole with no padding.
    const QString merchant = QString::fromUtf8("가나다라마바사아자차");
    QByteArray bytes = "D0PCR00000010000" + Field("2118700455", 10) + ToCp949(merchant) +
                       Field(ToCp949(QString::fromUtf8("홍길동")), 10);
    const auto rows = LayOut(112, Response(bytes));
    QCOMPARE(rows[5].label, QString::fromUtf8("가맹점명"));
    QCOMPARE(rows[5].value, merchant);
    // Blanks are kept in the value: six bytes of name plus four blanks come out as the name
    // followed by four spaces.
    QCOMPARE(rows[6].value, QString::fromUtf8("홍길동    "));
}

void TestResponseDisplay::straddlingCharacterKeepsNextField()
{
    // Byte 42 (the last of 메시지1) opens a two-byte character.
    QByteArray bytes =
        "DLPCR000000100001603011305" + QByteArray(15, 'a') + "\xB0\xA1" + Field("second", 15);
    // Each field decodes on its own. Message 1 keeps only its fifteen a's. Message 2 still starts
    // at byte 43, and its first character encodes back to a form starting with A1, so the
    // straddling pair does not take the start of the next field.
    const auto rows = LayOut(90, Response(bytes));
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
    // 16 header bytes plus 400 sevens reach past the 358 bytes of the longest layout tested, so
    // the values differ only if the layouts do.
    const QByteArray body = "PCR00000010000" + QByteArray(400, '7');
    auto a = LayOut(1, Response(first + body));
    auto b = LayOut(1, Response(second + body));
    QVERIFY(a.size() > 1);
    QCOMPARE(b[1].value, QString::fromLatin1(second));
    // The two codes differ only in the code row, so that value is copied over before the whole
    // rows, ids included, are compared.
    b[1].value = a[1].value;
    QCOMPARE(b, a);
}

void TestResponseDisplay::shortResponseReadsNul()
{
    // Only "AB" follows the header, yet the ETC row still spans its 64 bytes: the 62 bytes past
    // the data are padding NULs, kept as NUL characters rather than trimmed.
    const auto rows = LayOut(18, Response("IAPCR00000010000AB"));
    QCOMPARE(rows[4].value, "AB" + QString(62, QChar(0)));
}

// One response per layout, with every row written out from the protocol's
// tables: start byte, length and the value that must come out.
void TestResponseDisplay::literalResponses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Row>>("expected");
    auto h = [](const char *text) { return QString::fromUtf8(text); };
    auto cp = [](const char *text) { return ToCp949(QString::fromUtf8(text)); };
    // The four rows every layout starts with; the return value is shown with a leading blank, so
    // 112 appears as " 112", and it must equal the byte count literalResponses passes.
    auto header = [](const char *code, int returnValue) {
        return QList<Row>{{"리턴값", " " + QString::number(returnValue), 0, 0},
                                {"거래구분", code, 1, 2},
                                {"단말기번호", "PCR0000001", 3, 10},
                                {"응답코드", "0000", 13, 4}};
    };

    // Nine syllables are 18 bytes, so two blanks fill the 20-byte merchant name; the 40-byte
    // address ends at byte 112, the return value given to header().
    QTest::newRow("D0")
        << "D0PCR00000010000"
           "2118700455" +
               cp("가맹점이름열자까지") + "  " + cp("홍길동") + "    " + "02-123-4567-8901" +
               "SEOUL JUNG-GU SEJONG-DAERO 110 FL 12 #3"
               "4"
        << header("D0", 112) +
               QList<Row>{{"사업자번호", "2118700455", 17, 10},
                                {"가맹점명", h("가맹점이름열자까지  "), 27, 20},
                                {"대표자명", h("홍길동    "), 47, 10},
                                {"가맹점전화번호", "02-123-4567-8901", 57, 16},
                                {"가맹점주소", "SEOUL JUNG-GU SEJONG-DAERO 110 FL 12 #34", 73, 40}};

    // Exactly 64 bytes, the whole ETC field at 17–80, so the response ends at byte 80.
    const QByteArray etc = "IC READER INITIALISED, FIRMWARE 1.02, SERIAL 0012345678, KEY 0A9";
    QTest::newRow("IA") << "IAPCR00000010000" + etc
                        << header("IA", 80) + QList<Row>{{"ETC", etc, 17, 64}};

    // The issuer name is 8 CP949 bytes plus 8 X's, and the acquirer name is 2 + 8 bytes plus 6
    // Y's, each 16 bytes; the reserved field ends the response at byte 247.
    QTest::newRow("SA") << "SAPCR00000010000"
                           "01"
                           "9410-1234-5678-9012 "
                           "1612161430"
                           "300123456789" +
                               cp("신한카드") + "XXXXXXXX" + "01" + cp("KB국민카드") + "YYYYYY" +
                               "02" + "123456789012345" + "T1" +
                               "MESSAGE LINE ONE, THIRTY-TWO B.1"
                               "MESSAGE LINE TWO, THIRTY-TWO B.2"
                               "MESSAGE LINE THREE, THIRTY-TWO 3"
                               "MESSAGE LINE FOUR, THIRTY-TWO B4"
                               "RSV123"
                        << header("SA", 247) +
                               QList<Row>{
                                   {"POS ENTRY MODE", "01", 17, 2},
                                   {"카드번호", "9410-1234-5678-9012 ", 19, 20},
                                   {"승인일자", "1612161430", 39, 10},
                                   {"승인번호", "300123456789", 49, 12},
                                   {"발급사명", h("신한카드XXXXXXXX"), 61, 16},
                                   {"발급사코드", "01", 77, 2},
                                   {"매입사명", h("KB국민카드YYYYYY"), 79, 16},
                                   {"매입사코드", "02", 95, 2},
                                   {"가맹점번호", "123456789012345", 97, 15},
                                   {"전송구분", "T1", 112, 2},
                                   {"메시지1", "MESSAGE LINE ONE, THIRTY-TWO B.1", 114, 32},
                                   {"메시지2", "MESSAGE LINE TWO, THIRTY-TWO B.2", 146, 32},
                                   {"메시지3", "MESSAGE LINE THREE, THIRTY-TWO 3", 178, 32},
                                   {"메시지4", "MESSAGE LINE FOUR, THIRTY-TWO B4", 210, 32},
                                   {"Reserved", "RSV123", 242, 6}};

    // The first message is 15 CP949 bytes (five syllables, a blank, two syllables) plus 17 X's,
    // making 32; the last message ends at byte 188.
    QTest::newRow("CA") << "CAPCR00000010000"
                           "02"
                           "010-1234-5678       "
                           "1612161431"
                           "400000000001" +
                               cp("현금영수증 승인") + "XXXXXXXXXXXXXXXXX" +
                               "CASH RECEIPT MESSAGE LINE NO. 02"
                               "CASH RECEIPT MESSAGE LINE NO. 03"
                               "CASH RECEIPT MESSAGE LINE NO. 04"
                        << header("CA", 188) +
                               QList<Row>{
                                   {"POS ENTRY MODE", "02", 17, 2},
                                   {"카드번호", "010-1234-5678       ", 19, 20},
                                   {"승인일자", "1612161431", 39, 10},
                                   {"승인번호", "400000000001", 49, 12},
                                   {"메시지1", h("현금영수증 승인XXXXXXXXXXXXXXXXX"), 61, 32},
                                   {"메시지2", "CASH RECEIPT MESSAGE LINE NO. 02", 93, 32},
                                   {"메시지3", "CASH RECEIPT MESSAGE LINE NO. 03", 125, 32},
                                   {"메시지4", "CASH RECEIPT MESSAGE LINE NO. 04", 157, 32}};

    // The four syllables are 8 bytes plus ABCDEFGH, filling the 16-byte message 1; the response
    // ends at byte 90.
    QTest::newRow("DL") << "DLPCR00000010000"
                           "1612161432" +
                               cp("정상수표") + "ABCDEFGH" +
                               "CHECK MESSAGE 02"
                               "CHECK MESSAGE 03"
                               "CHECK MESSAGE 04"
                        << header("DL", 90) +
                               QList<Row>{{"거래일시", "1612161432", 17, 10},
                                                {"메시지1", h("정상수표ABCDEFGH"), 27, 16},
                                                {"메시지2", "CHECK MESSAGE 02", 43, 16},
                                                {"메시지3", "CHECK MESSAGE 03", 59, 16},
                                                {"메시지4", "CHECK MESSAGE 04", 75, 16}};

    // Four notices of 40 bytes each fill bytes 144–303.
    const QByteArray notices =
        "NOTICE ONE: FORTY BYTES OF TEXT, ENDS A1"
        "NOTICE TWO: FORTY BYTES OF TEXT, ENDS B2"
        "NOTICE THREE: FORTY BYTES OF TEXT ENDS 3"
        "NOTICE FOUR: FORTY BYTES OF TEXT, END D4";
    // 55 bytes, bytes 304–358, ending the YA response. Message 1 is 9 CP949 bytes plus 7 digits.
    const QByteArray reserved = "RESERVED FIFTY-FIVE BYTES AT THE END OF THE POINT DATA.";
    QTest::newRow("YA") << "YAPCR00000010000"
                           "01"
                           "9410-9876-5432-1098 "
                           "1612161433"
                           "500000000002"
                           "000000100"
                           "000000900"
                           "000001000"
                           "000000007"
                           "987654321098765" +
                               cp("적립 완료") + "1234567" + "MESSAGE TWO 2222" + notices + reserved
                        << header("YA", 358) +
                               QList<Row>{
                                   {"POS ENTRY MODE", "01", 17, 2},
                                   {"카드번호", "9410-9876-5432-1098 ", 19, 20},
                                   {"승인일자", "1612161433", 39, 10},
                                   {"승인번호", "500000000002", 49, 12},
                                   {"거래포인트", "000000100", 61, 9},
                                   {"가용포인트", "000000900", 70, 9},
                                   {"누적포인트", "000001000", 79, 9},
                                   {"예비포인트", "000000007", 88, 9},
                                   {"가맹점번호", "987654321098765", 97, 15},
                                   {"메시지1", h("적립 완료1234567"), 112, 16},
                                   {"메시지2", "MESSAGE TWO 2222", 128, 16},
                                   {"Notice1", "NOTICE ONE: FORTY BYTES OF TEXT, ENDS A1", 144, 40},
                                   {"Notice2", "NOTICE TWO: FORTY BYTES OF TEXT, ENDS B2", 184, 40},
                                   {"Notice3", "NOTICE THREE: FORTY BYTES OF TEXT ENDS 3", 224, 40},
                                   {"Notice4", "NOTICE FOUR: FORTY BYTES OF TEXT, END D4", 264, 40},
                                   {"Reserved", reserved, 304, 55}};
}

void TestResponseDisplay::literalResponses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Row>, expected);
    // The last row ends where the response does.
    QCOMPARE(int(bytes.size()), expected.last().start + expected.last().length - 1);
    // The byte count doubles as the return value, which matches the number each header() call was
    // given.
    const auto rows = LayOut(int16_t(bytes.size()), Response(bytes));
    QCOMPARE(int(rows.size()), int(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Row &row = rows[size_t(i)];
        QCOMPARE(row.label, expected[i].label);
        QCOMPARE(row.start, expected[i].start);
        QCOMPARE(row.length, expected[i].length);
        QCOMPARE(row.value, expected[i].value);
    }
}

void TestResponseDisplay::rowToolTipsMatchTheCursor()
{
    for (const auto &[layout, code] : AllLayouts()) {
        const QByteArray response =
            Response(code + "PCR00000010000" + ToCp949(QString::fromUtf8("가")));
        const QByteArray &bytes = response;
        const auto rows = LayOutResponse(1, ToBytes(response));
        QCOMPARE(FromView(ResponseRowToolTip(rows[0], ToBytes(bytes))), QString("response: 18 bytes"));
        int32_t next = 1;
        for (size_t i = 1; i < rows.size(); ++i) {
            const QString tip = FromView(ResponseRowToolTip(rows[i], ToBytes(bytes)));
            // Ranges are 1-based and inclusive: a 10-byte row starting at byte 3 must read bytes
            // 3–12 (10).
            const QString range = QString("bytes %1–%2 (%3)\n")
                                      .arg(next)
                                      .arg(next + rows[i].length - 1)
                                      .arg(rows[i].length);
            QVERIFY2(tip.startsWith(range), qPrintable(tip));
            next += rows[i].length;
        }
        // The first row after the header holds the syllable as one group.
        QVERIFY(FromView(ResponseRowToolTip(rows[4], ToBytes(bytes))).contains("\nB0A1"));
    }
}

void TestResponseDisplay::requestToolTipsTileTheRequest_data()
{
    QTest::addColumn<int>("table");
    // Names follow the order of the tables array in the test, and the row's index picks the table.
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
        const QString tip = FromView(
            RequestFieldToolTip(fields, field.id, std::string(std::size_t(field.width) + 3, 'x')));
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
    // The widths tile the request from position 1 with no gap, so the last position equals the
    // total width.
    QCOMPARE(next - 1, TotalWidth(fields));
    // An id not in the table gives an empty tip.
    QVERIFY(RequestFieldToolTip(fields, "nonexistent", "").empty());
}

// Runs under a scratch home, so anything written under HOME or the XDG folders goes to a temporary
// folder.
VPOS_TEST_GUILESS_MAIN(TestResponseDisplay)
#include "test_response_display.moc"
