// The window while the agent is slow: it keeps running its event loop, drops
// every press until the answer is in, and can be closed at once.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QtTest>
#include <atomic>

#include "console/form1.h"
#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"
#include "window_controls.h"

using namespace vpos;
using namespace nettest;

namespace {

// Counts requests and holds each answer until the test lets it go.
class LateAgent {
  public:
    LateAgent()
        : server_([this](int fd) {
              ReadFrame(fd);
              ++requests_;
              const auto deadline = Clock::now() + std::chrono::seconds(45);
              while (!released_ && Clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              released_ = false;
              SendBytes(fd, Framed("IAPCR00000010000" + QByteArray(64, 'e')));
              WaitForClose(fd, 2000);
          })
    {
    }
    int Port() const { return server_.port(); }
    int Requests() const { return requests_; }
    void Release() { released_ = true; }

  private:
    std::atomic<int> requests_{0};
    std::atomic<bool> released_{false};
    FakeServer server_;
};

enum class Gesture {
    MouseOnButton,
    SpaceOnButton,
    ClickCall,
    CancelOption,
    Typing,
    TabStrip,
    Wheel
};

}  // namespace

Q_DECLARE_METATYPE(Gesture)

class TestConsoleBusy : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void inputDuringTheWaitIsDropped_data();
    void inputDuringTheWaitIsDropped();
    void closingDuringTheWaitEndsTheProcess();

  private:
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }
    // Presses btn_card and runs `duringWait` once the request is with the
    // agent; the agent answers after it.
    void PressAndWait(const std::function<void()> &duringWait);
    int Rows();

    std::unique_ptr<LateAgent> agent_;
    std::unique_ptr<Form1> window_;
};

void TestConsoleBusy::init()
{
    agent_ = std::make_unique<LateAgent>();
    QVERIFY(agent_->Port() > 0);
    window_ = std::make_unique<Form1>(
        std::make_unique<LoadedVposLibrary>(LocalAgent::BinDir() + "/libDorvVirtualDll.so"));
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port()));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestConsoleBusy::cleanup()
{
    window_.reset();
    agent_.reset();
}

int TestConsoleBusy::Rows()
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    int rows = 0;
    while (rows < grid->rowCount() && !grid->item(rows, 0)->text().isEmpty()) ++rows;
    return rows;
}

void TestConsoleBusy::PressAndWait(const std::function<void()> &duringWait)
{
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
        // Generous: a loaded machine running sanitized builds is slow to start
        // the call; the count tells a late request from a second one.
        QTRY_VERIFY2_WITH_TIMEOUT(agent_->Requests() == 1,
                                  qPrintable(QString("requests: %1").arg(agent_->Requests())),
                                  30000);
        ran = true;
        duringWait();
        agent_->Release();
    });
    QTest::mouseClick(Find("btn_card"), Qt::LeftButton);
    QVERIFY(ran);
    agent_->Release();  // in case a check above failed before letting it go
}

void TestConsoleBusy::inputDuringTheWaitIsDropped_data()
{
    QTest::addColumn<Gesture>("input");
    QTest::newRow("mouse on the button") << Gesture::MouseOnButton;
    QTest::newRow("space on the focused button") << Gesture::SpaceOnButton;
    QTest::newRow("a click from code") << Gesture::ClickCall;
    QTest::newRow("the cancel option") << Gesture::CancelOption;
    QTest::newRow("typing in a box") << Gesture::Typing;
    QTest::newRow("the tab strip") << Gesture::TabStrip;
    QTest::newRow("wheel on a list") << Gesture::Wheel;
}

void TestConsoleBusy::inputDuringTheWaitIsDropped()
{
    QFETCH(Gesture, input);
    auto *button = Find<QPushButton>("btn_card");
    auto *strip = Find<QTabBar>("SSTab1_strip");
    auto *amount = Find<QLineEdit>("tb_card_amount");
    const QString startAmount = amount->text();
    const QRect buttonGeometry = button->geometry();

    PressAndWait([&] {
        // The request line is in the log, and on screen, before the answer.
        const QStringList lines = window_->LogText().split("\r\n");
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].contains("][0] S0PCR0000001"));
        QVERIFY(Find<QPlainTextEdit>("tx_log")->toPlainText().contains("][0] S0PCR0000001"));
        // The wait shows once it has lasted a moment.
        QTRY_VERIFY(window_->windowTitle().contains(QString::fromUtf8("응답 대기 중")));
        QVERIFY(Find<QGroupBox>("Frame2")->title().contains(QString::fromUtf8("응답 대기 중")));
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);

        switch (input) {
            case Gesture::MouseOnButton:
                QTest::mouseClick(button, Qt::LeftButton);
                break;
            case Gesture::SpaceOnButton:
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Space);
                break;
            case Gesture::ClickCall:
                button->click();
                break;
            case Gesture::CancelOption:
                QTest::mouseClick(Find("rb_card_cancel"), Qt::LeftButton);
                break;
            case Gesture::Typing:
                amount->setFocus();
                QTest::keyClicks(amount, "999");
                break;
            case Gesture::TabStrip:
                QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(3).center());
                break;
            case Gesture::Wheel: {
                Find<QTabBar>("SSTab1_strip")->setCurrentIndex(1);
                auto *list = Find<QComboBox>("cb_cash_type");
                QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), {}, {0, -120},
                                  Qt::NoButton, {}, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list, &wheel);
                QCOMPARE(list->currentIndex(), 0);
                strip->setCurrentIndex(0);
                break;
            }
        }
        QTest::qWait(200);  // long enough for a second request to reach the agent
        QCOMPARE(agent_->Requests(), 1);
        QCOMPARE(window_->LogText().count("\r\n"), 1);
    });

    // One answer, laid out; nothing queued ran after it.
    QTest::qWait(100);
    QCOMPARE(agent_->Requests(), 1);
    QCOMPARE(Rows(), 5);
    QCOMPARE(window_->LogText().count("\r\n"), 2);
    QVERIFY(Find<QRadioButton>("rb_card_auth")->isChecked());
    QCOMPARE(amount->text(), startAmount);
    QCOMPARE(strip->currentIndex(), 0);
    // Nothing of the wait stays behind.
    QCOMPARE(window_->windowTitle(), QString::fromUtf8("가상단말기 테스트"));
    QCOMPARE(Find<QGroupBox>("Frame2")->title(), QString("LOG"));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(button->geometry(), buttonGeometry);

    // After the answer one press is one request again.
    PressAndWait([] {});
    QCOMPARE(agent_->Requests(), 2);
    QCOMPARE(window_->LogText().count("\r\n"), 2);
}

void TestConsoleBusy::closingDuringTheWaitEndsTheProcess()
{
    LocalAgent slow({"--delay-ms", "30000"});
    QVERIFY(slow.Port() > 0);
    QProcess console;
    console.setProgram(LocalAgent::BinDir() + "/console-close-probe");
    console.setArguments(
        {LocalAgent::BinDir() + "/libDorvVirtualDll.so", QString::number(slow.Port())});
    console.start();
    QVERIFY(console.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(console.canReadLine() || console.state() != QProcess::Running, 15000);
    QCOMPARE(console.readLine().trimmed(), QByteArray("waiting"));

    // Well inside the agent's 30 s: the process does not wait for the answer.
    QElapsedTimer closing;
    closing.start();
    if (console.state() != QProcess::NotRunning) QVERIFY(console.waitForFinished(10000));
    qInfo("ended %lld ms after the close", qint64(closing.elapsed()));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QVERIFY(!console.readAllStandardOutput().contains("answered"));
}

VPOS_TEST_MAIN(TestConsoleBusy)
#include "test_console_busy.moc"
