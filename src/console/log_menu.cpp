#include "console/log_menu.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QUrl>

#include "console/exchange_wait.h"
#include "console/session_recorder.h"

namespace vpos {
namespace {

void SaveLog(QWidget *parent, const QString &text)
{
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save log as…"), QDir::homePath() + QStringLiteral("/log.txt"), {},
        nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    QSaveFile file(path);
    // The text box shows LF only; the file gets the log's CR LF as written.
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit()) return;
    QMessageBox::warning(parent, QStringLiteral("Save log as…"),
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

void AttachLogMenu(QPlainTextEdit *log, LogMenuHooks hooks)
{
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    // Its menu is the one way, beside Esc, to stop a wait with the mouse.
    log->setProperty(kMenuDuringWaitProperty, true);
    QObject::connect(
        log, &QWidget::customContextMenuRequested, log, [log, hooks](const QPoint &at) {
            if (hooks.waiting()) {
                auto *menu = new QMenu(log);
                menu->setProperty(kUsableDuringWaitProperty, true);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(AddEntry(menu, "abandonWait", QObject::tr("Stop waiting")),
                                 &QAction::triggered, log, hooks.abandonWait);
                menu->popup(log->viewport()->mapToGlobal(at));
                return;
            }
            QMenu *menu = log->createStandardContextMenu(at);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addSeparator();
            QObject::connect(AddEntry(menu, "saveLog", QStringLiteral("Save log as…")),
                             &QAction::triggered, log,
                             [log, hooks] { SaveLog(log->window(), hooks.logText()); });
            QObject::connect(
                AddEntry(menu, "showHistory", QObject::tr("History") + QStringLiteral("\tCtrl+H")),
                &QAction::triggered, log, hooks.showHistory);
            menu->addSeparator();
            const QString path = hooks.sessionPath();
            QAction *file =
                AddEntry(menu, "sessionFile",
                         path.isEmpty()
                             ? QObject::tr("Session file: none yet (made by the first transaction)")
                             : QObject::tr("Session file: %1").arg(QFileInfo(path).fileName()));
            file->setEnabled(false);
            QAction *copy =
                AddEntry(menu, "copySessionPath", QObject::tr("Copy the session file's path"));
            copy->setEnabled(!path.isEmpty());
            QObject::connect(copy, &QAction::triggered, log, [path] {
                QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(path));
            });
            QObject::connect(
                AddEntry(menu, "openSessions", QStringLiteral("Open the sessions folder")),
                &QAction::triggered, log, [log] { OpenSessionsFolder(log->window()); });
            menu->popup(log->viewport()->mapToGlobal(at));
        });
}

}  // namespace vpos
