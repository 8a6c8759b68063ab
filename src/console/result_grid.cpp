#include "console/result_grid.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "console/pages/page_support.h"

namespace vpos {
namespace {

// Light grey grid lines; a style sheet would do it too, at the price of
// style-sheet styling for the whole grid.
class GridLineStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Table_GridLineColor) return int(qRgb(192, 192, 192));
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The label column cuts a label wider than the cell with an ellipsis; the
// full label is in the row's tooltip. Values stay clipped as they were.
class ElidedLabels : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem elided = option;
        elided.textElideMode = Qt::ElideRight;
        QStyledItemDelegate::paint(painter, elided, index);
    }
};

// Room the style leaves around a cell's text.
constexpr int kCellMargin = 6;

}  // namespace

ResultGrid::ResultGrid(QWidget *parent) : QTableWidget(kRows, kColumns, parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setTabKeyNavigation(false);  // Tab moves on to the tab strip, not between cells
    setTextElideMode(Qt::ElideNone);
    setItemDelegateForColumn(0, new ElidedLabels(this));
    verticalHeader()->setDefaultSectionSize(TwipsToPixels(255));
    auto *style = new GridLineStyle;
    style->setParent(this);
    setStyle(style);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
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
    // Only rows written since the last clear can hold text.
    for (int row = 0; row < rowsInUse_; ++row)
        for (int column = 0; column < kColumns; ++column) Cell(row, column)->setText(QString());
    rowsInUse_ = 0;
    toolTips_ = {};
    for (int row : marked_) {
        Cell(row, 0)->setBackground(palette().button());
        Cell(row, 1)->setBackground(QBrush());
    }
    marked_.clear();
    SetStale(false);
}

void ResultGrid::SetStale(bool stale)
{
    if (stale == stale_) return;
    stale_ = stale;
    const QBrush text = stale ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush();
    for (int row = 0; row < kRows; ++row) {
        Cell(row, 0)->setForeground(stale ? text : palette().buttonText());
        Cell(row, 1)->setForeground(text);
    }
}

void ResultGrid::MarkRow(int row, const QColor &ground)
{
    if (row < 0 || row >= kRows) return;
    Cell(row, 0)->setBackground(ground);
    Cell(row, 1)->setBackground(ground);
    marked_.push_back(row);
}

QColor ResultGrid::RowGround(int row) const
{
    const QTableWidgetItem *cell = Cell(row, 1);
    return cell && cell->background().style() != Qt::NoBrush ? cell->background().color()
                                                             : QColor();
}

void ResultGrid::SetRow(int row, const QString &label, const QString &value)
{
    if (row < 0 || row >= kRows) return;
    Cell(row, 0)->setText(label);
    Cell(row, 1)->setText(value);
    rowsInUse_ = std::max(rowsInUse_, row + 1);
}

QString ResultGrid::RowToolTip(int row) const
{
    return toolTips_ && row >= 0 && row < rowsInUse_ ? toolTips_(row) : QString();
}

bool ResultGrid::LabelElided(int row) const
{
    const QString label = CellText(row, 0);
    return !label.isEmpty() &&
           fontMetrics().horizontalAdvance(label) > columnWidth(0) - kCellMargin;
}

bool ResultGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Worked out on hover: most rows are never hovered.
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos().y());
        QString tip = RowToolTip(row);
        if (columnAt(help->pos().x()) == 0 && LabelElided(row))
            tip = tip.isEmpty() ? CellText(row, 0) : CellText(row, 0) + u'\n' + tip;
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QTableWidget::viewportEvent(event);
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

void ResultGrid::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    char16_t code = text.isEmpty() ? 0 : text.front().unicode();
    // Control+C is character code 3, whatever the platform puts in text().
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) code = 3;
    if (code != 0) emit CharacterTyped(code);
    // Copying belongs to the window's handler (the view would copy on
    // Control+Insert too), and a typed character must not move the current
    // cell (the view would search for it).
    if (code == 3 || code >= 0x20 || event->matches(QKeySequence::Copy)) return;
    QTableWidget::keyPressEvent(event);
}

}  // namespace vpos
