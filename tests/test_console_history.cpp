// The window over a working day: the history of the run, the grid while an
// answer is awaited, a wait given up with Esc or the log's menu, the time
// limits and the library chosen from the menu, the session file in sight
// and the focus after a page switch.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <atomic>

#include "console/form1.h"
#include "console/text_edge.h"
#include "console/history_window.h"
#include "console/label_elision.h"
#include "console/pages/kind_controls.h"
#include "console/result_grid.h"
#include "console/session_recorder.h"
#include "console/translation.h"
#include "local_agent.h"
#include "test_main.h"
#include "testdoubles/fake_server.h"
#include "testdoubles/fake_vpos_control.h"
#include "transactions/response_rows.h"
#include "window_controls.h"

using namespace vpos;
using namespace nettest;

namespace {

// Used twice: as the return value the fake hands back in Press, and as the number expected in
// history cells, in the log's last line and in each record's return value.
constexpr int kTimedOut = -5;  // the library's "no complete response within the time-out"
// Only this row, or row 0 when nothing came back, is coloured after an exchange; resultIsMarked
// checks rows 0 to 4 against that rule.
constexpr int kResultRow = 3;  // 거래구분, 단말기번호, 응답코드 follow the return value

// A card response: the common header, the result code and the approval number.
QByteArray CardAnswer(const QByteArray &code, const QByteArray &approval)
{
    // Fixed widths laid end to end: 12 header bytes, the 4-byte code, 2 bytes, 20 blanks, a
    // 10-byte field and the approval padded to 12, 60 bytes in all. The code therefore starts at
    // the 13th byte and the 2-byte field after it at the 17th, the offsets the grid tooltips are
    // checked against below. leftJustified only pads, so an approval longer than 12 is kept whole.
    QByteArray bytes = "SAPCR0000001" + code + "01" + QByteArray(20, ' ') + "2026121700" +
                       approval.leftJustified(12, ' ');
    // Padding to 247 matches Press's default return value, so the reported length and the bytes
    // handed over agree.
    return bytes.leftJustified(247, ' ');
}

// A library that answers at once, or holds each call until released.
class HeldLibrary final : public VposLibrary {
  public:
    // Counts the call before any waiting, so a test can see that it has entered. While held, it
    // polls every 5 ms until Release or the deadline, then writes the same approved answer
    // whatever the request was. released_ is never set back, so once released, every later call
    // answers at once even if Hold(true) is called again.
    int32_t DorvVirtualPosS(const char *, int32_t, const char *, char *response) override
    {
        ++calls_;
        // Bounds the wait, so a call left held ends after 30 s at most and the window's call can
        // still finish.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (hold_ && !released_ && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QByteArray answer = CardAnswer("0000", "H1");
        std::memcpy(response, answer.constData(), size_t(answer.size()));
        return int32_t(answer.size());
    }
    std::string Location() const override { return "held"; }
    // The flags are atomics because they are set from the test's thread while a held call polls
    // them on another. The singleShot lambdas below run while the click is still waiting on that
    // call, so the two cannot share a thread.
    void Hold(bool hold) { hold_ = hold; }
    void Release() { released_ = true; }
    int Calls() const { return calls_; }

  private:
    std::atomic<bool> hold_{false};
    std::atomic<bool> released_{false};
    std::atomic<int> calls_{0};
};

// Library objects that say whether one of them ever had two calls inside it
// at once, as a call given up on and the next press would in a shared one.
// The first call of all holds until released; the rest answer at once.
class CountedLibrary final : public VposLibrary {
  public:
    // State that every CountedLibrary made from one Shared has in common. calls counts entries
    // across all the objects, objects counts constructions, overlapped latches true once any
    // single object sees a second entry while busy, and released frees the first call.
    struct Shared {
        std::atomic<int> calls{0};
        std::atomic<int> objects{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> released{false};
    };
    explicit CountedLibrary(std::shared_ptr<Shared> shared) : shared_(std::move(shared))
    {
        // Every object, the first one and each one made by Fresh, adds one here; the test checks
        // that total at its end.
        ++shared_->objects;
    }
    int32_t DorvVirtualPosS(const char *, int32_t, const char *, char *response) override
    {
        // inside_ belongs to each object, so overlapped reports two calls at once in the same
        // object only; calls in separate objects never set it.
        if (++inside_ > 1) shared_->overlapped = true;
        // The post-increment yields the old count, so only the very first call across all objects
        // waits; the second and later ones answer at once.
        if (shared_->calls++ == 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!shared_->released && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const QByteArray answer = CardAnswer("0000", "C1");
        std::memcpy(response, answer.constData(), size_t(answer.size()));
        // Lowered before returning, so a later call on this object that starts after this one
        // finishes does not count as an overlap.
        --inside_;
        return int32_t(answer.size());
    }
    // A new object over the same Shared: counters stay common while inside_ starts at zero. Each
    // call raises objects by one, and the test expects exactly one such call.
    std::shared_ptr<VposLibrary> Fresh() const override
    {
        return std::make_shared<CountedLibrary>(shared_);
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::atomic<int> inside_{0};
};

// A QMenu shown as a popup is a top-level widget of its own, so scanning top-level widgets finds
// the context menu without any pointer from the window. If several are visible, the first one
// listed wins; nullptr when none is visible.
QMenu *VisibleMenu()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible()) return menu;
    return nullptr;
}

// Matches on objectName rather than text, so the lookups hold in either language the window is
// translated to; returns nullptr when no action has that name.
QAction *Entry(QMenu *menu, const char *name)
{
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String(name)) return action;
    return nullptr;
}

}  // namespace

// QtTest runs init before and cleanup after every test slot, so each test starts with a fresh
// window over the fake library and no settings file on disk.
class TestConsoleHistory : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void resultIsMarked_data();
    void resultIsMarked();
    void historyOfMixedExchanges();
    void historyFilter_data();
    void historyFilter();
    void kindCaptionsAreThePages();
    void failureReasonInSight();
    void cancelThisApproval_data();
    void cancelThisApproval();
    void cancelOnlyAnApproval();
    void staleGridUntilTheAnswer();
    void waitGivenUp_data();
    void waitGivenUp();
    void nextPressWhileTheGivenUpCallRuns();
    void givenUpWaitSaysHowLong();
    void timeLimitsFromTheMenu();
    void rememberedLimitsOutOfRange_data();
    void rememberedLimitsOutOfRange();
    void settingsSurviveARestart();
    void rememberedSettingsOutOfRange_data();
    void rememberedSettingsOutOfRange();
    void sessionFileInSight();
    void focusAfterPageSwitch_data();
    void focusAfterPageSwitch();
    void anotherLibrary();
    void libraryOption_data();
    void libraryOption();
    void labelWiderThanItsCell();
    void captionsFitTheirLabels();
    void sessionsFolderWithoutFileManager();
    void oneLanguagePerWindow_data();
    void oneLanguagePerWindow();

  private:
    // Looks a control up by object name in the current window_; init guarantees a window exists
    // before any test body runs.
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }
    // Builds a window around the given library, shows it and waits until it is exposed, so later
    // clicks, focus and grabs act on a mapped window. The new window is built before the
    // assignment destroys the previous one.
    void Show(std::unique_ptr<VposLibrary> library);
    // Loads the fake's next answer, then clicks the card button. A return value of zero or below
    // hands over no bytes, as with kTimedOut, so code and approval are ignored in that case.
    void Press(const QByteArray &code, const QByteArray &approval, int returnValue = 247);
    // Opens the log's or the grid's menu as a right click would; the menu
    // stays open.
    QMenu *OpenLogMenu();
    QMenu *OpenGridMenu();

    // Created before the window in init, because the window's library is loaded from the fake's
    // path.
    std::unique_ptr<FakeVposControl> fake_;
    std::unique_ptr<Form1> window_;
};

void TestConsoleHistory::init()
{
    // Removes any settings file before the window reads it, so limits, a library or agent fields
    // saved by an earlier run cannot change the defaults the tests compare against.
    QFile::remove(Form1::SettingsFile());
    fake_ = std::make_unique<FakeVposControl>();
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
}

void TestConsoleHistory::cleanup()
{
    // Torn down in reverse order of creation: first the window holding the library, then the fake
    // it was loaded from.
    window_.reset();
    fake_.reset();
    // Removes the file a second time, in case this test's window saved settings, so the next test
    // starts from the defaults again.
    QFile::remove(Form1::SettingsFile());
}

void TestConsoleHistory::Show(std::unique_ptr<VposLibrary> library)
{
    window_ = std::make_unique<Form1>(std::move(library));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestConsoleHistory::Press(const QByteArray &code, const QByteArray &approval, int returnValue)
{
    fake_->Answer(returnValue, returnValue > 0 ? CardAnswer(code, approval) : QByteArray());
    Find<QPushButton>("btn_card")->click();
}

QMenu *TestConsoleHistory::OpenLogMenu()
{
    // QPlainTextEdit takes mouse events on its viewport, so the event goes there at the viewport
    // point (5, 5), with the matching global position. sendEvent delivers it synchronously to the
    // window's handler.
    auto *log = Find<QPlainTextEdit>("tx_log");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            log->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(log->viewport(), &event);
    QMenu *menu = nullptr;
    // QTRY_VERIFY returns on failure and so only compiles in a void function; the immediately
    // called lambda gives it one while the helper still returns the menu.
    [&] { QTRY_VERIFY((menu = VisibleMenu())); }();
    return menu;
}

QMenu *TestConsoleHistory::OpenGridMenu()
{
    // Same route as the log's menu, aimed at the result grid's viewport.
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            grid->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(grid->viewport(), &event);
    QMenu *menu = nullptr;
    [&] { QTRY_VERIFY((menu = VisibleMenu())); }();
    return menu;
}

void TestConsoleHistory::resultIsMarked_data()
{
    QTest::addColumn<int>("returnValue");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("markedRow");
    QTest::addColumn<QColor>("ground");
    // Two rows get an answer: the result row is coloured by outcome, approved or declined, from
    // the code alone.
    QTest::newRow("approved") << 247 << QByteArray("0000") << kResultRow
                              << OutcomeGround(Outcome::Approved);
    QTest::newRow("declined") << 247 << QByteArray("8001") << kResultRow
                              << OutcomeGround(Outcome::Declined);
    // No bytes came back, so the only row to mark is row 0, the return value, coloured as a
    // failure.
    QTest::newRow("failed") << kTimedOut << QByteArray() << 0 << OutcomeGround(Outcome::Failed);
}

void TestConsoleHistory::resultIsMarked()
{
    QFETCH(int, returnValue);
    QFETCH(QByteArray, code);
    QFETCH(int, markedRow);
    QFETCH(QColor, ground);
    // Checks the table itself: an approved colour may only be expected together with the code
    // 0000.
    QVERIFY(ground != OutcomeGround(Outcome::Approved) || code == "0000");
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    // A mark is the answer's alone: the next one starts from a plain grid.
    for (int round = 0; round < 2; ++round) {
        // For "failed", row 0 must carry the failure colour and rows 1 to 4 none, both after the
        // first press and after the second.
        Press(code, "A1", returnValue);
        for (int row = 0; row < 5; ++row)
            QCOMPARE(grid->RowGround(row), row == markedRow ? ground : QColor());
    }
    // After an answer arrives, the grid is current and the caption is back to its plain text.
    QVERIFY(!grid->Stale());
    QCOMPARE(Find<QLabel>("Label10")->text(), QString::fromUtf8("응답결과"));
}

void TestConsoleHistory::historyOfMixedExchanges()
{
    // Five exchanges, oldest first: approved A1, declined, no answer, approved A2, then a cancel
    // C1. Switching back to the approval option afterwards sends nothing.
    Press("0000", "A1");
    Press("8001", "");
    Press({}, {}, kTimedOut);
    Press("0000", "A2");
    Find<QRadioButton>("rb_card_cancel")->click();
    Press("0000", "C1");
    Find<QRadioButton>("rb_card_auth")->click();

    HistoryWindow *history = window_->ShowHistory();
    auto *list = history->findChild<QTableWidget *>("historyList");
    QVERIFY(list);
    // The final option switch added no record, so the count is five.
    QCOMPARE(list->rowCount(), 5);
    // Newest first, each with its kind, return value, result code, approval.
    // The kinds in the window's own words, page and option.
    const QString approval = QString::fromUtf8("신용 승인");
    const QStringList expected[] = {{QString::fromUtf8("신용 취소"), "247", "0000", "C1"},
                                    {approval, "247", "0000", "A2"},
                                    {approval, QString::number(kTimedOut), "", ""},
                                    {approval, "247", "8001", ""},
                                    {approval, "247", "0000", "A1"}};
    // Only the failed and declined rows are coloured in the list; approved ones, the cancel
    // included, keep no brush.
    const QColor grounds[] = {QColor(), QColor(), OutcomeGround(Outcome::Failed),
                              OutcomeGround(Outcome::Declined), QColor()};
    for (int row = 0; row < 5; ++row) {
        QStringList cells;
        for (int column = HistoryWindow::kKind; column < HistoryWindow::kColumns; ++column)
            cells << list->item(row, column)->text();
        QCOMPARE(cells, expected[row]);
        const QBrush ground = list->item(row, 0)->background();
        // An item with no brush reports a default colour, so it is mapped to an invalid QColor to
        // compare with the plain entries.
        QCOMPARE(ground.style() == Qt::NoBrush ? QColor() : ground.color(), grounds[row]);
    }

    // The session file is written from the same records.
    QFile session(window_->SessionPath());
    QVERIFY(session.open(QIODevice::ReadOnly));
    // One line per exchange starts with "# " and four digits. MultilineOption lets ^ match at
    // every line start, so five exchanges give five matches.
    QCOMPARE(QString::fromUtf8(session.readAll())
                 .count(QRegularExpression("^# \\d{4}-", QRegularExpression::MultilineOption)),
             5);
    QCOMPARE(window_->History().Records().size(), size_t(5));

    auto *filter = history->findChild<QLineEdit *>("historyFilter");
    filter->setText("8001");
    int shown = 0;
    // A hidden row is filtered out; counting the rows that remain shows the filter reaches the
    // result-code column.
    for (int row = 0; row < list->rowCount(); ++row) shown += list->isRowHidden(row) ? 0 : 1;
    QCOMPARE(shown, 1);
    // Newest first, the declined exchange is the fourth row down, index 3.
    QVERIFY(!list->isRowHidden(3));
    filter->clear();

    // One: its log as the log showed it, its rows as the grid laid them out.
    list->selectRow(3);
    auto *grid = history->findChild<ResultGrid *>("historyGrid");
    QCOMPARE(grid->CellText(kResultRow, 1), QString("8001"));
    QVERIFY(grid->RowToolTip(kResultRow).startsWith("bytes 13"));  // where the row's bytes lie
    const QString log = window_->History().Records()[1].log;
    QCOMPARE(history->findChild<QPlainTextEdit *>("historyLog")->toPlainText(),
             log.mid(2).replace("\r\n", "\n"));
    QVERIFY(history->findChild<QLabel *>("historyWhere")->text().contains(FakeVposControl::Path()));

    // Ctrl+C copies the value of the current cell.
    list->setFocus();
    // Row 4 is the oldest exchange, whose approval cell holds A1.
    list->setCurrentCell(4, HistoryWindow::kApproval);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("A1"));

    // Two: side by side, the rows that differ marked.
    list->clearSelection();
    // Selecting a second row switches the detail stack to its second page, the side-by-side table.
    list->selectionModel()->select(list->model()->index(4, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(list->model()->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(history->findChild<QStackedWidget *>("historyDetail")->currentIndex(), 1);
    auto *diff = history->findChild<QTableWidget *>("historyDiff");
    QCOMPARE(diff->item(kResultRow, 1)->text(), QString("0000"));  // the older on the left
    QCOMPARE(diff->item(kResultRow, 2)->text(), QString("8001"));
    // Every row of the diff is marked exactly when its two value columns differ, and no other row.
    for (int row = 0; row < diff->rowCount(); ++row) {
        const bool differs = diff->item(row, 1)->text() != diff->item(row, 2)->text();
        QCOMPARE(diff->item(row, 0)->background().style() != Qt::NoBrush, differs);
    }
    QVERIFY(diff->item(1, 0)->background().style() == Qt::NoBrush);  // 거래구분 SA on both

    // A later exchange joins an open history at the top.
    Press("0000", "A3");
    QCOMPARE(list->rowCount(), 6);
    QCOMPARE(list->item(0, HistoryWindow::kApproval)->text(), QString("A3"));
}

void TestConsoleHistory::staleGridUntilTheAnswer()
{
    // The raw pointer is kept before ownership moves into the window, so the test can hold and
    // release the calls the window makes.
    auto library = std::make_unique<HeldLibrary>();
    HeldLibrary *held = library.get();
    Show(std::move(library));
    // Runs on every exit, a failed check included, so a held call never runs out its full 30 s.
    const auto release = qScopeGuard([&] { held->Release(); });
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    auto *caption = Find<QLabel>("Label10");
    QVERIFY(!grid->Stale());  // nothing sent yet
    // Not held yet, so this first call answers at once and leaves an approved, current grid to go
    // stale.
    Find<QPushButton>("btn_card")->click();
    QVERIFY(!grid->Stale());
    QCOMPARE(grid->RowGround(kResultRow), OutcomeGround(Outcome::Approved));

    held->Hold(true);
    bool ran = false;
    // The timer can only fire once the click below spins an event loop while it waits, so the
    // lambda sees the window in the middle of the call. The lambda waits for the second call to
    // enter the library: one from the press above, one from this press.
    QTimer::singleShot(0, window_.get(), [&] {
        QTRY_VERIFY_WITH_TIMEOUT(held->Calls() == 2, 10000);
        ran = true;
        QVERIFY(grid->Stale());
        // Stale rows are drawn in the palette's disabled text colour.
        QCOMPARE(grid->item(kResultRow, 1)->foreground().color(),
                 grid->palette().color(QPalette::Disabled, QPalette::Text));
        QVERIFY(caption->text().startsWith(QString::fromUtf8("응답결과 ")));
        QVERIFY(!caption->toolTip().isEmpty());
        // Releasing here lets the held call return, so the click below can finish; ran proves the
        // lambda ran before it did.
        held->Release();
    });
    Find<QPushButton>("btn_card")->click();
    QVERIFY(ran);
    // The answer replaces the rows, and the grid is current again.
    QVERIFY(!grid->Stale());
    // A current row has no foreground brush of its own, unlike the stale grey one.
    QCOMPARE(grid->item(kResultRow, 1)->foreground().style(), Qt::NoBrush);
    QCOMPARE(caption->text(), QString::fromUtf8("응답결과"));
    QVERIFY(caption->toolTip().isEmpty());
    QCOMPARE(grid->CellText(kResultRow, 1), QString("0000"));
    QCOMPARE(grid->RowGround(kResultRow), OutcomeGround(Outcome::Approved));
}

void TestConsoleHistory::waitGivenUp_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Esc") << false;
    QTest::newRow("the log's menu") << true;
}

void TestConsoleHistory::waitGivenUp()
{
    QFETCH(bool, byMenu);
    auto library = std::make_unique<HeldLibrary>();
    HeldLibrary *held = library.get();
    Show(std::move(library));
    const auto release = qScopeGuard([&] { held->Release(); });
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    // Hold is still false, so this call returns at once and leaves an answer in the grid to go
    // stale.
    Find<QPushButton>("btn_card")->click();  // answered at once
    QCOMPARE(grid->CellText(kResultRow, 1), QString("0000"));
    const QString label = Find<QLabel>("Label10")->text();

    held->Hold(true);
    // The number of calls after the first press; the held press must add exactly one.
    const int before = held->Calls();
    // Started just before the menu click or Esc, so the time measured covers giving up until
    // click() returns.
    QElapsedTimer sinceGivenUp;
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
        QTRY_VERIFY_WITH_TIMEOUT(held->Calls() == before + 1, 10000);
        ran = true;
        // The earlier answer stays, greyed, its caption saying so.
        QVERIFY(grid->Stale());
        QCOMPARE(grid->CellText(kResultRow, 1), QString("0000"));
        QVERIFY(Find<QLabel>("Label10")->text() != label);
        QVERIFY(Find<QLabel>("Label10")->text().startsWith(label));
        QVERIFY(window_->Waiting());
        if (byMenu) {
            QMenu *menu = OpenLogMenu();
            QAction *stop = Entry(menu, "abandonWait");
            QVERIFY(stop);
            sinceGivenUp.start();
            // Clicks the centre of the action's geometry inside the menu, as an operator would.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(stop).center());
        } else {
            sinceGivenUp.start();
            // Esc goes to whatever widget has focus, or to the window when none has, which is
            // where the key would land.
            QTest::keyClick(
                QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(),
                Qt::Key_Escape);
        }
    });
    Find<QPushButton>("btn_card")->click();
    QVERIFY(ran);
    // The window is back at once, though the call goes on.
    const qint64 waited = sinceGivenUp.elapsed();
    // Under 100 ms, although the held call runs on until released or until 30 s have passed.
    QVERIFY2(waited < 100, qPrintable(QString::number(waited)));
    QVERIFY(!window_->Waiting());
    // The library call given up on still runs; the window counts it until it returns.
    QCOMPARE(window_->RunningAbandonedCalls(), 1);
    QVERIFY(!grid->Stale());
    QCOMPARE(Find<QLabel>("Label10")->text(), label);
    // The abandoned exchange replaces the rows: row 0 shows the operator's return value in the
    // abandoned colour, and the grid is current again.
    QCOMPARE(grid->CellText(0, 1), FromView(FormatReturnValue(kAbandonedByOperator)));
    QCOMPARE(grid->RowGround(0), OutcomeGround(Outcome::Abandoned));
    const QStringList lines = window_->LogText().split("\r\n");
    // Split on CRLF, the log's text gives three pieces; the last holds the warning that the agent
    // may still act.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].contains("the agent may still carry the transaction out"),
             qPrintable(lines[2]));
    const ExchangeRecord &record = window_->History().Records().back();
    QVERIFY(record.abandoned);
    QCOMPARE(record.Result(), Outcome::Abandoned);
    // The response buffer holds 1024 zero bytes, because no answer was ever copied into it.
    QCOMPARE(record.transaction.response, std::string(1024, '\0'));  // nothing came back
    QFile session(window_->SessionPath());
    QVERIFY(session.open(QIODevice::ReadOnly));
    QVERIFY(session.readAll().contains("waiting stopped by the operator"));

    // The late answer goes nowhere; nothing was asked twice.
    held->Release();
    // Once released, the held call returns and the count drops to zero. processEvents then
    // delivers anything the late answer queued, so the checks below would see it reach the grid or
    // the history.
    QTRY_COMPARE(window_->RunningAbandonedCalls(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(held->Calls(), before + 1);
    QCOMPARE(grid->CellText(0, 1), FromView(FormatReturnValue(kAbandonedByOperator)));
    // Two records: the answer from the first press and the abandoned one, with nothing added by
    // the late answer.
    QCOMPARE(window_->History().Records().size(), size_t(2));

    // And the next press is an exchange like any other.
    held->Hold(false);
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(held->Calls(), before + 2);
    QCOMPARE(grid->CellText(kResultRow, 1), QString("0000"));
}

// Esc gives up a call the library still runs; the next press goes out at
// once, and not through the object the call given up on is inside of.
void TestConsoleHistory::nextPressWhileTheGivenUpCallRuns()
{
    // Calls in the objects made from this Shared are all counted together, and only the first one
    // waits.
    auto shared = std::make_shared<CountedLibrary::Shared>();
    Show(std::make_unique<CountedLibrary>(shared));
    const auto release = qScopeGuard([&] { shared->released = true; });
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] {
        // Waits until the first call has entered the library, then gives the wait up with Esc
        // while that call still runs.
        QTRY_VERIFY_WITH_TIMEOUT(shared->calls == 1, 10000);
        ran = true;
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(),
            Qt::Key_Escape);
    });
    Find<QPushButton>("btn_card")->click();
    QVERIFY(ran);
    QCOMPARE(window_->RunningAbandonedCalls(), 1);

    // The given-up call is still inside the library: the next press meets it.
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(shared->calls.load(), 2);
    QCOMPARE(grid->CellText(kResultRow, 1), QString("0000"));
    QVERIFY2(!shared->overlapped, "two calls inside one library object at once");
    QCOMPARE(window_->RunningAbandonedCalls(), 1);

    // Freeing the first call lets it return; the abandoned count then falls to zero, still without
    // any overlap.
    shared->released = true;
    QTRY_COMPARE(window_->RunningAbandonedCalls(), 0);
    QVERIFY(!shared->overlapped);
    QCOMPARE(shared->objects.load(), 2);  // the window's first and the fresh one
}

void TestConsoleHistory::timeLimitsFromTheMenu()
{
    // Reads one request frame and then holds the connection open for up to 20 s without answering,
    // so only the response limit can end the exchange.
    FakeServer silent([](int fd) {
        ReadFrame(fd);
        WaitForClose(fd, 20000);
    });
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    // init removed the settings file, so the limit starts at TimeBudget's default.
    QCOMPARE(window_->Budget().responseMs, TimeBudget{}.responseMs);  // the default stays

    // trigger below is expected to block inside the modal dialog, so a timer polls every 20 ms for
    // the dialog by name, sets 300 ms and accepts it.
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "budgetDialog") return;
        answer.stop();
        dialog->findChild<QSpinBox *>("responseMs")->setValue(300);
        dialog->accept();
    });
    answer.start();
    QMenu *menu = OpenLogMenu();
    QAction *limits = Entry(menu, "timeLimits");
    QVERIFY(limits);
    menu->close();
    // Triggering the action runs its handler directly, without a click on the closed menu.
    limits->trigger();
    QCOMPARE(window_->Budget().responseMs, 300);
    QCOMPARE(window_->Budget().connectMs, TimeBudget{}.connectMs);

    // The next exchange gives up after 300 ms, not a minute.
    Find<QLineEdit>("tx_server_port")->setText(QString::number(silent.port()));
    // The request goes to the silent server, so only the 300 ms response limit ends it, with the
    // time-out return value.
    Find<QPushButton>("btn_card")->click();
    const ExchangeRecord &record = window_->History().Records().back();
    QCOMPARE(int(record.transaction.returnValue), kTimedOut);
    QCOMPARE(record.context.budget.responseMs, 300);
    // 300 ms shown in seconds is 0.3, the figure expected in the failure's row tooltip.
    QVERIFY2(Find<ResultGrid>("MSFlexGrid1")->RowToolTip(0).contains("0.3"),
             qPrintable(Find<ResultGrid>("MSFlexGrid1")->RowToolTip(0)));

    // Remembered for the next start, in the console's own settings file.
    QVERIFY(QFileInfo(Form1::SettingsFile()).isFile());
    // The settings file lies under the XDG config folder that the test environment names.
    QVERIFY(Form1::SettingsFile().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // A new window reads the saved limit back from the file at construction.
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    QCOMPARE(window_->Budget().responseMs, 300);
}

void TestConsoleHistory::rememberedLimitsOutOfRange_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("response");
    // Each row holds one bad value except the last, where the connect key is absent and the
    // response 500 is valid. 3600001 is one millisecond over an hour.
    QTest::newRow("zero") << "3000"
                          << "0";
    QTest::newRow("negative") << "-1"
                              << "60000";
    QTest::newRow("over an hour") << "3000"
                                  << "3600001";
    QTest::newRow("not a number") << "x"
                                  << "60000";
    QTest::newRow("one missing") << ""
                                 << "500";
}

void TestConsoleHistory::rememberedLimitsOutOfRange()
{
    QFETCH(QString, connect);
    QFETCH(QString, response);
    {
        QSettings file(Form1::SettingsFile(), QSettings::IniFormat);
        // An empty string means the connect key is not written at all.
        if (!connect.isEmpty()) file.setValue("budget/connectMs", connect);
        file.setValue("budget/responseMs", response);
    }
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    // Both limits fall back to the defaults even where only one value is bad or missing, so the
    // pair is kept or dropped together.
    QCOMPARE(window_->Budget().connectMs, TimeBudget{}.connectMs);
    QCOMPARE(window_->Budget().responseMs, TimeBudget{}.responseMs);
}

void TestConsoleHistory::sessionFileInSight()
{
    QMenu *menu = OpenLogMenu();
    QVERIFY(Entry(menu, "sessionFile"));
    // Before any transaction there is no session file, so the copy entry is disabled.
    QVERIFY(!Entry(menu, "copySessionPath")->isEnabled());  // no file before a transaction
    menu->close();

    Press("0000", "A1");
    const QString path = window_->SessionPath();
    QVERIFY(QFileInfo(path).isFile());
    menu = OpenLogMenu();
    QVERIFY2(Entry(menu, "sessionFile")->text().contains(QFileInfo(path).fileName()),
             qPrintable(Entry(menu, "sessionFile")->text()));
    QAction *copy = Entry(menu, "copySessionPath");
    menu->close();
    // Copies the path with native separators, whatever separators SessionPath uses.
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(path));
}

void TestConsoleHistory::focusAfterPageSwitch_data()
{
    QTest::addColumn<int>("page");
    // Rows cover tabs 1 to 4; tab 0 is left out.
    for (int page = 1; page < 5; ++page) QTest::newRow(qPrintable(QString::number(page))) << page;
}

void TestConsoleHistory::focusAfterPageSwitch()
{
    QFETCH(int, page);
    // The window is made active first, so focusWidget reports this window's focus.
    QApplication::setActiveWindow(window_.get());
    auto *button = Find<QPushButton>("btn_card");
    Press("0000", "A1");
    // Puts focus back on the button with the reason a mouse click gives, as the click in Press
    // would leave it.
    button->setFocus(Qt::MouseFocusReason);  // as the click on it left it
    QTRY_COMPARE(QApplication::focusWidget(), button);
    auto *strip = Find<QTabBar>("SSTab1_strip");
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(page).center());
    QCOMPARE(strip->currentIndex(), page);
    // After the tab click, focus stays on the tab strip, not on a box of the new page.
    QCOMPARE(QApplication::focusWidget(), strip);
    // A box on the new page must not come up with its text selected either.
    QVERIFY(!Find<QLineEdit>("tx_server_ip")->hasSelectedText());
}

void TestConsoleHistory::anotherLibrary()
{
    LocalAgent agent;
    QVERIFY(agent.Port() > 0);
    // A second build: the same library under another name and folder.
    QTemporaryDir folder;
    // A copy of the real library under another name, in a temporary folder that is removed with
    // the test.
    const QString second = folder.filePath("libOtherBuild.so");
    QVERIFY(QFile::copy(LocalAgent::BinDir() + "/libDorvVirtualDll.so", second));
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent.Port()));

    window_->UseLibrary(second);
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(Find<ResultGrid>("MSFlexGrid1")->CellText(kResultRow, 1), QString("0000"));
    // The exchange records the library path it actually went through, and the choice is remembered
    // for the next start.
    QCOMPARE(window_->History().Records().back().context.library, second);
    QCOMPARE(Form1::RememberedLibrary(), second);

    // A bare name is taken in the working folder, never searched for.
    const QString working = QDir::currentPath();
    // The working folder is changed only around UseLibrary. The path still equals second after it
    // is restored, so the bare name was resolved to folder/libOtherBuild.so at the moment of the
    // call.
    QDir::setCurrent(folder.path());
    window_->UseLibrary("libOtherBuild.so");
    QDir::setCurrent(working);
    QCOMPARE(window_->LibraryPath(), second);
    QCOMPARE(Form1::RememberedLibrary(), second);

    // One without the function: -9 and why, as with the one beside the program.
    window_->UseLibrary(QStringLiteral(NO_FUNCTION_VPOS_PATH));
    Find<QPushButton>("btn_card")->click();
    QCOMPARE(int(window_->History().Records().back().transaction.returnValue),
             int(kLibraryUnavailable));
    // Row 0's tooltip gives the reason for the failure.
    QVERIFY(!Find<ResultGrid>("MSFlexGrid1")->RowToolTip(0).isEmpty());
}

void TestConsoleHistory::libraryOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("named in the usage") << QStringList{"--help"} << 0 << "--library PATH";
    // A missing or empty path ends the program with exit code 2 and names the problem.
    QTest::newRow("a path is needed") << QStringList{"--library"} << 2 << "--library needs a path";
    QTest::newRow("an empty path") << QStringList{"--library", ""} << 2 << "--library needs a path";
    // --library takes its path and leaves --version free to act: exit 0 and the version text.
    QTest::newRow("with another option")
        << QStringList{"--library", "/x/lib.so", "--version"} << 0 << "vpos-console ";
}

void TestConsoleHistory::libraryOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QProcess console;
    console.start(LocalAgent::BinDir() + "/vpos-console", arguments);
    QVERIFY(console.waitForFinished(10000));
    QCOMPARE(console.exitCode(), exitCode);
    // Both streams are read together, so the expected text counts wherever the program prints it.
    const QString output =
        QString::fromUtf8(console.readAllStandardOutput() + console.readAllStandardError());
    QVERIFY2(output.contains(said), qPrintable(output));
}

void TestConsoleHistory::labelWiderThanItsCell()
{
    Press("0000", "A1");
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    constexpr int kEntryModeRow = 4;
    // The cell keeps the full text; only its drawing is cut.
    QCOMPARE(grid->CellText(kEntryModeRow, 0), QString("POS ENTRY MODE"));  // the text stays whole
    // The entry-mode label is wider than its cell and so is shown cut, while the result row's
    // label fits.
    QVERIFY(grid->LabelElided(kEntryModeRow));
    QVERIFY(!grid->LabelElided(kResultRow));
    // Hovering the cut label names it in full, above the row's bytes.
    const QRect cell = grid->visualItemRect(grid->item(kEntryModeRow, 0));
    // A synthetic tooltip request at the cell's centre, sent to the viewport where the grid
    // handles it.
    QHelpEvent help(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().startsWith("POS ENTRY MODE\nbytes 17"), qPrintable(QToolTip::text()));
    // Hidden again, so a later test does not start with a tooltip on screen.
    QToolTip::hideText();
}

void TestConsoleHistory::captionsFitTheirLabels()
{
    // As placed, every caption fits; one that does not is cut, whole in its tooltip.
    for (const QLabel *label : window_->findChildren<QLabel *>())
        QVERIFY2(!LabelClipped(*label), qPrintable(label->objectName()));
    // Changing a caption on a placed label shows how a label that does not fit is treated.
    auto *label = Find<QLabel>("Label23");
    const QString caption = "Reserved for a caption far wider than its label";
    label->setText(caption);
    QVERIFY(LabelClipped(*label));
    // The label keeps the whole text, and it is cut only when drawn.
    QCOMPARE(label->text(), caption);
    const QPoint at = label->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, label->mapToGlobal(at));
    QApplication::sendEvent(label, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), caption);
    QToolTip::hideText();
    // Drawn as a label holding the cut text would be.
    QLabel cut(
        label->fontMetrics().elidedText(caption, Qt::ElideRight, label->contentsRect().width()),
        label->parentWidget());
    // The elided text ends with the ellipsis character, so the comparison really covers a cut
    // caption.
    QVERIFY(cut.text().endsWith(QChar(0x2026)));
    cut.setGeometry(label->geometry());
    cut.setAlignment(label->alignment());
    QCOMPARE(label->grab().toImage(), cut.grab().toImage());
}

void TestConsoleHistory::sessionsFolderWithoutFileManager()
{
    // Nothing here answers a file URL: the folder is named in a dialog instead.
    QMenu *menu = OpenLogMenu();
    QAction *open = Entry(menu, "openSessions");
    menu->close();
    open->trigger();
    QMessageBox *box = nullptr;
    // QTRY polls, because trigger returns with the box open rather than blocking in it; findChild
    // finds it because the box is a child of the window.
    QTRY_VERIFY((box = window_->findChild<QMessageBox *>("sessionsFolderBox")));
    QVERIFY(box->text().contains(QDir::toNativeSeparators(SessionRecorder::Folder())));
    // The folder's path can be selected with the mouse and copied out of the box.
    QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    box->close();
}

void TestConsoleHistory::oneLanguagePerWindow_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("history");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QString("Stop waiting") << QString("History");
    QTest::newRow("Korean") << QLocale(QLocale::Korean, QLocale::SouthKorea)
                            << QString::fromUtf8("대기 취소") << QString::fromUtf8("기록");
}

void TestConsoleHistory::oneLanguagePerWindow()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, stop);
    QFETCH(QString, history);
    // The install reports success only for Korean in these rows.
    QCOMPARE(InstallTranslation(locale), locale.language() == QLocale::Korean);
    // Removed again on any exit, so later tests run with untranslated texts.
    const auto english = qScopeGuard([] { RemoveTranslation(); });
    // The window is built after the install, so its texts are translated at construction.
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    QCOMPARE(window_->ShowHistory()->windowTitle(), history);
    // The product's own captions stay as they are in either language.
    QCOMPARE(Find<QLabel>("Label10")->text(), QString::fromUtf8("응답결과"));
    QCOMPARE(Find<QGroupBox>("Frame2")->title(), QString("LOG"));
    QMenu *menu = OpenLogMenu();
    QVERIFY(Entry(menu, "showHistory")->text().startsWith(history));
    menu->close();
    // The translation reaches QObject::tr as well as the window's own texts.
    QCOMPARE(QObject::tr("Stop waiting"), stop);
}

void TestConsoleHistory::historyFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<int>>("shown");  // rows, newest first
    // Three presses give, newest first: row 0 no answer, row 1 declined, row 2 approved with the
    // amount 24680.
    QTest::newRow("a result code") << "8001" << QList<int>{1};
    QTest::newRow("a value only the log holds") << "24680" << QList<int>{2};
    QTest::newRow("the window's kind") << QString::fromUtf8("신용 승인") << QList<int>{0, 1, 2};
    QTest::newRow("vpos-send's kind") << "card-approval" << QList<int>{0, 1, 2};
    QTest::newRow("blanks around") << " 8001 " << QList<int>{1};
    QTest::newRow("nothing holds it") << "nowhere" << QList<int>{};
}

void TestConsoleHistory::historyFilter()
{
    QFETCH(QString, filter);
    QFETCH(QList<int>, shown);
    auto *amount = Find<QLineEdit>("tb_card_amount");
    const QString start = amount->text();
    // Set for the first press only and then restored, so 24680 lies in that one exchange's request
    // line.
    amount->setText("24680");  // in the request line, in no cell
    Press("0000", "A1");
    amount->setText(start);
    Press("8001", "");
    Press({}, {}, kTimedOut);

    HistoryWindow *history = window_->ShowHistory();
    auto *list = history->findChild<QTableWidget *>("historyList");
    history->findChild<QLineEdit *>("historyFilter")->setText(filter);
    QList<int> rows;
    for (int row = 0; row < list->rowCount(); ++row)
        if (!list->isRowHidden(row)) rows << row;
    QCOMPARE(rows, shown);
}

void TestConsoleHistory::kindCaptionsAreThePages()
{
    // The history names each kind by its page's tab and its option or button.
    auto *strip = Find<QTabBar>("SSTab1_strip");
    // For each kind a bare record is made with only its kind set, so the caption comes from the
    // kind alone.
    for (const KindControl &control : kKindControls) {
        ExchangeRecord record;
        record.context.kind = control.kind;
        const auto *shown = Find<QAbstractButton>(FromView(control.objectName));
        int tab = 0;
        while (kFamilyTabs[tab].family != TabOf(*control.kind).family) ++tab;
        // Caption is the tab's text, a space, then the text of the kind's option or button.
        QCOMPARE(record.KindCaption(), strip->tabText(tab) + u' ' + shown->text());
        QCOMPARE(record.KindName(), FromView(control.kind->name));
    }
}

void TestConsoleHistory::failureReasonInSight()
{
    auto *grid = Find<ResultGrid>("MSFlexGrid1");
    auto *reason = Find<QLabel>("failureReason");
    Press("0000", "A1");
    QCOMPARE(window_->FailureReason(), QString());
    Press({}, {}, kTimedOut);
    // Beside the log's caption, as the grid's first row explains it on hover.
    QVERIFY(!window_->FailureReason().isEmpty());
    QCOMPARE(window_->FailureReason(), grid->RowToolTip(0));
    QCOMPARE(reason->text(), window_->FailureReason());
    QVERIFY(reason->isVisible());
    // The reason label is placed apart from the log and does not overlap it.
    QVERIFY(!reason->geometry().intersects(Find("tx_log")->geometry()));
    // The log's lines and the grid stay as they are.
    QVERIFY(window_->LogText().endsWith(QStringLiteral("][%1] ").arg(kTimedOut)));
    // No answer rows exist, so row 1's label cell is empty.
    QCOMPARE(grid->CellText(1, 0), QString());
    QCOMPARE(Find<QGroupBox>("Frame2")->title(), QString("LOG"));

    // In the history's detail, for the failure alone.
    HistoryWindow *history = window_->ShowHistory();
    auto *list = history->findChild<QTableWidget *>("historyList");
    auto *detail = history->findChild<QLabel *>("historyReason");
    // Row 0 is the failure and row 1 the approved A1; the reason shows only for the first.
    list->selectRow(0);
    QVERIFY(detail->isVisible());
    QCOMPARE(detail->text(), window_->FailureReason());
    list->selectRow(1);
    QVERIFY(!detail->isVisible());

    // The next answer takes the reason away.
    Press("0000", "A2");
    QCOMPARE(window_->FailureReason(), QString());
    QCOMPARE(reason->text(), QString());
}

void TestConsoleHistory::cancelThisApproval_data()
{
    // Each family string is part of the box names, so tb_<family>_amount, _authnum and _authdate
    // are built from it, along with btn_<family>.
    QTest::addColumn<QString>("family");  // in the boxes' names: tb_card_amount
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("approve");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<bool>("fromGrid");
    QTest::newRow("card, from the history") << "card" << 0 << "rb_card_auth" << "rb_card_cancel" << false;
    QTest::newRow("card, from the grid") << "card" << 0 << "rb_card_auth" << "rb_card_cancel" << true;
    QTest::newRow("cash, from the grid") << "cash" << 1 << "rb_cash_auth" << "rb_cash_cancel" << true;
    QTest::newRow("point earn") << "point" << 2 << "rb_point_1" << "rb_point_2" << false;
}

void TestConsoleHistory::cancelThisApproval()
{
    QFETCH(QString, family);
    QFETCH(int, tab);
    QFETCH(QString, approve);
    QFETCH(QString, cancel);
    QFETCH(bool, fromGrid);
    LocalAgent agent;
    QVERIFY(agent.Port() > 0);
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent.Port()));
    // The device number at approval time, which the cancel must restore.
    Find<QLineEdit>("tx_device_num")->setText("CANCEL0001");
    auto *strip = Find<QTabBar>("SSTab1_strip");
    auto *amount = Find<QLineEdit>("tb_" + family + "_amount");
    const QString button = "btn_" + family;

    strip->setCurrentIndex(tab);
    Find<QRadioButton>(approve)->click();
    amount->setText("5432");
    Find<QPushButton>(button)->click();
    // Taken by value, so it stays as it is after later presses add records.
    const ExchangeRecord approval = window_->History().Records().back();
    QCOMPARE(approval.ResultCode(), kApprovedCode);
    QVERIFY(!approval.Approval().isEmpty());
    // The first six characters of the response's authdate row; a missing row gives an empty string
    // and the size check fails.
    const QString approvedOn =
        FromView(RowValue(approval.transaction.rows, "authdate").value_or(std::string())).left(6);
    QCOMPARE(approvedOn.size(), 6);

    // The tester has moved on since.
    amount->setText("1");
    Find<QLineEdit>("tx_device_num")->setText("ELSEWHERE1");
    strip->setCurrentIndex(3);
    const QString log = window_->LogText();
    if (fromGrid) {
        QMenu *menu = OpenGridMenu();
        QAction *entry = Entry(menu, "cancelApproval");
        QVERIFY(entry && entry->isEnabled());
        QCOMPARE(entry->text(), QString("Cancel this approval"));
        menu->close();
        entry->trigger();
    } else {
        HistoryWindow *history = window_->ShowHistory();
        history->findChild<QTableWidget *>("historyList")->selectRow(0);
        auto *entry = history->findChild<QAction *>("historyCancelApproval");
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
    }

    // The matching cancel, filled; nothing sent.
    QCOMPARE(strip->currentIndex(), tab);
    QVERIFY(Find<QRadioButton>(cancel)->isChecked());
    QCOMPARE(amount->text(), QString("5432"));
    QCOMPARE(Find<QLineEdit>("tb_" + family + "_authnum")->text(), approval.Approval());
    QCOMPARE(Find<QLineEdit>("tb_" + family + "_authdate")->text(), approvedOn);
    QCOMPARE(Find<QLineEdit>("tx_device_num")->text(), QString("CANCEL0001"));
    // Still one record and an unchanged log: preparing the cancel sent nothing.
    QCOMPARE(window_->History().Records().size(), size_t(1));
    QCOMPARE(window_->LogText(), log);

    // The tester presses the button: the agent takes the cancel.
    Find<QPushButton>(button)->click();
    const ExchangeRecord &sent = window_->History().Records().back();
    // The cancel's kind reverses the approval's kind.
    QVERIFY(sent.context.kind->Cancels());
    QCOMPARE(sent.context.kind->reverses, approval.context.kind);
    QCOMPARE(sent.ResultCode(), kApprovedCode);
}

void TestConsoleHistory::cancelOnlyAnApproval()
{
    struct Case {
        const char *what;
        const char *option;
        QByteArray code;
        QByteArray approval;
        int returnValue;
        bool cancellable;
    };
    const Case cases[] = {
        {"approved with a number", "rb_card_auth", "0000", "A1", 247, true},
        {"declined", "rb_card_auth", "8001", "", 247, false},
        {"approved without a number", "rb_card_auth", "0000", "", 247, false},
        {"no answer", "rb_card_auth", {}, {}, kTimedOut, false},
        {"a cancel", "rb_card_cancel", "0000", "C1", 247, false},
    };
    // The history is opened first and updates as presses arrive, so row 0 is always the latest
    // exchange in the loop.
    HistoryWindow *history = window_->ShowHistory();
    auto *list = history->findChild<QTableWidget *>("historyList");
    auto *entry = history->findChild<QAction *>("historyCancelApproval");
    for (const Case &c : cases) {
        Find<QRadioButton>(c.option)->click();
        Press(c.code, c.approval, c.returnValue);
        QMenu *menu = OpenGridMenu();
        // Only an approval that came back approved with a number can be cancelled, from the grid's
        // menu and from the history alike.
        QCOMPARE(Entry(menu, "cancelApproval")->isEnabled(), c.cancellable);
        menu->close();
        list->selectRow(0);
        QVERIFY2(entry->isEnabled() == c.cancellable, c.what);
    }
    // Two rows selected are no one approval.
    list->selectAll();
    QVERIFY(!entry->isEnabled());

    // The date is the approval's, as the agent gave it, not today's.
    Find<QRadioButton>("rb_card_auth")->click();
    // Answer written by hand: header, code, a 10-byte field starting 2512010930 and the approval
    // A9, padded to 247.
    fake_->Answer(247, ("SAPCR00000010000" "01" + QByteArray(20, ' ') + "2512010930" "A9")
                           .leftJustified(247, ' '));
    Find<QPushButton>("btn_card")->click();
    QMenu *menu = OpenGridMenu();
    QAction *cancel = Entry(menu, "cancelApproval");
    menu->close();
    const int calls = fake_->Calls();
    cancel->trigger();
    QVERIFY(Find<QRadioButton>("rb_card_cancel")->isChecked());
    QCOMPARE(Find<QLineEdit>("tb_card_authnum")->text(), QString("A9"));
    // The first six characters of that field become the date box's text, 251201.
    QCOMPARE(Find<QLineEdit>("tb_card_authdate")->text(), QString("251201"));
    // The fake's call count is unchanged: preparing the cancel called nothing.
    QCOMPARE(fake_->Calls(), calls);
}

void TestConsoleHistory::givenUpWaitSaysHowLong()
{
    auto library = std::make_unique<HeldLibrary>();
    HeldLibrary *held = library.get();
    Show(std::move(library));
    const auto release = qScopeGuard([&] { held->Release(); });
    held->Hold(true);
    // Captures the count of seconds shown in the title while the window waits.
    static const QRegularExpression waited(QString::fromUtf8("대기 중 (\\d+)초"));
    int seconds = 0;
    QTimer::singleShot(0, window_.get(), [&] {
        // A second at least, as the title counts it, then Esc.
        QTRY_VERIFY_WITH_TIMEOUT(
            (seconds = waited.match(window_->windowTitle()).captured(1).toInt()) >= 1, 15000);
        QTest::keyClick(window_.get(), Qt::Key_Escape);
    });
    Find<QPushButton>("btn_card")->click();
    QVERIFY(seconds >= 1);
    // The same count must appear in the library error, the log and the session file.
    const QString said = QStringLiteral("after %1 s;").arg(seconds);
    const ExchangeRecord &record = window_->History().Records().back();
    QVERIFY(record.abandoned);
    QVERIFY2(FromView(record.transaction.libraryError).contains(said),
             qPrintable(FromView(record.transaction.libraryError)));
    QVERIFY2(window_->LogText().contains(said), qPrintable(window_->LogText()));
    QFile session(window_->SessionPath());
    QVERIFY(session.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(session.readAll()).contains(said));
}

void TestConsoleHistory::settingsSurviveARestart()
{
    struct Box {
        const char *name;
        const char *typed;
    };
    const Box boxes[] = {{"tx_server_ip", "10.20.30.40"},
                         {"tx_server_port", "19311"},
                         {"tx_device_num", "REG0000007"}};
    // Typed into the boxes; closing the window is what saves them.
    for (const Box &box : boxes) Find<QLineEdit>(box.name)->setText(box.typed);
    window_->close();
    // The new window reads the saved values at construction.
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    for (const Box &box : boxes) QCOMPARE(Find<QLineEdit>(box.name)->text(), QString(box.typed));
    // Beside the time limits, in the one settings file.
    QCOMPARE(QSettings(Form1::SettingsFile(), QSettings::IniFormat).value("agent/port").toString(),
             QString("19311"));

    // A port the next start would refuse leaves the one remembered before.
    Find<QLineEdit>("tx_server_port")->setText("not a port");
    window_->close();
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    QCOMPARE(Find<QLineEdit>("tx_server_port")->text(), QString("19311"));
    QCOMPARE(Find<QLineEdit>("tx_server_ip")->text(), QString("10.20.30.40"));
}

void TestConsoleHistory::rememberedSettingsOutOfRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::newRow("no address") << "agent/server" << "tx_server_ip" << "";
    QTest::newRow("blanks for an address") << "agent/server" << "tx_server_ip" << "   ";
    QTest::newRow("a control character") << "agent/server" << "tx_server_ip" << "10.0.0.1\n";
    // 254 characters, one address that is too long for the box to take back.
    QTest::newRow("an address too long") << "agent/server" << "tx_server_ip" << QString(254, 'a');
    QTest::newRow("port zero") << "agent/port" << "tx_server_port" << "0";
    QTest::newRow("port too high") << "agent/port" << "tx_server_port" << "65536";
    QTest::newRow("negative port") << "agent/port" << "tx_server_port" << "-1";
    QTest::newRow("port not a number") << "agent/port" << "tx_server_port" << "x";
    // Eleven characters, over what the terminal box will take back.
    QTest::newRow("terminal too long") << "agent/terminal" << "tx_device_num" << "PCR00000012";
    QTest::newRow("terminal with Hangul")
        << "agent/terminal" << "tx_device_num" << QString::fromUtf8("단말기번호");
    QTest::newRow("terminal without CP949") << "agent/terminal" << "tx_device_num" << "PCR\u00e9";
}

void TestConsoleHistory::rememberedSettingsOutOfRange()
{
    QFETCH(QString, key);
    QFETCH(QString, box);
    QFETCH(QString, value);
    // Read from init's window, which started with no settings file, so this is the box's default
    // text.
    const QString start = Find<QLineEdit>(box)->text();
    {
        QSettings file(Form1::SettingsFile(), QSettings::IniFormat);
        file.setValue(key, value);
    }
    // A window built over the bad value keeps the default in that box.
    Show(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    QCOMPARE(Find<QLineEdit>(box)->text(), start);
}

// The moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
VPOS_TEST_MAIN(TestConsoleHistory)
#include "test_console_history.moc"
