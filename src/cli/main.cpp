// vpos-send: runs transactions against an agent from the command line or a
// batch file, for regression runs.
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

#include "cli/vpos_send.h"

using namespace vpos;
using namespace vpos::cli;

namespace {

constexpr int kUsageError = 2;

void Print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

int Usage(const QString &message)
{
    std::fprintf(stderr,
                 "vpos-send: %s\n"
                 "usage: vpos-send [--server IP] [--port N] [--terminal T] [--library PATH]\n"
                 "                 [--expect CODE] [--json] KIND [FIELD=VALUE ...]\n"
                 "       vpos-send [options] --batch FILE\n"
                 "       vpos-send --version\n",
                 qPrintable(message));
    return kUsageError;
}

std::unique_ptr<VposLibrary> OpenLibrary(const Options &options)
{
    return std::make_unique<LoadedVposLibrary>(
        options.library.isEmpty() ? LoadedVposLibrary::DefaultPath() : options.library);
}

int RunOne(const Options &options, const Job &job)
{
    QString error;
    const auto draft = Prepare(job, QString(), &error);
    if (!draft) return Usage(error);
    const auto library = OpenLibrary(options);
    const Result result = Run(*library, options, job, *draft);
    Print(options.json ? FormatJson(result) : FormatRows(result));
    return result.passed ? 0 : 1;
}

int RunBatch(const Options &options)
{
    QFile file(options.batchFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Usage(
            QStringLiteral("cannot read %1: %2").arg(options.batchFile, file.errorString()));

    // Every line is checked before anything is sent.
    struct Line {
        int number;
        Job job;
    };
    QList<Line> lines;
    int number = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString text = in.readLine();
        ++number;
        QString error;
        const QStringList words = SplitWords(text, &error);
        if (!error.isEmpty())
            return Usage(QStringLiteral("%1:%2: %3").arg(options.batchFile).arg(number).arg(error));
        if (words.isEmpty()) continue;
        Job job;
        if (!ParseJob(words, &job, &error) || !Prepare(job, QStringLiteral("0"), &error))
            return Usage(QStringLiteral("%1:%2: %3").arg(options.batchFile).arg(number).arg(error));
        lines.append({number, job});
    }

    const auto library = OpenLibrary(options);
    int passed = 0;
    int failed = 0;
    QString last;
    for (const Line &line : lines) {
        QString error;
        const auto draft = Prepare(line.job, last, &error);
        const Result result = Run(*library, options, line.job, *draft);
        const QString code = result.rows.size() > 3 ? result.rows[3].value : QStringLiteral("-");
        Print(QStringLiteral("%1 %2:%3 %4 return %5 code %6\n")
                  .arg(result.passed ? "PASS" : "FAIL")
                  .arg(options.batchFile)
                  .arg(line.number)
                  .arg(line.job.kind)
                  .arg(result.returnValue)
                  .arg(code));
        if (options.json) Print(FormatJson(result));
        (result.passed ? passed : failed)++;
        // A cancel answers with a number too; only an approval's is worth sharing.
        if (!line.job.kind.endsWith(u"-cancel"))
            if (const QString approval = ApprovalNumber(result); !approval.isEmpty())
                last = approval;
    }
    Print(QStringLiteral("%1 passed, %2 failed\n").arg(passed).arg(failed));
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().mid(1) == QStringList{QStringLiteral("--version")}) {
        std::printf("vpos-send %s\n", VPOS_VERSION);
        return 0;
    }
    Options options;
    Job job;
    QString error;
    if (!ParseCommandLine(app.arguments().mid(1), &options, &job, &error)) return Usage(error);
    return options.batchFile.isEmpty() ? RunOne(options, job) : RunBatch(options);
}
