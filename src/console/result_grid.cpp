#include "console/result_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "transactions/page_support.h"

namespace vpos {

ResultGrid::ResultGrid(QWidget *parent) : QTableWidget(kRows, kColumns, parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    verticalHeader()->setDefaultSectionSize(TwipsToPixels(255));
    setStyleSheet(
        QStringLiteral("QTableWidget { gridline-color: rgb(192, 192, 192); background: white; }"));
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("NanumGothic")});
    font.setPointSizeF(9.75);
    setFont(font);
    for (int row = 0; row < kRows; ++row) {
        // The label column is fixed: drawn like a header, never current.
        auto *label = new QTableWidgetItem;
        label->setFlags(Qt::ItemIsEnabled);
        label->setBackground(palette().button());
        label->setForeground(palette().buttonText());
        setItem(row, 0, label);
        auto *value = new QTableWidgetItem;
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, 1, value);
    }
    setCurrentCell(0, 1);
    // The current cell always lies in the value column.
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        if (column == 0 && row >= 0) setCurrentCell(row, 1);
    });
}

QTableWidgetItem *ResultGrid::Cell(int row, int column) const
{
    return item(row, column);
}

void ResultGrid::ClearCells()
{
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            Cell(row, column)->setText(QString());
            Cell(row, column)->setToolTip(QString());
        }
}

void ResultGrid::SetColumn(int column, int widthTwips, Qt::Alignment alignment)
{
    setColumnWidth(column, TwipsToPixels(widthTwips));
    for (int row = 0; row < kRows; ++row) Cell(row, column)->setTextAlignment(alignment);
}

QString ResultGrid::CellText(int row, int column) const
{
    const QTableWidgetItem *cell = Cell(row, column);
    return cell ? cell->text() : QString();
}

void ResultGrid::SetRowToolTip(int row, const QString &tip)
{
    if (row < 0 || row >= kRows) return;
    for (int column = 0; column < kColumns; ++column) Cell(row, column)->setToolTip(tip);
}

void ResultGrid::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    char16_t code = text.isEmpty() ? 0 : text.front().unicode();
    if (event->matches(QKeySequence::Copy)) code = 3;
    if (code != 0) emit CharacterTyped(code);
    // Control+C belongs to the window's handler, and a typed character must
    // not move the current cell (the view would search for it).
    if (code == 3 || code >= 0x20) return;
    QTableWidget::keyPressEvent(event);
}

}  // namespace vpos
