// The request composer: from a kind and its field values to request text.
#include <QtTest>

#include "console/text_edge.h"
#include "families.h"
#include "point_family.h"
#include "test_main.h"
#include "transactions/compose.h"

using namespace vpos;

namespace {
// Field values as the tests write them.
using Values = QMap<QString, QString>;

// Converts the test's QString keys and values to the UTF-8 strings ComposeRequest takes.
vpos::FieldValues Utf8(const Values &values)
{
    vpos::FieldValues utf8;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        utf8[ToUtf8(it.key())] = ToUtf8(*it);
    return utf8;
}

QString Spaces(int n)
{
    return QString(n, ' ');
}

// The request for the kind with these values; the rest at their start values.
QString Compose(std::string_view kind, const Values &values = {},
                const QString &terminal = "PCR0000001")
{
    // Looks up the kind by name and composes it; any field not in values keeps its start value.
    return FromView(ComposeRequest(*FindKind(kind), ToUtf8(terminal), Utf8(values)));
}
}  // namespace

// Each _data function composes its requests while building the rows, so the test functions only
// check length and text.
class TestComposers : public QObject {
    Q_OBJECT
  private slots:
    void etc_data();
    void etc();
    void card_data();
    void card();
    void cash_data();
    void cash();
    void check_data();
    void check();
    void point_data();
    void point();
    void pointKinds_data();
    void pointKinds();
};

// Download is "DN", a 10-character terminal and a 10-character business number: 22 characters.
void TestComposers::etc_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");
    QTest::newRow("download start values") << Compose("download") << "DNPCR00000012118700455";
    QTest::newRow("long biznum cut")
        << Compose("download", {{"biznum", "211870045599"}}) << "DNPCR00000012118700455";
    // A short number is space-filled on the right; a long one keeps its leftmost ten.
    QTest::newRow("short biznum filled")
        << Compose("download", {{"biznum", "21187004"}}) << "DNPCR000000121187004  ";
    QTest::newRow("empty biznum") << Compose("download", {{"biznum", ""}})
                                  << "DNPCR0000001" + Spaces(10);
    // The terminal is likewise filled to ten: "T1" plus eight spaces.
    QTest::newRow("short terminal") << Compose("download", {}, "T1") << "DNT1        2118700455";
    // The IC kinds send only their code and the terminal; "PCR000000123" is cut to its first ten
    // characters.
    QTest::newRow("long terminal") << Compose("ic-settime", {}, "PCR000000123") << "I4PCR0000001";
    QTest::newRow("ic init") << Compose("ic-init") << "I0PCR0000001";
}

void TestComposers::etc()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
}

// Card layout: code, terminal, month (2), amount (9), service (9), a further 9, approval number
// (12), approval date (6), reserved (6), one blank, then a Y/N flag at position 67.
void TestComposers::card_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start values") << Compose("card-approval")
                                  << "S0PCR000000100000001004000000101000000102" + Spaces(25) + "N";

    const Values typed{{"authnum", "12345678"}, {"authdate", "160301"}};
    // An approval sends number and date as 18 spaces, whatever was typed.
    QTest::newRow("approval sends blanks")
        << Compose("card-approval", typed)
        << "S0PCR000000100000001004000000101000000102" + Spaces(25) + "N";

    Values cancel = typed;
    cancel["china"] = "Y";
    // The cancel sends "12345678" space-filled to 12, then "160301".
    QTest::newRow("cancel carries the approval") << Compose("card-cancel", cancel)
                                                 << "S1PCR000000100000001004000000101000000102"
                                                    "12345678    160301" +
                                                        Spaces(7) + "Y";

    // Month "3" becomes "03"; amount "1234567890" keeps its leftmost nine; service "12a" is
    // zero-filled to "00000012a"; "RESERVED" is cut to "RESERV".
    QTest::newRow("fill and cut") << Compose("card-approval", {{"month", "3"},
                                                               {"amount", "1234567890"},
                                                               {"service", "12a"},
                                                               {"reserved", "RESERVED"}})
                                  << "S0PCR000000103123456789"
                                     "00000012a"
                                     "000000102" +
                                         Spaces(18) + "RESERV N";

    // Widths count characters, not CP949 bytes: "승인번호" is four characters plus eight spaces, then
    // 6 + 6 + 1 spaces before "N".
    QTest::newRow("hangul counts one")
        << Compose("card-cancel", {{"authnum", QString::fromUtf8("승인번호")}, {"authdate", ""}})
        << QString::fromUtf8(
               "S1PCR000000100000001004000000101000000102"
               "승인번호        ") +
               Spaces(6 + 6 + 1) + "N";
}

void TestComposers::card()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request.size(), 67);
    QCOMPARE(request, expected);
}

// Cash layout: code, terminal, 29 characters of type and amounts, number (12), date (6), cancel
// reason (1), reserved (67) and the key-in flag: 128 characters.
void TestComposers::cash_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    const QString head = "PCR0000001";
    QTest::newRow("start values") << Compose("cash-approval")
                                  << "C0" + head + "00000001004000000101000000102" + Spaces(86) +
                                         "N";

    // The type keeps its first two characters, "01", and the reason its first, "2".
    const Values approval{{"type", QString::fromUtf8("01 지출증빙")},
                               {"cancel", QString::fromUtf8("2 오류발급")},
                               {"authnum", "87654321"},
                               {"authdate", "160301"},
                               {"keyin", "Y"}};
    // The approval blanks number, date and reason (19 spaces); reserved is 67 spaces.
    QTest::newRow("approval blanks number, date and reason")
        << Compose("cash-approval", approval)
        << "C0" + head + "01000001004000000101000000102" + Spaces(19) + Spaces(67) + "Y";

    Values cancel = approval;
    cancel["reserved"] = QString(70, 'r');
    // 70 'r' are cut to 67.
    QTest::newRow("cancel carries number, date and reason") << Compose("cash-cancel", cancel)
                                                            << "C1" + head +
                                                                   "01000001004000000101000000102"
                                                                   "87654321    160301"
                                                                   "2" +
                                                                   QString(67, 'r') + "Y";
}

void TestComposers::cash()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request.size(), 128);
    QCOMPARE(request, expected);
}

// Check layout: code, terminal, number (8), bank (2), "0949", "13", amount (10), date (6),
// "000006": 50 characters.
void TestComposers::check_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start values") << Compose("check")
                                  << "DKPCR000000187083700200949130000100000160301000006";

    // "123456789" is cut to eight; bank "2" becomes "2 "; "1,000" is zero-filled on the left to
    // ten as it stands, comma included; an empty date is six spaces.
    QTest::newRow("cut, space-filled codes, zero-filled amount")
        << Compose("check",
                   {{"num", "123456789"}, {"bank", "2"}, {"amount", "1,000"}, {"date", ""}})
        << "DKPCR000000112345678"
           "2 "
           "0949"
           "13"
           "000001,000"
           "      "
           "000006";

    // "12345678901" keeps "1234567890"; the seven-digit number gets one trailing space.
    QTest::newRow("amount keeps leftmost ten")
        << Compose("check", {{"amount", "12345678901"}, {"num", "8708370"}})
        << "DKPCR00000018708370 2009491312345678901603010"
           "00006";
}

void TestComposers::check()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request.size(), 50);
    QCOMPARE(request, expected);
}

// Point layout: code, terminal, sale (2), scheme (2), amount (9), product code (9), 560 characters
// from the approval fields onward, then the key-in and password flags.
void TestComposers::point_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start values") << Compose("point-earn")
                                  << "Y0PCR000000101OC000001004000000101" + Spaces(560) + "NN";

    // Only "ZR" of the scheme text is sent; an empty amount becomes nine zeros; the password flag
    // is the last character.
    QTest::newRow("scheme keeps two letters")
        << Compose("point-earn", {{"type", QString::fromUtf8("ZRM:  제름리워즈 ")},
                                  {"sale", QString::fromUtf8("04 자사")},
                                  {"amount", ""},
                                  {"prdcode", "12a"},
                                  {"passwd", "Y"}})
        << "Y0PCR000000104ZR000000000"
           "00000012a" +
               Spaces(560) + "NY";

    // The 560 split as 18 (number and date) + 38 + campaign (304) + 200: "캠" and 303 'c' fill the
    // campaign, and the other 97 'c' are dropped.
    QTest::newRow("cut campaign, hangul counts one")
        << Compose("point-earn", {{"type", QString::fromUtf8("ALP : 알리페이")},
                                  {"keyin", "Y"},
                                  {"passwd", "Y"},
                                  {"amount", "1234567890"},
                                  {"campaign", QString::fromUtf8("캠") + QString(400, 'c')}})
        << "Y0PCR000000101AL123456789000000101" + Spaces(18 + 38) + QString::fromUtf8("캠") +
               QString(303, 'c') + Spaces(200) + "YY";
}

void TestComposers::point()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
    QCOMPARE(request.size(), 596);
}

// Eight kinds whose codes run Y0 to Y7; only Y1, Y3 and Y5 send the approval number and date.
void TestComposers::pointKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("carriesApproval");
    const char *codes[] = {"Y0", "Y1", "Y2", "Y3", "Y4", "Y5", "Y6", "Y7"};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("%s", codes[i]) << i << codes[i] << (i == 1 || i == 3 || i == 5);
}

void TestComposers::pointKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(bool, carriesApproval);
    const QString request = FromView(ComposeRequest(
        point::kKinds[kind], "PCR0000001", {{"authnum", "AUTH1234"}, {"authdate", "161216"}}));
    QCOMPARE(request.left(2), code);
    // Positions 35 to 52.
    QCOMPARE(request.mid(34, 18), carriesApproval ? QString("AUTH1234    161216") : Spaces(18));
}

VPOS_TEST_GUILESS_MAIN(TestComposers)
#include "test_composers.moc"
