// Request composers: pure functions from the pages' values to request text.
#include <QtTest>

#include "message/cp949.h"
#include "transactions/card_request.h"
#include "transactions/cash_request.h"
#include "transactions/check_request.h"
#include "transactions/etc_request.h"
#include "transactions/point_request.h"

using namespace vpos;

namespace {
QString Spaces(int n)
{
    return QString(n, ' ');
}
}  // namespace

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

void TestComposers::etc_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");
    QTest::newRow("download start values")
        << etc::ComposeDownloadRequest({}) << "DNPCR00000012118700455";
    QTest::newRow("long biznum cut")
        << etc::ComposeDownloadRequest({kDefaultTerminal, "211870045599"})
        << "DNPCR00000012118700455";
    QTest::newRow("short biznum filled")
        << etc::ComposeDownloadRequest({kDefaultTerminal, "21187004"}) << "DNPCR000000121187004  ";
    QTest::newRow("empty biznum") << etc::ComposeDownloadRequest({kDefaultTerminal, ""})
                                  << "DNPCR0000001" + Spaces(10);
    QTest::newRow("short terminal")
        << etc::ComposeDownloadRequest({"T1", "2118700455"}) << "DNT1        2118700455";
    QTest::newRow("long terminal") << etc::ComposeIcRequest("I4", "PCR000000123") << "I4PCR0000001";
    QTest::newRow("ic init") << etc::ComposeIcRequest("I0", kDefaultTerminal) << "I0PCR0000001";
}

void TestComposers::etc()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
}

void TestComposers::card_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    const card::Values start;
    QTest::newRow("start values") << card::ComposeRequest(start)
                                  << "S0PCR000000100000001004000000101000000102" + Spaces(25) + "N";

    card::Values typed = start;
    typed.approval = {"12345678", "160301"};
    QTest::newRow("approval sends blanks")
        << card::ComposeRequest(typed)
        << "S0PCR000000100000001004000000101000000102" + Spaces(25) + "N";

    card::Values cancel = typed;
    cancel.cancel = true;
    cancel.china = true;
    QTest::newRow("cancel carries the approval") << card::ComposeRequest(cancel)
                                                 << "S1PCR000000100000001004000000101000000102"
                                                    "12345678    160301" +
                                                        Spaces(7) + "Y";

    card::Values cut = start;
    cut.month = "3";
    cut.amounts.amount = "1234567890";
    cut.amounts.service = "12a";
    cut.reserved = "RESERVED";
    QTest::newRow("fill and cut") << card::ComposeRequest(cut)
                                  << "S0PCR000000103123456789"
                                     "00000012a"
                                     "000000102" +
                                         Spaces(18) + "RESERV N";

    card::Values hangul = start;
    hangul.cancel = true;
    hangul.approval = {QString::fromUtf8("승인번호"), ""};
    const QString request = card::ComposeRequest(hangul);
    QTest::newRow("hangul counts one") << request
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

void TestComposers::cash_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    const cash::Values start;
    const QString head = "PCR0000001";
    QTest::newRow("start values") << cash::ComposeRequest(start)
                                  << "C0" + head + "00000001004000000101000000102" + Spaces(86) +
                                         "N";

    cash::Values approval = start;
    approval.type = QString::fromUtf8("01 지출증빙");
    approval.cancelReason = QString::fromUtf8("2 오류발급");
    approval.approval = {"87654321", "160301"};
    approval.keyin = true;
    QTest::newRow("approval blanks number, date and reason")
        << cash::ComposeRequest(approval)
        << "C0" + head + "01000001004000000101000000102" + Spaces(19) + Spaces(67) + "Y";

    cash::Values cancel = approval;
    cancel.cancel = true;
    cancel.reserved = QString(70, 'r');
    QTest::newRow("cancel carries number, date and reason") << cash::ComposeRequest(cancel)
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

void TestComposers::check_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    const check::Values start;
    QTest::newRow("start values") << check::ComposeRequest(start)
                                  << "DKPCR000000187083700200949130000100000160301000006";

    check::Values edited = start;
    edited.num = "123456789";
    edited.bank = "2";
    edited.amount = "1,000";
    edited.date = "";
    QTest::newRow("cut, space-filled codes, zero-filled amount") << check::ComposeRequest(edited)
                                                                 << "DKPCR000000112345678"
                                                                    "2 "
                                                                    "0949"
                                                                    "13"
                                                                    "000001,000"
                                                                    "      "
                                                                    "000006";

    check::Values longAmount = start;
    longAmount.amount = "12345678901";
    longAmount.num = "8708370";
    QTest::newRow("amount keeps leftmost ten") << check::ComposeRequest(longAmount)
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

void TestComposers::point_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("expected");

    const point::Values start;
    QTest::newRow("start values") << point::ComposeRequest(start)
                                  << "Y0PCR000000101OC000001004000000101" + Spaces(560) + "NN";

    point::Values zrm = start;
    zrm.type = QString::fromUtf8("ZRM:  제름리워즈 ");
    zrm.sale = QString::fromUtf8("04 자사");
    zrm.amount = "";
    zrm.prdcode = "12a";
    zrm.passwd = true;
    QTest::newRow("scheme keeps two letters") << point::ComposeRequest(zrm)
                                              << "Y0PCR000000104ZR000000000"
                                                 "00000012a" +
                                                     Spaces(560) + "NY";

    point::Values alp = start;
    alp.type = QString::fromUtf8("ALP : 알리페이");
    alp.keyin = true;
    alp.passwd = true;
    alp.amount = "1234567890";
    alp.campaign = QString::fromUtf8("캠") + QString(400, 'c');
    QTest::newRow("cut campaign, hangul counts one")
        << point::ComposeRequest(alp)
        << "Y0PCR000000101AL123456789000000101" + Spaces(18 + 38) + QString::fromUtf8("캠") +
               QString(303, 'c') + Spaces(200) + "YY";

    point::Values none = start;
    none.kind.reset();
    QTest::newRow("no kind") << point::ComposeRequest(none) << "";
}

void TestComposers::point()
{
    QFETCH(QString, request);
    QFETCH(QString, expected);
    QCOMPARE(request, expected);
    if (!expected.isEmpty()) QCOMPARE(request.size(), 596);
}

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
    point::Values values;
    values.kind = kind;
    values.approval = {"AUTH1234", "161216"};
    const QString request = point::ComposeRequest(values);
    QCOMPARE(request.left(2), code);
    // Positions 35 to 52.
    QCOMPARE(request.mid(34, 18), carriesApproval ? QString("AUTH1234    161216") : Spaces(18));
}

QTEST_GUILESS_MAIN(TestComposers)
#include "test_composers.moc"
