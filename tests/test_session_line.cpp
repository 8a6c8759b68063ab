// The batch line format both ways, and the lines a session writes for the
// transactions of the window.
#include <QtTest>

#include "card_family.h"
#include "console/text_edge.h"
#include "families.h"
#include "test_main.h"
#include "transactions/session_line.h"

using namespace vpos;

namespace {

// A card response (SA or SB) with the given result code, approval number and date.
std::vector<ResultRow> CardRows(const QString &code, const QString &result, const QString &authnum,
                                const QString &authdate = {})
{
    // Starts from 1024 blanks, so any field not set, like an empty approval date, reads as blanks;
    // put writes each value over its field at the row's offset without changing the buffer size.
    QByteArray bytes(1024, ' ');
    auto put = [&](std::string_view id, const QString &value) {
        const auto row = FindRow(card::kResponse, id);
        bytes.replace(row->offset, value.size(), value.toLatin1());
    };
    put("txcode", code);
    put("terminal", FromView(kDefaultTerminal));
    put("result", result);
    put("authnum", authnum);
    put("authdate", authdate);
    // Uses the card layout's covered byte count as the return value, so every card row comes back.
    return LayOutResponse(int16_t(CoveredBytes(card::kResponse)), ToBytes(bytes));
}

SessionTransaction Card(const QString &kind, QList<std::pair<QString, QString>> values,
                        int16_t returnValue = 247, const QString &result = "0000",
                        const QString &authnum = "", const QString &authdate = "")
{
    SessionTransaction t;
    // A fixed time, so every expected comment line starts with the same timestamp.
    t.when = LocalTime{2026, 12, 16, 19, 42, 3};
    t.kind = ToUtf8(kind);
    for (const auto &[id, value] : values) t.values.emplace_back(ToUtf8(id), ToUtf8(value));
    t.server = "127.0.0.1";
    t.port = "19011";
    t.terminal = kDefaultTerminal;
    t.returnValue = returnValue;
    // A return value of 1 or more gets card rows, SA for card-approval and SB for any other kind;
    // below 1, only the return-value row of an unanswered call.
    t.rows = returnValue >= 1
                 ? CardRows(kind == "card-approval" ? "SA" : "SB", result, authnum, authdate)
                 : LayOutResponse(returnValue, "");
    return t;
}

}  // namespace

class TestSessionLine : public QObject {
    Q_OBJECT
  private slots:
    void roundTrip_data();
    void roundTrip();
    void sessionLines_data();
    void sessionLines();
    void fieldValueWrittenAndRead_data();
    void fieldValueWrittenAndRead();
    void references_data();
    void references();
    void rowExpectations_data();
    void rowExpectations();
    void referenceResolved_data();
    void referenceResolved();
};

void TestSessionLine::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    // Values stay bare even with = or a leading -- after the key, since the key ends at the first
    // =. Empty values, blanks, #, quotes and control characters force quotes.
    QTest::newRow("plain") << "5000"
                           << "reserved=5000";
    QTest::newRow("empty") << ""
                           << "reserved=\"\"";
    QTest::newRow("blank") << "a b"
                           << "reserved=\"a b\"";
    QTest::newRow("hangul entry") << "2 오류발급"
                                  << "reserved=\"2 오류발급\"";
    QTest::newRow("quote") << "a\"b"
                           << "reserved=\"a\\\"b\"";
    QTest::newRow("backslash alone") << "a\\b"
                                     << "reserved=a\\b";
    QTest::newRow("backslash quoted") << "a\\ b"
                                      << "reserved=\"a\\\\ b\"";
    QTest::newRow("hash") << "#1"
                          << "reserved=\"#1\"";
    // Tab, line feed and carriage return are written as escapes, which keeps the whole transaction
    // on one line, as the check below requires.
    QTest::newRow("tab") << "a\tb"
                         << "reserved=\"a\\tb\"";
    QTest::newRow("line feed") << "a\nb"
                               << "reserved=\"a\\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "reserved=\"a\\rb\"";
    // Other control characters get a two-digit hex escape.
    QTest::newRow("control") << QString("a") + QChar(1) << "reserved=\"a\\x01\"";
    QTest::newRow("equals") << "a=b"
                            << "reserved=a=b";
    QTest::newRow("dashes") << "--port"
                            << "reserved=--port";
}

void TestSessionLine::roundTrip()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    BatchLine line;
    line.kind = "card-approval";
    line.fields = {{"reserved", ToUtf8(value)}};
    line.expect = "0000";
    // FormatBatchLine writes the kind, then the fields, then --expect; parsing that text must give
    // back all three parts.
    const QString text = FromView(FormatBatchLine(line));
    QCOMPARE(text, "card-approval " + written + " --expect 0000");
    QVERIFY(!text.contains('\n') && !text.contains('\r'));
    BatchLine read;
    std::string error;
    QVERIFY2(ParseBatchLine(ToUtf8(text), &read, &error), error.c_str());
    QCOMPARE(read.kind, line.kind);
    QCOMPARE(read.fields, line.fields);
    QCOMPARE(read.expect, line.expect);
}

void TestSessionLine::sessionLines_data()
{
    QTest::addColumn<QList<SessionTransaction>>("transactions");
    QTest::addColumn<QString>("lines");  // of the last transaction

    // The cancel date in the yyMMdd form; it never matches the blank date of approval, so it is
    // written as it stands.
    const QString today = QDate::currentDate().toString("yyMMdd");
    // Each expected block starts with this comment: time, return value and, last, the approval
    // number of the answer, or - when it is blank.
    const QString comment = "# 2026-12-16 19:42:03 return 247 approval ";
    const SessionTransaction approval =
        Card("card-approval", {{"amount", "5000"}}, 247, "0000", "10000001");

    // amount=1004 is left out of the line while 5000 is written, so the line carries only values
    // that differ from where the form starts.
    QTest::newRow("start values") << QList{Card("card-approval", {{"amount", "1004"}})}
                                  << comment + "-\ncard-approval --expect 0000\n";
    QTest::newRow("changed fields")
        << QList{Card("card-approval", {{"amount", "5000"}, {"reserved", "가 나"}, {"china", "Y"}})}
        << comment +
               "-\ncard-approval amount=5000 reserved=\"가 나\" "
               "china=Y --expect 0000\n";
    QTest::newRow("an approval's boxes are not sent")
        << QList{Card("card-approval", {{"authnum", "123"}, {"authdate", "161231"}})}
        << comment + "-\ncard-approval --expect 0000\n";
    // The entered number, with trailing blanks, matches the number approval received, so it is
    // written as @last; the date stays literal.
    QTest::newRow("cancel of the last approval")
        << QList{approval,
                 Card("card-cancel",
                      {{"amount", "5000"}, {"authnum", "10000001  "}, {"authdate", today}}, 247,
                      "0000", "10000001")}
        << comment + "10000001\ncard-cancel amount=5000 authnum=@last authdate=" + today +
               " --expect 0000\n";
    SessionTransaction clock = Card("card-cancel", {{"authnum", "10000001"}, {"authdate", today}},
                                    247, "8002", "10000001");
    // A date filled from the clock is left off the line, so it is not written.
    clock.clockFilled = {"authdate"};
    QTest::newRow("date from the clock")
        << QList{approval, clock}
        << comment + "10000001\ncard-cancel authnum=@last --expect 8002\n";
    QTest::newRow("another approval number")
        << QList{approval, Card("card-cancel", {{"authnum", "99999999"}, {"authdate", "161231"}},
                                247, "8001")}
        << comment + "-\ncard-cancel authnum=99999999 authdate=161231 --expect 8001\n";
    // The first cancel also received the number, but @last still names the approval, since a
    // cancel's number is not an approval.
    QTest::newRow("a cancel's number is not an approval")
        << QList{approval,
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001"),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "8002",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 8002\n";
    // A box holding the literal text @last, or starting with @@, gets one more @ so it is not read
    // as a reference.
    QTest::newRow("a box holding the text @last")
        << QList{approval,
                 Card("card-cancel", {{"authnum", "@last"}, {"authdate", "161231"}}, 247, "8001")}
        << comment + "-\ncard-cancel authnum=@@last authdate=161231 --expect 8001\n";
    QTest::newRow("a box beginning with @@")
        << QList{Card("card-cancel", {{"authnum", "@@1"}, {"authdate", "161231"}}, 247, "8001")}
        << comment + "-\ncard-cancel authnum=@@@1 authdate=161231 --expect 8001\n";
    // A declined approval made no sale; replay's @last reaches past it too.
    QTest::newRow("after a declined approval")
        << QList{approval, Card("card-approval", {{"amount", "0"}}, 247, "8004"),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 0000\n";
    // Not replayed, so not the latest approval replay sees.
    QTest::newRow("after an approval with no answer")
        << QList{approval, Card("card-approval", {{"amount", "5000"}}, -3),
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "161231"}}, 247, "0000",
                      "10000001")}
        << comment + "10000001\ncard-cancel authnum=@last authdate=161231 --expect 0000\n";
    // Approvals of this session are named by the line that received them,
    // since a reset agent numbers them afresh on replay.
    const SessionTransaction first =
        Card("card-approval", {{"amount", "5000"}}, 247, "0000", "10000001", "2612161942");
    const SessionTransaction second =
        Card("card-approval", {{"amount", "7000"}}, 247, "0000", "10000002", "2612161943");
    QTest::newRow("cancel of an older approval")
        << QList{first, second,
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "261216"}}, 247, "0000",
                      "10000001")}
        << comment +
               "10000001\ncard-cancel authnum=@2.authnum authdate=@2.authdate --expect 0000\n";
    QTest::newRow("its second cancel")
        << QList{first, second,
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "261216"}}, 247, "0000",
                      "10000001"),
                 Card("card-cancel", {{"authnum", "10000001 "}, {"authdate", "261216"}}, 247,
                      "8002", "10000001")}
        << comment +
               "10000001\ncard-cancel authnum=@2.authnum authdate=@2.authdate --expect 8002\n";
    // The newest approval is named by @last, while its date still goes by line number.
    QTest::newRow("the last approval keeps @last, its date a reference")
        << QList{first, second,
                 Card("card-cancel", {{"authnum", "10000002"}, {"authdate", "261216"}}, 247, "0000",
                      "10000002")}
        << comment + "10000002\ncard-cancel authnum=@last authdate=@4.authdate --expect 0000\n";
    // The date matches neither approval, so it stays literal while the number still becomes a
    // reference.
    QTest::newRow("a date the approval was not given stays")
        << QList{first, second,
                 Card("card-cancel", {{"authnum", "10000001"}, {"authdate", "261215"}}, 247,
                      "8001")}
        << comment + "-\ncard-cancel authnum=@2.authnum authdate=261215 --expect 8001\n";
    QTest::newRow("a number this session did not receive stays")
        << QList{first, Card("card-cancel", {{"authnum", "10000009"}, {"authdate", "261216"}}, 247,
                             "8001")}
        << comment + "-\ncard-cancel authnum=10000009 authdate=261216 --expect 8001\n";
    // With no result code the command is written as a comment, so replay skips it, and the
    // approval shown is -.
    QTest::newRow("no response") << QList{Card("card-approval", {{"amount", "5000"}}, -3)}
                                 << "# 2026-12-16 19:42:03 return -3 approval -\n"
                                    "# no result code, not replayed: card-approval amount=5000\n";
    SessionTransaction refused = Card("card-approval", {{"amount", "5000"}}, -3);
    refused.libraryError = "connect: Connection refused (127.0.0.1:19012)";
    QTest::newRow("no response, the library's reason")
        << QList{refused}
        << "# 2026-12-16 19:42:03 return -3 approval - (connect: Connection refused "
           "(127.0.0.1:19012))\n"
           "# no result code, not replayed: card-approval amount=5000\n";
    // A line break in the library's reason becomes a blank, keeping the comment on one line.
    refused.libraryError = "connect: Connection refused (127.0.0.1\n:19012)";
    QTest::newRow("the library's reason on one line")
        << QList{refused}
        << "# 2026-12-16 19:42:03 return -3 approval - (connect: Connection refused "
           "(127.0.0.1 :19012))\n"
           "# no result code, not replayed: card-approval amount=5000\n";

    SessionTransaction moved = Card("card-approval", {});
    // The leading blank of the port is dropped and the empty terminal is quoted; the settings line
    // sits between the comment and the command.
    moved.port = " 19012";
    moved.terminal = "";
    QTest::newRow("settings") << QList{moved}
                              << comment +
                                     "-\n--port 19012 --terminal \"\"\ncard-approval "
                                     "--expect 0000\n";
    // Settings are written only when they change, so the same settings twice give no second
    // settings line.
    QTest::newRow("settings once")
        << QList{moved, moved} << comment + "-\ncard-approval --expect 0000\n";
    SessionTransaction back = moved;
    back.port = "19011";
    // Only the port changed back, so only --port is written.
    QTest::newRow("settings back")
        << QList{moved, back} << comment + "-\n--port 19011\ncard-approval --expect 0000\n";
}

void TestSessionLine::sessionLines()
{
    QFETCH(QList<SessionTransaction>, transactions);
    QFETCH(QString, lines);
    // The writer keeps state across Lines calls (last approval, line count, settings), so every
    // transaction is fed in order and only the last output is compared.
    SessionWriter writer;
    QString last;
    for (const SessionTransaction &t : transactions) last = FromView(writer.Lines(t));
    QCOMPARE(last, lines);

    // Behind a header, every reference names the line it meant in the file.
    SessionWriter withHeader;
    // Header lines come before the transactions and shift every line number; each @N.row must then
    // point, 1-based, at a card-approval command line. value() gives an empty string for a number
    // past the end, which fails the check.
    QString file = FromView(withHeader.Header(LocalTime{2026, 12, 16, 19, 42, 0}));
    for (const SessionTransaction &t : transactions) file += FromView(withHeader.Lines(t));
    const QStringList fileLines = file.split('\n');
    static const QRegularExpression reference("@(\\d+)\\.(\\w+)");
    for (auto match = reference.globalMatch(file); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        const QString target = fileLines.value(m.captured(1).toInt() - 1);
        QVERIFY2(target.startsWith("card-approval "), qPrintable(file));
    }
}

void TestSessionLine::fieldValueWrittenAndRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    // A value gets one more @ only when it is exactly @last, starts with @@, or has the @N.row
    // form of a reference; any other @ text stays as it is.
    QTest::newRow("plain") << "10000001"
                           << "10000001";
    QTest::newRow("the text @last") << "@last"
                                    << "@@last";
    QTest::newRow("@@") << "@@x"
                        << "@@@x";
    QTest::newRow("one @") << "@x"
                           << "@x";
    QTest::newRow("@ alone") << "@"
                             << "@";
    QTest::newRow("@last inside") << "a@last"
                                  << "a@last";
    QTest::newRow("the text of a reference") << "@12.authnum"
                                             << "@@12.authnum";
    QTest::newRow("@@ before a reference") << "@@1.authnum"
                                           << "@@@1.authnum";
    // Line numbers start at 1, so @0 is plain text.
    QTest::newRow("line 0 is no reference") << "@0.authnum"
                                            << "@0.authnum";
    QTest::newRow("no row") << "@12."
                            << "@12.";
    QTest::newRow("no dot") << "@12"
                            << "@12";
    QTest::newRow("not a row id") << "@1.auth-num"
                                  << "@1.auth-num";
}

void TestSessionLine::fieldValueWrittenAndRead()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    // Writing and then reading the value must give back the same text.
    QCOMPARE(FromView(WriteFieldValue(ToUtf8(text))), written);
    QCOMPARE(ReadFieldValue(ToUtf8(written)), std::optional(ToUtf8(text)));
    // The last-approval token reads as no literal value.
    QCOMPARE(ReadFieldValue(kLastApproval), std::nullopt);

    // And through a whole line, as a batch file carries it.
    BatchLine line;
    line.kind = "card-cancel";
    line.fields = {{"authnum", WriteFieldValue(ToUtf8(text))}};
    BatchLine read;
    std::string error;
    // Carried through a formatted line, the escaped text is still plain text, neither @last nor a
    // reference.
    QVERIFY2(ParseBatchLine(FormatBatchLine(line), &read, &error), error.c_str());
    QCOMPARE(read.fields.size(), std::size_t(1));
    QCOMPARE(ReadFieldValue(read.fields[0].second), std::optional(ToUtf8(text)));
    QVERIFY(!read.TakesLastApproval());
    QVERIFY(!read.TakesReferences());
}

void TestSessionLine::references_data()
{
    QTest::addColumn<QString>("written");
    // Only a positive number with no leading zero, not too long, followed by one dot and a row id
    // counts as a reference.
    QTest::addColumn<int>("line");  // 0: not a reference
    QTest::addColumn<QString>("row");
    QTest::newRow("approval number") << "@12.authnum" << 12 << "authnum";
    QTest::newRow("date") << "@3.authdate" << 3 << "authdate";
    QTest::newRow("any row") << "@3.available_points" << 3 << "available_points";
    QTest::newRow("escaped") << "@@12.authnum" << 0 << "";
    QTest::newRow("@last") << "@last" << 0 << "";
    QTest::newRow("leading zero") << "@012.authnum" << 0 << "";
    QTest::newRow("too long a number") << "@1234567890.authnum" << 0 << "";
    QTest::newRow("sign") << "@-1.authnum" << 0 << "";
    QTest::newRow("two dots") << "@1.a.b" << 0 << "";
}

void TestSessionLine::references()
{
    QFETCH(QString, written);
    QFETCH(int, line);
    QFETCH(QString, row);
    // Both readings must agree: ReadReference and the line's TakesReferences.
    const std::optional<RowReference> reference = ReadReference(ToUtf8(written));
    QCOMPARE(reference.has_value(), line > 0);
    BatchLine read;
    std::string error;
    QVERIFY2(ParseBatchLine("card-cancel authnum=" + ToUtf8(written), &read, &error),
             error.c_str());
    QCOMPARE(read.TakesReferences(), line > 0);
    if (!reference) return;
    QCOMPARE(reference->line, line);
    QCOMPARE(FromView(reference->row), row);
    // WriteReference must give back the same text, and the text reads as no literal value.
    QCOMPARE(FromView(WriteReference(line, ToUtf8(row))), written);
    QCOMPARE(ReadFieldValue(ToUtf8(written)), std::nullopt);
}

void TestSessionLine::rowExpectations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read");  // row|form|text, or the error
    // The operator is found at the first =, with an optional ^ or ~ just before it: =a=b keeps a=b
    // as the text, while a^~=x or an empty row is refused.
    QTest::newRow("exact") << "--expect-row message1=정상승인"
                           << "message1|exact|정상승인";
    QTest::newRow("prefix") << "--expect-row message1^=정상"
                            << "message1|prefix|정상";
    QTest::newRow("regex") << "--expect-row message1~=^한도\\d+"
                           << "message1|regex|^한도\\d+";
    // Inside quotes a backslash is written twice.
    QTest::newRow("regex quoted") << "--expect-row \"message1~=^한도 \\\\d+\""
                                  << "message1|regex|^한도 \\d+";
    QTest::newRow("= in the text") << "--expect-row message2=a=b"
                                   << "message2|exact|a=b";
    QTest::newRow("^ in a regex") << "--expect-row authnum~=^1"
                                  << "authnum|regex|^1";
    QTest::newRow("empty text") << "--expect-row message4="
                                << "message4|exact|";
    QTest::newRow("a reference") << "--expect-row authnum=@1.authnum"
                                 << "authnum|exact|@1.authnum";
    QTest::newRow("no value") << "--expect-row"
                              << "--expect-row needs a value";
    QTest::newRow("no =") << "--expect-row message1"
                          << "--expect-row takes ROW=TEXT, ROW^=PREFIX or ROW~=REGEX, not "
                             "\"message1\"";
    QTest::newRow("no row") << "--expect-row ^=x"
                            << "--expect-row takes ROW=TEXT, ROW^=PREFIX or ROW~=REGEX, not "
                               "\"^=x\"";
    QTest::newRow("two operators") << "--expect-row a^~=x"
                                   << "--expect-row takes ROW=TEXT, ROW^=PREFIX or ROW~=REGEX, "
                                      "not \"a^~=x\"";
    // A NUL is refused, since the library would end the request there.
    QTest::newRow("NUL") << "--expect-row \"a=\\x00\""
                         << "--expect-row holds a NUL character, where the library would end the "
                            "request";
    QTest::newRow("without a kind") << "--port 1 --expect-row a=b"
                                    << "--expect-row without a transaction kind";
}

void TestSessionLine::rowExpectations()
{
    QFETCH(QString, text);
    QFETCH(QString, read);
    BatchLine line;
    std::string error;
    // Prefixed with a kind unless the row starts with --port, which leaves the without-a-kind row
    // with no kind.
    const std::string words = (text.startsWith("--port") ? "" : "card-approval ") + ToUtf8(text);
    if (!ParseBatchLine(words, &line, &error)) {
        QCOMPARE(FromView(error), read);
        return;
    }
    QCOMPARE(line.rows.size(), std::size_t(1));
    const RowExpectation &row = line.rows[0];
    // Compared as row|form|text, the form given by FormName: exact, prefix or regex.
    QCOMPARE(FromView(row.row) + '|' + FromView(RowExpectation::FormName(row.form)) + '|' +
                 FromView(row.text),
             read);
    // Written back, it reads the same.
    BatchLine again;
    // Written back with FormatBatchLine, the expectation must parse to the same row, form and
    // text.
    QVERIFY2(ParseBatchLine(FormatBatchLine(line), &again, &error), error.c_str());
    QCOMPARE(again.rows.size(), std::size_t(1));
    QCOMPARE(again.rows[0].row, row.row);
    QCOMPARE(again.rows[0].form, row.form);
    QCOMPARE(again.rows[0].text, row.text);
}

// A reference is taken from the answers of the lines above it, or the line
// fails naming why.
void TestSessionLine::referenceResolved_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("taken");  // the text, or the reason
    QTest::newRow("approval number") << "@2.authnum"
                                     << "10000001";
    QTest::newRow("date") << "@2.authdate"
                          << "2612161942";
    QTest::newRow("message") << "@2.message1"
                             << "정상승인";
    QTest::newRow("later line") << "@7.authnum"
                                << "@7.authnum: line 7 is not above this line; a reference names "
                                   "an earlier one";
    QTest::newRow("itself") << "@5.authnum"
                            << "@5.authnum: line 5 is not above this line; a reference names an "
                               "earlier one";
    QTest::newRow("a line that sent nothing")
        << "@1.authnum"
        << "@1.authnum: line 1 holds no transaction that was sent";
    QTest::newRow("no answer") << "@3.authnum"
                               << "@3.authnum: the card-approval on line 3 got no answer (return "
                                  "value -3)";
    QTest::newRow("declined: blank number")
        << "@4.authnum"
        << "@4.authnum: the card-approval on line 4 was answered with authnum blank";
    QTest::newRow("no such row")
        << "@2.balance"
        << "@2.balance: the card-approval on line 2 was answered with no row \"balance\" (its "
           "rows: txcode, terminal, result, pos_entry_mode, card_number, authdate, authnum, "
           "issuer_name, issuer_code, acquirer_name, acquirer_code, merchant_number, "
           "transfer_type, message1, message2, message3, message4, reserved)";
    QTest::newRow("escaped: the text itself") << "@@2.authnum"
                                              << "@2.authnum";
}

void TestSessionLine::referenceResolved()
{
    QFETCH(QString, value);
    QFETCH(QString, taken);
    std::vector<ResultRow> approved = CardRows("SA", "0000", "10000001", "2612161942");
    // Rows as the agent fills them: a message among them.
    for (ResultRow &row : approved)
        if (row.id == "message1") row.value = "정상승인" + std::string(24, ' ');
    LineAnswers answers;
    answers.Note(2, "card-approval", 247, approved);
    answers.Note(3, "card-approval", -3, LayOutResponse(-3, ""));
    answers.Note(4, "card-approval", 247, CardRows("SA", "8004", ""));

    BatchLine line;
    line.kind = "card-cancel";
    line.fields = {{"authnum", ToUtf8(value)}};
    // The same text goes into a field and a row expectation, so Fill must resolve references in
    // both.
    line.rows = {{"message1", RowExpectation::Form::Prefix, ToUtf8(value)}};
    std::string why;
    const bool filled = answers.Fill(&line, 5, &why);
    // Fill succeeds exactly when it leaves no reason.
    QCOMPARE(filled, why.empty());
    if (!filled) {
        QCOMPARE(FromView(why), taken);
        return;
    }
    // Filled values come back in written form, so reading them gives the plain text; the escaped
    // @@2.authnum gives @2.authnum unchanged.
    QCOMPARE(ReadFieldValue(line.fields[0].second), std::optional(ToUtf8(taken)));
    QCOMPARE(ReadFieldValue(line.rows[0].text), std::optional(ToUtf8(taken)));
}

// Runs under a scratch home, so anything the writer or parser writes goes to a temporary folder.
VPOS_TEST_GUILESS_MAIN(TestSessionLine)
#include "test_session_line.moc"
