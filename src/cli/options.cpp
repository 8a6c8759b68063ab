/*
 * Turns vpos-send's argument list into a Command with one CLI11 parser. The parser registers the
 * transaction options, the --load options from their table and the control options together. Their
 * values are then read back in a fixed order: the control interface, --load, the transaction
 * settings and time budgets, and last the leftover words as a transaction. Most repeated options
 * keep their last value. The budgets and --load options are instead applied one occurrence at a
 * time, in command-line order. Any usage problem returns false with a one-line message before
 * anything is sent.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>

#include "transactions/text.h"

namespace vpos::cli {
namespace {

// Milliseconds for one of the budgets, within the one range they share.
bool ParseMilliseconds(const std::string &option, const std::string &text, int32_t *into,
                       std::string *error)
{
    const std::optional<int64_t> value = ReadWhole(text);
    // Text that ReadWhole cannot read and a number outside TimeBudget's range get the same
    // message, which quotes the text exactly as given.
    if (!value || !TimeBudget::InRange(*value)) {
        *error = Format("%1 takes milliseconds from %2 to %3, not \"%4\"",
                        {option, std::to_string(TimeBudget::kLeastMs),
                         std::to_string(TimeBudget::kMostMs), text});
        return false;
    }
    *into = int32_t(*value);
    return true;
}

// The value given last, "" for an option given without one.
std::string Last(const CLI::Option *option)
{
    return option->results().empty() ? std::string() : option->results().back();
}

}  // namespace

std::string HelpText()
{
    return UsageText() + LoadUsageText() + ControlUsage();
}

bool ParseCommand(const std::vector<std::string> &arguments, Command *command, std::string *error)
{
    CLI::App app{"vpos-send"};
    // Removes CLI11's built-in help flag, so -h and --help can be registered below as a plain flag
    // into send.help and the caller decides what to print.
    app.set_help_flag();
    // Words no option takes are the transaction's: KIND FIELD=VALUE ...
    app.allow_extras();
    // Repeated options resolve to the last one given. The budgets and the --load options below go
    // through every occurrence by walking parse_order.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    Options &send = command->send;

    // The transaction options.
    app.add_flag("-h,--help", send.help);
    app.add_flag("--version", send.version);
    app.add_flag("--json", send.json);
    app.add_flag("--strict", send.strict);
    CLI::Option *server = app.add_option("--server");
    CLI::Option *port = app.add_option("--port");
    CLI::Option *terminal = app.add_option("--terminal");
    CLI::Option *library = app.add_option("--library");
    CLI::Option *batch = app.add_option("--batch");
    CLI::Option *junit = app.add_option("--junit");
    CLI::Option *expect = app.add_option("--expect");
    CLI::Option *list = app.add_option("--list")->expected(0, 1);
    // The budgets in the order given: --timeout-ms sets both, a later
    // --connect-timeout-ms one of them.
    CLI::Option *both = app.add_option("--timeout-ms");
    CLI::Option *connect = app.add_option("--connect-timeout-ms");
    CLI::Option *response = app.add_option("--response-timeout-ms");

    // --load and its options, from their table.
    std::map<CLI::Option *, const LoadOptionEntry *> loadOptions;
    for (const LoadOptionEntry &entry : LoadOptionTable()) {
        // Entries that take no value become flags. The map lets the parse-order walk below
        // recognise these options by pointer.
        CLI::Option *option = entry.value == LoadValue::None ? app.add_flag(entry.name)
                                                              : app.add_option(entry.name);
        loadOptions[option] = &entry;
    }

    // The control interface.
    CLI::Option *control = app.add_option("--control");
    CLI::Option *reset = app.add_flag("--reset");
    CLI::Option *expectReceived =
        app.add_option("--expect-received")->expected(2)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeLast);

    // CLI11's vector overload of parse takes its arguments from the back. The list is reversed so
    // the user's order survives, and parse_order and the budgets depend on that order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // A value missing at the end: the option is the message's first word.
        const std::string what = e.what();
        const std::string option = what.substr(0, what.find(':'));
        *error = option + (option == "--expect-received" ? " needs two values" : " needs a value");
        return false;
    }
    // The words no option claimed, in the order given; they become the transaction's KIND and
    // FIELD=VALUE words.
    const std::vector<std::string> words = app.remaining();

    // The control interface first: a reset and a count stand alone.
    ControlJob &job = command->control;
    if (control->count() && !ParseControlUrl(Last(control), &job, error)) return false;
    if (expectReceived->count()) {
        const std::vector<std::string> &values = expectReceived->results();
        if (values.size() < 2) {
            *error = "--expect-received needs two values";
            return false;
        }
        // When --expect-received is given more than once, its last two values form the last pair
        // given.
        if (!ParseExpectReceived(values[values.size() - 2], values.back(), &job, error))
            return false;
    }
    job.reset = reset->count() > 0;
    // A reset or an expected count without a URL has no interface to go to, so it is a usage
    // error.
    if ((job.reset || job.expectMatch) && !job.wanted()) {
        *error = "--reset and --expect-received need --control URL";
        return false;
    }

    // --load's options in the order given, each checked against its range.
    LoadOptions &load = command->load;
    std::vector<std::string> loadGiven;
    std::map<CLI::Option *, std::size_t> taken;
    // Hands out an option's values one occurrence at a time. The nth time parse_order lists an
    // option, this returns its nth value, or "" past the end. The --load walk and the budget walk
    // share the map but never touch the same options.
    auto next = [&taken](CLI::Option *option) {
        const std::vector<std::string> &results = option->results();
        const std::size_t at = taken[option]++;
        return at < results.size() ? results[at] : std::string();
    };
    for (CLI::Option *option : app.parse_order()) {
        const auto found = loadOptions.find(option);
        if (found == loadOptions.end()) continue;
        const LoadOptionEntry &entry = *found->second;
        loadGiven.push_back(entry.name);
        double value = 0;
        // Flags carry no text and are stored with value 0.
        const std::string text = entry.value == LoadValue::None ? std::string() : next(option);
        if (entry.value != LoadValue::None && !ParseLoadValue(entry, text, &value, error))
            return false;
        entry.store(load, value, text);
    }
    // Only the first --load option given is named in the message.
    if (!load.enabled && !loadGiven.empty()) {
        *error = loadGiven.front() + " needs --load";
        return false;
    }
    if (load.enabled && !CheckLoadOptions(load, error)) return false;

    // The transaction's own options.
    if (server->count()) send.settings.server = Last(server);
    if (port->count()) {
        send.settings.port = Last(port);
        if (!CheckPort(*send.settings.port, error)) return false;
    }
    if (terminal->count()) send.settings.terminal = Last(terminal);
    if (library->count()) send.library = Last(library);
    if (batch->count()) send.batchFile = Last(batch);
    if (junit->count()) send.junitFile = Last(junit);
    if (expect->count()) send.expect = Last(expect);
    if (list->count()) send.list = Last(list);
    // Budgets apply in command-line order, so a later one wins for each direction.
    // "--connect-timeout-ms 500 --timeout-ms 2000" leaves both at 2000. The reverse order leaves
    // connect at 500 and response at 2000.
    for (CLI::Option *option : app.parse_order()) {
        if (option != both && option != connect && option != response) continue;
        const std::string text = next(option);
        int32_t ms = 0;
        if (!ParseMilliseconds(option->get_name(), text, &ms, error)) return false;
        if (option != response) send.connectMs = ms;
        if (option != connect) send.responseMs = ms;
    }

    // Any leftover word counts as something to send. So does any option outside the control trio,
    // even --help or --strict.
    command->sends = !words.empty() ||
                     std::any_of(app.parse_order().begin(), app.parse_order().end(),
                                 [&](CLI::Option *o) {
                                     return o != control && o != reset && o != expectReceived;
                                 });
    // A control-only command ends here, so it needs no transaction kind.
    if (job.wanted() && !command->sends) return true;

    if (send.help || send.version || send.list) {
        if (!words.empty()) {
            *error = "unexpected \"" + words.front() + "\"";
            return false;
        }
        return true;
    }
    if (!send.batchFile.empty()) {
        if (!words.empty()) {
            *error = "--batch takes no transaction of its own, got \"" + words.front() + "\"";
            return false;
        }
        return true;
    }
    // Without --batch, --help, --version or --list, the leftover words must name a transaction.
    if (!ParseBatchWords(words, &command->job, error)) return false;
    if (!command->job.IsTransaction()) {
        *error = "no transaction kind given (one of: " + Join(TransactionDraft::KindNames(), ", ") +
                 ")";
        return false;
    }
    return true;
}

}  // namespace vpos::cli
