// Starts one window, waits until it has been painted once, prints how long
// that took from main() and the peak resident memory, and exits.
//   console-start-probe --console   the console's window
//   console-start-probe --bare      an empty QWidget of the same size
//   console-start-probe --bare-text the same with one Hangul label, so fonts load
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "console/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

// The console's fixed size: 18285 x 10275 twips at 15 twips a pixel.
constexpr int kWidth = 1219;
constexpr int kHeight = 685;

long PeakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Fires once the first paint of the window has been handled: the zero timer
// runs after the whole paint pass, children included.
class FirstPaint : public QObject {
  public:
    FirstPaint(Clock::time_point start) : start_(start) {}

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                const auto us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_)
                        .count();
                std::printf("painted main_us=%lld hwm_kib=%ld\n", static_cast<long long>(us),
                            PeakRssKib());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Clock::time_point start_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char *argv[])
{
    const auto start = Clock::now();
    const bool console = argc == 2 && std::strcmp(argv[1], "--console") == 0;
    const bool bare = argc == 2 && std::strcmp(argv[1], "--bare") == 0;
    const bool bareText = argc == 2 && std::strcmp(argv[1], "--bare-text") == 0;
    if (!console && !bare && !bareText) {
        std::fprintf(stderr, "usage: console-start-probe --console | --bare | --bare-text\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8("가상단말기 테스트"));
    std::unique_ptr<QWidget> window;
    if (console) {
        window = std::make_unique<vpos::Form1>();
    } else {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromUtf8("가상단말기 테스트"));
        window->setFixedSize(kWidth, kHeight);
        if (bareText) {
            auto *label = new QLabel(QString::fromUtf8("서버 및 기기 설정 정보"), window.get());
            label->move(8, 8);
        }
    }
    if (window->width() != kWidth || window->height() != kHeight) {
        std::fprintf(stderr, "console-start-probe: window is %dx%d\n", window->width(),
                     window->height());
        return 1;
    }
    FirstPaint watcher(start);
    window->installEventFilter(&watcher);
    window->show();
    // Never wait forever for a paint that does not come.
    QTimer::singleShot(10000, &app, [] {
        std::fprintf(stderr, "console-start-probe: no paint within 10 s\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
