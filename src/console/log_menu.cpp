/*
 * Builds the right-click menu of the console's log and the dialogs it opens. AttachLogMenu copies
 * the hooks into each handler and builds a new menu on every request. During a wait the menu
 * offers only "Stop waiting". Otherwise it is the text box's standard menu plus saving, history,
 * time limits, another library and the session file. The window's state is read through the hooks
 * when the menu is requested or an entry is chosen.
 */
#include "console/log_menu.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSpinBox>
#include <QTreeView>
#include <QUrl>

#include "console/exchange_wait.h"
#include "console/session_recorder.h"

namespace vpos {
namespace {

// Qt's own file dialog, wide enough that the size, kind and date of a file
// show whole: in Korean they are longer than the columns Qt starts with.
QString AskFile(QWidget *parent, const QString &title, const QString &start,
                QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName(QStringLiteral("fileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::Detail);
    // The file list is a QTreeView only in Qt's own dialog, which is why the native one is turned
    // off. If none is found, the columns keep their defaults.
    if (auto *files = dialog.findChild<QTreeView *>()) {
        QHeaderView *header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        // The name column takes the spare width, and the other columns fit their contents.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // The dialog is at least 860 by 480 pixels.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(860, 480)));
    // Cancelling or choosing nothing returns an empty path, which the callers treat as no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void SaveLog(QWidget *parent, const QString &text)
{
    const QString path = AskFile(parent, QObject::tr("Save log as…"),
                                 QDir::homePath() + QStringLiteral("/log.txt"),
                                 QFileDialog::AcceptSave);
    if (path.isEmpty()) return;
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing file as
    // it was. The text is written as UTF-8.
    QSaveFile file(path);
    // The text box shows LF only; the file gets the log's CR LF as written.
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit()) return;
    // Any failing step lands here, with the path and the file's error string.
    QMessageBox::warning(parent, QObject::tr("Save log as…"),
                         QStringLiteral("%1: %2").arg(path, file.errorString()));
}

QAction *AddEntry(QMenu *menu, const char *name, const QString &text)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

void OpenSessionsFolder(QWidget *parent)
{
    const QString folder = SessionRecorder::Folder();
    // The folder is made first so there is something to open. If no handler opens it, a box that
    // does not block shows the path, selectable so it can be copied.
    QDir().mkpath(folder);
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
    auto *box = new QMessageBox(QMessageBox::Information, QObject::tr("Sessions folder"),
                                QObject::tr("No file manager answered. The sessions folder is:") +
                                    QStringLiteral("\n\n") + QDir::toNativeSeparators(folder),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("sessionsFolderBox"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

std::optional<TimeBudget> AskBudget(QWidget *parent, TimeBudget current)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("budgetDialog"));
    dialog.setWindowTitle(QObject::tr("Time limits"));
    auto *form = new QFormLayout(&dialog);
    auto spin = [&](const char *name, int value, const QString &label) {
        auto *box = new QSpinBox(&dialog);
        box->setObjectName(QString::fromLatin1(name));
        // Both boxes are held to the TimeBudget range, so the returned budget stays within it.
        box->setRange(TimeBudget::kLeastMs, TimeBudget::kMostMs);
        box->setSuffix(QStringLiteral(" ms"));
        box->setValue(value);
        form->addRow(label, box);
        return box;
    };
    QSpinBox *connect = spin("connectMs", current.connectMs, QObject::tr("Connect"));
    QSpinBox *response = spin("responseMs", current.responseMs, QObject::tr("Response"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Cancel returns nullopt and leaves the current budget untouched.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return TimeBudget{connect->value(), response->value()};
}

void AttachLogMenu(QPlainTextEdit *log, LogMenuHooks hooks)
{
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    // Its menu is the one way, beside Esc, to stop a wait with the mouse.
    log->setProperty(kMenuDuringWaitProperty, true);
    QObject::connect(
        log, &QWidget::customContextMenuRequested, log, [log, hooks](const QPoint &at) {
            // The waiting state is checked at each request, so the menu always matches the moment
            // it opens.
            if (hooks.waiting()) {
                auto *menu = new QMenu(log);
                menu->setProperty(kUsableDuringWaitProperty, true);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(AddEntry(menu, "abandonWait", QObject::tr("Stop waiting")),
                                 &QAction::triggered, log, hooks.abandonWait);
                menu->popup(log->viewport()->mapToGlobal(at));
                return;
            }
            // The standard menu is a new one owned by the caller, so it is set to delete itself on
            // close like the wait menu.
            QMenu *menu = log->createStandardContextMenu(at);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addSeparator();
            QObject::connect(AddEntry(menu, "saveLog", QObject::tr("Save log as…")),
                             &QAction::triggered, log,
                             [log, hooks] { SaveLog(log->window(), hooks.logText()); });
            QObject::connect(
                AddEntry(menu, "showHistory", QObject::tr("History") + QStringLiteral("\tCtrl+H")),
                &QAction::triggered, log, hooks.showHistory);
            QObject::connect(AddEntry(menu, "timeLimits", QObject::tr("Time limits…")),
                             &QAction::triggered, log, [log, hooks] {
                                 // The dialog starts from the budget in force, and setBudget runs
                                 // only on OK.
                                 if (auto budget = AskBudget(log->window(), hooks.budget()))
                                     hooks.setBudget(*budget);
                             });
            QObject::connect(AddEntry(menu, "useLibrary", QObject::tr("Use another library…")),
                             &QAction::triggered, log, [log, hooks] {
                                 const QString path =
                                     AskFile(log->window(), QObject::tr("Use another library…"),
                                             hooks.libraryPath(), QFileDialog::AcceptOpen);
                                 if (!path.isEmpty()) hooks.useLibrary(path);
                             });
            menu->addSeparator();
            // The session path is read once, when the menu is built; the copy entry copies that
            // value. An empty path means no transaction has made a session file yet.
            const QString path = hooks.sessionPath();
            QAction *file =
                AddEntry(menu, "sessionFile",
                         path.isEmpty()
                             ? QObject::tr("Session file: none yet (made by the first transaction)")
                             : QObject::tr("Session file: %1").arg(QFileInfo(path).fileName()));
            // This entry only shows the file's name, so it is disabled.
            file->setEnabled(false);
            QAction *copy =
                AddEntry(menu, "copySessionPath", QObject::tr("Copy the session file's path"));
            copy->setEnabled(!path.isEmpty());
            QObject::connect(copy, &QAction::triggered, log, [path] {
                QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(path));
            });
            QObject::connect(
                AddEntry(menu, "openSessions", QObject::tr("Open the sessions folder")),
                &QAction::triggered, log, [log] { OpenSessionsFolder(log->window()); });
            menu->popup(log->viewport()->mapToGlobal(at));
        });
}

}  // namespace vpos
