// Each call keeps its own time-outs, and one response budget bounds sending
// and receiving together. A call may end no earlier than its budget, and no
// later than the budget, a fixed slack and how late the machine wakes a
// thread that only waits, measured beside the calls at the same time: a
// loaded machine delays both alike, a call that overstays does not.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <QtTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <latch>
#include <span>
#include <string>
#include <thread>

#include "../testdoubles/fake_server.h"
#include "DorvVirtualDll.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;

namespace {

// The slack a call gets past its budget, beyond the machine's own lateness.
constexpr qint64 kSlackMs = 50;

// While set on a thread, that thread's sends go out a few bytes at a time
// with a pause before each: a peer that takes the request slowly. The
// 1028-byte request frame takes at least 33 pauses.
thread_local bool t_slowSend = false;
constexpr std::size_t kSlowPieceBytes = 32;
constexpr auto kSlowPiecePause = std::chrono::milliseconds(10);

qint64 MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Threads that only wait, each as long as one call's budget, beside the
// calls: the most any of them woke past its time is what the machine's
// load adds to a wait right now.
class ReferenceWaits {
  public:
    // Each thread arrives at start (when given) before it waits.
    explicit ReferenceWaits(std::span<const int32_t> waitsMs, std::latch *start = nullptr)
    {
        for (const int32_t ms : waitsMs)
            threads_.emplace_back([this, ms, start] {
                if (start) start->arrive_and_wait();
                const auto begun = Clock::now();
                ::poll(nullptr, 0, ms);
                const qint64 late = MsSince(begun) - ms;
                for (qint64 w = worst_.load();
                     late > w && !worst_.compare_exchange_weak(w, late);) {
                }
            });
    }
    // Waits for them all.
    qint64 worstLateMs()
    {
        for (auto &thread : threads_) thread.join();
        threads_.clear();
        return worst_;
    }
    ~ReferenceWaits() { worstLateMs(); }

  private:
    std::vector<std::thread> threads_;
    std::atomic<qint64> worst_{0};
};

const std::vector<char> &Request()
{
    static const auto request = Buffer(Compose("I0", "1234567890"));
    return request;
}

}  // namespace

// Stands in for the C library's send in this program, the library's calls
// included; everything but a slowed thread goes straight through.
extern "C" ssize_t send(int fd, const void *data, size_t size, int flags)
{
    using Send = ssize_t (*)(int, const void *, size_t, int);
    static const auto real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    if (t_slowSend) {
        std::this_thread::sleep_for(kSlowPiecePause);
        size = std::min(size, kSlowPieceBytes);
    }
    return real(fd, data, size, flags);
}

class VposTimingTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { DorvVirtualSetTimeouts(0, 0); }
    void cleanupTestCase() { DorvVirtualSetTimeouts(0, 0); }

    // 16 threads, each with its own budget, against an agent that answers
    // none of them in time, while another thread keeps changing the default.
    void threadsKeepTheirOwnBudgets()
    {
        Agent agent;
        QVERIFY2(agent.start({"--delay-ms", "30000"}), agent.log().constData());
        constexpr std::array<int32_t, 16> budgets{1,   2,   5,    10,   20,   50,   100,  200,
                                                  400, 700, 1000, 1500, 2000, 3000, 4000, 5000};
        std::array<int, budgets.size()> results{};
        std::array<qint64, budgets.size()> took{};
        std::array<std::string, budgets.size()> said;
        std::latch start(2 * budgets.size() + 1);
        std::atomic<bool> done{false};
        // Every value it sets is some other budget than a caller's own; a
        // pause between them leaves the CPUs to the callers.
        std::thread meddler([&] {
            start.arrive_and_wait();
            for (int i = 0; !done; ++i) {
                DorvVirtualSetTimeouts(i % 2 ? 1 : 60000, i % 2 ? 1 : 60000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ReferenceWaits reference(budgets, &start);
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < budgets.size(); ++i)
            callers.emplace_back([&, i] {
                std::vector<char> buf(1024);
                start.arrive_and_wait();
                const auto begun = Clock::now();
                results[i] = DorvVirtualPosSTimed("127.0.0.1", agent.port(), Request().data(),
                                                  buf.data(), budgets[i], budgets[i]);
                took[i] = MsSince(begun);
                said[i] = DorvVirtualLastError();
            });
        for (auto &caller : callers) caller.join();
        done = true;
        meddler.join();
        const qint64 late = reference.worstLateMs();

        qint64 worstOver = std::numeric_limits<qint64>::min();
        for (std::size_t i = 0; i < budgets.size(); ++i) {
            const QByteArray row = "budget " + QByteArray::number(budgets[i]) + " ms: result " +
                                   QByteArray::number(results[i]) + " after " +
                                   QByteArray::number(took[i]) + " ms: " + said[i].c_str();
            // Connecting on loopback is immediate, so the response budget is
            // nearly all the time; a budget of a few ms may run out while
            // connecting (-3) or before the request is out (-4). Each line
            // names the budget the call kept.
            const std::string budget = std::to_string(budgets[i]);
            std::string expected;
            if (results[i] == -5)
                expected = "receive: no complete response within " + budget + " ms (got 0 bytes)";
            else if (results[i] == -4 && budgets[i] < 50)
                expected = "send: not sent in full within " + budget + " ms (sent 0 of 1028 bytes)";
            else if (results[i] == -3 && budgets[i] < 50)
                expected = "connect: no connection within " + budget +
                           " ms (127.0.0.1:" + std::to_string(agent.port()) + ")";
            QVERIFY2(!expected.empty() && said[i] == expected, row);
            QVERIFY2(took[i] >= budgets[i] && took[i] <= budgets[i] + kSlackMs + late, row);
            worstOver = std::max(worstOver, took[i] - budgets[i]);
        }
        qInfo("worst call past its own budget: %lld ms; a thread that only waited: %lld ms",
              static_cast<long long>(worstOver), static_cast<long long>(late));
    }

    void oneBudgetForSendAndReceive_data()
    {
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<int>("dripMs");  // pause before each byte of the answer
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("stage");

        // The request takes at least 330 ms to go out, the answer at least
        // 840 ms to come back: each fits the budget, both together never do.
        QTest::newRow("both slow")
            << 1000 << 10 << -5 << QByteArray("receive: no complete response within 1000 ms");
        QTest::newRow("sending alone too slow")
            << 300 << 0 << -4 << QByteArray("send: not sent in full within 300 ms (sent ");
    }

    void oneBudgetForSendAndReceive()
    {
        QFETCH(int, budgetMs);
        QFETCH(int, dripMs);
        QFETCH(int, expected);
        QFETCH(QByteArray, stage);
        const QByteArray reply = Framed("IA12345678900000" + QByteArray(64, ' '));
        FakeServer server([&](int fd) {
            ReadFrame(fd, 5000);
            for (char c : reply) {
                std::this_thread::sleep_for(std::chrono::milliseconds(dripMs));
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
            }
        });
        std::vector<char> buf(1024);
        const int32_t waits[] = {budgetMs};
        ReferenceWaits reference(waits);
        t_slowSend = true;
        const auto begun = Clock::now();
        const int rc = DorvVirtualPosSTimed("127.0.0.1", server.port(), Request().data(),
                                            buf.data(), 1000, budgetMs);
        const qint64 took = MsSince(begun);
        t_slowSend = false;
        const QByteArray said = DorvVirtualLastError();
        const qint64 late = reference.worstLateMs();
        qInfo("%d ms budget: result %d after %lld ms (a thread that only waited: %lld ms late): %s",
              budgetMs, rc, static_cast<long long>(took), static_cast<long long>(late),
              said.constData());
        QCOMPARE(rc, expected);
        QVERIFY2(said.startsWith(stage), said);
        QVERIFY2(took >= budgetMs && took <= budgetMs + kSlackMs + late, QByteArray::number(took));
    }
};

VPOS_TEST_GUILESS_MAIN(VposTimingTest)
#include "tst_vpos_timing.moc"
