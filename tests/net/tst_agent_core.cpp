// Frames, CP949 fields and the agent's answers, without sockets.
#include <QtTest>

#include "agent_core.h"
#include "cp949.h"
#include "frame.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;
using vpos::frame::Reader;

namespace {

// A fixed clock passed to every Answer call, so approval numbers and dates come out the same on
// each run. The authdate strings in the cancel tests must name this stamp's day for a cancel to
// match.
const vagent::Stamp kNoon{2024, 5, 17, 12, 30, 0};

// Sends one request through the core without a socket. Answer gets the Buffer copy minus its final
// byte. The state is passed by reference, so several calls in one test see each other's approvals
// and balances.
std::string Ask(vagent::AgentState &state, const std::string &message,
                const vagent::Stamp &now = kNoon)
{
    const auto buf = Buffer(message);
    return vagent::Answer(state, std::string_view(buf.data(), buf.size() - 1), now);
}

}  // namespace

// A data-driven QtTest class: each X_data slot fills a table, and X runs once per row with the
// columns taken by QFETCH.
class AgentCoreTest : public QObject {
    Q_OBJECT

  private slots:
    // A length field is exactly four ASCII digits. A letter, a leading blank, a sign, or three or
    // five characters all give -1.
    void lengthField_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("value");
        QTest::newRow("0001") << QByteArray("0001") << 1;
        QTest::newRow("1024") << QByteArray("1024") << 1024;
        QTest::newRow("9999") << QByteArray("9999") << 9999;
        QTest::newRow("letter") << QByteArray("12a4") << -1;
        QTest::newRow("space") << QByteArray(" 123") << -1;
        QTest::newRow("sign") << QByteArray("+123") << -1;
        QTest::newRow("short") << QByteArray("123") << -1;
        QTest::newRow("long") << QByteArray("01234") << -1;
    }

    void lengthField()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, value);
        // On a valid row the field is then re-encoded. EncodeLength writes four characters with no
        // terminator, zero-padded, so 1 comes back as "0001".
        QCOMPARE(vpos::frame::ParseLength(field.toStdString()), value);
        // Exactly four bytes: the QByteArray below is built with an explicit length, not from a
        // terminated string.
        char out[4];
        if (value >= 0) {
            QVERIFY(vpos::frame::EncodeLength(static_cast<std::size_t>(value), out));
            QCOMPARE(QByteArray(out, 4), field);
        }
    }

    // The readers allow a body of at most 1024 bytes. "1024" alone is a legal header still waiting
    // for its body, so it gives NeedMore. "1025" and "0000" are rejected from the header alone.
    void readerBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("complete") << QByteArray("0003abc") << int(Reader::Status::Complete);
        QTest::newRow("needs more") << QByteArray("0003ab") << int(Reader::Status::NeedMore);
        QTest::newRow("zero") << QByteArray("0000") << int(Reader::Status::BadLength);
        QTest::newRow("at max") << QByteArray("1024") << int(Reader::Status::NeedMore);
        QTest::newRow("over max") << QByteArray("1025") << int(Reader::Status::BadLength);
    }

    void readerBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        // One byte at a time is the hardest way to arrive.
        Reader reader(1024);
        // Fed one byte per call, the reader must carry a partial header and body across Feed
        // calls.
        for (char c : bytes) reader.Feed(std::string_view(&c, 1));
        QCOMPARE(int(reader.status()), status);
        std::size_t used = 0;
        Reader whole(1024);
        const bool complete = status == int(Reader::Status::Complete);
        // Complete rows get "tail" appended. The reader must stop at the frame's end, so used is 7
        // (4 header bytes plus "abc") and body() holds only "abc", not the trailing bytes.
        whole.Feed((complete ? bytes + "tail" : bytes).toStdString(), &used);
        QCOMPARE(int(whole.status()), status);
        if (complete) {
            QCOMPARE(used, std::size_t(bytes.size()));
            QCOMPARE(QByteArray::fromStdString(std::string(whole.body())), bytes.mid(4));
        }
    }

    // Width counts CP949 bytes, and each Hangul syllable here takes two. So "가나다" fills 6 exactly,
    // at width 5 the third syllable would be split and is dropped, leaving "가나". In "a가" one byte
    // is left after 'a', too little for 가.
    void fitKeepsCharactersWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("kept");
        QTest::newRow("fits") << "신한카드" << 16 << "신한카드";
        QTest::newRow("exact") << "가나다" << 6 << "가나다";
        QTest::newRow("cut in char") << "가나다" << 5 << "가나";
        QTest::newRow("ascii first") << "a가" << 2 << "a";
        QTest::newRow("one byte room") << "가" << 1 << "";
        QTest::newRow("empty") << "" << 3 << "";
    }

    void fitKeepsCharactersWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, kept);
        const std::string field =
            vpos::FitCp949(vpos::Utf8ToCp949(text.toStdString()), std::size_t(width));
        // FitCp949 always returns exactly width bytes, padding when the text is shorter. trimmed()
        // below removes that padding before comparing.
        QCOMPARE(int(field.size()), width);
        const auto back = vpos::Cp949ToUtf8Strict(field);
        // The strict decoder returns an empty optional on bytes it cannot decode. A field ending
        // in half a two-byte character would fail here.
        QVERIFY(back);
        QCOMPARE(QString::fromStdString(*back).trimmed(), kept);
    }

    // Thirteen request codes, so each response layout is checked from a real answer.
    void everyRowDecodesAlone_data()
    {
        QTest::addColumn<QString>("code");
        for (const char *code :
             {"S0", "S1", "C0", "C1", "DK", "DN", "I0", "I4", "Y0", "Y1", "Y2", "Y6", "Y7"})
            QTest::newRow(code) << code;
    }

    void everyRowDecodesAlone()
    {
        // A row that splits a two-byte character would not decode by itself.
        QFETCH(QString, code);
        vagent::AgentState state;
        const std::string request =
            Compose(code.toStdString(), "UNIT000001", {{"amount", "123456"}, {"type", "OC"}});
        const QByteArray response = QByteArray::fromStdString(Ask(state, request));
        // The response layout is picked by the answer's first two bytes, its response code.
        const auto *layout = LayoutFor(response.left(2).toStdString());
        QVERIFY(layout);
        // The layout's rows must cover every byte of the answer, so the row loop below checks the
        // whole response.
        QCOMPARE(response.size(), vpos::CoveredBytes(*layout));
        for (const auto &row : layout->rows) {
            // Each row is sliced out and decoded on its own. This fails for any row whose boundary
            // falls inside a character.
            const QByteArray bytes = Row(response, *layout, row.label);
            QVERIFY2(vpos::Cp949ToUtf8Strict(bytes.toStdString()), std::string(row.label).c_str());
        }
    }

    void badAmountDeclined_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("amount");
        // Two bad amounts for each of six codes: all zeros and a non-digit. addRow formats the row
        // name from the code.
        for (const char *code : {"S0", "C0", "Y0", "Y2", "Y4", "DK"}) {
            QTest::addRow("%s zeros", code) << code << "0";
            QTest::addRow("%s letters", code) << code << "12x4";
        }
    }

    void badAmountDeclined()
    {
        QFETCH(QString, code);
        QFETCH(QString, amount);
        vagent::AgentState state;
        const std::string response =
            Ask(state, Compose(code.toStdString(), "UNIT000002",
                               {{"amount", amount.toStdString()}, {"type", "OC"}}));
        // Any result other than "0000" counts as a decline. The approval count then proves nothing
        // was stored for a declined request.
        QVERIFY(vagent::ResultCodeOf(response) != "0000");
        QCOMPARE(state.approvalCount(), std::size_t(0));
    }

    // The cancel calls share one state and run in order. The wrong date and the wrong terminal
    // must each leave the approval in place, so the right cancel then succeeds. A repeat finds it
    // already cancelled and gives 8002.
    void cancelNeedsTheApprovalDate()
    {
        vagent::AgentState state;
        const std::string approval =
            Ask(state, Compose("C0", "UNIT000003", {{"amount", "900"}, {"type", "01"}}));
        const auto &layout = vpos::cash::kResponse;
        const std::string number =
            Row(QByteArray::fromStdString(approval), layout, "authnum").trimmed().toStdString();
        auto cancel = [&](const char *date, const char *terminal = "UNIT000003") {
            return std::string(vagent::ResultCodeOf(
                Ask(state, Compose("C1", terminal,
                                   {{"amount", "900"}, {"authnum", number}, {"authdate", date}}))));
        };
        QCOMPARE(cancel("240516"), std::string("8001"));
        QCOMPARE(cancel("240517", "UNIT000004"), std::string("8001"));
        QCOMPARE(cancel("240517"), std::string("0000"));
        QCOMPARE(cancel("240517"), std::string("8002"));
    }

    // Earning on 100000 gives 10000 points, one per 10 of amount. Spending 4000 leaves 6000, shown
    // as the nine-digit "000006000".
    void pointCancelsReverseOnce()
    {
        vagent::AgentState state;
        const auto &layout = vpos::point::kResponse;
        // Every request in this test has type "OC". The map is taken by value, so adding the key
        // does not touch the caller's list.
        auto ask = [&](const char *code, std::map<std::string_view, std::string> values) {
            values["type"] = "OC";
            return QByteArray::fromStdString(Ask(state, Compose(code, "UNIT000005", values)));
        };
        ask("Y0", {{"amount", "100000"}});  // 10000 points
        const QByteArray used = ask("Y4", {{"amount", "4000"}});
        QCOMPARE(Row(used, layout, "available_points"), QByteArray("000006000"));
        const std::string number = Row(used, layout, "authnum").trimmed().toStdString();
        // Only a discount cancel reverses a discount.
        QCOMPARE(ask("Y3", {{"authnum", number}, {"authdate", "240517"}}).mid(12, 4),
                 QByteArray("8001"));
        // The matching cancel puts the 4000 back, to 10000. A second cancel of the same number is
        // refused with 8002, so points cannot be returned twice.
        const QByteArray back = ask("Y5", {{"authnum", number}, {"authdate", "240517"}});
        QCOMPARE(back.mid(12, 4), QByteArray("0000"));
        QCOMPARE(Row(back, layout, "available_points"), QByteArray("000010000"));
        QCOMPARE(ask("Y5", {{"authnum", number}, {"authdate", "240517"}}).mid(12, 4),
                 QByteArray("8002"));
    }

    // Two earns of 30000 and 5000 give 3000 and 500 points. The accumulated total is 3500.
    void earnCancelTakesBackBalanceAndTotal()
    {
        vagent::AgentState state;
        const auto &layout = vpos::point::kResponse;
        auto ask = [&](const char *code, std::map<std::string_view, std::string> values) {
            values["type"] = "HO";
            return QByteArray::fromStdString(Ask(state, Compose(code, "UNIT000006", values)));
        };
        ask("Y0", {{"amount", "30000"}});                           // 3000 points
        const QByteArray earned = ask("Y0", {{"amount", "5000"}});  // 500 more
        QCOMPARE(Row(earned, layout, "accumulated_points"), QByteArray("000003500"));
        const std::string number = Row(earned, layout, "authnum").trimmed().toStdString();

        // Cancelling the 500-point earn reports 500 in tx_points. It brings both the balance and
        // the accumulated total back to 3000.
        const QByteArray cancelled = ask("Y1", {{"authnum", number}, {"authdate", "240517"}});
        QCOMPARE(cancelled.mid(12, 4), QByteArray("0000"));
        QCOMPARE(Row(cancelled, layout, "tx_points"), QByteArray("000000500"));
        QCOMPARE(Row(cancelled, layout, "available_points"), QByteArray("000003000"));
        QCOMPARE(Row(cancelled, layout, "accumulated_points"), QByteArray("000003000"));
        // A fresh inquiry shows the reversal was stored, not only reported in the cancel's answer.
        const QByteArray inquiry = ask("Y6", {});
        QCOMPARE(Row(inquiry, layout, "available_points"), QByteArray("000003000"));
        QCOMPARE(Row(inquiry, layout, "accumulated_points"), QByteArray("000003000"));
    }

    void oldestApprovalsForgotten()
    {
        // The state is built with a bound of 3. Four grants on the same terminal must leave three,
        // and the number from the first grant is no longer found.
        vagent::AgentState state(3);
        const std::string first = state.Grant("T", "S", {"240517", {}, 0, false});
        for (int i = 0; i < 3; ++i) state.Grant("T", "S", {"240517", {}, 0, false});
        QCOMPARE(state.approvalCount(), std::size_t(3));
        QVERIFY(!state.Find("T", "S", first));
    }

    // With a bound of 3, 50 terminals that only inquire, or try to use 5 points they never earned,
    // must store no balance. Then 10 earning terminals leave the count at the bound of 3, not 10.
    void balancesStayBounded()
    {
        vagent::AgentState state(3);
        // Inquiries and declines on new terminals store nothing.
        for (int i = 0; i < 50; ++i) {
            // "INQ" plus a seven-digit number makes a ten-character terminal; "EARN" plus six
            // digits below does the same.
            const std::string terminal = "INQ" + std::to_string(1000000 + i);
            Ask(state, Compose("Y6", terminal, {{"type", "OC"}}));
            Ask(state, Compose("Y2", terminal, {{"type", "OC"}, {"amount", "5"}}));
        }
        QCOMPARE(state.balanceCount(), std::size_t(0));
        for (int i = 0; i < 10; ++i)
            Ask(state, Compose("Y0", "EARN" + std::to_string(100000 + i),
                               {{"type", "OC"}, {"amount", "100"}}));
        QCOMPARE(state.balanceCount(), std::size_t(3));
    }

    void shortRequestStillAnswered()
    {
        vagent::AgentState state;
        // A one-byte body has no full code or terminal, yet it still gets an answer. 16 bytes is 2
        // of code, 10 of terminal and 4 of result, and the result is 9999.
        const std::string response = vagent::Answer(state, "S", kNoon);
        QCOMPARE(response.size(), std::size_t(16));
        QCOMPARE(response.substr(12), std::string("9999"));
    }

    // The summary quotes the first two bytes as the code and up to ten following bytes as the
    // terminal. A line feed, a byte over 0x7f or a NUL is written as \xNN, and a quote or
    // backslash gets a backslash. A 2048-byte body therefore shows only its first 12 bytes.
    void anyBodyHandled_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("summary");
        QTest::newRow("one byte") << QByteArray("X") << QByteArray("\"X\" \"\" 9999");
        // A code alone, or a code with part of a terminal, is answered 8004. Blanks inside a
        // ten-byte terminal are kept as sent, and that request is answered 0000.
        QTest::newRow("code only") << QByteArray("S0") << QByteArray("\"S0\" \"\" 8004");
        QTest::newRow("part of terminal")
            << QByteArray("S0T00") << QByteArray("\"S0\" \"T00\" 8004");
        QTest::newRow("blanks in terminal")
            << QByteArray("I3T 0000 1us") << QByteArray("\"I3\" \"T 0000 1us\" 0000");
        QTest::newRow("line feed in terminal")
            << QByteArray("I3A\nB\"C\\D\xb0\xa1")
            << QByteArray("\"I3\" \"A\\x0aB\\\"C\\\\D\\xb0\\xa1\" 0000");
        QTest::newRow("bytes over 0x7f")
            << QByteArray(2048, '\xff')
            << QByteArray("\"\\xff\\xff\" \"") + QByteArray("\\xff").repeated(10) + "\" 9999";
        QTest::newRow("NUL bytes")
            << QByteArray(30, '\0')
            << QByteArray("\"\\x00\\x00\" \"") + QByteArray("\\x00").repeated(10) + "\" 9999";
    }

    // Whatever the body, an answer in a valid frame and a log summary whose
    // fields cannot be split or joined by what the peer sent.
    void anyBodyHandled()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, summary);
        vagent::AgentState state;
        // HandleRequest returns the whole answer frame, header included. Summary is given the
        // frame's size along with the result.
        const auto handled = vagent::HandleRequest(state, body.toStdString(), kNoon);
        QCOMPARE(QByteArray::fromStdString(vagent::Summary(handled, handled.frame.size())),
                 summary);
        // The frame must hold more than its header, and its four-digit header must equal the body
        // length (frame size minus 4).
        QVERIFY(handled.frame.size() > 4);
        QCOMPARE(vpos::frame::ParseLength(std::string_view(handled.frame).substr(0, 4)),
                 int(handled.frame.size()) - 4);
    }

    void balancesEvictLeastRecentlyUsed()
    {
        vagent::AgentState state(3);
        // Three balances fill a state bounded at 3.
        state.SetPoints("A000000001", "OC", {100, 100});
        state.SetPoints("B000000001", "OC", {200, 200});
        state.SetPoints("C000000001", "OC", {300, 300});
        // The terminal that sorts first is the one in use.
        QCOMPARE(state.PointsOf("A000000001", "OC").balance, 100);
        // Adding D must evict one balance. A was just read, so B, now the least recently used, is
        // the one dropped, and it reads back as a zero balance.
        state.SetPoints("D000000001", "OC", {400, 400});
        QCOMPARE(state.balanceCount(), std::size_t(3));
        QCOMPARE(state.PointsOf("A000000001", "OC").balance, 100);
        QCOMPARE(state.PointsOf("B000000001", "OC").balance, 0);
        QCOMPARE(state.PointsOf("D000000001", "OC").balance, 400);
    }

    // Points are a tenth of the amount, and balances and totals are shown in nine digits.
    // 999999990 plus 9 points reaches 999999999 and is approved. Plus 10 points would need ten
    // digits and is declined with 8005.
    void earnPastNineDigitsDeclined_data()
    {
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<qint64>("accumulated");
        QTest::addColumn<QByteArray>("amount");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("up to the last digit")
            << qint64(999999990) << qint64(999999990) << QByteArray("90") << QByteArray("0000")
            << QByteArray("999999999");
        QTest::newRow("one point past")
            << qint64(999999990) << qint64(999999990) << QByteArray("100") << QByteArray("8005")
            << QByteArray("999999990");
        // Only the accumulated total would overflow here (999999995 plus 10), yet the earn is
        // still declined and the balance stays at 10.
        QTest::newRow("total past, balance not")
            << qint64(10) << qint64(999999995) << QByteArray("100") << QByteArray("8005")
            << QByteArray("000000010");
    }

    void earnPastNineDigitsDeclined()
    {
        QFETCH(qint64, balance);
        QFETCH(qint64, accumulated);
        QFETCH(QByteArray, amount);
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, shown);
        vagent::AgentState state;
        state.SetPoints("BIG0000001", "OC", {balance, accumulated});
        const QByteArray response = QByteArray::fromStdString(
            Ask(state,
                Compose("Y0", "BIG0000001", {{"type", "OC"}, {"amount", amount.toStdString()}})));
        QCOMPARE(response.mid(12, 4), code);
        QCOMPARE(Row(response, vpos::point::kResponse, "available_points"), shown);
        // An approval is stored only when the earn is approved.
        QCOMPARE(state.approvalCount(), std::size_t(code == "0000" ? 1 : 0));
    }
};

VPOS_TEST_GUILESS_MAIN(AgentCoreTest)
#include "tst_agent_core.moc"
