#include "console/exchange_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vpos {
namespace {

constexpr int kFirstSign = 200;  // ms

}  // namespace

InputDropper::InputDropper()
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputDropper::~InputDropper()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputDropper::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType() && !watched->isWindowType()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

bool WaitOffGuiThread(std::function<void()> call, const std::function<void(int)> &showWait)
{
    // The thread owns what it works on; nothing of the window reaches it, so
    // it may outlive the window when the process ends during a wait.
    QThread *worker = QThread::create(std::move(call));
    worker->setObjectName(QStringLiteral("library call"));
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(worker, &QThread::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });

    const InputDropper dropper;
    QElapsedTimer waited;
    waited.start();
    // Nothing is shown before the first tick: a quick answer does not flicker.
    int shown = -1;
    QTimer ticker;
    ticker.setInterval(kFirstSign);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const int seconds = int(waited.elapsed() / 1000);
        if (seconds != shown) showWait(shown = seconds);
    });
    ticker.start();

    worker->start();
    loop.exec();
    // Input that came in with the answer still belongs to the wait.
    if (finished) QCoreApplication::processEvents();
    return finished;
}

}  // namespace vpos
