#include "console/form1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "console/exchange_wait.h"
#include "console/history_window.h"
#include "console/label_elision.h"
#include "console/log_menu.h"
#include "console/pages/card_page.h"
#include "console/pages/cash_page.h"
#include "console/pages/check_page.h"
#include "console/pages/etc_page.h"
#include "console/pages/kind_controls.h"
#include "console/pages/point_page.h"
#include "console/result_grid.h"
#include "console/session_recorder.h"
#include "console/tab_container.h"
#include "console/text_edge.h"
#include "cp949.h"
#include "endpoint.h"
#include "families.h"
#include "link/log_writer.h"
#include "transactions/byte_map.h"
#include "transactions/kinds.h"

namespace vpos {
namespace {

const QString kConnectBudgetKey = QStringLiteral("budget/connectMs");
const QString kResponseBudgetKey = QStringLiteral("budget/responseMs");
const QString kLibraryKey = QStringLiteral("library/path");

// The settings boxes' texts a file may give back: what the library would
// take as it is. A file edited by hand may hold anything; the rest is left
// at the start value, as out-of-range time limits are.
bool AddressInRange(const QString &text)
{
    constexpr int kLongestHostName = 253;
    return !text.trimmed().isEmpty() && text.size() <= kLongestHostName &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool PortInRange(const QString &text)
{
    const std::optional<std::int64_t> port = ReadPort(ToUtf8(text));
    return port && IsConnectPort(*port);
}

bool TerminalInRange(const QString &text)
{
    return FitInField(ToUtf8(text), kTerminalField.width).Fits();
}

struct RememberedBox {
    QString key;
    QLineEdit *box;
    bool (*inRange)(const QString &);
};

// The settings panel's boxes, remembered in the file of the time limits.
std::array<RememberedBox, 3> RememberedBoxes(QLineEdit *server, QLineEdit *port,
                                             QLineEdit *terminal)
{
    return {{{QStringLiteral("agent/server"), server, AddressInRange},
             {QStringLiteral("agent/port"), port, PortInRange},
             {QStringLiteral("agent/terminal"), terminal, TerminalInRange}}};
}

// Beside the sessions folder's parent, under the same name; a plain
// QSettings would file it under "Unknown Organization".
QSettings ConsoleSettings()
{
    return QSettings(Form1::SettingsFile(), QSettings::IniFormat);
}

}  // namespace

Form1::Form1(std::unique_ptr<VposLibrary> library, QWidget *parent)
    : QWidget(parent),
      library_(library ? std::move(library) : std::make_unique<LoadedVposLibrary>())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8("가상단말기 테스트"));
    setFixedSize(TwipsToPixels(18285), TwipsToPixels(10275));

    // Creation order is the focus order: settings, grid, tab strip, log,
    // then the controls of the visible page.
    auto *frame1 = Place<QGroupBox>(this, "Frame1", QString::fromUtf8("서버 및 기기 설정 정보"),
                                    Twips(120, 120, 13215, 855));
    Place<QLabel>(frame1, "lb1", QString::fromUtf8("서버IP"), Twips(120, 360, 975, 255));
    tx_server_ip = PlaceTextBox(frame1, "tx_server_ip", FromView(kDefaultAgentHost),
                                Twips(1200, 360, 2175, 285));
    Place<QLabel>(frame1, "lb2", QString::fromUtf8("서버PORT"), Twips(3720, 360, 975, 255));
    tx_server_port = PlaceTextBox(frame1, "tx_server_port", FromView(kDefaultAgentPort),
                                  Twips(4800, 360, 2175, 285));
    Place<QLabel>(frame1, "lb3", QString::fromUtf8("단말기번호"), Twips(7440, 360, 975, 255));
    tx_device_num = PlaceTextBox(frame1, "tx_device_num", FromView(kDefaultTerminal),
                                 Twips(8520, 360, 2175, 285));
    AttachFieldToolTip(tx_device_num, etc::kIcRequest, kTerminalField.id);  // the common header

    Label10 =
        Place<QLabel>(this, "Label10", QString::fromUtf8("응답결과"), Twips(13560, 240, 1455, 255));
    MSFlexGrid1 = new ResultGrid(this);
    MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
    MSFlexGrid1->setGeometry(Twips(13560, 600, 4455, 9495));
    connect(MSFlexGrid1, &ResultGrid::CharacterTyped, this, &Form1::MSFlexGrid1_KeyPress);
    MSFlexGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MSFlexGrid1, &QWidget::customContextMenuRequested, this, &Form1::ShowGridMenu);

    SSTab1 = new TabContainer(this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    SSTab1->setGeometry(Twips(240, 1200, 12975, 5535));

    Frame2 = Place<QGroupBox>(this, "Frame2", QStringLiteral("LOG"), Twips(240, 6960, 12975, 3135));
    tx_log = new QPlainTextEdit(Frame2);
    tx_log->setObjectName(QStringLiteral("tx_log"));
    tx_log->setGeometry(Twips(120, 240, 12735, 2775));
    tx_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tx_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    tx_log->setTabChangesFocus(true);
    // On the caption's line, right of "LOG", which the layout leaves empty:
    // the log's own lines stay as they are.
    failureReason_ = Place<QLabel>(Frame2, "failureReason", QString(), Twips(600, 0, 12255, 240));
    failureReason_->setTextFormat(Qt::PlainText);
    QPalette reasonColours = failureReason_->palette();
    reasonColours.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    failureReason_->setPalette(reasonColours);
    session_ = std::make_unique<SessionRecorder>();
    history_ = new ExchangeHistory(this);
    AttachLogMenu(tx_log,
                  LogMenuHooks{[this] { return LogText(); }, [this] { return Waiting(); },
                               [this] { AbandonWait(); }, [this] { ShowHistory(); },
                               [this] { return SessionPath(); }, [this] { return Budget(); },
                               [this](TimeBudget budget) { SetBudget(budget); },
                               [this] { return LibraryPath(); },
                               [this](const QString &path) { UseLibrary(path); }});
    const QSettings settings = ConsoleSettings();
    const TimeBudget remembered{settings.value(kConnectBudgetKey).toInt(),
                                settings.value(kResponseBudgetKey).toInt()};
    // A file edited by hand may hold anything; only limits the menu could
    // have set are taken.
    if (remembered.InRange()) {
        budget_ = remembered;
        if (dynamic_cast<LoadedVposLibrary *>(library_.get())) BindLibrary(LibraryPath());
    }
    auto *history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(history, &QShortcut::activated, this, &Form1::ShowHistory);

    cardPage_ = new card::Page(SSTab1);
    cashPage_ = new cash::Page(SSTab1);
    pointPage_ = new point::Page(SSTab1);
    checkPage_ = new check::Page(SSTab1);
    etcPage_ = new etc::Page(SSTab1);
    for (FamilyPage *page : Pages()) SSTab1->AddPage(page, FromView(TabOf(page->PageFamily()).caption));
    for (FamilyPage *page : Pages())
        connect(page, &FamilyPage::TransactionRequested, this, [this, page](const Kind *kind) {
            if (inCycle_) return;
            const ExchangeContext context = ContextOf(kind, *page);
            RunTransaction(context, [page, &context] {
                return page->Compose(context.kind, context.terminal);
            });
        });

    Form_Load();
    RestoreSettings();
    ElideClippedLabels(this);
    tx_server_ip->setFocus();
}

std::array<FamilyPage *, 5> Form1::Pages() const
{
    static_assert(std::size(kFamilyTabs) == 5);
    std::array<FamilyPage *, 5> pages{cardPage_, cashPage_, pointPage_,
                                                           checkPage_, etcPage_};
    // In the strip's order, each on its family's tab.
    for (size_t i = 0; i < pages.size(); ++i)
        if (&pages[i]->PageFamily() != kFamilyTabs[i].family) std::abort();
    return pages;
}

void Form1::RestoreSettings()
{
    const QSettings settings = ConsoleSettings();
    for (const RememberedBox &remembered :
         RememberedBoxes(tx_server_ip, tx_server_port, tx_device_num)) {
        const QVariant value = settings.value(remembered.key);
        if (value.isValid() && remembered.inRange(value.toString()))
            remembered.box->setText(value.toString());
    }
}

void Form1::RememberSettings() const
{
    QSettings settings = ConsoleSettings();
    // A text the next start would refuse keeps the one remembered before.
    for (const RememberedBox &remembered :
         RememberedBoxes(tx_server_ip, tx_server_port, tx_device_num))
        if (remembered.inRange(remembered.box->text()))
            settings.setValue(remembered.key, remembered.box->text());
}

Form1::~Form1()
{
    // Only code running inside the wait could get here; the cycle on the
    // stack below would carry on with a destroyed window.
    if (waiting_) EndProcessDuringWait("the window was destroyed");
}

void Form1::Form_Load()
{
    SSTab1->SetCurrentIndex(0);
    MSFlexGrid1->ClearCells();
    MSFlexGrid1->SetColumn(0, 1500, Qt::AlignCenter);
    MSFlexGrid1->SetColumn(1, 3000, Qt::AlignLeft | Qt::AlignVCenter);
    cashPage_->FillLists();
    pointPage_->FillLists();
}

void Form1::AddResultRow(const QString &label, const QString &value, int16_t row)
{
    MSFlexGrid1->SetRow(row, label, value);  // every layout fits; a row outside is dropped
}

void Form1::MSFlexGrid1_KeyPress(char16_t key)
{
    if (key != 3) return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(
        MSFlexGrid1->CellText(MSFlexGrid1->currentRow(), MSFlexGrid1->currentColumn()));
}

QString Form1::LogText() const
{
    return logText_;
}

void Form1::ClearLog()
{
    logText_.clear();
    tx_log->clear();
}

void Form1::WriteLog(int16_t code, const QString &message)
{
    // The text box keeps line breaks as LF only, so the log's own text, CR LF
    // and all, is kept here; every cycle starts by emptying both.
    logText_ += FromView(LogLine(code, ToUtf8(message), GetTimeStamp()));
    tx_log->setPlainText(logText_);
    tx_log->verticalScrollBar()->setValue(tx_log->verticalScrollBar()->maximum());
}

Transaction Form1::SendRequest(const ExchangeContext &context, const QString &request)
{
    target_ = {ToUtf8(context.server), ToUtf8(context.port), context.budget,
               ToUtf8(context.library),   {},                    {}};
    waitedSeconds_ = 0;
    const Transaction transaction = vpos::SendRequest(
        *library_, target_.ipText, target_.portText, ToUtf8(request), [this](LibraryCall &call) {
            // The thread works on its own copy: it may outlive this frame when
            // the process ends during the wait, or the wait is given up.
            // A copy, not a move: a wait given up keeps the untouched buffer.
            auto own = std::make_shared<LibraryCall>(call);
            waiting_ = true;
            // Counted down by the thread itself, so a call given up on counts
            // until it really ends.
            ++*abandonedRunning_;
            const WaitEnd end = WaitOffGuiThread(
                [own, library = library_, running = abandonedRunning_] {
                    own->Run(*library);
                    --*running;
                },
                [this](int seconds) { ShowWait(waitedSeconds_ = seconds); }, &abandoner_);
            if (end == WaitEnd::Quitting) EndProcessDuringWait("the application is quitting");
            waiting_ = false;
            EndWait();
            if (end == WaitEnd::Abandoned) {
                // The answer, should it come, is dropped with the thread's copy.
                call.result = kAbandonedByOperator;
                call.libraryError = ToUtf8(AbandonedNote(waitedSeconds_));
                // The call keeps the library object it is inside of; the
                // next press gets one of its own, sharing nothing with it.
                if (std::shared_ptr<VposLibrary> fresh = library_->Fresh())
                    library_ = std::move(fresh);
                return;
            }
            call = *own;
        });
    target_.loadFailure = transaction.loadFailure;
    target_.libraryError = transaction.libraryError;
    return transaction;
}

QString Form1::AbandonedNote(int seconds)
{
    return tr(
        "waiting stopped by the operator after %n s; the agent may still carry the "
        "transaction out",
        nullptr, seconds);
}

void Form1::ShowWait(int seconds)
{
    if (!waitShown_) {
        waitShown_ = true;
        title_ = windowTitle();
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
    const QString waited = QString::fromUtf8("응답 대기 중 %1초").arg(seconds);
    setWindowTitle(title_ + QStringLiteral(" — ") + waited);
    const QString budget = QString::number(target_.budget.responseMs / 1000.0, 'g', 6);
    Frame2->setTitle(QString::fromUtf8("LOG — %1:%2 %3 (응답 제한 %4초)")
                         .arg(FromView(target_.ipText), FromView(target_.portText).trimmed(), waited,
                              budget));
}

void Form1::EndWait()
{
    if (!waitShown_) return;
    waitShown_ = false;
    setWindowTitle(title_);
    Frame2->setTitle(QStringLiteral("LOG"));
    QGuiApplication::restoreOverrideCursor();
}

void Form1::EndProcessDuringWait(const char *why)
{
    std::fprintf(stderr,
                 "vpos-console: %s while waiting for %s:%s; the request may have reached the "
                 "agent\n",
                 why, target_.ipText.c_str(), target_.portText.c_str());
    std::fflush(nullptr);
    std::quick_exit(0);
}

void Form1::closeEvent(QCloseEvent *event)
{
    RememberSettings();
    if (waiting_) EndProcessDuringWait("closed");
    QWidget::closeEvent(event);
}

void Form1::ShowResponse(const Transaction &transaction)
{
    // One repaint for the whole response rather than one per cell.
    MSFlexGrid1->setUpdatesEnabled(false);
    MSFlexGrid1->ClearCells();
    auto rows = std::make_shared<std::vector<ResultRow>>(transaction.rows);
    int16_t row = 0;
    for (const ResultRow &result : *rows)
        AddResultRow(FromView(result.label), FromView(result.value), row++);
    const std::string shown = Cp949Displayable(transaction.response);
    const bool abandoned = transaction.returnValue == kAbandonedByOperator;
    MarkResult(transaction);
    Label10->setText(QString::fromUtf8("응답결과"));
    Label10->setToolTip(QString());
    const QString failure = FromView(abandoned ? transaction.libraryError
                                               : ExplainFailure(transaction.returnValue, target_));
    failureReason_->setText(failure);
    MSFlexGrid1->SetToolTipSource(
        [rows, bytes = shown, failure](
            int index) {
            if (index == 0 && !failure.isEmpty()) return failure;
            return index < int(rows->size())
                       ? FromView(ResponseRowToolTip((*rows)[size_t(index)], bytes))
                       : QString();
        });
    MSFlexGrid1->setUpdatesEnabled(true);
}

QString Form1::TerminalNumber() const
{
    return tx_device_num->text();
}

ExchangeContext Form1::ContextOf(const Kind *kind, const FamilyPage &page) const
{
    ExchangeContext context;
    context.kind = kind;
    if (kind) {
        const FieldValues values = ReadControls(page, *FamilyOf(*kind), &context.clockFilled);
        for (const auto &[id, value] : values) context.values.append({FromView(id), FromView(value)});
    }
    context.server = tx_server_ip->text();
    context.port = tx_server_port->text();
    context.terminal = TerminalNumber();
    context.library = FromView(library_->Location());
    context.budget = library_->Budget();
    return context;
}

void Form1::RunTransaction(const ExchangeContext &context, const std::function<QString()> &compose)
{
    if (inCycle_) return;
    inCycle_ = true;
    ClearLog();
    failureReason_->clear();
    const QString request = compose();
    WriteLog(0, request);
    // From the send until the answer replaces them, the rows are the last answer's.
    MSFlexGrid1->SetStale(true);
    Label10->setText(QString::fromUtf8("응답결과") + u' ' + tr("(old)"));
    Label10->setToolTip(
        tr("The rows are the previous answer's until the awaited one replaces them"));
    const Transaction transaction = SendRequest(context, request);
    const bool abandoned = transaction.returnValue == kAbandonedByOperator;
    WriteLog(transaction.returnValue, FromView(abandoned ? transaction.libraryError
                                                         : ResponseMessage(transaction.response)));
    ShowResponse(transaction);
    ExchangeRecord record{QDateTime::currentDateTime(), context, transaction, logText_, abandoned};
    session_->Record(record);
    history_->Add(std::move(record));
    inCycle_ = false;
}

void Form1::MarkResult(const Transaction &transaction)
{
    const ExchangeRecord seen{{}, {}, transaction, {}, false};
    const Outcome outcome =
        transaction.returnValue == kAbandonedByOperator ? Outcome::Abandoned : seen.Result();
    int row = 0;  // a failure marks the return value
    if (outcome == Outcome::Approved || outcome == Outcome::Declined)
        for (size_t i = 0; i < transaction.rows.size(); ++i)
            if (transaction.rows[i].id == "result") row = int(i);
    MSFlexGrid1->MarkRow(row, OutcomeGround(outcome));
}

void Form1::BindLibrary(const QString &path)
{
    auto library = std::make_shared<LoadedVposLibrary>(ToUtf8(path));
    if (budget_) library->SetBudget(*budget_);
    library_ = std::move(library);
}

void Form1::SetBudget(TimeBudget budget)
{
    budget_ = budget;
    QSettings settings = ConsoleSettings();
    settings.setValue(kConnectBudgetKey, budget.connectMs);
    settings.setValue(kResponseBudgetKey, budget.responseMs);
    // A stand-in library of a test keeps its own.
    if (dynamic_cast<LoadedVposLibrary *>(library_.get())) BindLibrary(LibraryPath());
}

void Form1::UseLibrary(const QString &path)
{
    // By absolute path, as the default one: a bare name would make the
    // loader search the system's folders.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    ConsoleSettings().setValue(kLibraryKey, absolute);
    BindLibrary(absolute);
}

QString Form1::SettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/console.ini");
}

QString Form1::RememberedLibrary()
{
    const QString path = ConsoleSettings().value(kLibraryKey).toString();
    return QFileInfo(path).isAbsolute() ? path : FromView(LoadedVposLibrary::DefaultPath());
}

QString Form1::SessionPath() const
{
    return session_->Path();
}

QString Form1::FailureReason() const
{
    return failureReason_->text();
}

void Form1::ShowGridMenu(const QPoint &at)
{
    auto *menu = new QMenu(MSFlexGrid1);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *cancel = menu->addAction(tr("Cancel this approval"));
    cancel->setObjectName(QStringLiteral("cancelApproval"));
    // The grid shows the last exchange's answer.
    std::optional<CancelDraft> draft;
    if (!history_->Records().empty()) draft = history_->Records().back().Cancel();
    cancel->setEnabled(draft.has_value());
    if (draft) connect(cancel, &QAction::triggered, this, [this, d = *draft] { PrepareCancel(d); });
    menu->popup(MSFlexGrid1->viewport()->mapToGlobal(at));
}

void Form1::PrepareCancel(const CancelDraft &draft)
{
    if (inCycle_ || !draft.kind) return;
    const auto pages = Pages();
    for (size_t index = 0; index < pages.size(); ++index) {
        if (&pages[index]->PageFamily() != TabOf(*draft.kind).family) continue;
        SSTab1->SetCurrentIndex(int(index));
        // The cancel goes where the approval went, from the same terminal.
        tx_server_ip->setText(draft.server);
        tx_server_port->setText(draft.port);
        tx_device_num->setText(draft.terminal);
        pages[index]->Prepare(*draft.kind, draft.values);
    }
    raise();
    activateWindow();
}

HistoryWindow *Form1::ShowHistory()
{
    if (!historyWindow_) {
        historyWindow_ = new HistoryWindow(*history_, this);
        connect(historyWindow_, &HistoryWindow::CancelWanted, this, &Form1::PrepareCancel);
    }
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
    return historyWindow_;
}

}  // namespace vpos
