// The history of this run: every exchange, newest first, filterable; one
// selected shows its log and rows, two selected their responses side by
// side with the rows that differ marked.
#pragma once

#include <QDialog>

#include "console/exchange_record.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTableWidget;

namespace vpos {

class ResultGrid;

class HistoryWindow : public QDialog {
    Q_OBJECT
  public:
    enum Column { kTime, kKind, kReturnValue, kResultCode, kApproval, kColumns };

    HistoryWindow(const ExchangeHistory &history, QWidget *parent);

    // The history index of the list's row; -1 outside it.
    int RecordAt(int row) const;
    // Copies the current cell of the list, grid or comparison.
    void CopyCurrent();

  signals:
    // "Cancel this approval" on the one approval selected.
    void CancelWanted(const vpos::CancelDraft &draft);

  private:
    void Insert(int index);
    void ApplyFilter();
    void ShowSelection();
    void ShowOne(const ExchangeRecord &record);
    void ShowTwo(const ExchangeRecord &older, const ExchangeRecord &newer);
    // The one record selected; nullptr for none or two.
    const ExchangeRecord *Selected() const;

    const ExchangeHistory &history_;
    QLineEdit *filter_;
    QTableWidget *list_;
    QLabel *where_;
    QLabel *reason_;  // a failure's, in words
    QAction *cancel_;
    QStackedWidget *detail_;
    QPlainTextEdit *log_;
    ResultGrid *grid_;
    QTableWidget *diff_;
};

}  // namespace vpos
