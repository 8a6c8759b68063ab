// The console's own work per transaction, with the network replaced by an
// in-process library that hands back a canned point answer.
#include <QApplication>
#include <QTableWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/send_request.h"
#include "link/vpos_library.h"
#include "agent_core.h"
#include "bench_support.h"
#include "console/form1.h"
#include "console/text_edge.h"
#include "families.h"
#include "point_family.h"
#include "transactions/byte_map.h"
#include "transactions/compose.h"
#include "transactions/response_rows.h"

namespace {

// The point page's request at its start values.
std::string PointRequest()
{
    return vpos::ComposeRequest(vpos::point::kKinds[0], "PCR0000001", {});
}

// What the button hands the send for that request.
vpos::ExchangeContext PointContext()
{
    vpos::ExchangeContext context;
    context.kind = &vpos::point::kKinds[0];
    context.server = QStringLiteral("127.0.0.1");
    context.port = QStringLiteral("19011");
    context.terminal = QStringLiteral("PCR0000001");
    return context;
}

// What the agent answers to the page's default point request (YA, 358 bytes).
std::string CannedAnswer()
{
    vagent::AgentState state;
    const std::string request = vpos::Utf8ToCp949(PointRequest());
    return vagent::Answer(state, request, vagent::Stamp{2024, 5, 17, 10, 30, 0});
}

class CannedLibrary final : public vpos::VposLibrary {
  public:
    explicit CannedLibrary(std::string answer) : answer_(std::move(answer)) {}
    int32_t DorvVirtualPosS(const char *, int32_t, const char *, char *response) override
    {
        std::memcpy(response, answer_.data(), answer_.size());
        return static_cast<int32_t>(answer_.size());
    }

  private:
    std::string answer_;
};

const std::string &Answer()
{
    static const std::string answer = CannedAnswer();
    return answer;
}

// The window is built once; the grid and log keep their state between runs,
// as they do between a user's transactions.
vpos::Form1 &Window()
{
    static vpos::Form1 *window = [] {
        auto *w = new vpos::Form1(std::make_unique<CannedLibrary>(Answer()));
        w->show();
        QCoreApplication::processEvents();
        return w;
    }();
    return *window;
}

void BM_Console_ComposePoint(benchmark::State &state)
{
    for (auto _ : state) {
        std::string request = PointRequest();
        benchmark::DoNotOptimize(request);
    }
}

void BM_Console_SendRequestCanned(benchmark::State &state)
{
    CannedLibrary library(Answer());
    const std::string request = PointRequest();
    const std::string ip = "127.0.0.1";
    const std::string port = "19011";
    for (auto _ : state) {
        vpos::Transaction transaction = vpos::SendRequest(library, ip, port, request);
        benchmark::DoNotOptimize(transaction);
    }
}

void BM_Console_ShowResponsePoint(benchmark::State &state)
{
    auto &window = Window();
    CannedLibrary library(Answer());
    const vpos::Transaction transaction =
        vpos::SendRequest(library, "127.0.0.1", "19011", PointRequest());
    for (auto _ : state) window.ShowResponse(transaction);
}

// ShowResponse's text work alone: rows cut from the response and their tooltips.
void BM_Console_RowsAndToolTips(benchmark::State &state)
{
    CannedLibrary library(Answer());
    const vpos::Transaction transaction =
        vpos::SendRequest(library, "127.0.0.1", "19011", PointRequest());
    for (auto _ : state) {
        const std::string &bytes = transaction.response;
        for (const vpos::ResultRow &row :
             vpos::LayOutResponse(transaction.returnValue, transaction.response)) {
            QString tip = vpos::FromView(vpos::ResponseRowToolTip(row, bytes));
            benchmark::DoNotOptimize(tip);
        }
    }
}

// The goal figure: compose, the exchange (a hand-off to the call's thread and
// back) and the grid.
void BM_Console_Transaction(benchmark::State &state)
{
    auto &window = Window();
    for (auto _ : state) {
        const QString request = vpos::FromView(PointRequest());
        window.ShowResponse(window.SendRequest(PointContext(), request));
    }
}

// The same plus what the button also does (log lines) and painting what changed.
void BM_Console_TransactionPainted(benchmark::State &state)
{
    auto &window = Window();
    for (auto _ : state) {
        window.RunTransaction(PointContext(), [] { return vpos::FromView(PointRequest()); });
        QCoreApplication::processEvents();
    }
}

// Floor for the grid step: the same 20 label/value rows set into a bare
// 32x2 table after clearing it.
void BM_Baseline_BareGridFill(benchmark::State &state)
{
    QTableWidget grid(32, 2);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 2; ++c) grid.setItem(r, c, new QTableWidgetItem);
    grid.show();
    QCoreApplication::processEvents();
    QStringList labels;
    QStringList values;
    for (int r = 0; r < 20; ++r) {
        labels << QStringLiteral("label %1").arg(r);
        values << QStringLiteral("value %1 0000000000").arg(r);
    }
    for (auto _ : state) {
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 2; ++c) grid.item(r, c)->setText(QString());
        for (int r = 0; r < 20; ++r) {
            grid.item(r, 0)->setText(labels[r]);
            grid.item(r, 1)->setText(values[r]);
        }
    }
}

}  // namespace

BENCHMARK(BM_Console_ComposePoint)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_Console_SendRequestCanned)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_Console_ShowResponsePoint)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_Console_RowsAndToolTips)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_Console_Transaction)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Console_TransactionPainted)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Baseline_BareGridFill)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (Answer().size() != 358 || Answer().compare(0, 2, "YA") != 0) {
        std::fprintf(stderr, "bench-console: unexpected canned answer (%zu bytes)\n",
                     Answer().size());
        return 1;
    }
    auto &results = vbench::RunAll(&argc, argv);
    auto us = [&](const char *name) {
        const auto *f = results.Find(name);
        return f ? f->secondsPerIteration * 1e6 : 0.0;
    };
    const bool met = vbench::PrintSummary(
        "console work per transaction (no network)",
        {
            // What a person could notice: the window's part of a press, hand-off to the
            // call's thread included, within one frame at 60 Hz.
            vbench::Budget("compose + SendRequest + ShowResponse", us("BM_Console_Transaction"),
                           "us", 16667),
            vbench::Info("  compose (point)", us("BM_Console_ComposePoint"), "us"),
            vbench::Info("  SendRequest conversions", us("BM_Console_SendRequestCanned"), "us"),
            vbench::Against("  ShowResponse (20 rows)", us("BM_Console_ShowResponsePoint"), "us",
                            us("BM_Baseline_BareGridFill"), "bare 20-row grid fill"),
            vbench::Info("    of which rows + tooltips (no widgets)",
                         us("BM_Console_RowsAndToolTips"), "us"),
            vbench::Info("  whole button cycle + paint", us("BM_Console_TransactionPainted"), "us"),
        });
    return met ? 0 : 3;
}
