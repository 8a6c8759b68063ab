/*
 * Keeps the window painting while a blocking library call runs. WaitOffGuiThread starts the call
 * on a QThread of its own and runs a local event loop until the thread finishes or the wait is
 * abandoned. While it waits, an InputDropper filters the whole application's input and turns Esc
 * into the same abandon lambda that the WaitAbandoner holds. A timer reports the whole seconds
 * waited through showWait. The returned WaitEnd tells which way the wait ended.
 */
#include "console/exchange_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vpos {
namespace {

// The first tick comes after about 200 ms; later ticks come as often but report only when the
// whole-second count changes.
constexpr int kFirstSign = 200;  // ms

}  // namespace

InputDropper::InputDropper(std::function<void()> onEscape) : onEscape_(std::move(onEscape))
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputDropper::~InputDropper()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

namespace {

bool Marked(QObject *object, const char *property)
{
    // Walks up the parent chain, so a property set on an ancestor also exempts its children.
    for (; object; object = object->parent())
        if (object->property(property).toBool()) return true;
    return false;
}

}  // namespace

bool InputDropper::eventFilter(QObject *watched, QEvent *event)
{
    // Events sent to objects that are neither widgets nor windows, such as timers, pass untouched.
    if (!watched->isWidgetType() && !watched->isWindowType()) return false;
    if (Marked(watched, kUsableDuringWaitProperty)) return false;
    // A context menu passes only under an object marked menuDuringWait; anywhere else the switch
    // below drops it.
    if (event->type() == QEvent::ContextMenu && Marked(watched, kMenuDuringWaitProperty))
        return false;
    // Taken wherever it arrives first, and dropped there.
    if (event->type() == QEvent::KeyPress && onEscape_ &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Returning true stops the key at the first object the filter sees it on, so one press
        // abandons only once.
        onEscape_();
        return true;
    }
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

WaitEnd WaitOffGuiThread(std::function<void()> call, const std::function<void(int)> &showWait,
                         WaitAbandoner *abandoner)
{
    // The thread owns what it works on; nothing of the window reaches it, so
    // it may outlive the window when the process ends during a wait.
    QThread *worker = QThread::create(std::move(call));
    worker->setObjectName(QStringLiteral("library call"));
    // The thread object deletes itself when it finishes, even when this function has already
    // returned after an abandon.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    QEventLoop loop;
    bool finished = false;
    // The lambda captures locals by reference, but its connection has `loop` as context and dies
    // with it, so a finish after the return touches nothing.
    QObject::connect(worker, &QThread::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });

    bool abandoned = false;
    auto abandon = [&] {
        abandoned = true;
        loop.quit();
    };
    // Cleared after the loop ends, so Waiting() turns false and a later Abandon does nothing.
    if (abandoner) abandoner->abandon_ = abandon;
    const InputDropper dropper(abandon);
    QElapsedTimer waited;
    waited.start();
    // Nothing is shown before the first tick: a quick answer does not flicker.
    int shown = -1;
    QTimer ticker;
    ticker.setInterval(kFirstSign);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const int seconds = int(waited.elapsed() / 1000);
        // Because `shown` starts at -1, the first tick reports 0; the next report comes once 1000
        // ms have passed.
        if (seconds != shown) showWait(shown = seconds);
    });
    ticker.start();

    worker->start();
    loop.exec();
    if (abandoner) abandoner->abandon_ = {};
    // Input that came in with the answer still belongs to the wait.
    if (finished) QCoreApplication::processEvents();
    if (finished) return WaitEnd::Answered;
    // Neither finished nor abandoned means something else quit the loop, which WaitEnd names
    // Quitting.
    return abandoned ? WaitEnd::Abandoned : WaitEnd::Quitting;
}

}  // namespace vpos
