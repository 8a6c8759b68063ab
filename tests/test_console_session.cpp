// The session file: a session in the real window against the local agent,
// replayed by the real vpos-send against a fresh agent; the log pane's menu;
// a session folder that cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>

#include "console/form1.h"
#include "console/text_edge.h"
#include "console/session_recorder.h"
#include "local_agent.h"
#include "test_main.h"
#include "window_controls.h"

using namespace vpos;

namespace {

// Catches what QDesktopServices would open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // URLs handed to Open, in call order; the log menu test expects exactly one, the sessions
    // folder.
    QList<QUrl> opened;
  public slots:
    // QDesktopServices reaches this by its name, "Open", given to setUrlHandler, so it has to stay
    // a slot with this name and a single QUrl argument.
    void Open(const QUrl &url) { opened << url; }
};

// Yields an empty string when the file cannot be opened, so a missing session makes the contains
// and endsWith checks fail rather than stop the test; read as UTF-8 because session lines carry
// Korean text.
QString ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// Each test gets a new window in init, but the local agent started in initTestCase is shared;
// tests that need numbering from zero replace agent_ and then point the window's port box at the
// new one.
class TestConsoleSession : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void replaysAsRecorded();
    void dayReplaysAgainstAResetAgent();
    void cancelDateReplaysAsSent_data();
    void cancelDateReplaysAsSent();
    void logMenu();
    void unwritableFolder();

  private:
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }
    void Press(const QString &button) { Find<QPushButton>(button)->click(); }
    QString Value(const QString &label);
    QString LoggedRequest() const;
    QStringList SessionFiles() const;
    // Replays the session with vpos-send against a fresh agent.
    void Replay(const QString &session, QStringList *requests, QJsonObject *summary,
                QStringList *codes = nullptr);

    // Serves as XDG_DATA_HOME, so the session folder lives inside it and goes away with it.
    QTemporaryDir data_;
    std::unique_ptr<LocalAgent> agent_;
    std::unique_ptr<Form1> window_;
};

void TestConsoleSession::initTestCase()
{
    QVERIFY(data_.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    // Proves the recorder takes its folder from XDG_DATA_HOME; without this the tests would read
    // and delete a real user's sessions.
    QVERIFY(SessionRecorder::Folder().startsWith(data_.path()));
    agent_ = std::make_unique<LocalAgent>();
    QVERIFY2(agent_->Port() > 0, "the local agent did not start");
}

void TestConsoleSession::init()
{
    // Each test starts with no session files, which the single-file checks and
    // SessionFiles().value(0) rely on.
    QDir(SessionRecorder::Folder()).removeRecursively();
    window_ = std::make_unique<Form1>(
        std::make_unique<LoadedVposLibrary>(ToUtf8(LocalAgent::BinDir() + "/libDorvVirtualDll.so")));
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port()));
    window_->show();
}

void TestConsoleSession::cleanup()
{
    // Only the window goes; the agent outlives the test so later tests can reuse it.
    window_.reset();
}

// Looks up the result grid by the caption in column 0 and returns column 1; an absent caption
// gives an empty string, which toInt turns into 0.
QString TestConsoleSession::Value(const QString &label)
{
    auto *grid = Find<QTableWidget>("MSFlexGrid1");
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0)->text() == label) return grid->item(row, 1)->text();
    return {};
}

// The request as the log pane shows it: "[stamp][0] REQUEST".
QString TestConsoleSession::LoggedRequest() const
{
    // The log begins with "\r\n", so element 1 is the first logged line; 5 is the length of "][0]
    // ", which is skipped along with the stamp.
    const QString line = window_->LogText().split("\r\n").value(1);
    return line.mid(line.indexOf("][0] ") + 5);
}

QStringList TestConsoleSession::SessionFiles() const
{
    // Only regular .txt files count, so anything else left in the folder is not taken for a
    // session.
    QDir folder(SessionRecorder::Folder());
    QStringList files;
    for (const QString &name : folder.entryList({"*.txt"}, QDir::Files))
        files << folder.filePath(name);
    return files;
}

void TestConsoleSession::replaysAsRecorded()
{
    Find<QLineEdit>("tx_device_num")->setText("SESS000001");
    // setUp fills the boxes, then the button is pressed with whatever earlier steps left in the
    // other boxes.
    struct Step {
        const char *button;
        std::function<void()> setUp;
    };
    const std::vector<Step> steps = {
        {"btn_card", [&] { Find<QLineEdit>("tb_card_amount")->setText("5000"); }},
        {"btn_card",
         [&] {
             // Taken from the grid unchanged; the session is expected to write authnum=@last
             // instead of this number.
             const QString approval = Value("승인번호");  // with its trailing blanks
             Find<QRadioButton>("rb_card_cancel")->click();
             Find<QLineEdit>("tb_card_authnum")->setText(approval);
         }},
        {"btn_card", [] {}},  // the same cancel again: declined
        {"btn_card",
         [&] {
             Find<QRadioButton>("rb_card_auth")->click();
             // A space and embedded double quotes, which the session must quote and escape as in
             // the expected line below.
             Find<QLineEdit>("tb_card_reserved")->setText("가 \"나\"");
         }},
        {"btn_cash",
         [&] {
             Find<QComboBox>("cb_cash_type")->setCurrentIndex(1);
             Find<QCheckBox>("cb_cash_keyin")->setChecked(true);
         }},
        {"btn_point",
         [&] {
             Find<QComboBox>("cb_point_type")->setCurrentIndex(5);
             Find<QLineEdit>("tb_point_amount")->setText("5000");
         }},
        {"btn_point",
         [&] {
             Find<QRadioButton>("rb_point_3")->click();  // use, beyond the balance
             Find<QLineEdit>("tb_point_amount")->setText("600");
         }},
        {"btn_check", [] {}},
        {"btn_start", [] {}},
        {"btn_ic_init", [] {}},
        {"btn_card", [&] { Find<QLineEdit>("tx_server_port")->setText("1"); }},  // no answer
        {"btn_card",
         [&] { Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port())); }},
    };
    QStringList requests;  // of the transactions the agent answered
    QStringList codes;
    for (const Step &step : steps) {
        step.setUp();
        Press(step.button);
        // A return value below 1 means the agent did not answer (the port-1 step), so of the
        // twelve steps eleven add a request and a code.
        if (Value("리턴값").toInt() < 1) continue;
        requests << LoggedRequest();
        codes << Value("응답코드");
        // On disk as soon as the transaction ends.
        const QStringList files = SessionFiles();
        // Every transaction goes into the same file, and the file is up to date after each one.
        QCOMPARE(files.size(), 1);
        QVERIFY2(ReadAll(files[0]).endsWith(" --expect " + codes.last() + "\n"),
                 qPrintable(ReadAll(files[0])));
    }
    // 8002 is the repeated cancel and 8003 the point use beyond the balance.
    QCOMPARE(codes, QStringList({"0000", "0000", "8002", "0000", "0000", "0000", "8003", "0000",
                                 "0000", "0000", "0000"}));

    const QString session = SessionFiles().value(0);
    const QString text = ReadAll(session);
    for (const QString &expected :
         {QString("--port %1 --terminal SESS000001\n").arg(agent_->Port()),
          QString("card-approval amount=5000 --expect 0000\n"),
          QString("card-cancel amount=5000 authnum=@last --expect 0000\n"),
          QString("card-cancel amount=5000 authnum=@last --expect 8002\n"),
          QString("card-approval amount=5000 reserved=\"가 \\\"나\\\"\" --expect 0000\n"),
          QString("cash-approval type=\"01 지출증빙\" keyin=Y --expect 0000\n"),
          QString("point-use type=\"HOB : 현대오일뱅크\" amount=600 --expect 8003\n"),
          QString("# no result code, not replayed: card-approval amount=5000 "
                  "reserved=\"가 \\\"나\\\"\"\n")})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\nnot in\n" + text));
    // The file name is eight digits, a dash, six digits and ".txt".
    QVERIFY(QFileInfo(session).fileName().contains(QRegularExpression("^\\d{8}-\\d{6}\\.txt$")));

    QStringList replayed;
    QJsonObject summary;
    Replay(session, &replayed, &summary);
    // A failed QVERIFY inside Replay returns only from Replay, so the test has to stop here
    // itself.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(summary["passed"].toInt(), requests.size());
    QCOMPARE(summary["failed"].toInt(), 0);
    QCOMPARE(replayed.size(), requests.size());
    // Only the replayed request's length is compared, so a logged request may be longer than what
    // vpos-send reports.
    for (qsizetype i = 0; i < requests.size(); ++i)
        QCOMPARE(replayed[i], requests[i].left(replayed[i].size()));
}

// The fresh agent lives only for this call; its port is handed to vpos-send rather than the one
// written in the session.
void TestConsoleSession::Replay(const QString &session, QStringList *requests, QJsonObject *summary,
                                QStringList *codes)
{
    // A fresh agent knows none of the first one's approvals.
    LocalAgent fresh;
    QVERIFY(fresh.Port() > 0);
    QProcess replay;
    replay.start(LocalAgent::BinDir() + "/vpos-send",
                 {"--port", QString::number(fresh.Port()), "--json", "--batch", session});
    // Gives up after 30 seconds, which fails the test instead of hanging it.
    QVERIFY(replay.waitForFinished(30000));
    const QString out = QString::fromUtf8(replay.readAllStandardOutput());
    const QString err = QString::fromUtf8(replay.readAllStandardError());
    QVERIFY2(replay.exitCode() == 0, qPrintable(out + err));
    // Every non-empty stdout line is a JSON object; the one marked summary fills summary, every
    // other one adds its request and, if asked, its result code.
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject json = QJsonDocument::fromJson(line.toUtf8()).object();
        if (json["summary"].toBool())
            *summary = json;
        else
            *requests << json["request"].toString();
        if (codes && !json["summary"].toBool()) *codes << json["result"].toString();
    }
}

// A day of approvals, cancels of older ones, second cancels and point uses,
// on an agent that had numbered approvals before the window started: the
// session names each approval by the line that received it, so a reset
// agent, which numbers afresh, gets every cancel of the approval it meant.
void TestConsoleSession::dayReplaysAgainstAResetAgent()
{
    // This agent first receives three transactions from vpos-send, so its approval numbers differ
    // from the ones a fresh agent hands out on replay.
    agent_ = std::make_unique<LocalAgent>();
    QVERIFY(agent_->Port() > 0);
    const QString terminal = "DAY0000001";
    for (const QStringList &earlier : {QStringList{"card-approval"}, QStringList{"card-approval"},
                                       QStringList{"point-earn", "type=HOB", "amount=1000"}}) {
        QProcess send;
        send.start(LocalAgent::BinDir() + "/vpos-send",
                   QStringList{"--port", QString::number(agent_->Port()), "--terminal", terminal} +
                       earlier);
        QVERIFY(send.waitForFinished(30000));
        QCOMPARE(send.exitCode(), 0);
    }
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port()));
    Find<QLineEdit>("tx_device_num")->setText(terminal);

    // Filled in the step loop from the grid, so cancels that run later see the approvals made by
    // earlier steps.
    QMap<QString, QString> numbers;  // by the step's name
    // Captures numbers by reference and the name by value, so the number is looked up when the
    // step runs; an unknown name is sent as it stands, which is how "99999999" reaches the agent.
    auto cardCancel = [&](const QString &of) {
        return [&, of] {
            Find<QRadioButton>("rb_card_cancel")->click();
            Find<QLineEdit>("tb_card_authnum")->setText(numbers.value(of, of));
        };
    };
    auto cardApproval = [&](const QString &amount) {
        return [&, amount] {
            Find<QRadioButton>("rb_card_auth")->click();
            Find<QLineEdit>("tb_card_amount")->setText(amount);
        };
    };
    // An empty of leaves tb_point_authnum as it was, so the earn and use steps send no approval
    // number of their own.
    auto point = [&](const QString &radio, const QString &amount, const QString &of) {
        return [&, radio, amount, of] {
            Find<QRadioButton>(radio)->click();
            Find<QComboBox>("cb_point_type")->setCurrentIndex(5);
            Find<QLineEdit>("tb_point_amount")->setText(amount);
            if (!of.isEmpty()) Find<QLineEdit>("tb_point_authnum")->setText(numbers.value(of));
        };
    };
    struct Step {
        QString name;
        const char *button;
        std::function<void()> setUp;
        QString code;
    };
    // Steps without a name do not record their number; the unnamed ones with empty setUp repeat
    // the previous cancel and expect 8002.
    const std::vector<Step> steps = {
        {"A", "btn_card", cardApproval("5000"), "0000"},
        {"B", "btn_card", cardApproval("7000"), "0000"},
        {"", "btn_card", cardCancel("A"), "0000"},  // the older one
        {"", "btn_card", [] {}, "8002"},            // again
        {"C", "btn_card", cardApproval("3000"), "0000"},
        {"", "btn_card", cardCancel("B"), "0000"},  // neither the last nor the first
        {"", "btn_card", [] {}, "8002"},
        {"E", "btn_point", point("rb_point_1", "5000", ""), "0000"},
        {"U", "btn_point", point("rb_point_3", "300", ""), "0000"},
        {"", "btn_point", point("rb_point_4", "300", "U"), "0000"},
        {"", "btn_point", point("rb_point_2", "5000", "E"), "0000"},
        {"", "btn_point", [] {}, "8002"},
        {"", "btn_card", cardCancel("99999999"), "8001"},  // a number this day never got
    };
    QStringList codes;
    for (const Step &step : steps) {
        step.setUp();
        Press(step.button);
        codes << Value("응답코드");
        // Trimmed because the grid value carries trailing blanks.
        if (!step.name.isEmpty()) numbers[step.name] = Value("승인번호").trimmed();
    }
    QStringList expected;
    for (const Step &step : steps) expected << step.code;
    QCOMPARE(codes, expected);

    const QString session = SessionFiles().value(0);
    const QString text = ReadAll(session);
    // Every approval the day received is named by its line; the one it did not stays.
    QVERIFY2(!text.contains(numbers["A"] + " --expect") &&
                 !text.contains("authnum=" + numbers["B"]) &&
                 !text.contains("authnum=" + numbers["E"]) && text.contains("authnum=99999999"),
             qPrintable(text));
    // At least five cancel lines refer to an earlier line's approval number in the form
    // @N.authnum.
    QVERIFY2(text.count(QRegularExpression("authnum=@\\d+\\.authnum")) >= 5, qPrintable(text));

    QStringList replayed;
    QStringList replayedCodes;
    QJsonObject summary;
    Replay(session, &replayed, &summary, &replayedCodes);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(summary["failed"].toInt(), 0);
    // The replay must reproduce every code, the declines included, not just pass.
    QCOMPARE(replayedCodes, codes);
}

// The approval date of a cancel is what the tester typed, or today's date as
// the clock put it in the box: the first is replayed as it was sent, the
// second is left to the replay's own clock.
void TestConsoleSession::cancelDateReplaysAsSent_data()
{
    // An empty value stands for leaving the date the clock put in the box.
    QTest::addColumn<QString>("typed");
    QTest::newRow("typed by the tester") << "200131";
    QTest::newRow("filled by the clock") << QString();
}

void TestConsoleSession::cancelDateReplaysAsSent()
{
    QFETCH(QString, typed);
    // A fresh agent gives the approval number the replay's fresh agent will.
    agent_ = std::make_unique<LocalAgent>();
    QVERIFY(agent_->Port() > 0);
    Find<QLineEdit>("tx_server_port")->setText(QString::number(agent_->Port()));
    Find<QLineEdit>("tx_device_num")->setText("SESS000002");
    QStringList requests;
    Press("btn_card");
    requests << LoggedRequest();
    const QString approval = Value("승인번호");
    Find<QRadioButton>("rb_card_cancel")->click();
    Find<QLineEdit>("tb_card_authnum")->setText(approval);
    auto *date = Find<QLineEdit>("tb_card_authdate");
    if (!typed.isEmpty()) date->setText(typed);
    // Read after any typing, so it holds the date actually sent in either row.
    const QString sentDate = date->text();
    Press("btn_card");
    requests << LoggedRequest();
    QVERIFY2(requests.last().contains(sentDate), qPrintable(requests.last()));

    const QString session = SessionFiles().value(0);
    const QString text = ReadAll(session);
    const QString cancel = text.split('\n').filter(QRegularExpression("^card-cancel ")).value(0);
    QVERIFY2(!cancel.isEmpty(), qPrintable(text));
    // With an empty typed value this only checks for "authdate=", as the next line does.
    QCOMPARE(cancel.contains("authdate=" + typed), !typed.isEmpty());
    // A clock-filled date is not written at all, leaving the replay to fill its own.
    QCOMPARE(cancel.contains("authdate="), !typed.isEmpty());

    QStringList replayed;
    QJsonObject summary;
    Replay(session, &replayed, &summary);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(summary["failed"].toInt(), 0);
    QCOMPARE(replayed.size(), requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i)
        QCOMPARE(replayed[i], requests[i].left(replayed[i].size()));
    // Holds in the clock row only while the replay runs on the same day as the recording.
    QVERIFY2(replayed.last().contains(sentDate), qPrintable(replayed.last()));
}

void TestConsoleSession::logMenu()
{
    Press("btn_card");
    const QString log = window_->LogText();
    // One transaction gives a log of exactly two line breaks, the leading one included.
    QVERIFY(log.startsWith("\r\n[") && log.count("\r\n") == 2);

    UrlCatcher catcher;
    // File URLs now go to the catcher instead of the desktop, until they are unset below.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    const QString saved = QDir(data_.path()).filePath("saved-log.txt");
    QStringList entries;
    auto *pane = Find<QPlainTextEdit>("tx_log");
    auto popUp = [&](const QString &entry) {
        // The signal is emitted directly, so the menu opens without a real mouse event.
        emit pane->customContextMenuRequested(QPoint(10, 10));
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        entries.clear();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            entries << action->text();
            if (action->text() == entry) chosen = action;
        }
        // A failure here returns from the lambda only.
        QVERIFY(chosen);
        // The menu is closed before triggering, so the save dialog opens with no popup above it.
        menu->close();
        chosen->trigger();
    };
    // The save dialog is modal: answer it from inside its own loop.
    QTimer answer;
    // Set once the name is typed, so a dialog still open on a later tick is rejected instead of
    // answered again.
    bool answered = false;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Polls until the file dialog is shown; until then each tick does nothing.
        if (!dialog || !dialog->isVisible()) return;
        // Typed as an operator would; a dialog still open after that is
        // refused so the test fails rather than waits.
        if (answered) {
            answer.stop();
            static_cast<QDialog *>(dialog)->reject();
            return;
        }
        // Qt's own widget dialog names its name box this way; until it exists the timer keeps
        // polling.
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!name) return;
        answered = true;
        name->setText(saved);
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start();
    // The English caption, since this test runs without a Korean locale.
    popUp("Save log as…");
    QVERIFY2(!entries.filter(QRegularExpression("^&Copy")).isEmpty(),
             qPrintable(entries.join(", ")));  // the standard entries stay
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the pane's text in UTF-8, "\r\n" line breaks included.
    QCOMPARE(file.readAll(), log.toUtf8());

    popUp("Open the sessions folder");
    // Unset before comparing, so no later test keeps sending file URLs to this catcher.
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(SessionRecorder::Folder())});
    // init deleted the folder, so this checks that it exists again once it has been opened.
    QVERIFY(QFileInfo(SessionRecorder::Folder()).isDir());
}

void TestConsoleSession::unwritableFolder()
{
    // XDG_DATA_HOME is a file: no folder can be made under it.
    const QString blocker = QDir(data_.path()).filePath("a-file");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

    QTemporaryFile captured;
    QVERIFY(captured.open());
    // Flushed first so nothing written earlier ends up in the captured file.
    std::fflush(stderr);
    // Keeps the real stderr to restore once both transactions have run.
    const int saved = ::dup(2);
    ::dup2(captured.handle(), 2);
    QStringList codes;
    // Two transactions, so the check below sees whether the write error is reported once or every
    // time.
    for (int i = 0; i < 2; ++i) {
        Press("btn_card");
        codes << Value("응답코드");
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Restored so later tests record into the temporary folder again.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));

    // Failing to write the session does not change the transactions' results.
    QCOMPARE(codes, QStringList({"0000", "0000"}));
    const QString errors = ReadAll(captured.fileName());
    // The error is printed once, not once per transaction.
    QCOMPARE(errors.count("vpos-console: cannot write the session file"), 1);
}

VPOS_TEST_MAIN(TestConsoleSession)
#include "test_console_session.moc"
