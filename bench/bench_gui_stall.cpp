// The window's event loop while one exchange takes 5 s: a 1 ms timer probe
// records the longest gap between its ticks, from the press until the grid
// is filled. The baseline makes the same library call on the window's
// thread, as the console once did.
//   bench-gui-stall [--delay-ms N]   the agent's answer delay, default 5000
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "link/send_request.h"
#include "bench_support.h"
#include "console/exchange_wait.h"
#include "console/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Between two ticks: the wall-clock gap, and the CPU time the window's thread
// spent in it. On a shared machine a long gap with little CPU is the
// scheduler's, not the window's.
class StallProbe {
  public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            Tick();
            ++ticks_;
        });
    }
    void Start()
    {
        longest_ = longestBusy_ = 0;
        ticks_ = 0;
        start_ = last_ = Clock::now();
        lastCpu_ = ThreadCpuMs();
        timer_.start();
    }
    void Stop()
    {
        timer_.stop();
        Tick();
    }
    double LongestMs() const { return longest_; }
    // When the longest stall ended, from the start.
    double EndedAtMs() const { return endedAt_; }
    // The most CPU time the thread spent between two ticks.
    double LongestBusyMs() const { return longestBusy_; }
    int Ticks() const { return ticks_; }

  private:
    static double ThreadCpuMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    static double Ms(Clock::duration d)
    {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    void Tick()
    {
        const Clock::time_point now = Clock::now();
        const double cpu = ThreadCpuMs();
        if (Ms(now - last_) > longest_) {
            longest_ = Ms(now - last_);
            endedAt_ = Ms(now - start_);
        }
        longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }

    QTimer timer_;
    Clock::time_point start_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    double longest_ = 0;
    double endedAt_ = 0;
    double longestBusy_ = 0;
    int ticks_ = 0;
};

// Runs `work` from the event loop with the probe on; returns how long it took.
double Probed(StallProbe &probe, const std::function<void()> &work)
{
    QEventLoop loop;
    double ms = 0;
    probe.Start();
    QTimer::singleShot(50, &loop, [&] {
        QElapsedTimer took;
        took.start();
        work();
        ms = double(took.nsecsElapsed()) / 1e6;
        probe.Stop();
        loop.quit();
    });
    loop.exec();
    return ms;
}

int StartAgent(QProcess &agent, int delayMs)
{
    agent.start(QStringLiteral(VIRTUAL_AGENT_PATH),
                {"--listen", "127.0.0.1:0", "--delay-ms", QString::number(delayMs)});
    if (!agent.waitForStarted(5000)) return 0;
    static const QRegularExpression listening("listening on .*:(\\d+)");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && agent.state() == QProcess::Running) {
        if (!agent.canReadLine() && !agent.waitForReadyRead(100)) continue;
        const auto match = listening.match(QString::fromUtf8(agent.readLine()));
        if (match.hasMatch()) return match.captured(1).toInt();
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int delayMs = 5000;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--delay-ms") delayMs = args[2].toInt();

    QProcess agent;
    const int port = StartAgent(agent, delayMs);
    if (port <= 0) {
        std::fprintf(stderr, "bench-gui-stall: the agent did not start\n");
        return 1;
    }

    vpos::Form1 window(std::make_unique<vpos::LoadedVposLibrary>(VPOS_LIBRARY_PATH));
    window.show();
    auto *portBox = window.findChild<QLineEdit *>("tx_server_port");
    auto *button = window.findChild<QPushButton *>("btn_ic_init");
    StallProbe probe;

    // A first press at a closed port binds the library and warms every path.
    portBox->setText(QStringLiteral("1"));
    Probed(probe, [&] { button->click(); });

    // Three exchanges: on a shared machine one stall can be the scheduler's.
    portBox->setText(QString::number(port));
    std::vector<double> stalls;
    std::vector<double> busy;
    for (int run = 0; run < 3; ++run) {
        const double ms = Probed(probe, [&] { button->click(); });
        stalls.push_back(probe.LongestMs());
        busy.push_back(probe.LongestBusyMs());
        std::printf(
            "console run %d: exchange %.0f ms, %d probe ticks, longest stall %.1f ms "
            "ending %.0f ms in; most CPU between two ticks %.1f ms\n",
            run + 1, ms, probe.Ticks(), probe.LongestMs(), probe.EndedAtMs(),
            probe.LongestBusyMs());
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(busy.begin(), busy.end());

    vpos::LoadedVposLibrary library(VPOS_LIBRARY_PATH);
    const double baselineMs = Probed(probe, [&] {
        vpos::SendRequest(library, "127.0.0.1", std::to_string(port), "I0PCR0000001");
    });
    std::printf("baseline: exchange %.0f ms, longest stall %.1f ms\n", baselineMs,
                probe.LongestMs());

    agent.terminate();
    agent.waitForFinished(5000);

    // What moving the call off the window's thread costs per exchange: a call
    // that returns at once, through the thread and the local loop.
    constexpr int kHandoffs = 300;
    QElapsedTimer handoffs;
    handoffs.start();
    for (int i = 0; i < kHandoffs; ++i) vpos::WaitOffGuiThread([] {}, [](int) {});
    const double handoffUs = double(handoffs.nsecsElapsed()) / 1e3 / kHandoffs;

    const bool met = vbench::PrintSummary(
        "event loop while the agent answers late",
        {vbench::Budget("longest stall, call off the window's thread (median of 3)", stalls[1],
                        "ms", 20),
         vbench::Info("longest stall, worst of the 3", stalls[2], "ms"),
         vbench::Info("most CPU between two ticks, worst of the 3", busy[2], "ms"),
         vbench::Info("longest stall, call on the window's thread", probe.LongestMs(), "ms"),
         vbench::Info("one handoff to the call's thread and back", handoffUs, "us")});
    return met ? 0 : 3;
}
