/*
 * Builds the history dialog: a filter line over a newest-first list of exchanges, and below it a
 * detail area that switches between one record's log and result grid and a row-by-row comparison
 * of two records. Each list cell stores its record's index in ExchangeHistory::Records under
 * kRecordRole, so rows can be inserted at the top and hidden by the filter and still map back to
 * their records. The constructor lists the records already present, then follows the history's
 * Added signal through Insert. The selection drives everything below the list: ShowSelection picks
 * ShowOne or ShowTwo by the number of distinct records chosen, and it enables the cancel action.
 */
#include "console/history_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "console/pages/page_support.h"
#include "console/result_grid.h"
#include "console/text_edge.h"
#include "cp949.h"
#include "link/failure_explanation.h"
#include "transactions/byte_map.h"
#include "transactions/response_rows.h"

namespace vpos {
namespace {

// In the list, every cell holds its record's history index under this role; in the comparison
// table the same role holds whether that row matched.
constexpr int kRecordRole = Qt::UserRole;

// Cells are selectable but not editable, which backs up the NoEditTriggers set on both tables.
QTableWidgetItem *ReadOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString FailureText(const ExchangeRecord &record)
{
    // An abandoned exchange shows its recorded libraryError as it stands; any other exchange is
    // explained from its return value and the server, port, budget and library its context used,
    // with one field left empty.
    if (record.abandoned) return FromView(record.transaction.libraryError);
    const ExchangeContext &c = record.context;
    return FromView(ExplainFailure(record.transaction.returnValue,
                                   {ToUtf8(c.server), ToUtf8(c.port), c.budget, ToUtf8(c.library),
                                    {}, record.transaction.libraryError}));
}

}  // namespace

// The dialog keeps a reference to the history, so the history must outlive it.
HistoryWindow::HistoryWindow(const ExchangeHistory &history, QWidget *parent)
    : QDialog(parent), history_(history)
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(tr("History"));
    resize(TwipsToPixels(15000), TwipsToPixels(10000));

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("historyFilter"));
    filter_->setPlaceholderText(tr("Filter: any text of the list or the log"));
    filter_->setClearButtonEnabled(true);

    list_ = new QTableWidget(0, kColumns, this);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setHorizontalHeaderLabels(
        {tr("Time"), tr("Kind"), tr("Return value"), tr("Result code"), tr("Approval number")});
    list_->verticalHeader()->hide();
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setWordWrap(false);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The lambda reads cancel_ when a menu is requested, and by then the constructor below has
    // created it.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        auto *menu = new QMenu(list_);
        // A new menu is made on every request, so each one deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(cancel_);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });

    where_ = new QLabel(this);
    where_->setObjectName(QStringLiteral("historyWhere"));
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("historyReason"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette reasonColours = reason_->palette();
    reasonColours.setColor(QPalette::WindowText, QColor(0xa0, 0x10, 0x10));
    reason_->setPalette(reasonColours);
    // ShowOne shows this label only when there is failure text, and ShowSelection hides it for any
    // selection other than exactly one record.
    reason_->hide();

    // On the list's menu and as a button beside the exchange's address.
    cancel_ = new QAction(tr("Cancel this approval"), this);
    cancel_->setObjectName(QStringLiteral("historyCancelApproval"));
    cancel_->setEnabled(false);
    connect(cancel_, &QAction::triggered, this, [this] {
        // Selected() is null unless exactly one row is selected, and Cancel() gives no draft for a
        // record that cannot be cancelled. The signal is emitted only with a real draft.
        if (const ExchangeRecord *record = Selected())
            if (const std::optional<CancelDraft> draft = record->Cancel()) emit CancelWanted(*draft);
    });
    auto *cancelButton = new QToolButton(this);
    cancelButton->setObjectName(QStringLiteral("historyCancelButton"));
    cancelButton->setDefaultAction(cancel_);
    cancelButton->setToolButtonStyle(Qt::ToolButtonTextOnly);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("historyLog"));
    log_->setReadOnly(true);
    grid_ = new ResultGrid(this);
    grid_->setObjectName(QStringLiteral("historyGrid"));
    grid_->SetColumn(0, 1500, Qt::AlignCenter);
    grid_->SetColumn(1, 3000, Qt::AlignLeft | Qt::AlignVCenter);
    connect(grid_, &ResultGrid::CharacterTyped, this, [this](char16_t key) {
        // Character 3 is what Ctrl+C types, so copying also works while the grid has the keyboard.
        if (key == 3) CopyCurrent();
    });
    auto *one = new QSplitter(Qt::Horizontal);
    one->addWidget(log_);
    one->addWidget(grid_);

    // The columns are the row's label, the older record's value and the newer record's value.
    diff_ = new QTableWidget(0, 3, this);
    diff_->setObjectName(QStringLiteral("historyDiff"));
    diff_->verticalHeader()->hide();
    diff_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    diff_->horizontalHeader()->setStretchLastSection(true);
    diff_->setWordWrap(false);

    // Page 0 is the log and grid for one record, and page 1 is the comparison; ShowOne and ShowTwo
    // switch by these indexes, so the order of addWidget matters.
    detail_ = new QStackedWidget(this);
    detail_->setObjectName(QStringLiteral("historyDetail"));
    detail_->addWidget(one);
    detail_->addWidget(diff_);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(list_);
    auto *lower = new QWidget;
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto *whereLine = new QHBoxLayout;
    whereLine->addWidget(where_, 1);
    whereLine->addWidget(cancelButton);
    lowerLayout->addLayout(whereLine);
    lowerLayout->addWidget(reason_);
    lowerLayout->addWidget(detail_);
    split->addWidget(lower);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(split);

    auto *copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this, &HistoryWindow::CopyCurrent);
    connect(filter_, &QLineEdit::textChanged, this, &HistoryWindow::ApplyFilter);
    connect(list_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::ShowSelection);
    connect(&history_, &ExchangeHistory::Added, this, &HistoryWindow::Insert);
    // Each Insert puts its row at the top, so going from oldest to newest leaves the newest first.
    // Later records come through Added with their own index.
    for (int i = 0; i < int(history_.Records().size()); ++i) Insert(i);
    // Columns are sized once, after the first fill; rows inserted later do not resize them.
    list_->resizeColumnsToContents();
}

int HistoryWindow::RecordAt(int row) const
{
    const QTableWidgetItem *item = list_->item(row, 0);
    // Reads the index stored in column 0; a row with no item there, such as one past the end,
    // gives -1.
    return item ? item->data(kRecordRole).toInt() : -1;
}

void HistoryWindow::Insert(int index)
{
    // The index must be valid in Records. Inserting at row 0 shifts every existing row down by
    // one, which is why cells carry the index and not the row number.
    const ExchangeRecord &record = history_.Records()[size_t(index)];
    // Newest first.
    list_->insertRow(0);
    const QString cells[kColumns] = {
        record.when.toString(QStringLiteral("HH:mm:ss")), record.KindCaption(),
        record.abandoned ? tr("abandoned") : QString::number(record.transaction.returnValue),
        record.ResultCode(), record.Approval()};
    const Outcome outcome = record.Result();
    for (int column = 0; column < kColumns; ++column) {
        QTableWidgetItem *item = ReadOnlyItem(cells[column]);
        // Approved rows keep the table's own background; every other outcome is tinted across the
        // whole row.
        if (outcome != Outcome::Approved) item->setBackground(OutcomeGround(outcome));
        item->setData(kRecordRole, index);
        list_->setItem(0, column, item);
    }
    // vpos-send's word, as the session file writes it.
    list_->item(0, kKind)->setToolTip(record.KindName());
    // The filter is applied again, so a new row that does not match the current text is hidden at
    // once.
    ApplyFilter();
}

void HistoryWindow::ApplyFilter()
{
    // Trimmed, so a filter of only spaces shows every row. Otherwise a row shows when any list
    // cell, the record's log or its kind name contains the text, ignoring case. For example,
    // "abandoned" matches the return-value cell of an abandoned exchange.
    const QString text = filter_->text().trimmed();
    for (int row = 0; row < list_->rowCount(); ++row) {
        bool shown = text.isEmpty();
        for (int column = 0; column < kColumns && !shown; ++column)
            shown = list_->item(row, column)->text().contains(text, Qt::CaseInsensitive);
        // Insert gives every row a column-0 item, so RecordAt never returns -1 here.
        const ExchangeRecord &record = history_.Records()[size_t(RecordAt(row))];
        if (!shown) shown = record.log.contains(text, Qt::CaseInsensitive);
        if (!shown) shown = record.KindName().contains(text, Qt::CaseInsensitive);
        list_->setRowHidden(row, !shown);
    }
}

void HistoryWindow::ShowSelection()
{
    // The set merges duplicate indexes and keeps them in ascending order. Indexes grow as records
    // are added, so the smallest is the oldest whatever order the rows were clicked in.
    std::set<int> chosen;  // oldest first
    for (const QModelIndex &index : list_->selectionModel()->selectedRows())
        chosen.insert(RecordAt(index.row()));
    const auto &records = history_.Records();
    // For example, selecting the rows of records 7 and 3 gives {3, 7} and calls
    // ShowTwo(records[3], records[7]). With three or more, neither runs, and the detail area keeps
    // what it last showed.
    if (chosen.size() == 1) ShowOne(records[size_t(*chosen.begin())]);
    if (chosen.size() == 2)
        ShowTwo(records[size_t(*chosen.begin())], records[size_t(*chosen.rbegin())]);
    if (chosen.size() != 1) reason_->hide();
    if (chosen.empty()) where_->clear();
    const ExchangeRecord *one = Selected();
    // Enabled only for exactly one record whose Cancel() yields a draft.
    cancel_->setEnabled(one && one->Cancel().has_value());
}

const ExchangeRecord *HistoryWindow::Selected() const
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.size() != 1) return nullptr;
    return &history_.Records()[size_t(RecordAt(rows.front().row()))];
}

void HistoryWindow::ShowOne(const ExchangeRecord &record)
{
    detail_->setCurrentIndex(0);
    const ExchangeContext &context = record.context;
    // An empty library path is shown as built in, and the port is trimmed of spaces.
    where_->setText(tr("%1:%2, terminal %3, library %4")
                        .arg(context.server, context.port.trimmed(), context.terminal,
                             context.library.isEmpty() ? tr("(built in)") : context.library));
    // Read without hovering; the grid's first row still explains it too.
    const QString failure = FailureText(record);
    reason_->setText(failure);
    reason_->setVisible(!failure.isEmpty());
    // CR LF as the log's own text has it; the box shows lines.
    QString shown = record.log;
    // Every line of the log begins with CR LF. After the replace, mid(1) drops the newline before
    // the first line: "\r\nA\r\nB" becomes "\nA\nB" and then "A\nB".
    log_->setPlainText(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).mid(1));

    const Transaction &transaction = record.transaction;
    grid_->ClearCells();
    // The rows are copied into shared storage owned by the tooltip callback, so its tooltips stay
    // tied to this record after this call returns.
    auto rows = std::make_shared<std::vector<ResultRow>>(transaction.rows);
    int row = 0;
    for (const ResultRow &result : *rows)
        grid_->SetRow(row++, FromView(result.label), FromView(result.value));
    grid_->SetToolTipSource([rows, bytes = Cp949Displayable(transaction.response),
                             failure](int index) {
        // Row 0's tooltip is the failure text when there is one. Other rows are explained from the
        // response bytes, and indexes past the last row get no tooltip.
        if (index == 0 && !failure.isEmpty()) return failure;
        return index < int(rows->size())
                   ? FromView(ResponseRowToolTip((*rows)[size_t(index)], bytes))
                   : QString();
    });
}

void HistoryWindow::ShowTwo(const ExchangeRecord &older, const ExchangeRecord &newer)
{
    // Rows are compared by position, not matched by label.
    detail_->setCurrentIndex(1);
    where_->setText(tr("%1 %2 beside %3 %4")
                        .arg(older.when.toString(QStringLiteral("HH:mm:ss")), older.KindCaption(),
                             newer.when.toString(QStringLiteral("HH:mm:ss")), newer.KindCaption()));
    diff_->clearContents();
    // clearContents keeps the headers, so their labels are set again each time: a blank first
    // column, then the two times.
    diff_->setHorizontalHeaderLabels({QString(), older.when.toString(QStringLiteral("HH:mm:ss")),
                                      newer.when.toString(QStringLiteral("HH:mm:ss"))});
    const auto &a = older.transaction.rows;
    const auto &b = newer.transaction.rows;
    // The longer record sets the row count. Where the older record has run out, the label comes
    // from the newer one and the left value is empty.
    const size_t count = std::max(a.size(), b.size());
    diff_->setRowCount(int(count));
    const QColor differs = OutcomeGround(Outcome::Declined);
    for (size_t i = 0; i < count; ++i) {
        const QString label = FromView(i < a.size() ? a[i].label : b[i].label);
        const QString left = i < a.size() ? FromView(a[i].value) : QString();
        const QString right = i < b.size() ? FromView(b[i].value) : QString();
        // A row matches only when both records have it with the same label and value. For example,
        // with 5 rows beside 7, rows 5 and 6 are tinted as differing.
        const bool same = i < a.size() && i < b.size() && a[i].label == b[i].label && left == right;
        QTableWidgetItem *cells[] = {ReadOnlyItem(label), ReadOnlyItem(left), ReadOnlyItem(right)};
        for (int column = 0; column < 3; ++column) {
            if (!same) cells[column]->setBackground(differs);
            cells[column]->setData(kRecordRole, same);
            diff_->setItem(int(i), column, cells[column]);
        }
    }
    diff_->resizeColumnsToContents();
}

void HistoryWindow::CopyCurrent()
{
    QString text;
    // The widget with focus decides the source: the grid's current cell, else the comparison's
    // current item, else the list's current item. With none of these, the clipboard is set to
    // empty text.
    if (grid_->hasFocus())
        text = grid_->CellText(grid_->currentRow(), grid_->currentColumn());
    else if (diff_->hasFocus() && diff_->currentItem())
        text = diff_->currentItem()->text();
    else if (list_->currentItem())
        text = list_->currentItem()->text();
    QGuiApplication::clipboard()->setText(text);
}

}  // namespace vpos
