// Writes a picture of each page of the real window, after one exchange with
// the agent named on the command line, for the README; then the history of
// the run, two answers side by side, the grid during a wait and the wait
// given up. The agent declines a card approval of a million won or more
// and never answers terminal FSILENT001.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "console/form1.h"
#include "console/history_window.h"
#include "console/translation.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vpos-screenshots LIBRARY PORT OUTPUT_DIR\n");
        return 2;
    }
    // The window is Korean; so are the texts added to it, in the pictures.
    vpos::InstallTranslation(QLocale(QLocale::Korean, QLocale::SouthKorea));
    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(args[1].toStdString()));
    window.findChild<QLineEdit *>("tx_server_port")->setText(args[2]);
    window.show();
    QDir out(args[3]);

    struct Shot {
        int tab;
        const char *button;
        const char *file;
    };
    const Shot shots[] = {{0, "btn_card", "console.png"},     {0, "btn_card", "page-card.png"},
                          {1, "btn_cash", "page-cash.png"},   {2, "btn_point", "page-point.png"},
                          {3, "btn_check", "page-check.png"}, {4, "btn_start", "page-etc.png"}};
    int failures = 0;
    QTimer::singleShot(300, &app, [&] {
        for (const Shot &shot : shots) {
            window.findChild<QTabBar *>("SSTab1_strip")->setCurrentIndex(shot.tab);
            window.findChild<QPushButton *>(shot.button)->click();
            QApplication::processEvents();
            if (!window.grab().save(out.filePath(shot.file))) ++failures;
        }
        auto save = [&](QWidget &widget, const char *file) {
            QApplication::processEvents();
            if (!widget.grab().save(out.filePath(file))) ++failures;
        };

        window.findChild<QTabBar *>("SSTab1_strip")->setCurrentIndex(0);
        auto *amount = window.findChild<QLineEdit *>("tb_card_amount");
        const QString start = amount->text();
        amount->setText(QStringLiteral("1500000"));
        window.findChild<QPushButton *>("btn_card")->click();
        amount->setText(start);

        // The wait: the earlier answer greyed, then given up.
        auto *terminal = window.findChild<QLineEdit *>("tx_device_num");
        const QString own = terminal->text();
        terminal->setText(QStringLiteral("FSILENT001"));
        QTimer::singleShot(1500, &window, [&] {
            save(window, "stale-grid.png");
            window.AbandonWait();
        });
        window.findChild<QPushButton *>("btn_card")->click();
        terminal->setText(own);
        save(window, "abandoned-wait.png");

        vpos::HistoryWindow *history = window.ShowHistory();
        history->resize(900, 640);
        auto *list = history->findChild<QTableWidget *>("historyList");
        list->selectRow(1);  // the declined approval
        save(*history, "history.png");
        // The first approval beside the declined one.
        list->selectionModel()->select(list->model()->index(list->rowCount() - 1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        save(*history, "history-diff.png");
        std::fflush(nullptr);
        // The call given up on is still inside the library.
        std::quick_exit(failures);
    });
    return app.exec();
}
