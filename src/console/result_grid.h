// MSFlexGrid1: 32 rows of label/value, the label column drawn as fixed.
#pragma once

#include <QTableWidget>
#include <functional>
#include <vector>

namespace vpos {

class ResultGrid : public QTableWidget {
    Q_OBJECT
  public:
    static constexpr int kRows = 32;
    static constexpr int kColumns = 2;

    explicit ResultGrid(QWidget *parent);

    // Empties every cell; shape, widths and alignments stay.
    void ClearCells();
    void SetColumn(int column, int widthTwips, Qt::Alignment alignment);
    QString CellText(int row, int column) const;
    // Writes one label/value row; outside rows 0 to 31 nothing happens.
    void SetRow(int row, const QString &label, const QString &value);
    // Tooltips of the rows written since the last clear, made on demand.
    void SetToolTipSource(std::function<QString(int row)> source) { toolTips_ = std::move(source); }
    QString RowToolTip(int row) const;
    // The label is wider than its cell, so it shows cut with an ellipsis.
    bool LabelElided(int row) const;

    // Greyed while the rows are an earlier answer than the one awaited.
    void SetStale(bool stale);
    bool Stale() const { return stale_; }
    // A row's cells on a coloured ground until the next clear.
    void MarkRow(int row, const QColor &ground);
    QColor RowGround(int row) const;

  signals:
    // A character typed while the grid has the focus; Control+C gives 3.
    void CharacterTyped(char16_t code);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

  private:
    QTableWidgetItem *Cell(int row, int column) const;

    int rowsInUse_ = kRows;  // the first clear empties every cell
    bool stale_ = false;
    std::vector<int> marked_;
    std::function<QString(int)> toolTips_;
};

}  // namespace vpos
