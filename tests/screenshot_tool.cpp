// Writes a picture of each page of the real window, after one exchange with
// the agent named on the command line, for the README; then the history of
// the run, two answers side by side, the grid during a wait, the wait given
// up and a cancel filled from the history. With a second folder it also
// writes what shows the window's language: a box's context menu, the time
// limits dialog and the file dialog. The agent declines a card approval of
// a million won or more and never answers terminal FSILENT001.
//   vpos-screenshots LIBRARY PORT OUTPUT_DIR [LANGUAGE_DIR]
//   vpos-screenshots --address FILE   the address box, zoomed, as drawn now
//                                     and with the platform's own hinting
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "console/default_font.h"
#include "console/form1.h"
#include "console/history_window.h"
#include "console/translation.h"

namespace {

// The address box at eight times its size: above as the platform hints the
// font by default, below with the font's own hinting.
int AddressPicture(const QString &file)
{
    QLineEdit box(QStringLiteral("127.0.0.1"));
    box.resize(145, 19);
    auto zoomed = [&box](QFont::HintingPreference hinting) {
        QFont font = QApplication::font();
        font.setHintingPreference(hinting);
        box.setFont(font);
        const QImage image = box.grab().toImage();
        return image.scaled(image.size() * 8);
    };
    const QImage before = zoomed(QFont::PreferDefaultHinting);
    const QImage after = zoomed(QFont::PreferFullHinting);
    QImage both(before.width(), before.height() * 2 + 8, QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, before);
    painter.drawImage(0, before.height() + 8, after);
    painter.end();
    return both.save(file) ? 0 : 1;
}

QMenu *VisibleMenu()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible()) return menu;
    return nullptr;
}

// The menu a right click on `widget` opens.
QMenu *RightClick(QWidget *widget)
{
    const QPoint at(20, 8);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    for (int i = 0; i < 50 && !VisibleMenu(); ++i) QApplication::processEvents();
    return VisibleMenu();
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // As the console starts: the system's language, the font's own hinting.
    vpos::UseFontsOwnHinting();
    vpos::InstallTranslation();
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--address")) return AddressPicture(args[2]);
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vpos-screenshots LIBRARY PORT OUTPUT_DIR [LANGUAGE_DIR]\n"
                             "       vpos-screenshots --address FILE\n");
        return 2;
    }
    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(args[1].toStdString()));
    window.findChild<QLineEdit *>("tx_server_port")->setText(args[2]);
    window.move(0, 0);
    window.show();
    QDir out(args[3]);
    QDir language(args.size() > 4 ? args[4] : QString());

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
        auto save = [&](QWidget &widget, const QDir &folder, const char *file) {
            QApplication::processEvents();
            if (!widget.grab().save(folder.filePath(file))) ++failures;
        };
        // What the screen shows around `widget`, menus included.
        auto saveScreen = [&](QWidget &widget, QRect also, const char *file) {
            QApplication::processEvents();
            const QRect area = widget.frameGeometry().united(also);
            const QPixmap screen = widget.screen()->grabWindow(0, area.x(), area.y(),
                                                               area.width(), area.height());
            if (!screen.save(language.filePath(file))) ++failures;
        };
        // Runs `shoot` on the first modal dialog that opens, then closes it.
        auto onDialog = [&](const std::function<void(QDialog &)> &shoot) {
            auto *poll = new QTimer(&app);
            poll->setInterval(50);
            QObject::connect(poll, &QTimer::timeout, &app, [poll, shoot] {
                auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) return;
                poll->stop();
                poll->deleteLater();
                QApplication::processEvents();
                shoot(*dialog);
                dialog->reject();
            });
            poll->start();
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
            save(window, out, "stale-grid.png");
            window.AbandonWait();
        });
        window.findChild<QPushButton *>("btn_card")->click();
        terminal->setText(own);
        save(window, out, "abandoned-wait.png");
        const bool languagePictures =
            !language.path().isEmpty() && language.path() != QLatin1String(".");

        // Nothing listens on port 1: the reason beside the log's caption.
        auto *port = window.findChild<QLineEdit *>("tx_server_port");
        port->setText(QStringLiteral("1"));
        window.findChild<QPushButton *>("btn_card")->click();
        port->setText(args[2]);
        if (languagePictures) save(window, language, "failure-reason.png");

        vpos::HistoryWindow *history = window.ShowHistory();
        history->resize(900, 640);
        auto *list = history->findChild<QTableWidget *>("historyList");
        list->selectRow(2);  // the declined approval
        save(*history, out, "history.png");
        // The first approval beside the declined one.
        list->selectionModel()->select(list->model()->index(list->rowCount() - 1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        save(*history, out, "history-diff.png");
        // The refused connection, its reason in words.
        list->selectRow(0);
        if (languagePictures) save(*history, language, "history-reason.png");
        // An approval, cancelled from the history: the cancel's page filled.
        list->selectRow(list->rowCount() - 1);
        history->findChild<QAction *>("historyCancelApproval")->trigger();
        history->hide();
        save(window, out, "cancel-from-history.png");

        if (languagePictures) {
            // A box's own menu, drawn by Qt.
            if (QMenu *menu = RightClick(window.findChild<QLineEdit *>("tx_server_ip"))) {
                saveScreen(window, menu->geometry(), "box-menu.png");
                menu->close();
            } else {
                ++failures;
            }
            // The time limits dialog and the file dialog, from the log's menu.
            auto *log = window.findChild<QPlainTextEdit *>("tx_log");
            for (const auto &[entry, file] : {std::pair{"timeLimits", "time-limits.png"},
                                              std::pair{"useLibrary", "file-dialog.png"}}) {
                QMenu *menu = RightClick(log->viewport());
                QAction *action = menu ? menu->findChild<QAction *>(entry) : nullptr;
                if (!action) {
                    ++failures;
                    continue;
                }
                if (QLatin1String(entry) == QLatin1String("timeLimits"))
                    saveScreen(window, menu->geometry(), "log-menu.png");
                menu->close();
                onDialog([&, file = file](QDialog &dialog) { save(dialog, language, file); });
                action->trigger();
            }
        }
        std::fflush(nullptr);
        // The call given up on is still inside the library.
        std::quick_exit(failures);
    });
    return app.exec();
}
