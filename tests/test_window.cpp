// The real window under the offscreen platform, with the fake library.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

#include "console/form1.h"
#include "console/text_edge.h"
#include "console/result_grid.h"
#include "request_diff.h"
#include "test_main.h"
#include "testdoubles/fake_vpos_control.h"
#include "transactions/fields.h"
#include "window_controls.h"

using namespace vpos;

namespace {

// Pairs a container's object name with the absolute window offset of its top-left corner, in
// twips. geometry adds this offset to a control's container-relative position. Frame6, Frame3 and
// Frame4 share 360,1680, which is SSTab1's 240,1200 plus their own 120,480, because each sits on a
// different page in the same spot.
struct Container {
    const char *name;
    int left, top;  // twips, in window coordinates
};

// Where each container's own top-left corner lies in the window.
const Container kContainers[] = {
    {"window", 0, 0},      {"Frame1", 120, 120},  {"SSTab1", 240, 1200}, {"Frame2", 240, 6960},
    {"Frame6", 360, 1680}, {"Frame3", 360, 1680}, {"Frame4", 360, 1680}, {"Frame5", 600, 3720},
};

// Gives one control's expected placement in twips, relative to the container named in container,
// which must appear in kContainers or geometry fails. geometry divides every value by 15 to get
// pixels.
struct Expected {
    const char *name;
    const char *container;
    int left, top, width, height;
    const char *text;  // caption or start text; nullptr when not checked
};

// Positions in twips relative to the container, as the window is defined.
const Expected kControls[] = {
    {"Frame1", "window", 120, 120, 13215, 855, "서버 및 기기 설정 정보"},
    {"lb1", "Frame1", 120, 360, 975, 255, "서버IP"},
    {"tx_server_ip", "Frame1", 1200, 360, 2175, 285, "127.0.0.1"},
    {"lb2", "Frame1", 3720, 360, 975, 255, "서버PORT"},
    {"tx_server_port", "Frame1", 4800, 360, 2175, 285, "19011"},
    {"lb3", "Frame1", 7440, 360, 975, 255, "단말기번호"},
    {"tx_device_num", "Frame1", 8520, 360, 2175, 285, "PCR0000001"},
    {"SSTab1", "window", 240, 1200, 12975, 5535, nullptr},
    {"Frame2", "window", 240, 6960, 12975, 3135, "LOG"},
    {"tx_log", "Frame2", 120, 240, 12735, 2775, ""},
    {"Label10", "window", 13560, 240, 1455, 255, "응답결과"},
    {"MSFlexGrid1", "window", 13560, 600, 4455, 9495, nullptr},
    // 신용
    {"Frame6", "SSTab1", 120, 480, 12495, 735, "거래종류"},
    {"rb_card_auth", "Frame6", 120, 360, 1095, 255, "승인"},
    {"rb_card_cancel", "Frame6", 1560, 360, 975, 255, "취소"},
    {"Label2", "SSTab1", 600, 1680, 1095, 255, "승인금액"},
    {"tb_card_amount", "SSTab1", 1800, 1680, 2055, 375, "1004"},
    {"Label3", "SSTab1", 4320, 1680, 1095, 255, "봉사료"},
    {"tb_card_service", "SSTab1", 5520, 1680, 2055, 375, "101"},
    {"Label4", "SSTab1", 8040, 1680, 1095, 255, "세금"},
    {"tb_card_tax", "SSTab1", 9240, 1680, 2055, 375, "102"},
    {"Label5", "SSTab1", 600, 2160, 1095, 255, "할부"},
    {"tb_card_month", "SSTab1", 1800, 2160, 2055, 375, ""},
    {"Label6", "SSTab1", 4320, 2160, 1095, 255, "승인번호"},
    {"tb_card_authnum", "SSTab1", 5520, 2160, 2055, 375, ""},
    {"Label7", "SSTab1", 8040, 2160, 1095, 255, "승인일자"},
    {"tb_card_authdate", "SSTab1", 9240, 2160, 2055, 375, ""},
    {"cb_card_china", "SSTab1", 3720, 2760, 1575, 255, "은련카드여부"},
    {"Label23", "SSTab1", 600, 3240, 1095, 255, "Reserved"},
    {"tb_card_reserved", "SSTab1", 1800, 3240, 5775, 375, ""},
    {"btn_card", "SSTab1", 120, 3960, 12495, 735, "전문테스트"},
    // 현금
    {"Frame3", "SSTab1", 120, 480, 12495, 735, "거래종류"},
    {"rb_cash_auth", "Frame3", 120, 360, 1095, 255, "승인"},
    {"rb_cash_cancel", "Frame3", 1560, 360, 975, 255, "취소"},
    {"Label43", "SSTab1", 600, 1680, 1095, 255, "거래구분"},
    {"cb_cash_type", "SSTab1", 1800, 1650, 2055, 300, "00 소득공제"},
    {"cb_cash_keyin", "SSTab1", 5400, 1680, 1695, 255, "키인여부"},
    {"Label44", "SSTab1", 600, 2160, 1095, 255, "승인금액"},
    {"tb_cash_amount", "SSTab1", 1800, 2160, 2055, 375, "1004"},
    {"Label41", "SSTab1", 4200, 2160, 1095, 255, "봉사료"},
    {"tb_cash_service", "SSTab1", 5400, 2160, 2055, 375, "101"},
    {"Label39", "SSTab1", 7800, 2160, 1095, 255, "세금"},
    {"tb_cash_tax", "SSTab1", 9000, 2160, 2055, 375, "102"},
    {"Label70", "SSTab1", 600, 2760, 1095, 255, "승인번호"},
    {"tb_cash_authnum", "SSTab1", 1800, 2760, 2055, 375, ""},
    {"Label1", "SSTab1", 4200, 2760, 1095, 255, "승인일자"},
    {"tb_cash_authdate", "SSTab1", 5400, 2760, 2055, 375, ""},
    {"Label42", "SSTab1", 7800, 2760, 1095, 255, "취소사유"},
    {"cb_cash_cancel", "SSTab1", 9000, 2760, 2055, 300, "1 거래취소"},
    {"Label24", "SSTab1", 600, 3360, 1095, 255, "Reserved"},
    {"tb_cash_reserved", "SSTab1", 1800, 3360, 5775, 375, ""},
    {"btn_cash", "SSTab1", 120, 4080, 12495, 735, "전문테스트"},
    // 포인트
    {"Frame4", "SSTab1", 120, 480, 12495, 735, "거래종류"},
    {"rb_point_1", "Frame4", 120, 360, 1200, 255, "적립"},
    {"rb_point_2", "Frame4", 1560, 360, 1200, 255, "적립취소"},
    {"rb_point_3", "Frame4", 3000, 360, 1200, 255, "사용"},
    {"rb_point_4", "Frame4", 4560, 360, 1200, 255, "사용취소"},
    {"rb_point_5", "Frame4", 6120, 360, 1200, 255, "할인"},
    {"rb_point_6", "Frame4", 7800, 360, 1200, 255, "할인취소"},
    {"rb_point_7", "Frame4", 9480, 360, 1200, 255, "조회"},
    {"rb_point_8", "Frame4", 11160, 360, 1200, 255, "전자쿠폰"},
    {"Label12", "SSTab1", 480, 1710, 1095, 255, "포인트구분"},
    {"cb_point_type", "SSTab1", 1680, 1680, 2055, 300, "OCB : OK캐시백"},
    {"Label16", "SSTab1", 4080, 1710, 1095, 255, "판매구분"},
    {"cb_point_sale", "SSTab1", 5280, 1680, 2055, 300, "01 현금"},
    {"cb_point_keyin", "SSTab1", 8520, 1680, 1695, 255, "키인여부"},
    {"cb_point_passwd", "SSTab1", 10200, 1680, 1695, 255, "비밀번호여부"},
    {"Label13", "SSTab1", 480, 2190, 1095, 255, "금액"},
    {"tb_point_amount", "SSTab1", 1680, 2190, 2055, 375, "1004"},
    {"Label9", "SSTab1", 4080, 2190, 1095, 255, "상품코드"},
    {"tb_point_prdcode", "SSTab1", 5280, 2190, 2055, 375, "101"},
    {"Label14", "SSTab1", 8160, 2310, 1095, 255, "승인번호"},
    {"tb_point_authnum", "SSTab1", 9360, 2310, 2055, 375, ""},
    {"Label15", "SSTab1", 480, 2790, 1095, 255, "Reserved"},
    {"tb_point_reserved", "SSTab1", 1680, 2790, 5655, 375, ""},
    {"Label8", "SSTab1", 8160, 2790, 1095, 255, "승인일자"},
    {"tb_point_authdate", "SSTab1", 9360, 2790, 2055, 375, ""},
    {"Label11", "SSTab1", 480, 3360, 1095, 255, "캠페인정보"},
    {"tb_point_campaign", "SSTab1", 1680, 3360, 9855, 375, ""},
    {"Label18", "SSTab1", 480, 3960, 1095, 255, "추가정보"},
    {"tb_point_add", "SSTab1", 1680, 3840, 9855, 375, ""},
    {"btn_point", "SSTab1", 240, 4560, 12495, 735, "전문테스트"},
    // 수표
    {"Label34", "SSTab1", 600, 840, 1095, 255, "수표번호"},
    {"tb_check_num", "SSTab1", 1800, 840, 5775, 375, "87083700"},
    {"Label22", "SSTab1", 600, 1320, 1095, 255, "은행코드"},
    {"tb_check_bank", "SSTab1", 1800, 1320, 2055, 375, "20"},
    {"Label29", "SSTab1", 4320, 1320, 1095, 255, "영업점코드"},
    {"tb_check_code", "SSTab1", 5520, 1320, 2055, 375, "0949"},
    {"Label30", "SSTab1", 8040, 1320, 1095, 255, "권종코드"},
    {"tb_check_type", "SSTab1", 9240, 1320, 2055, 375, "13"},
    {"Label31", "SSTab1", 600, 1800, 1095, 255, "수표금액"},
    {"tb_check_amount", "SSTab1", 1800, 1800, 2055, 375, "100000"},
    {"Label20", "SSTab1", 4320, 1800, 1095, 255, "발행일"},
    {"tb_check_date", "SSTab1", 5520, 1800, 2055, 375, "160301"},
    {"Label19", "SSTab1", 8040, 1800, 1095, 255, "일련번호"},
    {"tb_check_serial", "SSTab1", 9240, 1800, 2055, 375, "000006"},
    {"btn_check", "SSTab1", 360, 2760, 12135, 735, "전문테스트"},
    // 기타
    {"Label21", "SSTab1", 360, 840, 1095, 255, "사업자번호"},
    {"tb_etc_biznum", "SSTab1", 1560, 840, 5775, 375, "2118700455"},
    {"btn_start", "SSTab1", 360, 1440, 12135, 735, "다운로드(개시)"},
    {"Frame5", "SSTab1", 360, 2520, 12135, 1215, "IC리더기 통신"},
    {"btn_ic_init", "Frame5", 360, 360, 1575, 615, "초기화"},
    {"btn_ic_keydown", "Frame5", 2280, 360, 1575, 615, "상호인증"},
    {"btn_ic_integrity", "Frame5", 4200, 360, 1575, 615, "무결성검사"},
    {"btn_ic_status", "Frame5", 6120, 360, 1575, 615, "상태확인"},
    {"btn_ic_settime", "Frame5", 8040, 360, 1575, 615, "시간설정"},
};

// Every check box, list and option button of every page: what setting it
// changes in the page's request, as 1-based byte positions and their text.
// Settings are "name" (tick a box, select an option) or "name=value" (a
// list's index, a box's text), applied in order.
struct Setting {
    const char *settings;
    // The button is clicked twice: once to record the start request as the baseline, and again
    // after the settings to send the changed request.
    const char *button;
    const char *changes;  // "position:text ...", against the start request
};

// The positions agree with the start requests in buttonsSendTheirRequest_data. The card request's
// trailing "N" is byte 67, the cash one's is byte 128, and the point one ends in "NN" at 595–596,
// so "595:YY" covers both boxes in one replacement. Options that fill the approval date box are
// followed by an empty "tb_..._authdate=". This keeps the date bytes as in the start request, so
// only the listed positions differ. Each option named must be unchecked at that moment, so a row
// that returns to the first option first selects another.
const Setting kSettings[] = {
    {"rb_card_cancel tb_card_authdate=", "btn_card", "1:S1"},
    {"rb_card_cancel rb_card_auth", "btn_card", ""},
    {"cb_card_china", "btn_card", "67:Y"},
    {"rb_cash_cancel tb_cash_authdate=", "btn_cash", "1:C1 60:1"},
    {"rb_cash_cancel rb_cash_auth", "btn_cash", ""},
    {"cb_cash_type=1", "btn_cash", "13:01"},
    {"cb_cash_type=2", "btn_cash", "13:02"},
    {"cb_cash_keyin", "btn_cash", "128:Y"},
    {"cb_cash_cancel=1", "btn_cash", ""},  // an approval sends no reason
    {"rb_cash_cancel tb_cash_authdate= cb_cash_cancel=1", "btn_cash", "1:C1 60:2"},
    {"rb_cash_cancel tb_cash_authdate= cb_cash_cancel=2", "btn_cash", "1:C1 60:3"},
    {"cb_cash_type=2 cb_cash_keyin rb_cash_cancel tb_cash_authdate= cb_cash_cancel=1", "btn_cash",
     "1:C1 13:02 60:2 128:Y"},
    {"rb_point_3 rb_point_1", "btn_point", ""},
    {"rb_point_2 tb_point_authdate=", "btn_point", "1:Y1"},
    {"rb_point_3", "btn_point", "1:Y2"},
    {"rb_point_4 tb_point_authdate=", "btn_point", "1:Y3"},
    {"rb_point_5", "btn_point", "1:Y4"},
    {"rb_point_6 tb_point_authdate=", "btn_point", "1:Y5"},
    {"rb_point_7", "btn_point", "1:Y6"},
    {"rb_point_8", "btn_point", "1:Y7"},
    {"cb_point_sale=1", "btn_point", "13:02"},
    {"cb_point_sale=2", "btn_point", "13:03"},
    {"cb_point_sale=3", "btn_point", "13:04"},
    {"cb_point_type=1", "btn_point", "15:ZR"},
    {"cb_point_type=2", "btn_point", "15:SK"},
    {"cb_point_type=3", "btn_point", "15:KT"},
    {"cb_point_type=4", "btn_point", "15:LG"},
    {"cb_point_type=5", "btn_point", "15:HO"},
    {"cb_point_type=6", "btn_point", "15:BL"},
    {"cb_point_type=7", "btn_point", "15:AL"},
    {"cb_point_keyin", "btn_point", "595:Y"},
    {"cb_point_passwd", "btn_point", "596:Y"},
    {"cb_point_keyin cb_point_passwd cb_point_sale=3 cb_point_type=7", "btn_point",
     "13:04 15:AL 595:YY"},
};

// Returns whatever text each widget kind shows. QAbstractButton covers push, radio and check
// buttons alike, and a combo box gives its selected entry. Any other kind yields an empty string,
// which is why grid and tab entries in kControls carry nullptr and are not checked.
QString TextOf(QWidget *widget)
{
    if (auto *w = qobject_cast<QLabel *>(widget)) return w->text();
    if (auto *w = qobject_cast<QAbstractButton *>(widget)) return w->text();
    if (auto *w = qobject_cast<QLineEdit *>(widget)) return w->text();
    if (auto *w = qobject_cast<QGroupBox *>(widget)) return w->title();
    if (auto *w = qobject_cast<QComboBox *>(widget)) return w->currentText();
    if (auto *w = qobject_cast<QPlainTextEdit *>(widget)) return w->toPlainText();
    return {};
}

// Blank-fills a request on the right to the 1024 bytes the fake records. For example, the 12-byte
// "I0PCR0000001" gains 1012 spaces.
QByteArray Padded(const QByteArray &request)
{
    return request + QByteArray(1024 - request.size(), ' ');
}

// Collects every entry in list order, whichever one is selected.
QStringList ListEntries(QComboBox *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

}  // namespace

// Each test slot runs against a fresh fake library and a freshly shown window built in init. Rows
// from the matching _data slot are fetched with QFETCH.
class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    // QtTest calls init before and cleanup after every test function, including once per data row,
    // so no state carries over between rows.
    void init();
    void cleanup();
    void startUp();
    void geometry_data();
    void geometry();
    void tabStripSharesWidth();
    void focusOrder();
    void copyKey();
    void otherKeysIgnored();
    void buttonsSendTheirRequest_data();
    void buttonsSendTheirRequest();
    void settingsReachTheirPositions_data();
    void settingsReachTheirPositions();
    void downloadCycle();
    void responsesLaidOut_data();
    void responsesLaidOut();
    void failedExchange();
    void gridClearedBetweenResponses_data();
    void gridClearedBetweenResponses();
    void missingLibrary();
    void optionHandlers_data();
    void optionHandlers();
    void cancelRequestsCarryTheBoxes_data();
    void cancelRequestsCarryTheBoxes();
    void tabSwitchKeepsValues();
    void pointErrorBox();
    void fieldToolTips();
    void tabKeyFollowsFocusOrder();
    void reselectingAnOptionKeepsTheBoxes();
    void logKeepsMessageBytes();
    void gridToolTips();

  private:
    // Looks the control up by object name in the window currently held by window_. Tests that
    // replace window_, such as missingLibrary, therefore search the new window.
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }
    // Returns the texts of one grid column from row 0 down to the last non-empty cell.
    QStringList GridColumn(int column);

    // cleanup resets window_ before fake_, the same order in which the members are destroyed.
    std::unique_ptr<FakeVposControl> fake_;
    std::unique_ptr<Form1> window_;
};

// The fake is created first, then the window loads a library from the fake's path. Waiting for
// exposure lets later visibility, geometry and focus checks see the laid-out window.
void TestWindow::init()
{
    fake_ = std::make_unique<FakeVposControl>();
    window_ = std::make_unique<Form1>(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// The window and the library it holds go before the fake, the reverse of the order in init.
void TestWindow::cleanup()
{
    window_.reset();
    fake_.reset();
}

// Every row is read, so each cell must already hold an item, even in an empty grid. Trailing empty
// cells are dropped, which makes the list's size the number of filled rows and leaves an empty
// grid as an empty list. Empty cells between filled ones are kept.
QStringList TestWindow::GridColumn(int column)
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    QStringList cells;
    for (int row = 0; row < grid->rowCount(); ++row) cells << grid->item(row, column)->text();
    while (!cells.isEmpty() && cells.last().isEmpty()) cells.removeLast();
    return cells;
}

// Checks the state right after init, before any button is pressed.
void TestWindow::startUp()
{
    QCOMPARE(window_->windowTitle(), QString::fromUtf8("가상단말기 테스트"));
    QCOMPARE(window_->size(), QSize(1219, 685));
    // Tab 0 is the first page, so that page's btn_card is visible and the last page's btn_start is
    // not.
    QCOMPARE(Find<QTabBar>("SSTab1_strip")->currentIndex(), 0);
    QVERIFY(Find("btn_card")->isVisible());
    QVERIFY(!Find("btn_start")->isVisible());

    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    QCOMPARE(grid->rowCount(), 32);
    QCOMPARE(grid->columnCount(), 2);
    QVERIFY(GridColumn(0).isEmpty() && GridColumn(1).isEmpty());
    QCOMPARE(grid->columnWidth(0), 100);
    QCOMPARE(grid->columnWidth(1), 200);
    // The alignment is read from row 5 of a still-empty grid, so the items must exist with their
    // alignment before any response fills them.
    QCOMPARE(Qt::Alignment(grid->item(5, 0)->textAlignment()), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(Qt::Alignment(grid->item(5, 1)->textAlignment()), Qt::AlignLeft | Qt::AlignVCenter);

    QCOMPARE(ListEntries(Find<QComboBox>("cb_cash_type")),
             QStringList({"00 소득공제", "01 지출증빙", "02 자진발급"}));
    QCOMPARE(ListEntries(Find<QComboBox>("cb_cash_cancel")),
             QStringList({"1 거래취소", "2 오류발급", "3 기타"}));
    QCOMPARE(
        ListEntries(Find<QComboBox>("cb_point_type")),
        QStringList({"OCB : OK캐시백", "ZRM:  제름리워즈 ", "SKT : SKT", "KTF : KT", "LGT : LGT",
                     "HOB : 현대오일뱅크", "BLU : 블루큐포인트", "ALP : 알리페이"}));
    QCOMPARE(ListEntries(Find<QComboBox>("cb_point_sale")),
             QStringList({"01 현금", "02 신용", "03 직불", "04 자사"}));

    QVERIFY(Find<QRadioButton>("rb_card_auth")->isChecked());
    QVERIFY(Find<QRadioButton>("rb_cash_auth")->isChecked());
    QVERIFY(Find<QRadioButton>("rb_point_1")->isChecked());
    for (const char *box : {"cb_card_china", "cb_cash_keyin", "cb_point_keyin", "cb_point_passwd"})
        QVERIFY(!Find<QCheckBox>(box)->isChecked());

    // Focus is only reported for an active window, so the test activates it and waits before
    // asking which control has focus.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QCOMPARE(QApplication::focusWidget(), Find("tx_server_ip"));
    QCOMPARE(fake_->Calls(), 0);  // nothing is exchanged at start
}

// Adds one row per kControls entry, named after the control, carrying its index into the table.
void TestWindow::geometry_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kControls)); ++i) QTest::newRow(kControls[i].name) << i;
}

// Converts twips to pixels at 15 twips per pixel, adding 0.5 so the conversion to int rounds. For
// example, tx_server_ip is Frame1's 120,120 plus 1200,360, which gives 1320,480 twips, or 88,32
// pixels, with size 2175x285 becoming 145x19. The position comes from mapTo on the control's
// origin, so it is absolute in the window like the container offsets. Both position and size may
// be off by one pixel.
void TestWindow::geometry()
{
    QFETCH(int, index);
    const Expected &e = kControls[index];
    const Container *container =
        std::find_if(std::begin(kContainers), std::end(kContainers),
                     [&](const Container &c) { return !qstrcmp(c.name, e.container); });
    QVERIFY(container != std::end(kContainers));
    QWidget *widget = Find(e.name);
    const QPoint at = widget->mapTo(window_.get(), QPoint(0, 0));
    const QRect expected((container->left + e.left) / 15.0 + 0.5,
                         (container->top + e.top) / 15.0 + 0.5, e.width / 15.0 + 0.5,
                         e.height / 15.0 + 0.5);
    auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    QVERIFY2(near(at.x(), expected.x()) && near(at.y(), expected.y()),
             qPrintable(QString("at %1,%2 expected %3,%4")
                            .arg(at.x())
                            .arg(at.y())
                            .arg(expected.x())
                            .arg(expected.y())));
    QVERIFY2(near(widget->width(), expected.width()) && near(widget->height(), expected.height()),
             qPrintable(QString("size %1x%2 expected %3x%4")
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(expected.width())
                            .arg(expected.height())));
    // Text is compared only when the table gives some; the table literals are UTF-8.
    if (e.text) QCOMPARE(TextOf(widget), QString::fromUtf8(e.text));
}

// The strip is as wide as SSTab1, 12975 twips or 865 pixels, so each of the five tabs gets 865 / 5
// = 173 pixels, within one, all starting at the strip's top edge.
void TestWindow::tabStripSharesWidth()
{
    auto *strip = Find<QTabBar>("SSTab1_strip");
    const QStringList captions{"신용", "현금", "포인트", "수표", "기타"};
    QCOMPARE(strip->count(), 5);
    for (int i = 0; i < strip->count(); ++i) {
        QCOMPARE(strip->tabText(i), captions[i]);
        QVERIFY(std::abs(strip->tabRect(i).width() - 865 / 5) <= 1);
        QCOMPARE(strip->tabRect(i).top(), 0);
    }
    QVERIFY(std::abs(strip->height() - 35) <= 1);  // 520 twips
}

// Follows nextInFocusChain from the first server box, keeping only visible, enabled widgets that
// take Tab focus. It stops after seven names, or after 200 steps so a chain that never yields
// seven cannot loop forever.
void TestWindow::focusOrder()
{
    QStringList order;
    QWidget *w = Find("tx_server_ip");
    for (int i = 0; i < 200 && order.size() < 7; ++i, w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            order << w->objectName();
    QCOMPARE(order.mid(0, 6), QStringList({"tx_server_ip", "tx_server_port", "tx_device_num",
                                           "MSFlexGrid1", "SSTab1_strip", "tx_log"}));
    QCOMPARE(order.value(6), QString("rb_card_auth"));  // then the visible page
}

// Ctrl+C on the grid puts the current row's value on the clipboard, replacing the "before" text
// even when the grid is empty.
void TestWindow::copyKey()
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    QApplication::clipboard()->setText("before");
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString());  // empty grid: empty text

    // The IA response fills rows up to ETC (row 4), whose value is 64 characters long. The 14
    // characters the response supplies are followed by 50 NULs.
    fake_->Answer(30, "IAPCR00000010000READER OK     ");
    Find<QPushButton>("btn_ic_init")->click();
    grid->setCurrentCell(4, 0);  // a click on a label lands on its value
    QCOMPARE(grid->currentColumn(), 1);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "READER OK     " + QString(50, QChar(0)));
    grid->setCurrentCell(2, 1);
    // Character code 3 is what Ctrl+C produces, so calling the key handler directly copies the
    // same way. Row 2 holds the device number.
    window_->MSFlexGrid1_KeyPress(3);
    QCOMPARE(QApplication::clipboard()->text(), QString("PCR0000001"));
}

// Only Ctrl+C copies. Plain characters, Ctrl+V and Ctrl+Insert leave the clipboard, the value
// column and the current row as they were.
void TestWindow::otherKeysIgnored()
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    fake_->Answer(30, "IAPCR00000010000READER OK     ");
    Find<QPushButton>("btn_ic_init")->click();
    const QStringList before = GridColumn(1);
    QApplication::clipboard()->setText("kept");
    grid->setFocus();
    grid->setCurrentCell(1, 1);
    QTest::keyClicks(grid, "P0x");
    QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_Insert, Qt::ControlModifier);  // not character code 3
    QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
    QCOMPARE(GridColumn(1), before);
    QCOMPARE(grid->currentRow(), 1);
}

// Each row gives the tab caption that shows the button, the button, and the request before
// padding. The page's start texts appear zero-filled, such as "1004" becoming "000001004", and
// blank areas are spelled out as counts of spaces. The check request is the eight check boxes'
// start texts, with the amount zero-filled to ten.
void TestWindow::buttonsSendTheirRequest_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("btn_start") << "기타"
                               << "btn_start" << QByteArray("DNPCR00000012118700455");
    QTest::newRow("btn_ic_init") << "기타"
                                 << "btn_ic_init" << QByteArray("I0PCR0000001");
    QTest::newRow("btn_ic_keydown") << "기타"
                                    << "btn_ic_keydown" << QByteArray("I1PCR0000001");
    QTest::newRow("btn_ic_integrity") << "기타"
                                      << "btn_ic_integrity" << QByteArray("I2PCR0000001");
    QTest::newRow("btn_ic_status") << "기타"
                                   << "btn_ic_status" << QByteArray("I3PCR0000001");
    QTest::newRow("btn_ic_settime") << "기타"
                                    << "btn_ic_settime" << QByteArray("I4PCR0000001");
    QTest::newRow("btn_card") << "신용"
                              << "btn_card"
                              << "S0PCR000000100000001004000000101000000102" + QByteArray(25, ' ') +
                                     "N";
    QTest::newRow("btn_cash") << "현금"
                              << "btn_cash"
                              << "C0PCR000000100000001004000000101000000102" + QByteArray(86, ' ') +
                                     "N";
    QTest::newRow("btn_point") << "포인트"
                               << "btn_point"
                               << "Y0PCR000000101OC000001004000000101" + QByteArray(560, ' ') +
                                      "NN";
    QTest::newRow("btn_check") << "수표"
                               << "btn_check"
                               << QByteArray("DKPCR000000187083700200949130000100000160301000006");
}

// The tab is chosen by caption so the button is visible and can take a real mouse click. Exactly
// one exchange must follow, sent with the padded request and the three server boxes' start texts.
void TestWindow::buttonsSendTheirRequest()
{
    QFETCH(QString, tab);
    QFETCH(QString, button);
    QFETCH(QByteArray, request);
    auto *strip = Find<QTabBar>("SSTab1_strip");
    for (int i = 0; i < strip->count(); ++i)
        if (strip->tabText(i) == tab) strip->setCurrentIndex(i);
    auto *pushButton = Find<QPushButton>(button.toLatin1().constData());
    QVERIFY(pushButton->isVisible());
    QTest::mouseClick(pushButton, Qt::LeftButton);
    QCOMPARE(fake_->Calls(), 1);
    QCOMPARE(fake_->LastRequest(), Padded(request));
    QCOMPARE(fake_->LastIp(), QByteArray("127.0.0.1"));
    QCOMPARE(fake_->LastPort(), 19011);
}

// Rows are named by their settings string, so a failing row shows which controls it changed.
void TestWindow::settingsReachTheirPositions_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("changes");
    for (const Setting &setting : kSettings)
        QTest::newRow(setting.settings) << setting.settings << setting.button << setting.changes;
}

// The first click records the request built from the start values as the baseline. Then each
// setting is applied: a list gets the index after "=", a text box gets the text after "=" (empty
// when nothing follows), and a check box or option is clicked and must turn from unchecked to
// checked. Each change overwrites bytes at its 1-based position, so "1:C1 60:1" puts "C1" at
// indexes 0–1 and "1" at index 59. On a mismatch the message shows where the two requests first
// differ.
void TestWindow::settingsReachTheirPositions()
{
    QFETCH(QString, settings);
    QFETCH(QString, button);
    QFETCH(QString, changes);
    auto *pushButton = Find<QPushButton>(button.toLatin1().constData());
    pushButton->click();
    QByteArray expected = fake_->LastRequest();

    for (const QString &setting : settings.split(' ')) {
        const QString name = setting.section('=', 0, 0);
        const QString value = setting.section('=', 1);
        QWidget *control = Find(name.toLatin1().constData());
        if (auto *list = qobject_cast<QComboBox *>(control)) {
            list->setCurrentIndex(value.toInt());
        } else if (auto *box = qobject_cast<QLineEdit *>(control)) {
            box->setText(value);
        } else if (auto *option = qobject_cast<QAbstractButton *>(control)) {
            QVERIFY(!option->isChecked());
            option->click();
            QVERIFY(option->isChecked());
        } else {
            QFAIL(qPrintable("cannot set " + name));
        }
    }
    for (const QString &change : changes.split(' ', Qt::SkipEmptyParts)) {
        const QByteArray text = change.section(':', 1).toLatin1();
        expected.replace(change.section(':', 0, 0).toInt() - 1, text.size(), text);
    }
    pushButton->click();
    const QByteArray actual = fake_->LastRequest();
    QVERIFY2(actual == expected, qPrintable(FirstDifference(QString::fromLatin1(actual),
                                                            QString::fromLatin1(expected))));
}

// The server boxes are changed first, so the request, IP and port must come from their current
// text. The device number "T1" is blank-filled to ten characters in the request. The response is
// 26 ASCII bytes, a 20-byte merchant name (ten two-byte characters in CP949), a 10-byte name, a
// 16-byte phone, and an 11-byte address with 29 blanks, totalling 112.
void TestWindow::downloadCycle()
{
    Find<QLineEdit>("tx_server_ip")->setText("10.1.2.3");
    Find<QLineEdit>("tx_server_port")->setText("9100");
    Find<QLineEdit>("tx_device_num")->setText("T1");
    Find<QPlainTextEdit>("tx_log")->setPlainText("old text");
    const QByteArray merchant = ToCp949(QString::fromUtf8("가나다라마바사아자차"));
    const QByteArray response = "D0T1        00002118700455" + merchant +
                                ToCp949(QString::fromUtf8("홍길동    ")) + "02-1234-5678    " +
                                ToCp949(QString::fromUtf8("서울시 중구")) + QByteArray(29, ' ');
    QCOMPARE(response.size(), 112);
    fake_->Answer(112, response);
    Find<QPushButton>("btn_start")->click();

    QCOMPARE(fake_->LastRequest(), Padded("DNT1        2118700455"));
    QCOMPARE(fake_->LastIp(), QByteArray("10.1.2.3"));
    QCOMPARE(fake_->LastPort(), 9100);

    const QString log = window_->LogText();
    // The pattern is anchored at the log's start, so the earlier "old text" must have been
    // replaced. It expects a leading CRLF, then a request line and a response line, each with a
    // 14-digit stamp and the exchange's return value in brackets.
    static const QRegularExpression line(
        "^\r\n\\[(\\d{14})\\]\\[0\\] DNT1        2118700455\r\n"
        "\\[(\\d{14})\\]\\[112\\] D0T1        0000(.*)$");
    const auto match = line.match(log);
    QVERIFY2(match.hasMatch(), qPrintable(log));
    // The response line shows the message up to its first NUL.
    QCOMPARE(match.captured(3), FromCp949(response.mid(16)));

    QCOMPARE(GridColumn(0),
             QStringList({"리턴값", "거래구분", "단말기번호", "응답코드", "사업자번호", "가맹점명",
                          "대표자명", "가맹점전화번호", "가맹점주소"}));
    // Non-negative return values appear with one leading blank, as in " 112", while negative ones
    // in failedExchange and missingLibrary show just their sign.
    QCOMPARE(GridColumn(1),
             QStringList({" 112", "D0", "T1        ", "0000", "2118700455", "가나다라마바사아자차",
                          "홍길동    ", "02-1234-5678    ", "서울시 중구" + QString(29, ' ')}));
}

// Each row gives a response, how many grid rows it fills, one row to check, and that row's label
// and value. The fake returns the response length, so the lower-case and unknown codes, which only
// fill the return-value row, show their lengths 16 and 21. The DL row's field shows only the 15
// 'm' bytes: the two-byte pair that follows is left out of that row. NUL-filled values show where
// a field runs past the end of the response.
void TestWindow::responsesLaidOut_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");

    const QByteArray head = "PCR00000010000";
    const QByteArray card =
        "01" + QByteArray("9410-12**-****-3456 ") + "1612161430" + "30012345    ";
    QTest::newRow("SA issuer") << "SA" + head + card + ToCp949(QString::fromUtf8("신한카드")) +
                                      QByteArray(8, ' ') + "01"
                               << 19 << 8 << "발급사명" << QString::fromUtf8("신한카드        ");
    QTest::newRow("SB same rows") << "SB" + head + card + ToCp949(QString::fromUtf8("신한카드")) +
                                         QByteArray(8, ' ') + "01"
                                  << 19 << 9 << "발급사코드"
                                  << "01";
    QTest::newRow("CA message") << "CA" + head + card + ToCp949(QString::fromUtf8("정상승인")) +
                                       QByteArray(24, ' ')
                                << 12 << 8 << "메시지1"
                                << QString::fromUtf8("정상승인") + QString(24, ' ');
    QTest::newRow("DL straddle") << "DL" + head + "1612161430" + QByteArray(15, 'm') + "\xB0\xA1" +
                                        "second"
                                 << 9 << 5 << "메시지1" << QString(15, 'm');
    QTest::newRow("YD like YA") << "YD" + head + card + "000000100" << 20 << 19 << "Reserved"
                                << QString(55, QChar(0));
    QTest::newRow("IE") << "IE" + head + "OK" << 5 << 4 << "ETC"
                        << "OK" + QString(62, QChar(0));
    QTest::newRow("lower case") << "sa" + head << 1 << 0 << "리턴값"
                                << " 16";
    QTest::newRow("unknown code") << "ZZ" + head + "whole" << 1 << 0 << "리턴값"
                                  << " 21";
}

// The button pressed is always btn_card, so the layout follows the response's own code, not the
// page the request came from.
void TestWindow::responsesLaidOut()
{
    QFETCH(QByteArray, response);
    QFETCH(int, rows);
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(QString, value);
    fake_->Answer(int32_t(response.size()), response);
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(GridColumn(0).size(), rows);
    QCOMPARE(GridColumn(0).value(row), label);
    QCOMPARE(GridColumn(1).value(row), value);
    // Laid out or not, the log shows the whole response up to its NULs.
    QVERIFY(window_->LogText().endsWith("] " + FromCp949(response)));
}

// A negative return value leaves only the return-value row, even though the fake still supplies
// response bytes. Those bytes do appear in the log after "[-1]".
void TestWindow::failedExchange()
{
    fake_->Answer(-1, "SAPCR00000010000");  // written, yet a failure: not laid out
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(GridColumn(0), QStringList({"리턴값"}));
    QCOMPARE(GridColumn(1), QStringList({"-1"}));
    QVERIFY(window_->LogText().contains("][-1] SAPCR00000010000"));
}

// Each row is the second exchange's return value and response, with the labels that must remain
// afterwards.
void TestWindow::gridClearedBetweenResponses_data()
{
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("shorter response")
        << 80 << QByteArray("IAPCR00000010000")
        << QStringList({"리턴값", "거래구분", "단말기번호", "응답코드", "ETC"});
    QTest::newRow("failure") << -3 << QByteArray() << QStringList({"리턴값"});
}

// The second response fills fewer rows than the first. Comparing both columns' trimmed lengths
// shows that no label or value from the longer layout survives below.
void TestWindow::gridClearedBetweenResponses()
{
    QFETCH(int, returnValue);
    QFETCH(QByteArray, response);
    QFETCH(QStringList, labels);
    // The longest layout first, filling rows 0 to 19.
    fake_->Answer(358, "YAPCR00000010000" + QByteArray(342, 'y'));
    Find<QPushButton>("btn_point")->click();
    QCOMPARE(GridColumn(0).size(), 20);
    fake_->Answer(returnValue, response);
    Find<QPushButton>("btn_point")->click();
    // Every row below the new ones is empty again, in both columns.
    QCOMPARE(GridColumn(0), labels);
    QCOMPARE(GridColumn(1).size(), labels.size());
}

// Reassigning window_ destroys the window from init and shows one whose library path does not
// exist. The click still yields an exchange, with return value -9. Splitting the log on CRLF gives
// three parts: an empty one before the leading CRLF, the request line with [0], and a response
// line with nothing after "[-9] ".
void TestWindow::missingLibrary()
{
    window_ = std::make_unique<Form1>(
        std::make_unique<LoadedVposLibrary>("/nonexistent/libDorvVirtualDll.so"));
    window_->show();
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(GridColumn(1), QStringList({"-9"}));
    const QStringList lines = window_->LogText().split("\r\n");
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].contains("][0] S0PCR0000001"));
    QVERIFY(lines[2].endsWith("][-9] "));
}

// Each row pairs an option that fills the approval boxes with another option on the same page that
// clears them, and names those two boxes.
void TestWindow::optionHandlers_data()
{
    QTest::addColumn<QString>("cancelOption");
    QTest::addColumn<QString>("otherOption");
    QTest::addColumn<QString>("authnum");
    QTest::addColumn<QString>("authdate");
    QTest::newRow("card") << "rb_card_cancel"
                          << "rb_card_auth"
                          << "tb_card_authnum"
                          << "tb_card_authdate";
    QTest::newRow("cash") << "rb_cash_cancel"
                          << "rb_cash_auth"
                          << "tb_cash_authnum"
                          << "tb_cash_authdate";
    QTest::newRow("point use") << "rb_point_4"
                               << "rb_point_3"
                               << "tb_point_authnum"
                               << "tb_point_authdate";
    QTest::newRow("point earn") << "rb_point_2"
                                << "rb_point_1"
                                << "tb_point_authnum"
                                << "tb_point_authdate";
    QTest::newRow("point discount") << "rb_point_6"
                                    << "rb_point_8"
                                    << "tb_point_authnum"
                                    << "tb_point_authdate";
}

// Selecting the filling option replaces the date with today's short date but keeps the typed
// approval number. Switching to the other option empties both boxes. Every page starts on a
// different option, so each click changes the selection.
void TestWindow::optionHandlers()
{
    QFETCH(QString, cancelOption);
    QFETCH(QString, otherOption);
    QFETCH(QString, authnum);
    QFETCH(QString, authdate);
    auto *number = Find<QLineEdit>(authnum.toLatin1().constData());
    auto *date = Find<QLineEdit>(authdate.toLatin1().constData());
    number->setText("30012345");
    date->setText("010101");
    Find<QRadioButton>(cancelOption.toLatin1().constData())->click();
    QCOMPARE(date->text(), FromView(GetShortDate()));
    QCOMPARE(number->text(), QString("30012345"));
    Find<QRadioButton>(otherOption.toLatin1().constData())->click();
    QCOMPARE(number->text(), QString());
    QCOMPARE(date->text(), QString());
}

// The code column is the request's first two bytes once the cancel-type option is selected.
void TestWindow::cancelRequestsCarryTheBoxes_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("authnum");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("position");  // 1-based start of the approval number
    QTest::addColumn<QString>("code");
    QTest::newRow("card") << "rb_card_cancel"
                          << "tb_card_authnum"
                          << "btn_card" << 42 << "S1";
    QTest::newRow("cash") << "rb_cash_cancel"
                          << "tb_cash_authnum"
                          << "btn_cash" << 42 << "C1";
    QTest::newRow("point") << "rb_point_4"
                           << "tb_point_authnum"
                           << "btn_point" << 35 << "Y3";
}

// The approval number is blank-filled to 12 bytes and followed directly by the date the option put
// in its box, 18 bytes in all starting at the given position.
void TestWindow::cancelRequestsCarryTheBoxes()
{
    QFETCH(QString, option);
    QFETCH(QString, authnum);
    QFETCH(QString, button);
    QFETCH(int, position);
    QFETCH(QString, code);
    Find<QRadioButton>(option.toLatin1().constData())->click();
    Find<QLineEdit>(authnum.toLatin1().constData())->setText("30012345");
    Find<QPushButton>(button.toLatin1().constData())->click();
    const QByteArray request = fake_->LastRequest();
    QCOMPARE(request.left(2), code.toLatin1());
    QCOMPARE(request.mid(position - 1, 18), "30012345    " + BytesOf(GetShortDate()));
}

// Values set on several pages survive a full round of the five tabs, ending back on the first.
// Index 5 of cb_point_type is "HOB : 현대오일뱅크". Switching tabs causes no exchange.
void TestWindow::tabSwitchKeepsValues()
{
    Find<QLineEdit>("tb_card_amount")->setText("5000");
    Find<QRadioButton>("rb_cash_cancel")->setChecked(true);
    Find<QComboBox>("cb_point_type")->setCurrentIndex(5);
    Find<QCheckBox>("cb_point_passwd")->setChecked(true);
    auto *strip = Find<QTabBar>("SSTab1_strip");
    for (int i : {1, 2, 3, 4, 0}) strip->setCurrentIndex(i);
    QCOMPARE(Find<QLineEdit>("tb_card_amount")->text(), QString("5000"));
    QVERIFY(Find<QRadioButton>("rb_cash_cancel")->isChecked());
    QCOMPARE(Find<QComboBox>("cb_point_type")->currentText(),
             QString::fromUtf8("HOB : 현대오일뱅크"));
    QVERIFY(Find<QCheckBox>("cb_point_passwd")->isChecked());
    QCOMPARE(fake_->Calls(), 0);
}

// With auto-exclusivity off, every point option can be unchecked at once. The zero-delay timer
// fires inside the message box's own event loop, reads its text and accepts it. Without that, the
// click would wait on the box.
void TestWindow::pointErrorBox()
{
    // Unreachable by the operator: every option is cleared by hand here.
    for (int i = 1; i <= 8; ++i) {
        auto *option =
            Find<QRadioButton>(QByteArray("rb_point_" + QByteArray::number(i)).constData());
        option->setAutoExclusive(false);
        option->setChecked(false);
    }
    QString boxText;
    QTimer::singleShot(0, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    Find<QPushButton>("btn_point")->click();
    QCOMPARE(boxText, QString::fromUtf8("오류"));
    // The empty request still goes through the cycle.
    QCOMPARE(fake_->LastRequest(), QByteArray(1024, ' '));
    QVERIFY(window_->LogText().startsWith("\r\n["));
}

// tipOf sends a ToolTip help event before reading toolTip(), so the box can set its tip from its
// current text and the selected option. A 15-character number in the 12-character field reports 3
// characters cut.
void TestWindow::fieldToolTips()
{
    auto tipOf = [](QWidget *box) {
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(box, &event);
        return box->toolTip();
    };
    auto *authnum = Find<QLineEdit>("tb_card_authnum");
    QCOMPARE(tipOf(authnum), QString("positions 42–53, 12 characters, blank-filled on the right\n"
                                     "sent blank in this kind"));
    Find<QRadioButton>("rb_card_cancel")->click();
    authnum->setText("123456789012345");
    QCOMPARE(tipOf(authnum), QString("positions 42–53, 12 characters, blank-filled on the right\n"
                                     "3 characters will be cut"));
    QCOMPARE(tipOf(Find("tb_point_amount")),
             QString("positions 17–25, 9 characters, zero-filled on the left"));
    QCOMPARE(tipOf(Find("tx_device_num")),
             QString("positions 3–12, 10 characters, blank-filled on the right"));
}

// The response is the 16-byte header plus three more bytes, 19 in all. Row 2 covers bytes 3–12 and
// lists its ten bytes in hex. Row 4, the 64-byte ETC field, groups one character's bytes without a
// space and shows 00 past the response. Row 5 was never filled, so it has no tip.
void TestWindow::gridToolTips()
{
    const QByteArray response = "IAPCR00000010000" + ToCp949(QString::fromUtf8("가A"));
    fake_->Answer(int32_t(response.size()), response);
    Find<QPushButton>("btn_ic_init")->click();
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    QCOMPARE(grid->RowToolTip(0), QString("response: 19 bytes"));
    QCOMPARE(grid->RowToolTip(2), QString("bytes 3–12 (10)\n50 43 52 30 30 30 30 30 30 31"));
    QVERIFY(grid->RowToolTip(4).startsWith("bytes 17–80 (64)\nB0A1 41 00"));
    QCOMPARE(grid->RowToolTip(5), QString());  // below the last row

    // The tooltip event on a row shows that row's text.
    const QRect cell = grid->visualRect(grid->model()->index(2, 1));
    // The event goes to the viewport at the centre of row 2's value cell. QTRY_COMPARE waits until
    // the shown tooltip holds that row's text.
    QHelpEvent hover(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid->viewport(), &hover);
    QTRY_COMPARE(QToolTip::text(), grid->RowToolTip(2));

    // An exchange returning 0 clears the grid, and the row tooltips go with it.
    fake_->Answer(0);
    Find<QPushButton>("btn_ic_init")->click();
    QCOMPARE(grid->RowToolTip(2), QString());  // cleared with the grid
}

// Real Tab presses from the first server box must reach the same seven controls that focusOrder
// finds by walking the chain.
void TestWindow::tabKeyFollowsFocusOrder()
{
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    Find("tx_server_ip")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, QStringList({"tx_server_ip", "tx_server_port", "tx_device_num", "MSFlexGrid1",
                                 "SSTab1_strip", "tx_log", "rb_card_auth"}));
    QVERIFY(window_->LogText().isEmpty());  // Tab moved on, typed nothing
}

// The first click selects the cancel option and fills today's date. A click on the option already
// selected changes nothing, so the typed "150101" stays.
void TestWindow::reselectingAnOptionKeepsTheBoxes()
{
    auto *cancel = Find<QRadioButton>("rb_card_cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(Find<QLineEdit>("tb_card_authdate")->text(), FromView(GetShortDate()));
    Find<QLineEdit>("tb_card_authdate")->setText("150101");
    QTest::mouseClick(cancel, Qt::LeftButton);  // already selected: no second run
    QCOMPARE(Find<QLineEdit>("tb_card_authdate")->text(), QString("150101"));
}

// Carriage return and line feed bytes inside a response reach the log unchanged, after the last "]
// ".
void TestWindow::logKeepsMessageBytes()
{
    const QByteArray response("IAPCR00000010000A\rB\nC");
    fake_->Answer(int32_t(response.size()), response);
    Find<QPushButton>("btn_ic_init")->click();
    QVERIFY(window_->LogText().endsWith("] IAPCR00000010000A\rB\nC"));
}

VPOS_TEST_MAIN(TestWindow)
#include "test_window.moc"
