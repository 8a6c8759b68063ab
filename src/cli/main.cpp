// vpos-send: runs transactions against an agent from the command line or a
// batch file, for regression runs and CI.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "arguments.h"
#include "cli/control_client.h"
#include "cli/junit.h"
#include "cli/load.h"
#include "cli/options.h"
#include "cli/vpos_send.h"
#include "console.h"
#include "files.h"
#include "link/send_request.h"
#include "transactions/text.h"

using namespace vpos;
using namespace vpos::cli;

namespace {

// Returned without a message when one was printed already, and through Usage otherwise; the other
// exit statuses are 0, 1 and the --load ones.
constexpr int kUsageError = 2;

// Line by line, so a pipe or a CI log shows each transaction as it ends.
void Print(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Error(const std::string &text)
{
    // Every diagnostic goes to stderr, prefixed with the program's name and ended with a newline,
    // so it never mixes into the results on stdout.
    std::fprintf(stderr, "vpos-send: %s\n", text.c_str());
}

// Prints the message and the help hint, then returns kUsageError, so a caller can write "return
// Usage(...)".
int Usage(const std::string &message)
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
    Expectation expect;
};

// Everything a run needs, read and checked before anything is sent, the
// agent's control interface included.
struct Plan {
    bool batch = false;
    std::string file;  // the batch file as messages name it: "stdin" for -
    std::vector<Line> lines;
    JunitReport junit;   // open when asked for: a report that cannot be written stops the run first
    JunitSuite suite;    // what it will hold
    LoadRun load;        // with --load
};

// With an empty file there is no prefix at all, which is how command-line lines (number 0) are
// reported; otherwise it gives, for example, "jobs.txt:3: ".
std::string Where(const std::string &file, const Line &line)
{
    return file.empty() ? std::string() : file + ':' + std::to_string(line.number) + ": ";
}

// The batch file's path as the system knows it: "-" is standard input.
std::string BatchPath(const Options &options)
{
    // Used only to compare paths with SameFile, so that "-" is compared as standard input's own
    // file rather than as a file named "-".
    return options.batchFile == "-" ? std::string("/dev/stdin") : options.batchFile;
}

std::string FileName(const std::string &path)
{
    // Only the last path component, used as the report's classname.
    return platform::Utf8Of(platform::PathOf(path).filename());
}

// The whole file at once: "-" and /dev/stdin are pipes, read to their end.
std::optional<std::vector<std::string>> ReadBatch(const std::string &path, std::string *error)
{
    // Takes the raw option value, so "-" is still "-" here and is read from stdin to its end; any
    // other path, /dev/stdin included, goes through ReadFile.
    const std::optional<std::string> bytes =
        path == "-" ? platform::ReadAll(stdin, "-", error) : platform::ReadFile(path, error);
    if (!bytes) return std::nullopt;
    return BatchFileLines(*bytes);
}

// --load ---------------------------------------------------------------

std::atomic<bool> interrupted{false};

// Only sets the flag; RunLoad watches it through LoadRun::interrupted and ends the run itself.
extern "C" void OnInterrupt(int)
{
    interrupted = true;
}

// The requests of a --load run and its library, checked; false after the
// usage error's message.
bool PlanLoad(const Options &options, const LoadOptions &load, Plan *plan, std::string *error)
{
    // An empty file makes Where add no prefix, as for a single command-line transaction.
    const std::string file = plan->batch ? plan->file : std::string();
    LoadRun &run = plan->load;
    run.options = load;
    // One LoadRequest per transaction line, kept in file order, since the run takes the requests
    // in turn.
    for (const Line &line : plan->lines) {
        // Callers run side by side: there is no one approval before a cancel.
        if (line.batch.TakesLastApproval() || line.batch.TakesReferences()) {
            *error = Where(file, line) + "--load cannot send @last or a reference to a line";
            return false;
        }
        if (!line.batch.rows.empty()) {
            *error = Where(file, line) + "--load checks result codes, not --expect-row";
            return false;
        }
        // MakePlan has already prepared every line with these same arguments and stopped on any
        // failure before calling this, so the draft is used here without a check.
        const auto draft = Prepare(line.batch, "0", error);
        const LibraryCall call =
            PrepareCall(line.target.server, line.target.port, draft->Compose(line.target.terminal));
        run.requests.push_back({call.ip, call.port, call.request,
                                std::string(draft->Kind().responseTransactionCode),
                                line.expect});
    }
    // A single command-line job is named by its kind; a batch file gives, for example, "3 requests
    // of jobs.txt in turn".
    run.what = file.empty() ? EscapeControls(plan->lines.front().batch.kind)
                            : Format("%1 requests of %2 in turn",
                                     {std::to_string(plan->lines.size()), EscapeControls(file)});

    // The batch is read already, but it is the operator's file, not a report.
    if (!load.requestsFile.empty() && !options.batchFile.empty() &&
        platform::SameFile(load.requestsFile, BatchPath(options))) {
        *error = "--json-requests " + load.requestsFile + " is the batch file itself";
        return false;
    }
    run.libraryPath =
        options.library.empty() ? LoadedVposLibrary::DefaultPath() : options.library;
    // Loads the library once up front, so a missing or broken library is reported before the agent
    // hears of the run; only the path is kept in the run.
    LoadedVposLibrary probe(run.libraryPath, "vpos-send");
    if (!probe.Load()) {
        // With an empty message, main returns kUsageError without printing anything more.
        error->clear();  // the loader's reason is on stderr already
        return false;
    }
    // A budget is set only when at least one limit is given; the other limit then takes
    // TimeBudget's default, so --connect-ms alone gives {that value, defaults.responseMs}.
    if (options.connectMs || options.responseMs) {
        const TimeBudget defaults;
        run.budget = TimeBudget{options.connectMs.value_or(defaults.connectMs),
                                options.responseMs.value_or(defaults.responseMs)};
    }
    return true;
}

// Every line read and checked; false after the usage error's message.
bool MakePlan(const Command &command, Plan *plan, std::string *error)
{
    const Options &options = command.send;
    plan->batch = !options.batchFile.empty();
    // The report is written at the end, over whatever the path holds.
    if (plan->batch && !options.junitFile.empty() &&
        platform::SameFile(options.junitFile, BatchPath(options))) {
        *error = "--junit " + options.junitFile + " is the batch file itself";
        return false;
    }
    plan->file = options.batchFile == "-" ? std::string("stdin") : options.batchFile;
    if (plan->batch) {
        const auto texts = ReadBatch(options.batchFile, error);
        if (!texts) return false;
        // Settings lines accumulate as the file is read: each transaction is resolved against the
        // server, port and terminal set by the lines above it, and a later setting replaces an
        // earlier one.
        Settings fileSettings;
        for (std::size_t i = 0; i < texts->size(); ++i) {
            Line line;
            line.number = int(i + 1);
            if (!ParseBatchLine((*texts)[i], &line.batch, error)) {
                *error = Where(plan->file, line) + *error;
                return false;
            }
            const Settings &s = line.batch.settings;
            if (s.server) fileSettings.server = s.server;
            if (s.port) fileSettings.port = s.port;
            if (s.terminal) fileSettings.terminal = s.terminal;
            // Non-transaction lines still use up a line number, so reported numbers match the
            // file.
            if (!line.batch.IsTransaction()) continue;
            line.target = Resolve(options.settings, fileSettings);
            plan->lines.push_back(line);
        }
        if (plan->lines.empty()) {
            *error = plan->file + " holds no transaction";
            return false;
        }
    } else {
        // A command-line job gets number 0, and its expectation is filled in by the loop below.
        plan->lines.push_back({0, command.job, Resolve(options.settings, {}), {}});
    }

    const std::string where = plan->batch ? plan->file : std::string();
    bool refused = false;
    // Second pass: each line is prepared, given its own --expect or the command's, and checked for
    // row expectations, all before anything is sent.
    for (Line &line : plan->lines) {
        const auto draft = Prepare(line.batch, "0", error);
        if (!draft) {
            *error = Where(where, line) + *error;
            return false;
        }
        const auto expect = ReadExpectation(line.batch.expect.value_or(options.expect), error);
        if (!expect) {
            *error = Where(where, line) + *error;
            return false;
        }
        line.expect = *expect;
        if (!CheckRowExpectations(*draft, line.batch, error)) {
            *error = Where(where, line) + *error;
            return false;
        }
        // Every warning of every line is printed before any refusal, so --strict reports them all
        // at once; refused stays false when no warnings appear.
        for (const std::string &warning :
             FitWarnings(*draft, line.batch, line.target.terminal)) {
            Error((options.strict ? std::string() : std::string("warning: ")) + Where(where, line) +
                  line.batch.kind + ": " + warning +
                  (options.strict ? " (refused with --strict)" : ""));
            refused = options.strict;
        }
    }
    // The warnings were the messages, so the cleared error makes main exit with kUsageError
    // silently.
    if (refused) {
        error->clear();
        return false;
    }
    // The report is opened last, so a report path is touched only once everything else has been
    // checked.
    if (command.load.enabled && !PlanLoad(options, command.load, plan, error)) return false;
    if (!options.junitFile.empty() && !plan->junit.Open(options.junitFile, error)) return false;
    return true;
}

int RunLoadCommand(const Options &options, Plan &plan)
{
    LoadRun &run = plan.load;
    // On a terminal each update overwrites one line (carriage return, then erase to end of line);
    // in a pipe or log each update is a line of its own.
    const bool terminal = platform::IsTerminal(stderr);
    run.progress = [terminal](const LoadSummary &sofar, double elapsed, double rate) {
        const std::string line = ProgressLine(sofar, elapsed, rate);
        std::fprintf(stderr, terminal ? "\r%s\x1b[K" : "%s\n", line.c_str());
        std::fflush(stderr);
    };
    // Ctrl+C and a service manager's stop end the run alike, with its figures.
    run.interrupted = &interrupted;
    // Handlers are installed only for --load; a run of transactions one after another keeps the
    // default handling.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    bool abandoned = false;
    std::string error;
    const LoadSummary summary = RunLoad(run, &abandoned, &error);
    // Clears the last progress line so the table or JSON starts on a clean line.
    if (terminal) std::fputs("\r\x1b[K", stderr);
    // An error from RunLoad is reported as a usage error, and no figures are printed.
    if (!error.empty()) return Usage(error);
    const std::vector<ThresholdCheck> checks = CheckThresholds(run.options, summary);
    if (options.json) {
        nlohmann::json json = LoadJson(summary);
        json["thresholds"] = ThresholdsJson(checks);
        Print(json.dump() + '\n');
    } else {
        Print(FormatLoadTable(summary));
    }
    // Later conditions override earlier ones: a missed threshold gives 1, a slipped schedule 4 and
    // an interruption 3. A run that missed p99 and was then interrupted exits with 3.
    int status = 0;
    for (const ThresholdCheck &check : checks) {
        if (check.passed) continue;
        Error("threshold missed: " + check.name + " (" + check.measured + ")");
        status = 1;
    }
    if (const std::optional<double> behind = summary.BehindMs()) {
        Error(Format("the asked rate was not sent: a request started %1 ms after it was due",
                     {Fixed(*behind, 0)}));
        status = kLoadBehindSchedule;
    }
    if (summary.interrupted) {
        Error("stopped early: the figures are of what ran before the stop");
        status = kLoadInterrupted;
    }
    // One case per threshold, each carrying the whole table; with no thresholds given, the suite
    // holds no cases.
    plan.suite = {"vpos-send --load", summary.seconds, {}};
    for (const ThresholdCheck &check : checks)
        plan.suite.cases.push_back({"vpos-send --load", check.name, {}, std::nullopt,
                                    summary.seconds, !check.passed, check.measured,
                                    FormatLoadTable(summary)});
    // _Exit runs no destructors and skips the rest of main, so the report is committed and every
    // stream flushed here; --expect-received is not checked on this path.
    if (abandoned) {
        // Calls still inside the library cannot be waited for any longer.
        Error(std::to_string(summary.sent - summary.finished) +
              " calls were still out at the stop");
        std::string junitError;
        if (plan.junit.IsOpen() && !plan.junit.Commit(plan.suite, &junitError)) Error(junitError);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

// Transactions one after another -----------------------------------------

int RunTransactions(const Options &options, Plan &plan)
{
    // The library is loaded here for this run alone; the budget applies only when a limit was
    // given, as in PlanLoad.
    LoadedVposLibrary library(
        options.library.empty() ? LoadedVposLibrary::DefaultPath() : options.library,
        "vpos-send");
    if (options.connectMs || options.responseMs) {
        const TimeBudget defaults;
        library.SetBudget({options.connectMs.value_or(defaults.connectMs),
                           options.responseMs.value_or(defaults.responseMs)});
    }

    const std::string &file = plan.file;
    const std::string where = plan.batch ? file : std::string();
    // The raw option value, "-" included, is recorded as the report's file; a single command-line
    // job uses "vpos-send" as the classname.
    const std::string reportFile = plan.batch ? options.batchFile : std::string();
    const std::string classname = reportFile.empty() ? "vpos-send" : FileName(reportFile);
    plan.suite.name = EscapeControls(classname);
    int passed = 0;
    int failed = 0;
    // State carried from line to line: both are updated only after a line that was actually sent,
    // so @last and line references see only the earlier sent lines.
    LastApproval last;
    LineAnswers answers;
    for (const Line &line : plan.lines) {
        std::string why;
        std::string note;
        BatchLine filled = line.batch;
        // Fills in references to earlier lines' answers; a non-empty reason means a line cannot be
        // completed, and it is reported as not sent.
        answers.Fill(&filled, line.number, &why);
        // The last approval is taken only when nothing has already stopped the line, so a line
        // that is not sent leaves it for the next line that asks.
        const std::string number =
            why.empty() && line.batch.TakesLastApproval() ? last.Take(&why, &note) : std::string();
        if (!note.empty()) Error("note: " + Where(where, line) + line.batch.kind + ": " + note);
        const Result result = [&] {
            if (!why.empty()) return NotSent(line.batch.kind, line.expect.text, why);
            std::string error;
            const auto draft = Prepare(filled, number, &error);
            if (!draft) return NotSent(line.batch.kind, line.expect.text, error);
            Result sent = Run(library, line.target, line.expect, *draft);
            CheckRows(filled.rows, number, &sent);
            return sent;
        }();
        // Three output forms: one JSON object per line, one PASS/FAIL line per batch line, or the
        // answer's rows for a single command.
        if (options.json) {
            Print(ToJson(result, where, line.number).dump() + '\n');
        } else if (plan.batch) {
            // For example, "return 1 code X" when sent, using "-" when the answer has no result
            // row, and "not sent" otherwise.
            const std::string outcome =
                result.sent ? Format("return %1 code %2",
                                     {std::to_string(result.returnValue),
                                      EscapeControls(RowValue(result.rows, "result").value_or("-"))})
                            : std::string("not sent");
            Print(Format("%1 %2:%3 %4 %5\n", {result.passed ? "PASS" : "FAIL", file,
                                               std::to_string(line.number), result.kind, outcome}));
        } else {
            Print(FormatRows(result));
        }
        if (!result.passed) Error(Where(where, line) + result.kind + ": " + result.failure);
        // Escaped once, here; the writer only keeps XML well-formed.
        plan.suite.cases.push_back(
            {EscapeControls(classname),
             EscapeControls(std::to_string(plan.batch ? line.number : 1) + ": " + result.kind),
             EscapeControls(reportFile), plan.batch ? line.number : 1, result.seconds,
             !result.passed, result.failure,
             "request " + EscapeControls(result.request) + "\n" + FormatRows(result)});
        plan.suite.seconds += result.seconds;
        (result.passed ? passed : failed)++;
        if (result.sent) {
            last.Note(result.kind, result.returnValue, result.rows, line.number);
            answers.Note(line.number, result.kind, result.returnValue, result.rows);
        }
    }
    // The summary appears only for a batch file, as a final JSON object or as a closing count
    // line.
    if (plan.batch) {
        if (options.json)
            Print(nlohmann::json{{"summary", true}, {"file", file}, {"passed", passed},
                                 {"failed", failed}}
                      .dump() +
                  '\n');
        else
            Print(Format("%1 passed, %2 failed\n",
                         {std::to_string(passed), std::to_string(failed)}));
    }
    // Any failed line makes the exit status 1.
    return failed == 0 ? 0 : 1;
}

// What the help, the version and --list print; nullopt for a run.
std::optional<int> Answer(const Options &options)
{
    // Checked in order: help, then the version, then --list; an empty --list value lists the
    // kinds, and any other value lists that kind's fields.
    if (options.help) {
        Print(HelpText());
        return 0;
    }
    if (options.version) {
        Print(std::string("vpos-send ") + VPOS_VERSION + "\n");
        return 0;
    }
    if (!options.list) return std::nullopt;
    if (options.list->empty()) {
        Print(ListKinds());
        return 0;
    }
    std::string error;
    BatchLine listed;
    listed.kind = *options.list;
    // An unknown kind is a usage error, with exit status 2.
    const auto draft = Prepare(listed, "", &error);
    if (!draft) return Usage(error);
    Print(ListFields(*draft));
    return 0;
}

// --expect-received, after the transactions whatever became of them: its
// verdict on a line of its own (and a JSON line, and a case of the report).
bool CheckReceived(const Command &command, Plan *plan)
{
    const ControlJob &control = command.control;
    const ReceivedCheck check = ControlExpectReceived(control);
    if (command.send.json) {
        nlohmann::json verdict{{"match", nlohmann::json::parse(*control.expectMatch)},
                               {"expected", control.expectCount},
                               {"passed", check.passed}};
        // "received" is null when no count was obtained.
        verdict["received"] = check.count ? nlohmann::json(*check.count) : nlohmann::json();
        Print(nlohmann::json{{"expect_received", verdict}}.dump() + '\n');
    } else if (check.passed) {
        // A pass goes to stdout only without --json; a failure always goes to stderr.
        Print(check.message + '\n');
    }
    if (!check.passed) Error(check.message);
    // Recorded whether or not it passed, so the report shows the check either way.
    plan->suite.cases.push_back({"vpos-send --control",
                                 EscapeControls("--expect-received " + *control.expectMatch + " " +
                                                std::to_string(control.expectCount)),
                                 {}, std::nullopt, 0, !check.passed, EscapeControls(check.message),
                                 EscapeControls(check.message)});
    return check.passed;
}

}  // namespace

int main(int argc, char *argv[])
{
    platform::KeepBytes(stdin);
    platform::KeepBytes(stdout);
    platform::KeepBytes(stderr);
    std::vector<std::string> arguments;
    // Each argument is converted to UTF-8 and passed through ValidUtf8 before parsing.
    for (const std::string &argument : platform::Utf8Arguments(argc, argv))
        arguments.push_back(ValidUtf8(argument));

    Command command;
    std::string error;
    if (!ParseCommand(arguments, &command, &error)) return Usage(error);
    // Help, the version and --list end the program before any planning or contact with the agent.
    if (const std::optional<int> answered = Answer(command.send)) return *answered;

    // Every usage error before the agent hears of the run.
    Plan plan;
    // An empty error means the messages were printed already, so the usage status is returned
    // without another message.
    if (command.sends && !MakePlan(command, &plan, &error))
        return error.empty() ? kUsageError : Usage(error);

    // The agent's control interface: a reset before the transactions, a
    // count of what it received after them; either may stand alone.
    const ControlJob &control = command.control;
    // A failed reset is a run failure (1), not a usage error, and nothing is sent after it.
    if (control.reset && !ControlReset(control, &error)) {
        Error(error);
        return 1;
    }
    int status = 0;
    if (command.sends)
        status = command.load.enabled ? RunLoadCommand(command.send, plan)
                                      : RunTransactions(command.send, plan);
    // Raises the status to 1 only when it is still 0, so a --load status of 3 or 4 stands.
    if (control.expectMatch && !CheckReceived(command, &plan) && status == 0) status = 1;
    // Committed after every part has run, --expect-received included; a write failure also raises
    // only a status of 0.
    if (plan.junit.IsOpen() && !plan.junit.Commit(plan.suite, &error)) {
        Error(error);
        if (status == 0) status = 1;
    }
    return status;
}
