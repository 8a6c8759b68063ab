// Scenario files: the grammar and its errors, and every reply and fault as
// the real library sees it from the real agent.
#include <QtTest>
#include <map>
#include <random>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "DorvVirtualDll.h"
#include "timed_call.h"
#include "agent_core.h"
#include "cp949.h"
#include "families.h"
#include "journal.h"
#include "net_test_util.h"
#include "scenario.h"
#include "test_main.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;

namespace {

using nettest::Called;
using nettest::Call;

// Truncates before writing, so calling it again with the same name replaces the whole file. The
// reload tests rely on this when they rewrite the file and then send SIGHUP. The default name
// "s.json" is the file name that deepFileRefusedEverywhere expects at the start of the --check
// error line.
QString WriteScenario(QTemporaryDir &dir, const QByteArray &text, const QString &name = "s.json")
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    return path;
}

QString Example(const char *name)
{
    // VPOS_SOURCE_DIR is a string literal pasted in front, so the example files are read from the
    // source tree rather than the build tree.
    return QStringLiteral(VPOS_SOURCE_DIR "/examples/scenarios/") + QLatin1String(name);
}

QByteArray CodeOf(const Called &c)
{
    // Bytes 12 to 15 of an answer hold its four-digit result code, such as "8101" or "0000".
    // faultsAsTheLibrarySeesThem shows why: bytes 2 to 11 are the ten-byte terminal and the "0000"
    // that follows it starts at offset 12.
    return c.response.mid(12, 4);
}

// A rule whose terminal value is an array nested depth levels deep.
QByteArray Nested(int depth)
{
    // For example, depth 2 gives a terminal value of [[]]. The brackets are counted by
    // QByteArray's (count, char) constructor, so depth 100000 builds a line of about 200 kilobytes
    // without recursion.
    return "{\"rules\": [{\"name\": \"a\", \"match\": {\"terminal\": " + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}, \"reply\": {}}]}";
}

// The column of the first bracket nested past the limit: the rule's own
// object and its match sit four levels down.
QString TooDeepAt(int depth)
{
    // The column does not depend on depth: the parser stops at the first bracket past the limit,
    // so Nested(61) and Nested(100000) expect the same position.
    const QByteArray text = Nested(depth);
    // indexOf from 11 skips the "rules" array's bracket at offset 10 and finds the terminal's
    // first bracket at offset 47, which is column 48. The +64-4 reads as 64 levels in all, with
    // four already open, so the 61st bracket, 60 columns on, is the first too deep. TooDeepAt(61)
    // therefore gives "1:108: nested too deep".
    return QStringLiteral("1:%1: nested too deep").arg(text.indexOf('[', 11) + 1 + 64 - 4);
}

// A rule that a backtracking engine takes minutes over for one campaign.
const QByteArray kCampaignRule =
    R"({"rules": [{"name": "campaign", "match": {"campaign": {"regex": "^([A-Z0-9]+-?)*$"}},
                   "reply": {"result": "8200"}}]})";

std::string HostileCampaign()
{
    // A Y0 request from terminal REDOS00001 whose campaign is 40 letters and then a '!'. The '!'
    // keeps the pattern from matching, and the nested repetition in kCampaignRule gives a
    // backtracking engine very many ways to split the letters before it can give up.
    return Compose("Y0", "REDOS00001", {{"campaign", std::string(40, 'A') + "!"}});
}

// A file of one rule that matches as given and answers with a result.
std::string OneRule(const QByteArray &match, const QByteArray &reply = R"({"result": "8009"})")
{
    // The match object starts at offset 37 of the one-line text, which is column 38. This is why
    // the expected columns in the rule tests cluster just above 38: {"txcode": "Q9"} puts its
    // value at column 49. With no reply given, the rule answers 8009.
    return (R"({"rules": [{"name": "rule", "match": )" + match + R"(, "reply": )" + reply + "}]}")
        .toStdString();
}

// The response row's text, decoded from CP949, trailing blanks dropped.
QString RowText(const std::string &response, const vpos::ResponseLayout &layout,
                std::string_view id)
{
    // Row cuts the row's bytes out of the answer by the layout and the row id. Those bytes are
    // CP949, so they are decoded to UTF-8 before they are compared with the Korean QString
    // literals in declineReadsAsDecline.
    const QByteArray row = Row(QByteArray::fromStdString(response), layout, id);
    return QString::fromStdString(vpos::Cp949ToUtf8(row.toStdString())).trimmed();
}

// A fixed stamp passed to every in-process HandleRequest, so answers built in these tests never
// depend on the clock.
const vagent::Stamp kNoon{2024, 5, 17, 12, 30, 0};

}  // namespace

// Most tests either parse in process through vagent::Scenario or run their own Agent subprocess.
// Only the fault rows use the shared agent, which is started once with faults.json. dir_ holds the
// files that checkOption writes.
class AgentScenariosTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Serves faultsAsTheLibrarySeesThem for the whole run. Because those rows follow each other on
    // it, every row ends by checking that a plain call still returns 80.
    Agent agent_;

  private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The agent's log is the failure text, so a refused scenario file shows its parse errors
        // in the test output.
        QVERIFY2(agent_.start({"--scenario", Example("faults.json")}), agent_.log().constData());
        // These two timeouts set the bounds the fault rows are timed against: the silence row
        // expects -5 after at least 1400 ms. showcaseBehavesAsNamed raises the second value for
        // one call and then sets this pair back, so the later tests see the same limits.
        DorvVirtualSetTimeouts(1000, 1500);
    }

    void cleanupTestCase()
    {
        // Resets the timeouts to zero before the shared agent stops. The stop must return exit
        // code 0, so a crash while serving the fault rows fails the run here.
        DorvVirtualSetTimeouts(0, 0);
        QCOMPARE(agent_.stop(), 0);
    }

    void grammarErrors_data()
    {
        // Each row's text must fail to parse and give exactly the listed errors in order. Each
        // error is written as line:column: message, and a message only has to start with the
        // listed text.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("errors");
        // The second line is "  {"name": "x",, }", and column 16 is the second comma. Line and
        // column are 1-based and count bytes from the start of that line.
        QTest::newRow("syntax") << QByteArray("{\"rules\": [\n  {\"name\": \"x\",, }]}")
                                << QStringList{"2:16: JSON syntax error"};
        // Column 1 points at the top object itself, because it is the object that lacks the
        // "rules" array.
        QTest::newRow("no rules") << QByteArray("{\"rule\": []}")
                                  << QStringList{
                                         "1:1: a scenario is an object with a \"rules\" array"};
        // Column 62 points at the value "1", not at the key "biznum". For field errors, the
        // position is the offending value's position.
        QTest::newRow("field id for the kind")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"match\": {\"txcode\": \"S0\", "
                   "\"biznum\": \"1\"}, \"reply\": {}}]}")
            << QStringList{"1:62: unknown request field id \"biznum\" for S0"};
        // One rule can hold five errors, and every one is reported rather than only the first. The
        // notice text is 21 Hangul characters, which take two bytes each in CP949, so 42 bytes are
        // measured against the row's 40.
        QTest::newRow("row id, fault, regex, length, result")
            << QByteArray(
                   "{\"rules\": [\n"
                   "{\"name\": \"a\", \"match\": {\"terminal\": {\"regex\": \"([\"}},\n"
                   " \"reply\": {\"fault\": \"explode\", \"result\": \"12\",\n"
                   "  \"fields\": {\"message9\": \"x\", \"notice1\": "
                   "\"가나다라마바사아자차카타파하가나다라마바사\"}}}]}")
            << QStringList{"2:47: bad regex", "3:21: unknown fault \"explode\"",
                           "3:42: a result code is four digits",
                           "4:26: unknown response row id \"message9\"",
                           "4:42: text of 42 bytes is too long for \"notice1\" (40 bytes)"};
        // The rule object at column 12 lacks "name". The misspelled key is reported at its value,
        // column 21, and the unknown reply key is reported as well, in file order.
        QTest::newRow("unknown keys")
            << QByteArray("{\"rules\": [{\"nmae\": \"a\", \"reply\": {\"delay\": 5}}]}")
            << QStringList{"1:12: a rule needs a \"name\"", "1:21: unknown rule key \"nmae\"",
                           "1:45: unknown reply key \"delay\""};
        // A depth far past the limit must give the same single error as one level past it, without
        // the parser running out of stack.
        QTest::newRow("nested too deep") << Nested(100000) << QStringList{TooDeepAt(100000)};
        QTest::newRow("nested just too deep") << Nested(61) << QStringList{TooDeepAt(61)};
        // The bound is larger than any 64-bit integer can hold and is refused at column 54, where
        // the number starts. 1e400 in the next row is too large even for a double and gets its own
        // message.
        QTest::newRow("range bound past 2^63")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"match\": {\"amount\": "
                   "{\"min\": 18446744073709551000}}, \"reply\": {}}]}")
            << QStringList{"1:54: expected a number from"};
        QTest::newRow("range bound past a double")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"match\": {\"amount\": "
                   "{\"max\": 1e400}}, \"reply\": {}}]}")
            << QStringList{"1:54: JSON number overflow"};
        // A back reference and a look-ahead are refused with the same "bad regex" as an unbalanced
        // group, at the regex string's column 58.
        QTest::newRow("backreference")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"match\": {\"terminal\": "
                   "{\"regex\": \"(A)\\\\1\"}}, \"reply\": {}}]}")
            << QStringList{"1:58: bad regex"};
        QTest::newRow("look-ahead")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"match\": {\"terminal\": "
                   "{\"regex\": \"^(?=A)\"}}, \"reply\": {}}]}")
            << QStringList{"1:58: bad regex"};
        QTest::newRow("keys with escapes and slashes")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\",\n \"reply\": {\"a/b\": 1, "
                   "\"\\u0041\\/~\": 2, \"fields\": {\"x\\\"y\": \"z\"}}}]}")
            << QStringList{"2:19: unknown reply key \"a/b\"", "2:35: unknown reply key \"A/~\"",
                           "2:57: unknown response row id \"x\\\"y\""};
        // A key holding an escaped newline is reported with the escape \n written out. The final
        // loop of grammarErrors checks that no message ever contains a raw newline.
        QTest::newRow("newline in a key")
            << QByteArray("{\"rules\": [{\"name\": \"a\", \"reply\": {\"x\\nforged\": 1}}]}")
            << QStringList{"1:49: unknown reply key \"x\\nforged\""};
        QTest::newRow("row text CP949 cannot hold")
            << QByteArray(
                   "{\"rules\": [{\"name\": \"a\", \"reply\": {\"fields\": "
                   "{\"message1\": \"\xf0\x9f\x98\x80\"}}}]}")
            << QStringList{"1:59: text for \"message1\" holds characters CP949 cannot encode"};
        // "state" needs a "scenario" on the same rule. The error is placed at column 12, the rule
        // object.
        QTest::newRow("state without scenario")
            << QByteArray("{\"rules\": [{\"name\": \"a\", \"state\": \"x\", \"reply\": {}}]}")
            << QStringList{"1:12: \"state\" and \"next_state\" need a \"scenario\""};
        // An editor's byte order mark: positions count from after it.
        QTest::newRow("byte order mark, a rule's error")
            << QByteArray("\xef\xbb\xbf{\"rules\": [\n {\"name\": \"a\", \"match\": {\"txcode\": \"S0\", "
                          "\"biznum\": \"1\"}, \"reply\": {}}]}")
            << QStringList{"2:52: unknown request field id \"biznum\" for S0"};
        // After the BOM, the comma is the 12th character, so a syntax error is placed as if the
        // BOM were absent.
        QTest::newRow("byte order mark, a syntax error")
            << QByteArray("\xef\xbb\xbf{\"rules\": [,]}") << QStringList{"1:12: JSON syntax error"};
        // A rule waiting in a state no rule moves its scenario to is never in force.
        QTest::newRow("state no rule reaches")
            << QByteArray(
                   "{\"rules\": [\n"
                   "{\"name\": \"charge\", \"scenario\": \"pay\", \"next_state\": \"charged\", "
                   "\"reply\": {}},\n"
                   "{\"name\": \"refund\", \"scenario\": \"pay\", \"state\": \"paid\", "
                   "\"reply\": {}}]}")
            << QStringList{"3:48: never matches: scenario \"pay\" never reaches \"paid\": no rule has "
                           "\"next_state\": \"paid\" (its rules reach \"start\" and \"charged\")"};
        // This rule is the only one that moves scenario s anywhere, and it only does so from state
        // x, which nothing reaches. So x is reported as never reached even though some rule leaves
        // it.
        QTest::newRow("state reached only from a state no rule reaches")
            << QByteArray(
                   "{\"rules\": [\n"
                   "{\"name\": \"a\", \"scenario\": \"s\", \"state\": \"x\", \"next_state\": \"y\", "
                   "\"reply\": {}}]}")
            << QStringList{"2:41: never matches: scenario \"s\" never reaches \"x\""};
    }

    void grammarErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, errors);
        std::vector<vagent::ScenarioError> found;
        // Parse returns an empty result on any error and appends every problem it finds to the
        // vector. The test needs both the failure and the complete list.
        QVERIFY(!vagent::Scenario::Parse(text.toStdString(), &found));
        QStringList lines;
        for (const auto &e : found)
            lines << QStringLiteral("%1:%2: %3")
                         .arg(e.line)
                         .arg(e.column)
                         .arg(QString::fromStdString(e.message));
        // The count must match exactly, so an extra or a lost error fails even when every expected
        // prefix is present.
        QVERIFY2(lines.size() == errors.size(), qPrintable(lines.join('\n')));
        // Only the start of each message is compared, so a message can carry more detail, such as
        // a list of valid codes, without breaking the row.
        for (int i = 0; i < errors.size(); ++i)
            QVERIFY2(lines[i].startsWith(errors[i]), qPrintable(lines.join('\n')));
        // A message is one line whatever the file holds.
        for (const auto &e : found) QVERIFY(e.message.find('\n') == std::string::npos);
    }

    void regexMatchesAsWritten_data()
    {
        // Each row puts the pattern into a terminal regex and matches an I3 request from that
        // terminal. This checks that the pattern keeps its ordinary regex meaning after going
        // through JSON and the parser.
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("terminal");
        QTest::addColumn<bool>("matches");
        QTest::newRow("anchored") << QByteArray("^TE") << QByteArray("TEST000001") << true;
        QTest::newRow("anchored, elsewhere")
            << QByteArray("^TE") << QByteArray("XTEST00001") << false;
        QTest::newRow("optional letter") << QByteArray("^AB*C") << QByteArray("AC00000001") << true;
        QTest::newRow("optional letter, once at most")
            << QByteArray("^AB?C") << QByteArray("AC00000001") << true;
        QTest::newRow("optional letter, counted")
            << QByteArray("^AB{0,1}C") << QByteArray("AC00000001") << true;
        // The alternation binds more loosely than the anchor, so the pattern is ^A or a Z
        // anywhere, and a terminal starting with Z matches.
        QTest::newRow("alternative") << QByteArray("^A|Z") << QByteArray("Z000000001") << true;
        // The C++ source holds four backslashes, the JSON holds two, and the regex sees \d. So the
        // row checks that an escaped class survives both layers of quoting.
        QTest::newRow("class") << QByteArray("^A\\\\d+$") << QByteArray("A123456789") << true;
        // A pattern without ^ searches the whole field, so a $ anchor alone matches the terminal's
        // last four characters.
        QTest::newRow("at the end") << QByteArray("0001$") << QByteArray("TEST000001") << true;
    }

    void regexMatchesAsWritten()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, terminal);
        QFETCH(bool, matches);
        const QByteArray text =
            "{\"rules\": [{\"name\": \"r\", \"match\": {\"terminal\": "
            "{\"regex\": \"" +
            pattern + "\"}}, \"reply\": {}}]}";
        std::vector<vagent::ScenarioError> errors;
        auto scenario = vagent::Scenario::Parse(text.toStdString(), &errors);
        QVERIFY2(scenario, errors.empty() ? "" : errors[0].message.c_str());
        // Match returns the matching rule, or nullptr when no rule matches. Compose is given only
        // a code and a terminal here, so the regex on the terminal decides the result alone.
        QCOMPARE(scenario->Match(Compose("I3", terminal.toStdString())) != nullptr, matches);
    }

    // Rules that can never match are refused with where and why.
    void neverMatchingRulesRefused_data()
    {
        // Each rule fails to parse with exactly one error. The rule would be valid JSON, but the
        // parser can show that no request ever satisfies it.
        QTest::addColumn<QByteArray>("match");
        QTest::addColumn<QString>("error");
        // An empty reply makes the test use OneRule's default reply, which is a decline with 8009.
        QTest::addColumn<QByteArray>("reply");  // empty: a decline
        // Each column is the offending value's, on the rule's line.
        QTest::newRow("kind name as txcode")
            << QByteArray(R"({"txcode": "point-use"})")
            << "1:49: unknown transaction code \"point-use\" (point-use is Y2)" << QByteArray();
        QTest::newRow("unknown txcode")
            << QByteArray(R"({"txcode": "Q9"})")
            << "1:49: unknown transaction code \"Q9\" (requests carry DN, I0," << QByteArray();
        QTest::newRow("no such list entry")
            << QByteArray(R"({"txcode": "Y2", "type": "XYZ"})")
            << "1:63: never matches: \"XYZ\" is no entry of \"type\" (OCB sends OC," << QByteArray();
        QTest::newRow("list entry of another family")
            << QByteArray(R"({"txcode": "C0", "type": "HOB"})")
            << "1:63: never matches: \"HOB\" is no entry of \"type\"" << QByteArray();
        QTest::newRow("words for a zero-filled number")
            << QByteArray(R"({"txcode": "S0", "amount": "seven"})")
            << "1:65: never matches: \"amount\" is a zero-filled number: \"seven\" is not digits" << QByteArray();
        // Eleven digits are more than the amount row carries, so the number is refused by its
        // digit count before its value is ever compared.
        QTest::newRow("more digits than any amount holds")
            << QByteArray(R"({"amount": "12345678901"})")
            << "1:49: never matches: \"12345678901\" has more digits than \"amount\" holds" << QByteArray();
        QTest::newRow("prefix longer than the field")
            << QByteArray(R"({"terminal": {"prefix": "PCR00000011"}})")
            << "1:62: never matches: \"PCR00000011\" is 11 bytes, longer than \"terminal\" "
               "(10 bytes)" << QByteArray();
        QTest::newRow("exact longer than the field")
            << QByteArray(R"({"txcode": "S0", "month": "123"})")
            << "1:64: never matches: \"123\" has more digits than \"month\" holds (2)" << QByteArray();
        QTest::newRow("flag other than Y or N")
            << QByteArray(R"({"txcode": "S0", "china": "yes"})")
            << "1:64: never matches: \"china\" is a check box: it goes out as Y or N, never \"yes\"" << QByteArray();
        // The message names the kind that does have the field and lists every field the asked kind
        // sends, so the rule's author can see the valid ids.
        QTest::newRow("field id the kind has not")
            << QByteArray(R"({"txcode": "S0", "biznum": "1"})")
            << "1:65: unknown request field id \"biznum\" for S0: it is a field of DN (download); "
               "S0 (card-approval) sends txcode, terminal, month, amount, service, tax, authnum, "
               "authdate, reserved, blank and china" << QByteArray();
        // Plausible rules that never match, each refused with its fix.
        QTest::newRow("a field the kind always sends blank")
            << QByteArray(R"({"txcode": "S0", "authnum": "10000001"})")
            << "1:66: never matches: \"authnum\" goes out blank on S0 (card-approval), never "
               "\"10000001\"; only S1 (card-cancel) sends it" << QByteArray();
        // The amount goes out as nine zero-filled digits, so 5000 is sent as 000005000, which
        // ^5000$ cannot match. The message suggests a min and max range instead.
        QTest::newRow("a regex on a zero-filled number as typed")
            << QByteArray(R"({"txcode": "S0", "amount": {"regex": "^5000$"}})")
            << "1:75: never matches: \"amount\" goes out zero-filled to 9 digits, 5000 as "
               "000005000, which regex \"^5000$\" never matches: use {\"min\":5000,\"max\":5000}" << QByteArray();
        QTest::newRow("a regex counting fewer digits than the field")
            << QByteArray(R"({"amount": {"regex": "^\\d{4}$"}})")
            << "1:59: never matches: \"amount\" goes out zero-filled to 9 digits" << QByteArray();
        QTest::newRow("a regex longer than a list field sends")
            << QByteArray(R"({"txcode": "Y0", "type": {"regex": "^HOB"}})")
            << "1:73: never matches: \"type\" goes out as OC, ZR, SK, KT, LG, HO, BL or AL (2 "
               "bytes): regex \"^HOB\" matches none" << QByteArray();
        // The list field sends two ASCII bytes, so a Hangul prefix can never match. The message
        // points to the entry whose text contains the word.
        QTest::newRow("a Hangul prefix on a list field")
            << QByteArray(R"({"txcode": "Y0", "type": {"prefix": "현대"}})")
            << "1:74: never matches: \"type\" goes out as OC, ZR, SK, KT, LG, HO, BL or AL (2 "
               "bytes): none starts with \"현대\"; write \"HOB\" for \"HOB : 현대오일뱅크\" (it "
               "sends HO)" << QByteArray();
        QTest::newRow("a Hangul word for a list entry")
            << QByteArray(R"({"txcode": "Y0", "type": "현대"})")
            << "1:63: never matches: \"현대\" is no entry of \"type\" (OCB sends OC," << QByteArray();
        // A range with min above max is empty and is refused outright. The next row shows that a
        // range past what nine digits hold is refused too.
        QTest::newRow("min above max")
            << QByteArray(R"({"txcode": "S0", "amount": {"min": 5000, "max": 1000}})")
            << "1:73: never matches: an empty range, \"min\" 5000 is above \"max\" 1000" << QByteArray();
        QTest::newRow("a range past the field's digits")
            << QByteArray(R"({"txcode": "S0", "amount": {"min": 1000000000}})")
            << "1:65: never matches: \"amount\" holds 0 to 999999999, never a number from "
               "1000000000" << QByteArray();
        // Ten Hangul characters take 20 bytes in CP949. The limit is counted in encoded bytes, not
        // in characters.
        QTest::newRow("ten Hangul characters in a ten-byte field")
            << QByteArray(R"({"terminal": "가나다라마바사아자차"})")
            << "1:51: never matches: \"가나다라마바사아자차\" is 20 bytes, longer than "
               "\"terminal\" (10 bytes; a Hangul character takes 2)" << QByteArray();
        QTest::newRow("a response row as a request field")
            << QByteArray(R"({"txcode": "S0", "card_number": "1"})")
            << "1:70: unknown request field id \"card_number\" for S0: \"card_number\" is a row of "
               "the answer to S0, set in \"reply\": {\"fields\": {...}}, not matched; S0 "
               "(card-approval) sends txcode, terminal, month," << QByteArray();
        QTest::newRow("an answer's code as txcode")
            << QByteArray(R"({"txcode": "SA"})")
            << "1:49: unknown transaction code \"SA\": SA answers S0 (card-approval), and rules "
               "match requests: write \"S0\"" << QByteArray();
        // The only row whose error is in the reply: a word for a zero-filled row is refused at
        // column 97, past the match.
        QTest::newRow("words for a zero-filled row of the reply")
            << QByteArray(R"({"txcode": "Y6"})")
            << "1:97: \"available_points\" is a zero-filled number: \"zero\" is not digits (\"0\" "
               "goes out as 000000000)"
            << QByteArray(R"({"fields": {"available_points": "zero"}})");
    }

    void neverMatchingRulesRefused()
    {
        QFETCH(QByteArray, match);
        QFETCH(QString, error);
        QFETCH(QByteArray, reply);
        std::vector<vagent::ScenarioError> found;
        // OneRule is called with one argument when reply is empty, so the default reply applies to
        // the plain rows.
        QVERIFY(!vagent::Scenario::Parse(
            reply.isEmpty() ? OneRule(match) : OneRule(match, reply), &found));
        QCOMPARE(found.size(), std::size_t(1));
        const QString line = QStringLiteral("%1:%2: %3")
                                 .arg(found[0].line)
                                 .arg(found[0].column)
                                 .arg(QString::fromStdString(found[0].message));
        // Only the start of the message is compared, so rows can leave out long tails such as the
        // full list of transaction codes.
        QVERIFY2(line.startsWith(error), qPrintable(line));
    }

    // Values as people write them: a number by value, a list field by its
    // entry, its leading code or what it sends.
    void rulesMatchAsMeant_data()
    {
        // Each row parses one rule, sends one request built from code, field and value, and
        // expects a match or none. The rows show that a written value is compared by meaning, not
        // byte for byte.
        QTest::addColumn<QByteArray>("match");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("matched");
        QTest::newRow("number by value")
            << QByteArray(R"({"txcode": "S0", "amount": "777"})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("777") << true;
        // The rule names no txcode, so a Y2 request matches on amount alone. Both the zero-filled
        // form and the plain number stand for the same value.
        QTest::newRow("number zero-filled")
            << QByteArray(R"({"amount": "000000777"})") << QByteArray("Y2") << QByteArray("amount")
            << QByteArray("777") << true;
        QTest::newRow("more zeros than the field")
            << QByteArray(R"({"amount": "0000000000000000000777"})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("777") << true;
        // A rule amount of "0" matches a request whose amount value is given as an empty string.
        QTest::newRow("zero") << QByteArray(R"({"txcode": "S0", "amount": "0"})")
                              << QByteArray("S0") << QByteArray("amount") << QByteArray("") << true;
        QTest::newRow("check amount ten wide")
            << QByteArray(R"({"amount": "777"})") << QByteArray("DK") << QByteArray("amount")
            << QByteArray("777") << true;
        // 7770 differs from 777 by value, so a rule for 777 must not match it even though one
        // string starts with the other.
        QTest::newRow("another number") << QByteArray(R"({"amount": "777"})") << QByteArray("S0")
                                        << QByteArray("amount") << QByteArray("7770") << false;
        // The rule names the entry HOB, and the request carries HO. The next two rows show that
        // the full entry text and the bytes sent match the same request.
        QTest::newRow("entry's leading code")
            << QByteArray(R"({"txcode": "Y2", "type": "HOB"})") << QByteArray("Y2")
            << QByteArray("type") << QByteArray("HO") << true;
        QTest::newRow("entry's text")
            << QByteArray(R"({"type": "HOB : 현대오일뱅크"})") << QByteArray("Y0")
            << QByteArray("type") << QByteArray("HO") << true;
        QTest::newRow("characters sent") << QByteArray(R"({"type": "HO"})") << QByteArray("Y0")
                                         << QByteArray("type") << QByteArray("HO") << true;
        QTest::newRow("another scheme") << QByteArray(R"({"type": "HOB"})") << QByteArray("Y0")
                                        << QByteArray("type") << QByteArray("OC") << false;
        QTest::newRow("padded entry's code") << QByteArray(R"({"type": "ZRM"})") << QByteArray("Y0")
                                             << QByteArray("type") << QByteArray("ZR") << true;
        QTest::newRow("two-digit list code") << QByteArray(R"({"sale": "02"})") << QByteArray("Y0")
                                             << QByteArray("sale") << QByteArray("02") << true;
        QTest::newRow("zero-filled, every digit of its field")
            << QByteArray(R"({"txcode": "S0", "month": "12"})") << QByteArray("S0")
            << QByteArray("month") << QByteArray("12") << true;
        QTest::newRow("amount, every digit of its field")
            << QByteArray(R"({"txcode": "S0", "amount": "123456789"})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("123456789") << true;
        // The rule checks only the terminal. Compose's second argument fills it with POS0000001,
        // and the amount row is there only to make a request.
        QTest::newRow("terminal as written")
            << QByteArray(R"({"terminal": "POS0000001"})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("1") << true;
        // What the checks by meaning keep: each can match, and does.
        QTest::newRow("regex on the zero-filled digits' end")
            << QByteArray(R"({"txcode": "S0", "amount": {"regex": "5000$"}})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("5000") << true;
        QTest::newRow("regex with the zeros")
            << QByteArray(R"({"amount": {"regex": "^0*5000$"}})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("5000") << true;
        QTest::newRow("regex of the field's digits")
            << QByteArray(R"({"amount": {"regex": "^\\d{9}$"}})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("5000") << true;
        // Prefix 5 compares against the nine zero-filled digits. 500000001 matches, and 5000, sent
        // as 000005000, does not, as the next row shows.
        QTest::newRow("prefix of a nine-digit amount")
            << QByteArray(R"({"txcode": "S0", "amount": {"prefix": "5"}})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("500000001") << true;
        QTest::newRow("prefix of a nine-digit amount, a small one")
            << QByteArray(R"({"txcode": "S0", "amount": {"prefix": "5"}})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("5000") << false;
        QTest::newRow("approval number on a cancel")
            << QByteArray(R"({"txcode": "S1", "authnum": "10000001"})") << QByteArray("S1")
            << QByteArray("authnum") << QByteArray("10000001") << true;
        QTest::newRow("approval number, any kind that sends it")
            << QByteArray(R"({"authnum": "10000001"})") << QByteArray("Y3")
            << QByteArray("authnum") << QByteArray("10000001") << true;
        // An empty rule value for authnum matches S0's blank field. The request does not set
        // authnum at all, so the row checks the field as S0 leaves it.
        QTest::newRow("blank approval number on an approval")
            << QByteArray(R"({"txcode": "S0", "authnum": ""})") << QByteArray("S0")
            << QByteArray("amount") << QByteArray("5000") << true;
        QTest::newRow("prefix of what a list sends")
            << QByteArray(R"({"txcode": "Y0", "type": {"prefix": "H"}})") << QByteArray("Y0")
            << QByteArray("type") << QByteArray("HO") << true;
        QTest::newRow("regex of what a list sends")
            << QByteArray(R"({"txcode": "Y0", "type": {"regex": "^HO$"}})") << QByteArray("Y0")
            << QByteArray("type") << QByteArray("HO") << true;
        // A numeric range also works on a two-digit list code: sale 03 lies in 2 to 3.
        QTest::newRow("range over a list's codes")
            << QByteArray(R"({"sale": {"min": 2, "max": 3}})") << QByteArray("Y0")
            << QByteArray("sale") << QByteArray("03") << true;
        QTest::newRow("five Hangul characters fill a ten-byte terminal")
            << QByteArray(R"({"terminal": "가나다라마"})") << QByteArray("S0")
            << QByteArray("terminal") << QByteArray("가나다라마") << true;
        QTest::newRow("a check box's Y")
            << QByteArray(R"({"txcode": "S0", "china": "Y"})") << QByteArray("S0")
            << QByteArray("china") << QByteArray("Y") << true;
    }

    void rulesMatchAsMeant()
    {
        QFETCH(QByteArray, match);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, value);
        QFETCH(bool, matched);
        std::vector<vagent::ScenarioError> errors;
        auto scenario = vagent::Scenario::Parse(OneRule(match), &errors);
        QVERIFY2(scenario, errors.empty() ? "" : errors[0].message.c_str());
        // The terminal as the request carries it, in CP949.
        const std::string body =
            field == "terminal"
                ? Compose(code.toStdString(), vpos::Utf8ToCp949(value.toStdString()))
                : Compose(code.toStdString(), "POS0000001",
                          {{field.toStdString(), value.toStdString()}});
        QCOMPARE(scenario->Match(body) != nullptr, matched);
    }

    // A rule that can match, but only requests unlike the ones it names, is
    // kept with a warning that names the fix; a rule that plainly means
    // what it matches has none.
    void warningsKeepTheRule_data()
    {
        // An empty warning means the rule must parse with no message at all.
        QTest::addColumn<QByteArray>("match");
        QTest::addColumn<QString>("warning");  // empty: none
        // A prefix on a zero-filled number is kept but warned about. The message gives the only
        // values it matches, 500000000 to 599999999, and the range to use for the value meant.
        QTest::newRow("prefix of a zero-filled amount")
            << QByteArray(R"({"txcode": "S0", "amount": {"prefix": "5"}})")
            << "1:76: prefix \"5\" matches \"amount\" only from 500000000 to 599999999: "
               "\"amount\" goes out zero-filled to 9 digits, 5000 as 000005000; to match by value "
               "use {\"min\":5000,\"max\":5999}";
        QTest::newRow("anchored regex without the zeros")
            << QByteArray(R"({"txcode": "S0", "amount": {"regex": "^5000"}})")
            << "1:75: regex \"^5000\" matches \"amount\" only when it has all 9 digits: "
               "\"amount\" goes out zero-filled to 9 digits, 5000 as 000005000; to match by value "
               "use {\"min\":5000,\"max\":5000}";
        // A prefix that includes the leading zeros, or that covers every digit, already says what
        // it matches, so no warning is given.
        QTest::newRow("prefix with the zeros") << QByteArray(R"({"amount": {"prefix": "00005"}})")
                                               << QString();
        QTest::newRow("prefix of every digit")
            << QByteArray(R"({"txcode": "S0", "amount": {"prefix": "500000000"}})") << QString();
        // The same warning applies to a two-digit month: prefix 1 covers only 10 to 19.
        QTest::newRow("prefix of a month") << QByteArray(R"({"txcode": "S0", "month": {"prefix": "1"}})")
                                           << "1:75: prefix \"1\" matches \"month\" only from 10 to 19";
    }

    void warningsKeepTheRule()
    {
        QFETCH(QByteArray, match);
        QFETCH(QString, warning);
        std::vector<vagent::ScenarioError> found;
        // Parse must succeed even though it reports a warning. A warning is stored in the same
        // vector, with its warning flag set.
        QVERIFY(vagent::Scenario::Parse(OneRule(match), &found));
        QCOMPARE(found.size(), std::size_t(warning.isEmpty() ? 0 : 1));
        if (warning.isEmpty()) return;
        QVERIFY(found[0].warning);
        const QString line = QStringLiteral("%1:%2: %3")
                                 .arg(found[0].line)
                                 .arg(found[0].column)
                                 .arg(QString::fromStdString(found[0].message));
        QVERIFY2(line.startsWith(warning), qPrintable(line));
        // FormatErrors puts the file name and "line:column" before each entry and adds "warning:"
        // for warnings. section(':', 0, 1) takes the "1:76" part of the formatted line.
        QVERIFY(vagent::FormatErrors("f", found).starts_with("f:" + line.section(':', 0, 1).toStdString() +
                                                             ": warning: "));
    }

    // A reply's row text goes out as the row is laid out: a zero-filled
    // row's digits filled with zeros, any other row with blanks.
    void replyRowsLaidOutAsTheirRows_data()
    {
        // Each row sets one reply row through "fields" and reads the bytes the answer carries
        // there. Number rows are zero-filled on the left to nine digits, and a text row is filled
        // with blanks after the text.
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no points") << QByteArray("Y6")
                                   << QByteArray(R"({"available_points": "0"})")
                                   << QByteArray("available_points") << QByteArray("000000000");
        QTest::newRow("some points") << QByteArray("Y0") << QByteArray(R"({"tx_points": "1234"})")
                                     << QByteArray("tx_points") << QByteArray("000001234");
        QTest::newRow("every digit") << QByteArray("Y2")
                                     << QByteArray(R"({"reserve_points": "999999999"})")
                                     << QByteArray("reserve_points") << QByteArray("999999999");
        QTest::newRow("a text row") << QByteArray("Y6") << QByteArray(R"({"message1": "12"})")
                                    << QByteArray("message1")
                                    << QByteArray("12              ");
    }

    void replyRowsLaidOutAsTheirRows()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, bytes);
        std::vector<vagent::ScenarioError> errors;
        // The match is {}, so the rule matches any request, and only the reply's fields matter.
        auto scenario = vagent::Scenario::Parse(
            OneRule("{}", R"({"fields": )" + fields + "}"), &errors);
        QVERIFY2(scenario, errors.empty() ? "" : errors[0].message.c_str());
        vagent::AgentState state;
        // HandleRequest builds the answer in process from a fresh AgentState. The amount is there
        // only to make a complete request.
        const auto handled = vagent::HandleRequest(
            state, Compose(code.toStdString(), "POS0000001", {{"amount", "5000"}}), kNoon,
            &*scenario);
        // AnswerLayoutFor gives the answer layout for the request's code. The test fails rather
        // than dereferencing null when a code has no layout.
        const auto *layout = vpos::AnswerLayoutFor(code.toStdString());
        QVERIFY(layout);
        QCOMPARE(Row(QByteArray::fromStdString(handled.response), *layout, row.toStdString()), bytes);
    }

    // --check takes time in proportion to the rules, errors or not: four
    // times the rules take about four times the time, not sixteen.
    void checkTimeGrowsWithTheRules()
    {
        // std::clock measures processor time, not wall time, so other load on the machine adds
        // less to the measurement.
        auto cpuMs = [](int rules) {
            QByteArray text = "{\"rules\": [\n";
            // Every rule has amount "seven", so every rule gives one error. A fast path that stops
            // at the first error would make the timing meaningless.
            for (int i = 0; i < rules; ++i)
                text += "{\"name\": \"r" + QByteArray::number(i) +
                        "\", \"match\": {\"txcode\": \"S0\", \"terminal\": \"T" +
                        QByteArray::number(i) + "\", \"amount\": \"seven\"}, \"reply\": {}}" +
                        (i + 1 < rules ? ",\n" : "]}");
            std::vector<vagent::ScenarioError> errors;
            const std::clock_t start = std::clock();
            const bool parsed = vagent::Scenario::Parse(text.toStdString(), &errors).has_value();
            const double ms = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
            // The result holds only if every rule was reported and the last error is on the last
            // rule's line, rules + 1, because the first line holds only the opening brace.
            return std::pair(ms, !parsed && errors.size() == std::size_t(rules) &&
                                     errors.back().line == rules + 1);
        };
        const auto small = cpuMs(10000);
        const auto large = cpuMs(40000);
        QVERIFY(small.second && large.second);
        // Growth in proportion to the rules would give about 4 times the time, and quadratic
        // growth about 16 times. The limit of 9 lies between the two. The 20 ms floor keeps a very
        // fast small run from making the limit too strict.
        QVERIFY2(large.first < 9 * std::max(small.first, 20.0),
                 qPrintable(QStringLiteral("%1 ms for 10000 rules, %2 ms for 40000")
                                .arg(small.first)
                                .arg(large.first)));
    }

    // A decline that sets no "메시지1" shows the agent's own text for the
    // code, or none: never an approval's.
    void declineReadsAsDecline_data()
    {
        // A rule that only sets the result must show the agent's own message1 for that code. An
        // empty QString is expected where the agent has no text for the code.
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("message1");
        QTest::newRow("card, code without a text")
            << QByteArray("S0") << QByteArray("8013") << QString();
        QTest::newRow("card, over the limit")
            << QByteArray("S0") << QByteArray("8009") << QStringLiteral("한도 초과");
        QTest::newRow("cash, bad amount")
            << QByteArray("C0") << QByteArray("8004") << QStringLiteral("금액 오류");
        QTest::newRow("point use, short balance")
            << QByteArray("Y2") << QByteArray("8003") << QStringLiteral("잔액 부족");
        QTest::newRow("check, no original")
            << QByteArray("DK") << QByteArray("8001") << QStringLiteral("원거래 없음");
    }

    void declineReadsAsDecline()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, result);
        QFETCH(QString, message1);
        std::vector<vagent::ScenarioError> errors;
        // The rule matches every request and sets only the result, so message1 comes from the
        // agent's own table, not from the rule.
        auto scenario =
            vagent::Scenario::Parse(OneRule("{}", R"({"result": ")" + result + R"("})"), &errors);
        QVERIFY(scenario);
        vagent::AgentState state;
        const std::string body = Compose(code.toStdString(), "POS0000001", {{"amount", "1000"}});
        const auto handled = vagent::HandleRequest(state, body, kNoon, &*scenario);
        const auto *layout = vpos::AnswerLayoutFor(code.toStdString());
        QVERIFY(layout);
        // Bytes 12 to 15 carry the rule's result, as CodeOf reads them from a live answer.
        QCOMPARE(QByteArray::fromStdString(handled.response.substr(12, 4)), result);
        QCOMPARE(RowText(handled.response, *layout, "message1"), message1);
    }

    // A request that misses by one field names the rule and the field.
    void nearMissNamesRuleAndField()
    {
        std::vector<vagent::ScenarioError> errors;
        // The first rule fails on txcode. The second holds txcode and terminal and differs only in
        // amount, so it is the closest rule to an S0 request for 778.
        auto scenario = vagent::Scenario::Parse(
            R"({"rules": [
                 {"name": "cash", "match": {"txcode": "C0"}, "reply": {"result": "8007"}},
                 {"name": "777 won", "match": {"txcode": "S0", "terminal": "POS0000001",
                   "amount": "777"}, "reply": {"result": "8009"}}]})",
            &errors);
        QVERIFY(scenario);
        vagent::AgentState state;
        const std::string body = Compose("S0", "POS0000001", {{"amount", "778"}});
        const auto handled = vagent::HandleRequest(state, body, kNoon, &*scenario);
        QVERIFY(!handled.rule);
        QVERIFY(handled.nearMiss);
        QCOMPARE(*handled.nearMiss->rule, std::string("777 won"));
        QCOMPARE(handled.nearMiss->differs.size(), std::size_t(1));
        QCOMPARE(handled.nearMiss->differs[0].first, std::string("amount"));
        // The differing value is reported as the request sent it, zero-filled to nine digits, not
        // as the rule wrote it.
        QCOMPARE(handled.nearMiss->differs[0].second, std::optional<std::string>("000000778"));
        // Summary is the one-line text built from the result. The near miss must appear in it with
        // the rule name and the field's value as sent.
        const std::string summary = vagent::Summary(handled, handled.frame.size());
        QVERIFY2(summary.find(R"(closest "777 won" differs in amount="000000778")") !=
                     std::string::npos,
                 summary.c_str());
        // The journal line records the same near miss as JSON: "rule" is null, and "differs" maps
        // each field id to the request's value.
        const auto line = nlohmann::json::parse(vagent::JournalLine("t", {"a", "p", body, handled}));
        QCOMPARE(line["rule"], nullptr);
        QCOMPARE(line["near_miss"]["rule"], "777 won");
        QCOMPARE(line["near_miss"]["differs"], nlohmann::json({{"amount", "000000778"}}));
        // A matched request carries none.
        const auto hit = vagent::HandleRequest(
            state, Compose("S0", "POS0000001", {{"amount", "777"}}), kNoon, &*scenario);
        QVERIFY(hit.rule && !hit.nearMiss);
        // Nor does one no entry of any rule holds.
        const auto far =
            vagent::HandleRequest(state, Compose("I3", "FAR0000001"), kNoon, &*scenario);
        QVERIFY(!far.rule && !far.nearMiss);
    }

    // Matching many rules at once agrees with trying each entry alone: the
    // first rule in file order whose entries all hold wins, whichever
    // index finds it; with none, the near miss is the first rule that held
    // the most entries, and it names every entry that did not hold.
    void matchingAgreesWithEntriesAlone()
    {
        // Entries are drawn from this small pool, which has two or three values per field, so
        // random rules often overlap with each other and with the request.
        const std::vector<std::pair<std::string, std::string>> pool = {
            {"txcode", "\"S0\""},          {"txcode", "\"S1\""},
            {"terminal", "\"POS0000001\""}, {"terminal", "\"POS0000002\""},
            {"terminal", "{\"prefix\": \"POS\"}"}, {"amount", "\"777\""},
            {"amount", "\"778\""},          {"amount", "{\"min\": 700, \"max\": 777}"},
            {"tax", "\"0\""},              {"tax", "\"5\""},
            {"month", "\"00\""},           {"month", "\"03\""},
        };
        const std::vector<std::string> codes = {"S0", "S1", "C0"};
        // A fixed seed makes every round the same on every run, so a failing round can be repeated
        // exactly.
        std::mt19937 random(20261217);
        // The reference answer: a single-entry rule, parsed and matched alone, says whether that
        // one entry holds for the body.
        auto held = [](const std::string &entry, const std::string &body) {
            std::vector<vagent::ScenarioError> errors;
            auto one = vagent::Scenario::Parse(
                "{\"rules\": [{\"name\": \"e\", \"match\": {" + entry + "}, \"reply\": {}}]}", &errors);
            return one && one->Match(body) != nullptr;
        };
        for (int round = 0; round < 1500; ++round) {
            // Each round has 2 to 7 rules.
            std::vector<std::vector<std::string>> rules(2 + random() % 6);
            std::string text = "{\"rules\": [";
            for (std::size_t r = 0; r < rules.size(); ++r) {
                std::map<std::string, std::string> match;
                // Each rule draws 0 to 6 entries. A repeated field keeps its last value, and a
                // rule that draws none matches every request.
                for (unsigned n = random() % 7; n > 0; --n) {
                    const auto &[id, value] = pool[random() % pool.size()];
                    match[id] = value;
                }
                std::string entries;
                // The map gives the entries in field order. Each is kept by itself for the
                // reference check and also joined into the rule's match text.
                for (const auto &[id, value] : match) {
                    rules[r].push_back("\"" + id + "\": " + value);
                    entries += (entries.empty() ? "" : ", ") + rules[r].back();
                }
                text += std::string(r ? ", " : "") + "{\"name\": \"r" + std::to_string(r) +
                        "\", \"match\": {" + entries + "}, \"reply\": {}}";
            }
            text += "]}";
            std::vector<vagent::ScenarioError> errors;
            auto scenario = vagent::Scenario::Parse(text, &errors);
            QVERIFY2(scenario, text.c_str());
            // The request's code, terminal, amount, month and tax are each picked at random from
            // values the pool can match or miss.
            const std::string body = Compose(
                codes[random() % codes.size()], random() % 2 ? "POS0000001" : "POS0000002",
                {{"amount", random() % 2 ? "777" : "778"}, {"month", random() % 2 ? "00" : "03"},
                 {"tax", random() % 2 ? "0" : "5"}});
            // first is the lowest-numbered rule whose entries all hold. best is the first rule,
            // among those that do not fully hold, with the most held entries. Because the
            // comparison is strict and bestHeld starts at 0, ties keep the earlier rule, and a
            // rule with nothing held is never best.
            std::optional<std::size_t> first;
            std::size_t best = rules.size(), bestHeld = 0;
            for (std::size_t r = 0; r < rules.size(); ++r) {
                std::size_t n = 0;
                for (const auto &entry : rules[r]) n += held(entry, body) ? 1 : 0;
                if (n == rules[r].size() && !first) first = r;
                if (n < rules[r].size() && n > bestHeld) {
                    best = r;
                    bestHeld = n;
                }
            }
            std::optional<vagent::NearMiss> near;
            // Match fills near only when no rule matches. The tests check its rule name and its
            // number of differing entries against the reference answers.
            const vagent::Rule *matched = scenario->Match(body, &near);
            // The failure message carries the generated file and the first 30 bytes of the
            // request, so a failing round can be read without running it again.
            const std::string context = text + "\n" + body.substr(0, 30);
            if (first) {
                QVERIFY2(matched && *matched->name == "r" + std::to_string(*first), context.c_str());
                continue;
            }
            QVERIFY2(!matched, context.c_str());
            QVERIFY2(bool(near) == (best < rules.size()), context.c_str());
            if (!near) continue;
            QVERIFY2(*near->rule == "r" + std::to_string(best), context.c_str());
            // The near miss must name exactly the entries that failed in the reference check, no
            // more and no fewer.
            QCOMPARE(near->differs.size(), rules[best].size() - bestHeld);
        }
    }

    // The docs' tables are the descriptors' and the agent's, row for row.
    void docsTablesMatchTheCode_data()
    {
        QTest::addColumn<QString>("doc");
        QTest::newRow("scenarios guide") << QStringLiteral("docs/SCENARIOS.md");
        QTest::newRow("readme") << QStringLiteral("README.md");
    }

    void docsTablesMatchTheCode()
    {
        QFETCH(QString, doc);
        QFile file(QStringLiteral(VPOS_SOURCE_DIR "/") + doc);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        int kinds = 0;
        for (const vpos::Family *family : vpos::Families()) {
            for (const vpos::Kind &kind : family->kinds) {
                // Each kind must appear as a whole table line, "| name | code | answer code |",
                // with the newlines on both sides, so a row cannot match in the middle of other
                // text.
                const QString row =
                    QStringLiteral("\n| %1 | %2 | %3 |\n")
                        .arg(QString::fromUtf8(kind.name.data(), kind.name.size()),
                             QString::fromUtf8(kind.transactionCode.data(), 2),
                             QString::fromUtf8(kind.responseTransactionCode.data(), 2));
                // Two bytes are read from each code, because a kind's request and answer codes are
                // two characters, as the docs' table pattern below also requires.
                QVERIFY2(text.contains(row), qPrintable(row));
                ++kinds;
            }
        }
        // No row for a kind that is gone.
        static const QRegularExpression kRow(
            QStringLiteral("\n\\| [a-z-]+ \\| [A-Z0-9]{2} \\| [A-Z0-9]{2} \\|\n"));
        // The pattern counts every row shaped like a kind. Equality with the number of kinds found
        // means the docs list no extra kind. QString::count with a regular expression counts
        // overlapping matches, so neighbouring rows that share a newline are each counted.
        QCOMPARE(text.count(kRow), kinds);
    }

    void resultCodeTableMatchesTheAgent()
    {
        QFile file(QStringLiteral(VPOS_SOURCE_DIR "/docs/PROTOCOL.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto &entry : vagent::kResultMessages) {
            // Each result code must have a table row that starts with its code and its message1
            // text, as given in kResultMessages.
            const QString row =
                QStringLiteral("\n| %1 | %2 |")
                    .arg(QString::fromUtf8(entry.code.data(), entry.code.size()),
                         QString::fromUtf8(entry.message1.data(), entry.message1.size()));
            QVERIFY2(text.contains(row), qPrintable(row));
        }
        static const QRegularExpression kRow(QStringLiteral("\n\\| \\d{4} \\| "));
        // Every row starting with four digits counts. Equality means the table lists no code that
        // the agent lacks.
        QCOMPARE(text.count(kRow), int(std::size(vagent::kResultMessages)));
    }

    void hostileRegexMatchesInLinearTime()
    {
        std::vector<vagent::ScenarioError> errors;
        auto scenario = vagent::Scenario::Parse(kCampaignRule.toStdString(), &errors);
        QVERIFY(scenario);
        const std::string request = HostileCampaign();
        QElapsedTimer timer;
        timer.start();
        // With 40 letters, a backtracking engine would take far longer than 50 ms. Finishing
        // within the bound and reporting no match shows the time does not grow like that.
        QVERIFY(!scenario->Match(request));
        QVERIFY2(timer.elapsed() < 50, QByteArray::number(timer.elapsed()));
        // A well-formed campaign still matches, so the fast answer above does not come from the
        // rule being refused.
        const std::string fine = Compose("Y0", "REDOS00001", {{"campaign", "SPRING-2024"}});
        QVERIFY(scenario->Match(fine));
    }

    void hostileRegexDoesNotHoldOtherClients()
    {
        QTemporaryDir dir;
        Agent agent;
        // This agent runs only the campaign rule. The hostile request must be answered within a
        // second, not with the rule's 8200, because the rule does not match.
        QVERIFY(agent.start({"--scenario", WriteScenario(dir, kCampaignRule)}));
        const Called hostile = Call(agent.port(), HostileCampaign());
        // A positive result means the library received an answer. The next call, from another
        // terminal, must then get the plain result 80.
        QVERIFY2(hostile.result > 0, QByteArray::number(hostile.result));
        QVERIFY2(hostile.ms < 1000, QByteArray::number(hostile.ms));
        QVERIFY(CodeOf(hostile) != "8200");
        const Called other = Call(agent.port(), Compose("I3", "OTHER00001"));
        QCOMPARE(other.result, 80);
        QCOMPARE(agent.stop(), 0);
    }

    void deepFileRefusedEverywhere()
    {
        QTemporaryDir dir;
        // The agent first starts with a good rule. The same path is then rewritten with a far too
        // deep file, so the reload and the later --check read the bad text.
        const QString path = WriteScenario(dir, R"({"rules": [{"name": "A",
            "match": {"terminal": "DEEP000001"}, "reply": {"result": "8101"}}]})");
        Agent agent;
        QVERIFY(agent.start({"--scenario", path}));
        WriteScenario(dir, Nested(100000));
        ::kill(static_cast<pid_t>(agent.pid()), SIGHUP);
        QVERIFY(agent.waitForLog("nested too deep"));
        // A reload that fails leaves the old rules in force, so the old rule still answers 8101
        // after the error is logged.
        QCOMPARE(CodeOf(Call(agent.port(), Compose("I3", "DEEP000001"))), QByteArray("8101"));
        QCOMPARE(agent.stop(), 0);

        QProcess check;
        check.start(VIRTUAL_AGENT_PATH, {"--check", path});
        QVERIFY(check.waitForFinished(5000));
        // NormalExit with code 1 shows that --check reported the depth error and exited, without
        // crashing on the nesting. The error line starts with the file name and the position that
        // TooDeepAt(100000) gives.
        QCOMPARE(check.exitStatus(), QProcess::NormalExit);
        QCOMPARE(check.exitCode(), 1);
        QVERIFY(check.readAllStandardError().contains("s.json:" + TooDeepAt(100000).toLatin1()));
        Agent refused;
        // The same file given at start-up stops the agent from starting at all.
        QVERIFY(!refused.start({"--scenario", path}));
    }

    // Parsing a big file must not hold the clients that are being served.
    void bigReloadDoesNotPauseServing()
    {
        QTemporaryDir dir;
        const QString path = WriteScenario(dir, R"({"rules": [{"name": "A",
            "match": {"terminal": "BIG0000001"}, "reply": {"result": "8101"}}]})");
        Agent agent;
        QVERIFY(agent.start({"--scenario", path}));
        QByteArray big = "{\"rules\": [\n";
#if defined(__SANITIZE_ADDRESS__)
        constexpr int kRules = 15000;  // parsing is many times slower under AddressSanitizer
#else
        constexpr int kRules = 60000;
#endif
        // Each rule has its own regex and range, so the parser does real work for every rule. No
        // regex matches an I3 from OTHER00001 or from BIG0000001, because those terminals do not
        // start with T.
        for (int i = 0; i < kRules; ++i)
            big += "{\"name\": \"rule " + QByteArray::number(i) +
                   "\", \"match\": {\"txcode\": \"S0\", \"terminal\": {\"regex\": \"^T" +
                   QByteArray::number(i) + "-\"}, \"amount\": {\"min\": " + QByteArray::number(i) +
                   "}}, \"reply\": {\"result\": \"8102\"}},\n";
        big +=
            "{\"name\": \"B\", \"match\": {\"terminal\": \"BIG0000001\"}, "
            "\"reply\": {\"result\": \"8102\"}}]}";
        WriteScenario(dir, big);
        QElapsedTimer reload;
        reload.start();
        ::kill(static_cast<pid_t>(agent.pid()), SIGHUP);
        qint64 longest = 0;
        int calls = 0;
        // Calls go on the whole time the reload runs. Each must get 80, and the longest one is
        // kept. The guard of 100000 calls ends the loop if the reload never logs its end.
        while (!agent.log().contains("scenario reloaded")) {
            const Called c = Call(agent.port(), Compose("I3", "OTHER00001"));
            QCOMPARE(c.result, 80);
            longest = std::max(longest, c.ms);
            ++calls;
            QVERIFY2(calls < 100000, "no reload");
        }
        // The log gives the new rule count, and the final rule B now answers BIG0000001 with 8102
        // where A answered 8101.
        QVERIFY(agent.log().contains(QByteArray("scenario reloaded: ") +
                                     QByteArray::number(kRules + 1) + " rules"));
        QCOMPARE(CodeOf(Call(agent.port(), Compose("I3", "BIG0000001"))), QByteArray("8102"));
        // Parsing on the serving thread would hold one call for the whole reload;
        // the bound is relative to it, so a loaded machine's hiccups do not count.
        const qint64 reloadMs = reload.elapsed();
        // The bound is the larger of 250 ms and a third of the reload time. So it stays loose on a
        // slow machine but still catches a call that waited for most of the reload.
        QVERIFY2(longest < std::max<qint64>(250, reloadMs / 3),
                 qPrintable(QStringLiteral("%1 ms over %2 calls during a reload of %3 ms")
                                .arg(longest)
                                .arg(calls)
                                .arg(reloadMs)));
        QCOMPARE(agent.stop(), 0);
    }

    void hangupsDuringReloadMakeOneMore()
    {
        QTemporaryDir dir;
        const QString path = WriteScenario(dir, R"({"rules": [{"name": "B",
            "match": {"terminal": "HUP0000001"}, "reply": {"result": "8102"}}]})");
        Agent agent;
        QVERIFY(agent.start({"--scenario", path}));
#if defined(__SANITIZE_ADDRESS__)
        constexpr int kRules = 10000;  // still seconds to parse under AddressSanitizer
#else
        constexpr int kRules = 40000;
#endif
        QByteArray big = "{\"rules\": [\n";
        for (int i = 0; i < kRules; ++i)
            big += "{\"name\": \"r" + QByteArray::number(i) +
                   "\", \"match\": {\"terminal\": {\"regex\": \"^T" + QByteArray::number(i) +
                   "-\"}}, \"reply\": {\"result\": \"8101\"}},\n";
        // Rule A has no match, so it matches everything, including HUP0000001, which none of the
        // T-prefixed regexes match.
        big += "{\"name\": \"A\", \"reply\": {\"result\": \"8101\"}}]}";
        WriteScenario(dir, big);
        const auto pid = static_cast<pid_t>(agent.pid());
        ::kill(pid, SIGHUP);
        // The first SIGHUP is confirmed as running before the next two are sent, so both arrive
        // during the reload.
        QVERIFY(agent.waitForLog("reloading "));
        ::kill(pid, SIGHUP);
        ::kill(pid, SIGHUP);
        // Two hangups during a reload make only one more reload. So the file is reloaded exactly
        // twice, and the path appears twice in the "reloading" lines.
        QVERIFY(agent.waitForLog("reloading once more"));
        // QTRY_COMPARE_WITH_TIMEOUT checks again until the log shows two completed reloads or two
        // minutes pass, because parsing is slow under sanitizers.
        QTRY_COMPARE_WITH_TIMEOUT(
            agent.log().count("scenario reloaded: " + QByteArray::number(kRules + 1) + " rules"), 2,
            120000);
        QCOMPARE(agent.log().count("reloading " + path.toUtf8()), 2);
        // After both reloads, rule A from the big file answers, so the old rule B's 8102 is gone.
        QCOMPARE(CodeOf(Call(agent.port(), Compose("I3", "HUP0000001"))), QByteArray("8101"));
        QCOMPARE(agent.stop(), 0);
    }

    void checkOption()
    {
        QProcess check;
        check.start(VIRTUAL_AGENT_PATH, {"--check", Example("faults.json")});
        QVERIFY(check.waitForFinished(5000));
        QCOMPARE(check.exitCode(), 0);
        // The count on stdout is the number of rules in the faults example.
        QVERIFY(check.readAllStandardOutput().contains("9 rules"));
        const QString bad = WriteScenario(dir_, "{\"rules\": [{}]}", "bad.json");
        check.start(VIRTUAL_AGENT_PATH, {"--check", bad});
        QVERIFY(check.waitForFinished(5000));
        QCOMPARE(check.exitCode(), 1);
        // Column 12 is the empty rule object. Errors go to stderr, written as path:line:column.
        QVERIFY(check.readAllStandardError().contains("bad.json:1:12: a rule needs a \"name\""));
        // A bad file at start is refused the same way.
        Agent refused;
        QVERIFY(!refused.start({"--scenario", bad}));
        // A warning refuses nothing: it is printed, and the rules are in force.
        const QString warned = WriteScenario(
            dir_,
            R"({"rules": [{"name": "w", "match": {"amount": {"prefix": "5"}}, "reply": {"result": "8009"}}]})",
            "warned.json");
        check.start(VIRTUAL_AGENT_PATH, {"--check", warned});
        QVERIFY(check.waitForFinished(5000));
        QCOMPARE(check.exitCode(), 0);
        // The rule count still goes to stdout, with exit code 0, and the warning goes to stderr
        // with "warning:" after the position. Column 57 is the "5" value.
        QVERIFY(check.readAllStandardOutput().contains("warned.json: 1 rules"));
        QVERIFY(check.readAllStandardError().contains("warned.json:1:57: warning: prefix \"5\""));
        Agent warnedAgent;
        QVERIFY(warnedAgent.start({"--scenario", warned}));
        QVERIFY(warnedAgent.waitForLog("warned.json:1:57: warning: prefix"));
        // The agent started with the warned file logs the same warning, and the rule is in force:
        // an amount of 500000000 starts with 5 and gets 8009.
        QCOMPARE(CodeOf(Call(warnedAgent.port(), Compose("S0", "WARN000001", {{"amount", "500000000"}}))),
                 QByteArray("8009"));
        QCOMPARE(warnedAgent.stop(), 0);
    }

    void faultsAsTheLibrarySeesThem_data()
    {
        // Each terminal picks a rule in faults.json. The result is what the library returns to its
        // caller, and minMs is the shortest time the call must take.
        QTest::addColumn<QByteArray>("terminal");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("minMs");
        QTest::newRow("close") << QByteArray("FCLOSE0001") << -6 << 0;
        QTest::newRow("reset") << QByteArray("FRESET0001") << -6 << 0;
        // The silent answer can only end in the library's read timeout, so it must take close to
        // the 1500 ms set in initTestCase.
        QTest::newRow("silence") << QByteArray("FSILENT001") << -5 << 1400;
        QTest::newRow("truncate") << QByteArray("FTRUNC0001") << -6 << 0;
        QTest::newRow("bad length") << QByteArray("FBADLEN001") << -6 << 0;
        QTest::newRow("garbage") << QByteArray("FGARBAGE01") << -6 << 0;
        // These rows still give a result of 80. For "wrong code" the answer carries another code,
        // and the time rows must last at least as long as the rule's pacing.
        QTest::newRow("wrong code") << QByteArray("FWRONGTX01") << 80 << 0;
        QTest::newRow("drip") << QByteArray("FDRIP00001") << 80 << 160;
        QTest::newRow("delay") << QByteArray("FDELAY0001") << 80 << 300;
        QTest::newRow("no rule") << QByteArray("PLAIN00001") << 80 << 0;
    }

    void faultsAsTheLibrarySeesThem()
    {
        QFETCH(QByteArray, terminal);
        QFETCH(int, result);
        QFETCH(int, minMs);
        // Every row is an I3 from its fault terminal to the shared agent, so the rows also check
        // that one fault leaves the agent able to serve the next.
        const Called got = Call(agent_.port(), Compose("I3", terminal.toStdString()));
        QCOMPARE(got.result, result);
        QVERIFY2(got.ms >= minMs, QByteArray::number(got.ms));
        // Only answers that arrived are checked byte by byte: ID is the answer code for I3, or ZZ
        // for the wrong-code fault. It is followed by the ten-byte terminal and the result 0000.
        if (result > 0) {
            const bool wrongCode = terminal == "FWRONGTX01";
            QCOMPARE(got.response.left(2), QByteArray(wrongCode ? "ZZ" : "ID"));
            QCOMPARE(got.response.mid(2, 14), terminal + "0000");
        }
        // The agent goes on serving whatever the last one did.
        QCOMPARE(Call(agent_.port(), Compose("I3", "PLAIN00002")).result, 80);
    }

    void declinesExample()
    {
        Agent agent;
        QVERIFY(agent.start({"--scenario", Example("declines.json")}));
        const quint16 port = agent.port();
        const auto &card = vpos::card::kResponse;
        // One million is declined with the example's text and blank rows. Row is compared on raw
        // CP949 bytes here, not on decoded text.
        const Called big = Call(port, Compose("S0", "DECLINE001", {{"amount", "1000000"}}));
        QCOMPARE(CodeOf(big), QByteArray("8009"));
        QCOMPARE(Row(big.response, card, "message1").trimmed(),
                 QByteArray("\xc7\xd1\xb5\xb5 \xc3\xca\xb0\xfa"));  // 한도 초과
        QCOMPARE(Row(big.response, card, "authnum").trimmed(), QByteArray());
        QCOMPARE(Row(big.response, card, "message3").trimmed(), QByteArray());
        // The rows the rule leaves alone are as the agent fills them.
        QCOMPARE(Row(big.response, card, "issuer_code"), QByteArray("01"));
        // One won under the limit is approved, which shows the rule's bound on the amount is
        // exact.
        QCOMPARE(CodeOf(Call(port, Compose("S0", "DECLINE001", {{"amount", "999999"}}))),
                 QByteArray("0000"));
        QCOMPARE(CodeOf(Call(port, Compose("S0", "DECLINE001", {{"amount", "5"}, {"china", "Y"}}))),
                 QByteArray("8006"));
        QCOMPARE(CodeOf(Call(port, Compose("C0", "TEST000001", {{"amount", "5"}}))),
                 QByteArray("8007"));
        QCOMPARE(CodeOf(Call(port, Compose("C0", "REAL000001", {{"amount", "5"}}))),
                 QByteArray("0000"));
        // "times": declined once, then as usual.
        const auto earn = Compose("Y0", "DECLINE001", {{"amount", "5000"}, {"type", "HO"}});
        QCOMPARE(CodeOf(Call(port, earn)), QByteArray("8008"));
        QCOMPARE(CodeOf(Call(port, earn)), QByteArray("0000"));

        // Its batch passes, and passes again after SIGUSR1 resets the run.
        const QString batch = Example("declines.batch");
        for (int run = 0; run < 2; ++run) {
            ::kill(static_cast<pid_t>(agent.pid()), SIGUSR1);
            QVERIFY(agent.waitForLog("scenario states cleared"));
            QProcess send;
            // The batch tool sends the example's requests from its own terminal. Exit code 0 means
            // every expectation in the batch held.
            send.start(VPOS_SEND_PATH, {"--port", QString::number(port), "--terminal", "BATCH00001",
                                        "--batch", batch});
            QVERIFY(send.waitForFinished(20000));
            QVERIFY2(send.exitCode() == 0,
                     send.readAllStandardOutput() + send.readAllStandardError());
        }
        QCOMPARE(agent.stop(), 0);
    }

    void retryExample()
    {
        Agent agent;
        QVERIFY(agent.start({"--scenario", Example("retry.json")}));
        const auto approval = Compose("S0", "RETRY00001", {{"amount", "1000"}});
        // The first approval ends at a result of -6 from the library. The retry succeeds but only
        // after at least 480 ms, because the example's rules change as its state moves forward.
        QCOMPARE(Call(agent.port(), approval).result, -6);
        const Called retry = Call(agent.port(), approval);
        QCOMPARE(CodeOf(retry), QByteArray("0000"));
        QVERIFY2(retry.ms >= 480, QByteArray::number(retry.ms));
        // The story is over: no rule applies any more.
        const Called after = Call(agent.port(), approval);
        QCOMPARE(CodeOf(after), QByteArray("0000"));
        QVERIFY2(after.ms < 450, QByteArray::number(after.ms));
        QCOMPARE(agent.stop(), 0);
    }

    void slowExample()
    {
        Agent agent;
        QVERIFY(agent.start({"--scenario", Example("slow.json")}));
        const Called got = Call(agent.port(), Compose("I3", "SLOW000001"));
        QCOMPARE(got.result, 80);
        // The slow rule's delay must keep the call to at least 780 ms but under the 1500 ms read
        // timeout, so it still returns 80.
        QVERIFY2(got.ms >= 780 && got.ms < 1500, QByteArray::number(got.ms));
        QProcess send;
        send.start(VPOS_SEND_PATH,
                   {"--port", QString::number(agent.port()), "--batch", Example("slow.batch")});
        QVERIFY(send.waitForFinished(30000));
        QVERIFY2(send.exitCode() == 0, send.readAllStandardOutput() + send.readAllStandardError());
        QCOMPARE(agent.stop(), 0);
    }

    void showcaseBehavesAsNamed()
    {
        Agent showcase;
        QVERIFY(showcase.start(
            {"--scenario", QStringLiteral(VPOS_SOURCE_DIR "/examples/scenarios/showcase.json")}));
        const quint16 port = showcase.port();
        // This lambda does the same as CodeOf.
        auto code = [](const Called &c) { return c.response.mid(12, 4); };
        QCOMPARE(code(Call(port, Compose("S0", "SHOW000001", {{"amount", "1000000"}}))),
                 QByteArray("8009"));
        QCOMPARE(code(Call(port, Compose("S0", "SHOW000001", {{"amount", "999999"}}))),
                 QByteArray("0000"));
        // Each fault terminal in the showcase gives the same library result as the matching fault
        // row with the shared agent.
        QCOMPARE(Call(port, Compose("I3", "SILENT0001")).result, -5);
        QCOMPARE(Call(port, Compose("I3", "RESET00001")).result, -6);
        QCOMPARE(Call(port, Compose("I3", "HALF000001")).result, -6);
        // The cash rule's answer takes longer than the usual 1500 ms timeout, so the second
        // timeout is raised for this call only. It is set back before the retry calls so they see
        // the normal limits.
        DorvVirtualSetTimeouts(1000, 3000);
        const Called cash = Call(port, Compose("C0", "SHOW000001", {{"amount", "1000"}}));
        QCOMPARE(cash.result, 188);
        QVERIFY2(cash.ms >= 1450, QByteArray::number(cash.ms));
        DorvVirtualSetTimeouts(1000, 1500);
        // The retry pair behaves as in retryExample, and the drip terminal must take at least 150
        // ms and still give 80.
        QCOMPARE(Call(port, Compose("S0", "RETRY00001", {{"amount", "1000"}})).result, -6);
        QCOMPARE(code(Call(port, Compose("S0", "RETRY00001", {{"amount", "1000"}}))),
                 QByteArray("0000"));
        const Called drip = Call(port, Compose("I3", "DRIP000001"));
        QCOMPARE(drip.result, 80);
        QVERIFY(drip.ms >= 150);
        QCOMPARE(showcase.stop(), 0);
    }

    void reloadAndForget()
    {
        QTemporaryDir dir;
        const QByteArray ruleA = R"({"rules": [{"name": "A", "match": {"terminal": "RELOAD0001"},
                                     "reply": {"result": "8101"}}]})";
        const QString path = WriteScenario(dir, ruleA);
        Agent agent;
        // --journal makes the agent write one JSON line per exchange. The file is read after the
        // agent stops, to check what these calls recorded.
        QVERIFY(agent.start({"--scenario", path, "--journal", dir.filePath("journal.jsonl")}));
        auto code = [&](const std::string &terminal) {
            return Call(agent.port(), Compose("I3", terminal)).response.mid(12, 4);
        };
        QCOMPARE(code("RELOAD0001"), QByteArray("8101"));
        // A bad file leaves the rules in force.
        WriteScenario(dir, "{\"rules\": [{\"name\": 5}]}");
        ::kill(static_cast<pid_t>(agent.pid()), SIGHUP);
        QVERIFY(agent.waitForLog("scenario not reloaded"));
        QVERIFY(agent.waitForLog(":1:21: expected a string"));
        QCOMPARE(code("RELOAD0001"), QByteArray("8101"));
        WriteScenario(dir, R"({"rules": [{"name": "B", "match": {"terminal": "RELOAD0001"},
                               "reply": {"result": "8102"}}]})");
        ::kill(static_cast<pid_t>(agent.pid()), SIGHUP);
        // The good file replaces A with B, so the same terminal now gets 8102.
        QVERIFY(agent.waitForLog("scenario reloaded: 1 rules"));
        QCOMPARE(code("RELOAD0001"), QByteArray("8102"));

        // SIGUSR1 forgets approvals: a cancel that would be "already
        // cancelled" finds no original at all.
        const Called approval =
            Call(agent.port(), Compose("S0", "FORGET0001", {{"amount", "500"}}));
        // The cancel must carry the approval's number and the first six characters of its date.
        // Both are read back from the live answer, because the agent chooses them.
        const std::string number =
            Row(approval.response, vpos::card::kResponse, "authnum").trimmed().toStdString();
        const std::string date =
            Row(approval.response, vpos::card::kResponse, "authdate").left(6).toStdString();
        const auto cancel = Compose("S1", "FORGET0001", {{"authnum", number}, {"authdate", date}});
        // The first cancel succeeds and the second gets 8002. So the agent remembers approvals
        // across calls until SIGUSR1.
        QCOMPARE(Call(agent.port(), cancel).response.mid(12, 4), QByteArray("0000"));
        QCOMPARE(Call(agent.port(), cancel).response.mid(12, 4), QByteArray("8002"));
        ::kill(static_cast<pid_t>(agent.pid()), SIGUSR1);
        QVERIFY(agent.waitForLog("approvals, balances and scenario states cleared"));
        // After the approvals are cleared, the same cancel finds no original and gets 8001.
        QCOMPARE(Call(agent.port(), cancel).response.mid(12, 4), QByteArray("8001"));
        QCOMPARE(agent.stop(), 0);

        // One JSON object per exchange.
        QFile journal(dir.filePath("journal.jsonl"));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = journal.readAll().trimmed().split('\n');
        // Seven exchanges were made: three I3 calls to RELOAD0001, then one approval and three
        // cancels. So lines[3] is the approval.
        QCOMPARE(lines.size(), 7);
        const auto first = nlohmann::json::parse(lines[0].toStdString());
        QCOMPARE(first["txcode"].get<std::string>(), std::string("I3"));
        QCOMPARE(first["fields"]["terminal"].get<std::string>(), std::string("RELOAD0001"));
        // The first exchange records the rule that answered it, A, and that rule's reply. Its sent
        // bytes are written as hex.
        QCOMPARE(first["rule"].get<std::string>(), std::string("A"));
        QCOMPARE(first["reply"]["result"].get<std::string>(), std::string("8101"));
        QVERIFY(first["sent_hex"].get<std::string>().starts_with("30303830"));  // "0080"
        const auto approved = nlohmann::json::parse(lines[3].toStdString());
        // The journal gives the amount as the request sent it, zero-filled to nine digits. "rule"
        // is null because no rule matches S0 from FORGET0001.
        QCOMPARE(approved["fields"]["amount"].get<std::string>(), std::string("000000500"));
        QVERIFY(approved["rule"].is_null());
    }
};

VPOS_TEST_GUILESS_MAIN(AgentScenariosTest)
#include "tst_agent_scenarios.moc"
