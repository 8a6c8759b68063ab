// vpos-send: runs transactions against an agent from the command line or a
// batch file, for regression runs and CI.
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/control_client.h"
#include "cli/load.h"
#include "cli/vpos_send.h"
#include "link/send_request.h"
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using namespace vpos;
using namespace vpos::cli;

namespace {

constexpr int kUsageError = 2;

// Line by line, so a pipe or a CI log shows each transaction as it ends.
void Print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void Error(const QString &text)
{
    std::fprintf(stderr, "vpos-send: %s\n", text.toUtf8().constData());
}

int Usage(const QString &message)
{
    Error(message);
    std::fputs("Try 'vpos-send --help'.\n", stderr);
    return kUsageError;
}

// One transaction to run, with where it came from.
struct Line {
    int number = 0;  // in the batch file; 0 on the command line
    BatchLine batch;
    Target target;
};

// The whole file at once: "-" and /dev/stdin are pipes, read to their end.
bool ReadBatch(const QString &path, QStringList *lines, QString *error)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *lines = QString::fromUtf8(bytes).split(u'\n');
    for (QString &line : *lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return true;
}

QString Where(const QString &file, const Line &line)
{
    return file.isEmpty() ? QString() : QStringLiteral("%1:%2: ").arg(file).arg(line.number);
}

// --load ---------------------------------------------------------------

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int)
{
    interrupted = true;
}

// A terminal gets one progress line rewritten in place; a pipe or a log
// one line per interval.
bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr));
#else
    return isatty(fileno(stderr));
#endif
}

int RunLoadCommand(const Options &options, const LoadOptions &load, const QList<Line> &lines,
                   const QString &file)
{
    LoadRun run;
    run.options = load;
    for (const Line &line : lines) {
        // Callers run side by side: there is no one approval before a cancel.
        if (line.batch.TakesLastApproval())
            return Usage(Where(file, line) + QStringLiteral("--load cannot send @last"));
        QString error;
        const auto draft = Prepare(line.batch, QStringLiteral("0"), &error);
        const LibraryCall call =
            PrepareCall(line.target.server, line.target.port, draft->Compose(line.target.terminal));
        run.requests.push_back({call.ip, call.port, call.request,
                                line.batch.expect.value_or(options.expect).toStdString()});
    }
    run.what = file.isEmpty() ? EscapeControls(lines.first().batch.kind)
                              : QStringLiteral("%1 requests of %2 in turn")
                                    .arg(lines.size())
                                    .arg(EscapeControls(file));

    // The batch is read already, but it is the operator's file, not a report.
    if (!load.requestsFile.isEmpty() && !options.batchFile.isEmpty() &&
        SameFile(load.requestsFile,
                 options.batchFile == u"-" ? QStringLiteral("/dev/stdin") : options.batchFile))
        return Usage(
            QStringLiteral("--json-requests %1 is the batch file itself").arg(load.requestsFile));
    QSaveFile junit(options.junitFile);
    if (!options.junitFile.isEmpty() && !junit.open(QIODevice::WriteOnly))
        return Usage(
            QStringLiteral("cannot write %1: %2").arg(options.junitFile, junit.errorString()));
    run.libraryPath =
        options.library.isEmpty() ? LoadedVposLibrary::DefaultPath() : options.library;
    LoadedVposLibrary probe(run.libraryPath, QStringLiteral("vpos-send"));
    if (!probe.Load()) return kUsageError;  // the loader's reason is on stderr already
    if (options.connectMs || options.responseMs) {
        const TimeBudget defaults;
        run.budget = TimeBudget{options.connectMs.value_or(defaults.connectMs),
                                options.responseMs.value_or(defaults.responseMs)};
    }

    const bool terminal = StderrIsTerminal();
    run.progress = [terminal](const LoadSummary &sofar, double elapsed, double rate) {
        const QByteArray line = ProgressLine(sofar, elapsed, rate).toUtf8();
        std::fprintf(stderr, terminal ? "\r%s\x1b[K" : "%s\n", line.constData());
        std::fflush(stderr);
    };
    run.interrupted = &interrupted;
    std::signal(SIGINT, OnInterrupt);

    bool abandoned = false;
    QString error;
    const LoadSummary summary = RunLoad(run, &abandoned, &error);
    if (terminal) std::fputs("\r\x1b[K", stderr);
    if (!error.isEmpty()) return Usage(error);
    if (options.json)
        Print(QString::fromUtf8(QJsonDocument(LoadJson(summary)).toJson(QJsonDocument::Compact)) +
              u'\n');
    else
        Print(FormatLoadTable(summary));
    const std::vector<ThresholdCheck> checks = CheckThresholds(load, summary);
    int status = 0;
    for (const ThresholdCheck &check : checks) {
        if (check.passed) continue;
        Error(QStringLiteral("threshold missed: %1 (%2)").arg(check.name, check.measured));
        status = 1;
    }
    if (!options.junitFile.isEmpty() && !WriteLoadJunit(&junit, checks, summary, &error)) {
        Error(error);
        status = 1;
    }
    if (abandoned) {
        // Calls still inside the library cannot be waited for any longer.
        Error(QStringLiteral("%1 calls were still out at the stop")
                  .arg(summary.sent - summary.finished));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

int Send(const QStringList &arguments);

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The agent's control interface: a reset before the transactions, a
    // count of what it received after them; either may stand alone.
    QStringList arguments = app.arguments().mid(1);
    ControlJob control;
    QString error;
    if (!TakeControlOptions(&arguments, &control, &error)) return Usage(error);
    if (!control.wanted()) return Send(arguments);
    if (control.reset && !ControlReset(control, &error)) {
        Error(error);
        return 1;
    }
    const int sent = arguments.isEmpty() ? 0 : Send(arguments);
    if (sent != 0 || !control.expectMatch) return sent;
    QString found;
    const bool expected = ControlExpectReceived(control, &found);
    (expected ? Print(found + u'\n') : Error(found));
    return expected ? 0 : 1;
}

namespace {

int Send(const QStringList &arguments)
{
    Options options;
    BatchLine job;
    QString error;
    QStringList words = arguments;
    LoadOptions load;  // --load and its options; the rest parse as ever
    if (!TakeLoadOptions(&words, &load, &error)) return Usage(error);
    if (!ParseCommandLine(words, &options, &job, &error)) return Usage(error);
    if (options.help) {
        Print(UsageText() + LoadUsageText() + ControlUsage());
        return 0;
    }
    if (options.version) {
        std::printf("vpos-send %s\n", VPOS_VERSION);
        return 0;
    }
    if (options.list) {
        if (options.list->isEmpty()) {
            Print(ListKinds());
            return 0;
        }
        const auto draft = Prepare(BatchLine{*options.list, {}, {}, {}}, QString(), &error);
        if (!draft) return Usage(error);
        Print(ListFields(*draft));
        return 0;
    }

    // Every line is read and checked before anything is sent.
    const bool batch = !options.batchFile.isEmpty();
    // The report is written at the end, over whatever the path holds.
    if (batch && !options.junitFile.isEmpty() &&
        SameFile(options.junitFile,
                 options.batchFile == u"-" ? QStringLiteral("/dev/stdin") : options.batchFile))
        return Usage(QStringLiteral("--junit %1 is the batch file itself").arg(options.junitFile));
    const QString file = options.batchFile == u"-" ? QStringLiteral("stdin") : options.batchFile;
    QList<Line> lines;
    if (batch) {
        QStringList texts;
        if (!ReadBatch(options.batchFile, &texts, &error)) return Usage(error);
        Settings fileSettings;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            Line line;
            line.number = int(i + 1);
            if (!ParseBatchLine(texts[i], &line.batch, &error))
                return Usage(Where(file, line) + error);
            const Settings &s = line.batch.settings;
            if (s.server) fileSettings.server = s.server;
            if (s.port) fileSettings.port = s.port;
            if (s.terminal) fileSettings.terminal = s.terminal;
            if (!line.batch.IsTransaction()) continue;
            line.target = Resolve(options.settings, fileSettings);
            lines.append(line);
        }
        if (lines.isEmpty()) return Usage(QStringLiteral("%1 holds no transaction").arg(file));
    } else {
        lines.append({0, job, Resolve(options.settings, {})});
    }

    bool refused = false;
    for (const Line &line : lines) {
        const auto draft = Prepare(line.batch, QStringLiteral("0"), &error);
        if (!draft) return Usage(Where(file, line) + error);
        for (const QString &warning : FitWarnings(*draft, line.batch, line.target.terminal)) {
            Error((options.strict ? QString() : QStringLiteral("warning: ")) + Where(file, line) +
                  line.batch.kind + QStringLiteral(": ") + warning +
                  (options.strict ? QStringLiteral(" (refused with --strict)") : QString()));
            refused = options.strict;
        }
    }
    if (refused) return kUsageError;
    if (load.enabled) return RunLoadCommand(options, load, lines, batch ? file : QString());

    JunitReport junit;
    if (!options.junitFile.isEmpty() && !junit.Open(options.junitFile, &error)) return Usage(error);

    LoadedVposLibrary library(
        options.library.isEmpty() ? LoadedVposLibrary::DefaultPath() : options.library,
        QStringLiteral("vpos-send"));
    if (options.connectMs || options.responseMs) {
        const TimeBudget defaults;
        library.SetBudget({options.connectMs.value_or(defaults.connectMs),
                           options.responseMs.value_or(defaults.responseMs)});
    }

    int passed = 0;
    int failed = 0;
    LastApproval last;
    for (const Line &line : lines) {
        const QString expect = line.batch.expect.value_or(options.expect);
        QString why;
        QString note;
        const QString number = line.batch.TakesLastApproval() ? last.Take(&why, &note) : QString();
        if (!note.isEmpty())
            Error(QStringLiteral("note: ") + Where(file, line) + line.batch.kind +
                  QStringLiteral(": ") + note);
        const Result result = [&] {
            if (!why.isEmpty()) return NotSent(line.batch.kind, expect, why);
            const auto draft = Prepare(line.batch, number, &error);
            return Run(library, line.target, expect, *draft);
        }();
        if (options.json) {
            const QJsonObject object = ToJson(result, batch ? file : QString(), line.number);
            Print(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n');
        } else if (batch) {
            const QString outcome =
                result.sent
                    ? QStringLiteral("return %1 code %2")
                          .arg(result.returnValue)
                          .arg(EscapeControls(RowValue(result.rows, "result").value_or("-")))
                    : QStringLiteral("not sent");
            Print(QStringLiteral("%1 %2:%3 %4 %5\n")
                      .arg(result.passed ? "PASS" : "FAIL")
                      .arg(file)
                      .arg(line.number)
                      .arg(result.kind, outcome));
        } else {
            Print(FormatRows(result));
        }
        if (!result.passed)
            Error(Where(file, line) + result.kind + QStringLiteral(": ") + result.failure);
        junit.Add(batch ? options.batchFile : QString(), batch ? line.number : 1, result);
        (result.passed ? passed : failed)++;
        if (result.sent) last.Note(result.kind, result.returnValue, result.rows, line.number);
    }
    if (batch) {
        if (options.json) {
            const QJsonObject summary{
                {"summary", true}, {"file", file}, {"passed", passed}, {"failed", failed}};
            Print(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + u'\n');
        } else
            Print(QStringLiteral("%1 passed, %2 failed\n").arg(passed).arg(failed));
    }
    if (!options.junitFile.isEmpty() && !junit.Commit(&error)) {
        Error(error);
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace
