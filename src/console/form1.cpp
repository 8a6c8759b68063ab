#include "console/form1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>

#include "link/log_writer.h"
#include "console/exchange_wait.h"
#include "console/log_menu.h"
#include "console/result_grid.h"
#include "console/session_recorder.h"
#include "console/tab_container.h"
#include "cp949.h"
#include "endpoint.h"
#include "transactions/byte_map.h"
#include "console/pages/card_page.h"
#include "console/pages/cash_page.h"
#include "console/pages/check_page.h"
#include "console/pages/etc_page.h"
#include "console/pages/point_page.h"

namespace vpos {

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

    Place<QLabel>(this, "Label10", QString::fromUtf8("응답결과"), Twips(13560, 240, 1455, 255));
    MSFlexGrid1 = new ResultGrid(this);
    MSFlexGrid1->setObjectName(QStringLiteral("MSFlexGrid1"));
    MSFlexGrid1->setGeometry(Twips(13560, 600, 4455, 9495));
    connect(MSFlexGrid1, &ResultGrid::CharacterTyped, this, &Form1::MSFlexGrid1_KeyPress);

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
    AttachLogMenu(tx_log, [this] { return LogText(); });
    session_ = std::make_unique<SessionRecorder>();

    cardPage_ = new card::Page(SSTab1);
    SSTab1->AddPage(cardPage_, QString::fromUtf8("신용"));
    cashPage_ = new cash::Page(SSTab1);
    SSTab1->AddPage(cashPage_, QString::fromUtf8("현금"));
    pointPage_ = new point::Page(SSTab1);
    SSTab1->AddPage(pointPage_, QString::fromUtf8("포인트"));
    checkPage_ = new check::Page(SSTab1);
    SSTab1->AddPage(checkPage_, QString::fromUtf8("수표"));
    etcPage_ = new etc::Page(SSTab1);
    SSTab1->AddPage(etcPage_, QString::fromUtf8("기타"));
    for (FamilyPage *page : std::initializer_list<FamilyPage *>{cardPage_, cashPage_, pointPage_,
                                                                checkPage_, etcPage_})
        connect(page, &FamilyPage::TransactionRequested, this, [this, page](const Kind *kind) {
            RunTransaction([this, page, kind] { return page->Compose(kind, TerminalNumber()); });
        });

    Form_Load();
    tx_server_ip->setFocus();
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
    logText_ = vpos::WriteLog(logText_, code, message);
    tx_log->setPlainText(logText_);
    tx_log->verticalScrollBar()->setValue(tx_log->verticalScrollBar()->maximum());
}

Transaction Form1::SendRequest(const QString &request)
{
    target_ = {tx_server_ip->text(), tx_server_port->text(), library_->Budget(),
               library_->Location(), {}, {}};
    const Transaction transaction = vpos::SendRequest(
        *library_, target_.ipText, target_.portText, request, [this](LibraryCall &call) {
            // The thread works on its own copy: it may outlive this frame when
            // the process ends during the wait.
            auto own = std::make_shared<LibraryCall>(std::move(call));
            waiting_ = true;
            const bool answered =
                WaitOffGuiThread([own, library = library_] { own->Run(*library); },
                                 [this](int seconds) { ShowWait(seconds); });
            if (!answered) EndProcessDuringWait("the application is quitting");
            waiting_ = false;
            EndWait();
            call = *own;
        });
    target_.loadFailure = library_->LoadFailure();
    target_.libraryError = transaction.libraryError;
    return transaction;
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
                         .arg(target_.ipText, target_.portText.trimmed(), waited, budget));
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
                 why, qPrintable(target_.ipText), qPrintable(target_.portText));
    std::fflush(nullptr);
    std::quick_exit(0);
}

void Form1::closeEvent(QCloseEvent *event)
{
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
    for (const ResultRow &result : *rows) AddResultRow(result.label, result.value, row++);
    const std::string shown =
        Cp949Displayable({transaction.response.constData(), size_t(transaction.response.size())});
    MSFlexGrid1->SetToolTipSource(
        [rows, bytes = QByteArray(shown.data(), qsizetype(shown.size())),
         failure = ExplainFailure(transaction.returnValue, target_)](int index) {
            if (index == 0 && !failure.isEmpty()) return failure;
            return index < int(rows->size()) ? ResponseRowToolTip((*rows)[size_t(index)], bytes)
                                             : QString();
        });
    MSFlexGrid1->setUpdatesEnabled(true);
}

QString Form1::TerminalNumber() const
{
    return tx_device_num->text();
}

void Form1::RunTransaction(const std::function<QString()> &compose)
{
    if (inCycle_) return;
    inCycle_ = true;
    ClearLog();
    const QString request = compose();
    WriteLog(0, request);
    const Transaction transaction = SendRequest(request);
    WriteLog(transaction.returnValue, ResponseMessage(transaction.response));
    ShowResponse(transaction);
    session_->Record(*this, transaction);
    inCycle_ = false;
}

}  // namespace vpos
