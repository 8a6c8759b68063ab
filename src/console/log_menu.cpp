#include "console/log_menu.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QUrl>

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

void OpenSessionsFolder()
{
    const QString folder = SessionRecorder::Folder();
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

void AttachLogMenu(QPlainTextEdit *log, std::function<QString()> logText)
{
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        log, &QWidget::customContextMenuRequested, log,
        [log, logText = std::move(logText)](const QPoint &at) {
            QMenu *menu = log->createStandardContextMenu(at);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addSeparator();
            QObject::connect(menu->addAction(QStringLiteral("Save log as…")), &QAction::triggered,
                             log, [log, logText] { SaveLog(log->window(), logText()); });
            QObject::connect(menu->addAction(QStringLiteral("Open the sessions folder")),
                             &QAction::triggered, log, &OpenSessionsFolder);
            menu->popup(log->viewport()->mapToGlobal(at));
        });
}

}  // namespace vpos
