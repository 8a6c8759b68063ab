// The window while the agent is slow: it keeps running its event loop, drops
// every press until the answer is in, and can be closed at once.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTableWidget>
#include <QtTest>
#include <atomic>

#include "console/form1.h"
#include "console/text_edge.h"
#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"
#include "window_controls.h"

using namespace vpos;
using namespace nettest;

namespace {

// Counts requests and holds each answer until the test lets one go.
class LateAgent {
  public:
    LateAgent()
        : server_([this](int fd) {
              ReadFrame(fd);
              ++requests_;
              const auto deadline = Clock::now() + std::chrono::seconds(45);
              while (!TakePermit() && Clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              SendBytes(fd, Framed("IAPCR00000010000" + QByteArray(64, 'e')));
              WaitForClose(fd, 2000);
          })
    {
    }
    int Port() const { return server_.port(); }
    int Requests() const { return requests_; }
    // Lets one answer go, now or to the next request: a release is never
    // left over for a later one.
    void Release() { ++permits_; }

  private:
    bool TakePermit()
    {
        int permits = permits_;
        while (permits > 0)
            if (permits_.compare_exchange_weak(permits, permits - 1)) return true;
        return false;
    }

    std::atomic<int> requests_{0};
    std::atomic<int> permits_{0};
    FakeServer server_;
};

// A library that holds every call until released, and names a budget.
class HeldLibrary final : public VposLibrary {
  public:
    explicit HeldLibrary(TimeBudget budget) : budget_(budget) {}
    int32_t DorvVirtualPosS(const char *, int32_t, const char *, char *) override
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!released_ && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return -3;
    }
    TimeBudget Budget() const override { return budget_; }
    void Release() { released_ = true; }

  private:
    const TimeBudget budget_;
    std::atomic<bool> released_{false};
};

// Sees every event the application delivers, before its receiver does.
class EventSpy : public QObject {
  public:
    explicit EventSpy(std::function<void(QObject *, QEvent *)> seen) : seen_(std::move(seen))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventSpy() override { QCoreApplication::instance()->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        seen_(watched, event);
        return false;
    }

  private:
    std::function<void(QObject *, QEvent *)> seen_;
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
    void inputWithTheAnswerIsDropped_data();
    void inputWithTheAnswerIsDropped();
    void waitNamesTheBudgetInSeconds_data();
    void waitNamesTheBudgetInSeconds();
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
        std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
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
    // Counted from here: earlier exchanges of the same agent are not this one.
    const int before = agent_->Requests();
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
        // Let the answer go even when a check below fails.
        const auto release = qScopeGuard([&] { agent_->Release(); });
        // Generous: a loaded machine running sanitized builds is slow to start
        // the call; the count tells a late request from a second one.
        QTRY_VERIFY2_WITH_TIMEOUT(
            agent_->Requests() == before + 1,
            qPrintable(QString("requests: %1 before, %2 now").arg(before).arg(agent_->Requests())),
            30000);
        ran = true;
        duringWait();
    });
    QTest::mouseClick(Find("btn_card"), Qt::LeftButton);
    QVERIFY(ran);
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
    const int before = agent_->Requests();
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
        QCOMPARE(agent_->Requests(), before + 1);
        QCOMPARE(window_->LogText().count("\r\n"), 1);
    });

    // One answer, laid out; nothing queued ran after it.
    QCoreApplication::processEvents();
    QCOMPARE(agent_->Requests(), before + 1);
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
    QCOMPARE(agent_->Requests(), before + 2);
    QCOMPARE(window_->LogText().count("\r\n"), 2);
}

// Input that is queued in the very turn the answer arrives in still belongs
// to the wait: it must not run afterwards as a new press.
void TestConsoleBusy::inputWithTheAnswerIsDropped_data()
{
    QTest::addColumn<Gesture>("input");
    QTest::newRow("mouse on the button") << Gesture::MouseOnButton;
    QTest::newRow("space on the focused button") << Gesture::SpaceOnButton;
}

void TestConsoleBusy::inputWithTheAnswerIsDropped()
{
    QFETCH(Gesture, input);
    auto *button = Find<QPushButton>("btn_card");
    button->setFocus();
    const QPointF centre = QRectF(button->rect()).center();
    auto post = [&] {
        if (input == Gesture::MouseOnButton) {
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(
                    button, new QMouseEvent(
                                type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
        } else {
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(
                    button, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, " "));
        }
    };
    // The answer reaches the waiting loop as a queued call; the input is
    // posted while that call is delivered, so it is handled after it.
    bool armed = false;
    bool posted = false;
    EventSpy spy([&](QObject *watched, QEvent *event) {
        if (!armed || posted || event->type() != QEvent::MetaCall ||
            !qobject_cast<QEventLoop *>(watched))
            return;
        posted = true;
        post();
    });
    const int before = agent_->Requests();
    PressAndWait([&] { armed = true; });
    QVERIFY(posted);

    // A press that got through would be a second request: let it be answered.
    agent_->Release();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(agent_->Requests(), before + 1);
    QCOMPARE(window_->LogText().count("\r\n"), 2);
}

void TestConsoleBusy::waitNamesTheBudgetInSeconds_data()
{
    QTest::addColumn<int>("responseMs");
    QTest::addColumn<QString>("named");
    QTest::newRow("the default minute") << 60000 << QString::fromUtf8("(응답 제한 60초)");
    QTest::newRow("seconds and a half") << 1500 << QString::fromUtf8("(응답 제한 1.5초)");
    QTest::newRow("under a second") << 250 << QString::fromUtf8("(응답 제한 0.25초)");
    QTest::newRow("two minutes") << 120000 << QString::fromUtf8("(응답 제한 120초)");
}

void TestConsoleBusy::waitNamesTheBudgetInSeconds()
{
    QFETCH(int, responseMs);
    QFETCH(QString, named);
    auto library = std::make_unique<HeldLibrary>(TimeBudget{3000, responseMs});
    HeldLibrary *held = library.get();
    window_ = std::make_unique<Form1>(std::move(library));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
        const auto release = qScopeGuard([&] { held->Release(); });
        auto *frame = Find<QGroupBox>("Frame2");
        QTRY_VERIFY2(frame->title().contains(QString::fromUtf8("응답 대기 중")),
                     qPrintable(frame->title()));
        ran = true;
        QVERIFY2(frame->title().endsWith(named), qPrintable(frame->title()));
    });
    QTest::mouseClick(Find("btn_card"), Qt::LeftButton);
    QVERIFY(ran);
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
