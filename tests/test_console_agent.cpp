// The real window, the real library and the local agent over loopback.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>

#include "console/form1.h"
#include "console/text_edge.h"
#include "local_agent.h"
#include "test_main.h"
#include "window_controls.h"

using namespace vpos;

// Drives a real Form1 window, loaded with the real library, against one LocalAgent that every test
// function shares, and checks what reaches the result grid and the log.
class TestConsoleAgent : public QObject {
    Q_OBJECT
  private slots:
    // Starts the agent once for the whole class, so every test function talks to the same agent
    // process and its state.
    void initTestCase();
    void init();
    void everyButtonGetsItsLayout_data();
    void everyButtonGetsItsLayout();
    void cardApprovalThenCancelFromTheGrid();
    void cashApprovalThenCancel();
    void pointEarnInquiryAndUseBeyondBalance();
    void unreachableAgent();

  private:
    // The default type lets a caller that needs no particular widget API write Find("name").
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }
    // The tests read the grid right after Press, so they rely on the click being fully handled
    // before click() returns.
    void Press(const QString &button) { Find<QPushButton>(button)->click(); }
    QString Value(const QString &label);
    int Rows();

    // Created in initTestCase and kept across test functions, unlike the window.
    std::unique_ptr<LocalAgent> agent_;
    // Rebuilt in init for each test function; assigning a new one destroys the previous window and
    // its library.
    std::unique_ptr<Form1> window_;
};

void TestConsoleAgent::initTestCase()
{
    agent_ = std::make_unique<LocalAgent>();
    QVERIFY2(agent_->Port() > 0, "the local agent did not start");
}

void TestConsoleAgent::init()
{
    // Loads the library from the agent's build directory, so the window and the agent come from
    // the same build.
    window_ = std::make_unique<Form1>(
        std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    // Points the window at the agent's actual port.
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port()));
    // Each test its own terminal, so the agent's state does not leak between them.
    Find<QLineEdit>("tx_device_num")
        ->setText(QString("T%1").arg(QTest::currentTestFunction()).left(10));
    window_->show();
}

// Scans column 0 for the label and returns the column 1 cell beside it. A missing label gives "<no
// row …>" instead, so a QCOMPARE failure names the row that was absent. Every row up to rowCount()
// is assumed to have an item in column 0.
QString TestConsoleAgent::Value(const QString &label)
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0)->text() == label) return grid->item(row, 1)->text();
    return QString("<no row %1>").arg(label);
}

// Counts rows from the top up to the first one with an empty label, so blank rows left below a
// shorter layout are not counted.
int TestConsoleAgent::Rows()
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    int rows = 0;
    while (rows < grid->rowCount() && !grid->item(rows, 0)->text().isEmpty()) ++rows;
    return rows;
}

// Each row gives the radio option to select first (empty keeps the current one), the button to
// press, the code expected in 거래구분 and how many grid rows that answer lays out.
void TestConsoleAgent::everyButtonGetsItsLayout_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("rows");
    QTest::newRow("download") << ""
                              << "btn_start"
                              << "D0" << 9;
    QTest::newRow("ic init") << ""
                             << "btn_ic_init"
                             << "IA" << 5;
    QTest::newRow("ic keydown") << ""
                                << "btn_ic_keydown"
                                << "IB" << 5;
    QTest::newRow("ic integrity") << ""
                                  << "btn_ic_integrity"
                                  << "IC" << 5;
    QTest::newRow("ic status") << ""
                               << "btn_ic_status"
                               << "ID" << 5;
    QTest::newRow("ic settime") << ""
                                << "btn_ic_settime"
                                << "IE" << 5;
    QTest::newRow("card") << ""
                          << "btn_card"
                          << "SA" << 19;
    QTest::newRow("cash") << ""
                          << "btn_cash"
                          << "CA" << 12;
    QTest::newRow("check") << ""
                           << "btn_check"
                           << "DL" << 9;
    QTest::newRow("point earn") << "rb_point_1"
                                << "btn_point"
                                << "YA" << 20;
    QTest::newRow("point discount") << "rb_point_5"
                                    << "btn_point"
                                    << "YE" << 20;
    QTest::newRow("point inquiry") << "rb_point_7"
                                   << "btn_point"
                                   << "YG" << 20;
    QTest::newRow("point ecoupon") << "rb_point_8"
                                   << "btn_point"
                                   << "YH" << 20;
}

void TestConsoleAgent::everyButtonGetsItsLayout()
{
    QFETCH(QString, option);
    QFETCH(QString, button);
    QFETCH(QString, code);
    QFETCH(int, rows);
    if (!option.isEmpty()) Find<QRadioButton>(option)->click();
    // A discount needs a balance on this test's fresh terminal, so an earn goes first. The option
    // is then selected again and the amount set to 10, within what was earned.
    if (code == "YE") {  // a discount spends points: earn some first
        Find<QRadioButton>("rb_point_1")->click();
        Press("btn_point");
        Find<QRadioButton>(option)->click();
        Find<QLineEdit>("tb_point_amount")->setText("10");
    }
    Press(button);
    QCOMPARE(Rows(), rows);
    QCOMPARE(Value("거래구분"), code);
    // init cuts the terminal number to 10 characters and the grid pads it to 10;
    // "TeveryButtonGetsItsLayout" is cut to "TeveryButt", which needs no padding.
    QCOMPARE(Value("단말기번호"), Find<QLineEdit>("tx_device_num")->text().leftJustified(10));
    QCOMPARE(Value("응답코드"), QString("0000"));
    // Exactly two CRLFs, even in the YE case where an earn press came first, so the check expects
    // the log to hold only the last exchange.
    QVERIFY(window_->LogText().count("\r\n") == 2);
}

void TestConsoleAgent::cardApprovalThenCancelFromTheGrid()
{
    Press("btn_card");
    QCOMPARE(Value("응답코드"), QString("0000"));
    // Trimmed, because the grid cell may carry padding that the cancel field must not get.
    const QString approval = Value("승인번호").trimmed();
    QVERIFY(!approval.isEmpty());

    // The operator types the number shown in the grid into the cancel.
    Find<QRadioButton>("rb_card_cancel")->click();
    Find<QLineEdit>("tb_card_authnum")->setText(approval);
    Press("btn_card");
    QCOMPARE(Value("거래구분"), QString("SB"));
    QCOMPARE(Value("응답코드"), QString("0000"));

    // Cancelling an approval that is already cancelled must be refused.
    Press("btn_card");  // the same cancel again
    QCOMPARE(Value("거래구분"), QString("SB"));
    QVERIFY(Value("응답코드") != "0000");
    const QString message = Value("메시지1") + Value("메시지2");
    // The refusal text must contain at least one Hangul syllable (U+AC00 to U+D7A3), i.e. it was
    // decoded as Korean and not as mojibake.
    QVERIFY2(message.contains(QRegularExpression("[\\x{AC00}-\\x{D7A3}]")), qPrintable(message));
}

void TestConsoleAgent::cashApprovalThenCancel()
{
    Press("btn_cash");
    QCOMPARE(Value("응답코드"), QString("0000"));
    const QString approval = Value("승인번호").trimmed();
    Find<QRadioButton>("rb_cash_cancel")->click();
    Find<QLineEdit>("tb_cash_authnum")->setText(approval);
    // Selects the second entry of the cash cancel list, which the cancel needs alongside the
    // approval number.
    Find<QComboBox>("cb_cash_cancel")->setCurrentIndex(1);
    Press("btn_cash");
    QCOMPARE(Value("거래구분"), QString("CB"));
    QCOMPARE(Value("응답코드"), QString("0000"));
}

void TestConsoleAgent::pointEarnInquiryAndUseBeyondBalance()
{
    // The point tab's default option is used here, which the comment on the next line names as
    // earn.
    Find<QLineEdit>("tb_point_amount")->setText("5000");
    Press("btn_point");  // earn
    QCOMPARE(Value("응답코드"), QString("0000"));
    const QString earned = Value("거래포인트");
    QVERIFY(earned.toInt() > 0);

    Find<QRadioButton>("rb_point_7")->click();  // inquiry
    Press("btn_point");
    QCOMPARE(Value("거래구분"), QString("YG"));
    // Holds only because init gave this test function its own terminal, so no other test's points
    // are in the balance.
    QCOMPARE(Value("가용포인트").toInt(), earned.toInt());

    Find<QRadioButton>("rb_point_3")->click();  // use more than the balance
    // One point more than the balance, e.g. 51 when 50 were earned.
    Find<QLineEdit>("tb_point_amount")->setText(QString::number(earned.toInt() + 1));
    Press("btn_point");
    QCOMPARE(Value("거래구분"), QString("YC"));
    QVERIFY(Value("응답코드") != "0000");

    // Also shows that the refused use above deducted nothing.
    Find<QLineEdit>("tb_point_amount")->setText(earned);  // exactly the balance
    Press("btn_point");
    QCOMPARE(Value("응답코드"), QString("0000"));
}

void TestConsoleAgent::unreachableAgent()
{
    // A port nothing listens on: the library's failure reaches the grid alone.
    Find<QLineEdit>("tx_server_port")->setText("1");
    Press("btn_card");
    // A failed exchange lays out only the return-value row.
    QCOMPARE(Rows(), 1);
    // Negative values are shown without the leading space that non-negative ones get, so a failure
    // starts with '-'.
    QVERIFY(Value("리턴값").startsWith('-'));
    QCOMPARE(window_->LogText().count("\r\n"), 2);
}

VPOS_TEST_MAIN(TestConsoleAgent)
#include "test_console_agent.moc"
