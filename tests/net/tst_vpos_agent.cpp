// The library against the real agent over loopback.
#include <QtTest>
#include <atomic>
#include <thread>

#include "DorvVirtualDll.h"
#include "cp949.h"
#include "net_test_util.h"
#include "test_main.h"

using namespace nettest;

// Each test asks the agent started in initTestCase for a fresh terminal id from NewTerminal, so
// balances and approvals left by one test cannot change another's results.
class VposAgentTest : public QObject {
    Q_OBJECT

    Agent agent_;
    // Shared by every test in the class and never reset, so no two NewTerminal calls in one run
    // return the same id.
    int terminalSeq_ = 0;

    // "T" plus the counter padded with zeros to nine digits, so the first call gives "T000000001",
    // ten characters: the width the tests read back from response bytes 2 to 11.
    QString NewTerminal() { return QStringLiteral("T%1").arg(++terminalSeq_, 9, 10, QChar('0')); }

    // Response bytes, or the negative result as a one-element list.
    int Exchange(const std::vector<char> &request, QByteArray *response)
    {
        // Every byte starts as kSentinel so that a write past the returned length can be detected
        // afterwards.
        std::vector<char> buf(2048, kSentinel);
        // A positive rc is the response length and a negative one is the library's error code,
        // which is passed on unchanged.
        const int rc = DorvVirtualPosS("127.0.0.1", agent_.port(), request.data(), buf.data());
        // Only a successful call is copied and checked; a byte changed beyond rc turns the result
        // into -100, which matches no expected length.
        if (rc > 0) {
            *response = QByteArray(buf.data(), rc);
            // Nothing past the response is touched.
            for (std::size_t i = static_cast<std::size_t>(rc); i < buf.size(); ++i)
                if (buf[i] != kSentinel) return -100;
        }
        // Either the response length, an error code from the library, or -100 from the check
        // above.
        return rc;
    }

    // For tests that only inspect response bytes: a failure comes back as its decimal text (-6
    // gives "-6"), so a later mid(12, 4) comparison fails and shows the code.
    QByteArray Send(const std::string &message)
    {
        QByteArray response;
        const int rc = Exchange(Buffer(message), &response);
        return rc > 0 ? response : QByteArray::number(rc);
    }

  private slots:
    // If the agent does not come up, its log becomes the failure message.
    void initTestCase() { QVERIFY2(agent_.start(), agent_.log().constData()); }

    // The agent must stop with result 0 once every test has run.
    void cleanupTestCase() { QCOMPARE(agent_.stop(), 0); }

    // One row per transaction code: the code to send, the two-byte code expected back, the full
    // response length from CoveredBytes of the matching layout, and the four-byte result.
    void everyCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("result");

        // The code itself names the row, so a failure says which code broke.
        auto add = [](std::string_view code, std::string_view answer, int length,
                      const char *result) {
            QTest::addRow("%s", std::string(code).c_str())
                << QString::fromLatin1(code.data(), code.size())
                << QString::fromLatin1(answer.data(), answer.size()) << length << result;
        };
        using namespace vpos;
        // For card and cash, the first kind is expected to answer 0000 and the second 8001,
        // although both get the same request fields.
        add(card::kKinds[0].transactionCode, card::kKinds[0].responseTransactionCode,
            CoveredBytes(card::kResponse), "0000");
        add(card::kKinds[1].transactionCode, card::kKinds[1].responseTransactionCode,
            CoveredBytes(card::kResponse), "8001");
        add(cash::kKinds[0].transactionCode, cash::kKinds[0].responseTransactionCode,
            CoveredBytes(cash::kResponse), "0000");
        add(cash::kKinds[1].transactionCode, cash::kKinds[1].responseTransactionCode,
            CoveredBytes(cash::kResponse), "8001");
        add(check::kKinds[0].transactionCode, check::kKinds[0].responseTransactionCode,
            CoveredBytes(check::kResponse), "0000");
        add(etc::kKinds[0].transactionCode, etc::kKinds[0].responseTransactionCode,
            CoveredBytes(etc::kDownloadResponse), "0000");
        // Every etc kind after the first answers in the kIcResponse layout; only kind 0 uses
        // kDownloadResponse, hence the offset of one.
        for (std::size_t i = 0; i < std::size(etc::kKinds) - 1; ++i)
            add(etc::kKinds[i + 1].transactionCode, etc::kKinds[i + 1].responseTransactionCode,
                CoveredBytes(etc::kIcResponse), "0000");
        // A fresh terminal has no points to use and nothing to cancel.
        const char *pointResults[] = {"0000", "8001", "8003", "8001",
                                      "8003", "8001", "0000", "0000"};
        // pointResults is read in step with point::kKinds, so it must hold one result per kind, in
        // the same order.
        for (std::size_t i = 0; i < std::size(point::kKinds); ++i)
            add(point::kKinds[i].transactionCode, point::kKinds[i].responseTransactionCode,
                CoveredBytes(point::kResponse), pointResults[i]);
        // An unknown code gets a bare 16-byte reply, 2 code + 10 terminal + 4 result, carrying
        // 9999.
        add("ZZ", "ZZ", 16, "9999");
    }

    // Every row sends the same set of fields, so rows differ only in the code sent.
    void everyCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, answer);
        QFETCH(int, length);
        QFETCH(QString, result);
        const QString terminal = NewTerminal();
        QByteArray response;
        const int rc = Exchange(Buffer(Compose(code.toStdString(), terminal.toStdString(),
                                               {{"amount", "10000"},
                                                {"type", "OC"},
                                                {"authnum", "99999999"},
                                                {"authdate", "010101"},
                                                {"cancel", "1"}})),
                                &response);
        // Response layout checked here: bytes 0 and 1 are the answer code, 2 to 11 the terminal,
        // 12 to 15 the result.
        QCOMPARE(rc, length);
        QCOMPARE(response.left(2), answer.toLatin1());
        QCOMPARE(response.mid(2, 10), terminal.toLatin1());
        QCOMPARE(response.mid(12, 4), result.toLatin1());
    }

    // Approves, then cancels the same approval three times: once with a wrong date and twice with
    // the right one.
    void cardApprovalThenCancel()
    {
        const std::string terminal = NewTerminal().toStdString();
        const auto &layout = vpos::card::kResponse;
        const QByteArray approval = Send(Compose("S0", terminal, {{"amount", "50004"}}));
        QCOMPARE(approval.size(), vpos::CoveredBytes(layout));
        QCOMPARE(approval.mid(12, 4), QByteArray("0000"));
        // The approval's number (eight characters once trimmed) and the first six characters of
        // its date are what identify it in the cancels.
        const QByteArray number = Row(approval, layout, "authnum").trimmed();
        const QByteArray date = Row(approval, layout, "authdate").left(6);
        QCOMPARE(number.size(), 8);

        auto cancel = [&](const QByteArray &onDate) {
            return Send(Compose("S1", terminal,
                                {{"amount", "50004"},
                                 {"authnum", number.toStdString()},
                                 {"authdate", onDate.toStdString()}}));
        };
        // The wrong date is tried first and refused with 8001, so the approval is still open for
        // the valid cancel that follows.
        const QByteArray wrongDate = cancel("000101");
        QCOMPARE(wrongDate.mid(12, 4), QByteArray("8001"));
        const QByteArray first = cancel(date);
        QCOMPARE(first.left(2), QByteArray("SB"));
        QCOMPARE(first.mid(12, 4), QByteArray("0000"));
        // A second cancel of the same approval still answers SB, but with a failing result and the
        // message "already cancelled transaction".
        const QByteArray again = cancel(date);
        QCOMPARE(again.left(2), QByteArray("SB"));
        QVERIFY(again.mid(12, 4) != "0000");
        // message1 is CP949; the strict decoder yields an empty result on bytes it cannot decode,
        // which the next line rejects.
        const auto why = vpos::Cp949ToUtf8Strict(Row(again, layout, "message1").toStdString());
        QVERIFY(why);
        QCOMPARE(QString::fromStdString(*why).trimmed(), QStringLiteral("이미 취소된 거래"));
    }

    // One terminal, one scheme: earning on 50000 gives 5000 points, an inquiry shows 5000
    // available and accumulated, using 5001 fails, and using 2000 leaves 3000.
    void pointsEarnInquireUse()
    {
        const std::string terminal = NewTerminal().toStdString();
        const auto &layout = vpos::point::kResponse;
        auto points = [&](std::string_view code, const char *amount) {
            return Send(Compose(code, terminal, {{"type", "OC"}, {"amount", amount}}));
        };
        const QByteArray earned = points("Y0", "50000");
        QCOMPARE(earned.mid(12, 4), QByteArray("0000"));
        // Point counts are nine zero-padded digits, so 5000 reads 000005000.
        QCOMPARE(Row(earned, layout, "tx_points"), QByteArray("000005000"));

        const QByteArray inquiry = points("Y6", "0");
        QCOMPARE(inquiry.left(2), QByteArray("YG"));
        QCOMPARE(inquiry.mid(12, 4), QByteArray("0000"));
        QCOMPARE(Row(inquiry, layout, "available_points"), QByteArray("000005000"));
        QCOMPARE(Row(inquiry, layout, "accumulated_points"), QByteArray("000005000"));

        // One point more than the balance: the reply is YC with a failing result and the message
        // "insufficient balance".
        const QByteArray tooMuch = points("Y2", "5001");
        QCOMPARE(tooMuch.left(2), QByteArray("YC"));
        QVERIFY(tooMuch.mid(12, 4) != "0000");
        const auto why = vpos::Cp949ToUtf8Strict(Row(tooMuch, layout, "message1").toStdString());
        QVERIFY(why);
        QCOMPARE(QString::fromStdString(*why).trimmed(), QStringLiteral("잔액 부족"));

        const QByteArray used = points("Y2", "2000");
        QCOMPARE(used.mid(12, 4), QByteArray("0000"));
        QCOMPARE(Row(used, layout, "available_points"), QByteArray("000003000"));
        // Another scheme keeps its own balance.
        const QByteArray other = Send(Compose("Y6", terminal, {{"type", "SK"}, {"amount", "0"}}));
        QCOMPARE(Row(other, layout, "available_points"), QByteArray("000000000"));
    }

    // The downloaded merchant name takes 20 bytes and must decode to exactly 10 characters, each a
    // precomposed Hangul syllable (U+AC00 to U+D7A3), so each one took two CP949 bytes.
    void merchantNameIsTenSyllables()
    {
        const QByteArray response = Send(Compose("DN", NewTerminal().toStdString()));
        QCOMPARE(response.mid(12, 4), QByteArray("0000"));
        const QByteArray name = Row(response, vpos::etc::kDownloadResponse, "merchant_name");
        QCOMPARE(name.size(), 20);
        const auto utf8 = vpos::Cp949ToUtf8Strict(name.toStdString());
        QVERIFY(utf8);
        const QString text = QString::fromStdString(*utf8);
        QCOMPARE(text.size(), 10);
        for (const QChar c : text) QVERIFY2(c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3, "");
    }

    // The request must be accepted when its buffer is longer than kBufferChars.
    void hangulInRequestBuffer()
    {
        // Hangul makes the body longer than 1024 bytes; the agent takes up to 2048.
        const std::string message =
            Compose("I0", NewTerminal().toStdString()) + vpos::Utf8ToCp949("한글 메모");
        std::vector<char> buf(message.begin(), message.end());
        // Pads with spaces (or cuts) to exactly kBufferChars + 4 bytes; the NUL pushed next ends
        // the request text.
        buf.resize(static_cast<std::size_t>(kBufferChars) + 4, ' ');  // 4 two-byte chars
        buf.push_back('\0');
        QByteArray response;
        // An I0 request answers in the IC layout, so the full kIcResponse length is expected.
        QCOMPARE(Exchange(buf, &response), vpos::CoveredBytes(vpos::etc::kIcResponse));
        QCOMPARE(response.mid(12, 4), QByteArray("0000"));
    }

    // 8 threads each make 25 calls, 200 in all; every call must come back whole and carry its own
    // thread's terminal.
    void concurrentCallers()
    {
        constexpr int kThreads = 8;
        constexpr int kEach = 25;
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Terminals P100000000 to P100000007, ten characters each, one per thread, so a
                // reply delivered to the wrong caller shows in bytes 2 to 11.
                const std::string terminal = "P" + std::to_string(100000000 + t);
                const auto request = Buffer(Compose("S0", terminal, {{"amount", "1000"}}));
                // Each thread has its own buffer; a call counts only if it returns 247, echoes
                // this thread's terminal and has result 0000.
                std::vector<char> buf(1024);
                for (int i = 0; i < kEach; ++i) {
                    const int rc =
                        DorvVirtualPosS("127.0.0.1", agent_.port(), request.data(), buf.data());
                    if (rc == 247 && std::string_view(buf.data() + 2, 10) == terminal &&
                        std::string_view(buf.data() + 12, 4) == "0000")
                        ++good;
                }
            });
        }
        // All threads are joined before the atomic count is read.
        for (auto &t : threads) t.join();
        QCOMPARE(good.load(), kThreads * kEach);
    }

    // A fixed ten-character terminal lets the log line be found by its literal text: quoted code,
    // quoted terminal, then the result.
    void logsOneLinePerExchange()
    {
        const std::string terminal = "LOGCHECK01";
        QCOMPARE(Send(Compose("I3", terminal)).mid(12, 4), QByteArray("0000"));
        QVERIFY(agent_.waitForLog("\"I3\" \"LOGCHECK01\" 0000 "));
    }
};

VPOS_TEST_GUILESS_MAIN(VposAgentTest)
#include "tst_vpos_agent.moc"
