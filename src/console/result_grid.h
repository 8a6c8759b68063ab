// MSFlexGrid1: 32 rows of label/value, the label column drawn as fixed.
#pragma once

#include <QTableWidget>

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
    void SetRowToolTip(int row, const QString &tip);

  signals:
    // A character typed while the grid has the focus; Control+C gives 3.
    void CharacterTyped(char16_t code);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QTableWidgetItem *Cell(int row, int column) const;
};

}  // namespace vpos
