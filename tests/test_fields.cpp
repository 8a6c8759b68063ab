// Field formatters, the byte-wise slicer, CP949 conversion and clock stamps.
#include <QtTest>

#include "console/text_edge.h"
#include "cp949.h"
#include "test_main.h"
#include "transactions/fields.h"

using namespace vpos;

// Each slot with a _data partner runs once per row that partner adds.
// undecodableBytesKeepPositions, unencodableCharacterIsOneQuestionMark and stampsReadTheLocalClock
// have no table and run once.
class TestFields : public QObject {
    Q_OBJECT
  private slots:
    void pad_data();
    void pad();
    void midBByByte_data();
    void midBByByte();
    void cp949RoundTrip_data();
    void cp949RoundTrip();
    void undecodableBytesKeepPositions();
    void undecodablePairCostsOneByte_data();
    void undecodablePairCostsOneByte();
    void unencodableCharacterIsOneQuestionMark();
    void stamps_data();
    void stamps();
    void stampsReadTheLocalClock();
};

void TestFields::pad_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("leftZero");
    QTest::addColumn<QString>("rightSpace");

    QTest::newRow("empty") << 4 << ""
                           << "0000"
                           << "    ";
    // A width of zero or below gives an empty field under both paddings, however long the text.
    QTest::newRow("width 0") << 0 << "abc"
                             << ""
                             << "";
    QTest::newRow("negative width") << -3 << "abc"
                                    << ""
                                    << "";
    QTest::newRow("exact") << 4 << "1004"
                           << "1004"
                           << "1004";
    // Text longer than the width is cut on the right under both paddings: 12345 in 3 keeps 123
    // whether the fill would go left or right.
    QTest::newRow("keeps leftmost") << 3 << "12345"
                                    << "123"
                                    << "123";
    // A minus sign gets no special place, so zeros go in front of it and -5 becomes 00-5.
    QTest::newRow("sign is text") << 4 << "-5"
                                  << "00-5"
                                  << "-5  ";
    QTest::newRow("letters") << 9 << "12a"
                             << "00000012a"
                             << "12a      ";
    // Width counts characters, not bytes: 가나 is six UTF-8 bytes, yet padding it to 4 adds only two
    // fill characters.
    QTest::newRow("hangul counts one") << 4 << "가나"
                                       << "00가나"
                                       << "가나  ";
    QTest::newRow("hangul cut") << 2 << "가나다"
                                << "가나"
                                << "가나";
    QTest::newRow("spaces kept") << 5 << " 1 "
                                 << "00 1 "
                                 << " 1   ";
}

void TestFields::pad()
{
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(QString, leftZero);
    QFETCH(QString, rightSpace);
    // Both formatters take UTF-8 and are read back as QString, so the expected columns compare
    // character by character.
    QCOMPARE(FromView(PadLeftZero(width, ToUtf8(text))), leftZero);
    QCOMPARE(FromView(PadRightSpace(width, ToUtf8(text))), rightSpace);
}

void TestFields::midBByByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");

    const QString abgcd = QString::fromUtf8("AB가CD");  // 41 42 B0 A1 43 44
    // The three bytes from position 1 are 41 42 B0. B0 is a lead byte whose trail lies outside the
    // slice, so it is dropped and only AB is left.
    QTest::newRow("stops before a half character") << abgcd << 1 << 3 << "AB";
    // Start and length count CP949 bytes even though the input is UTF-8: 가 fills positions 3 and 4
    // here, though it takes three UTF-8 bytes.
    QTest::newRow("whole character") << abgcd << 3 << 2 << QString::fromUtf8("가");
    // 0x81, the lowest lead byte: 41 81 41 42.
    QTest::newRow("0x81 opens a character") << QString::fromUtf8("A갂B") << 1 << 2 << "A";
    QTest::newRow("character and one") << abgcd << 3 << 3 << QString::fromUtf8("가C");
    QTest::newRow("whole text") << abgcd << 1 << 6 << abgcd;
    // A length past the end is clamped: from position 5 only 43 44 remain, giving CD.
    QTest::newRow("more than remains") << abgcd << 5 << 100 << "CD";
    // Start 7 is one past the six bytes, so the slice is empty.
    QTest::newRow("start past end") << abgcd << 7 << 2 << "";
    QTest::newRow("length 0") << abgcd << 1 << 0 << "";
    // Positions count from 1, so start 0 gives an empty slice rather than the first bytes.
    QTest::newRow("start 0") << abgcd << 0 << 2 << "";
    // NULs are counted as bytes like any other: positions 2 to 4 are the two NULs and the space.
    QTest::newRow("nul and spaces kept")
        << QString::fromLatin1("A\0\0 B", 5) << 2 << 3 << QString::fromLatin1("\0\0 ", 3);
}

void TestFields::midBByByte()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QCOMPARE(FromView(MidBByByte(ToUtf8(text), start, length)), expected);
}

void TestFields::cp949RoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "S0PCR" << QByteArray("S0PCR");
    QTest::newRow("hangul") << QString::fromUtf8("가") << QByteArray("\xB0\xA1");
    // Syllables outside KS X 1001 live in CP949's extension rows.
    QTest::newRow("extended hangul") << QString::fromUtf8("똠") << QByteArray("\x8C\x63");
    // The NUL survives both directions, so the conversions go by length and do not stop at the
    // first zero byte.
    QTest::newRow("nul") << QString::fromLatin1("A\0B", 3) << QByteArray("A\0B", 3);
}

void TestFields::cp949RoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Each row is checked both ways: encoding must give exactly the bytes, and decoding them must
    // give the text back.
    QCOMPARE(BytesOf(Utf8ToCp949(ToUtf8(text))), bytes);
    QCOMPARE(FromView(Cp949ToUtf8(ToBytes(bytes))), text);
}

void TestFields::undecodableBytesKeepPositions()
{
    // A bad pair, a lone 0x80 and a lead byte at the very end.
    const QByteArray bytes(
        "A\xB0\x20"
        "B\x80"
        "C\xB0",
        7);
    // B0 20 is not a valid pair, so only the lead byte B0 becomes U+FFFD and 20 is read again as a
    // space. The lone 80 and the trailing B0 each become one U+FFFD.
    const QString text = FromView(Cp949ToUtf8(ToBytes(bytes)));
    const QString fffd(QChar(0xFFFD));
    QCOMPARE(text, "A" + fffd + " B" + fffd + "C" + fffd);
    // U+FFFD has no CP949 form and encodes as one byte, so the seven bytes come back as seven,
    // with B and C at their old indexes 3 and 5.
    const QByteArray again = BytesOf(Utf8ToCp949(ToUtf8(text)));
    QCOMPARE(again.size(), bytes.size());
    QCOMPARE(again.at(3), 'B');
    QCOMPARE(again.at(5), 'C');
}

void TestFields::undecodablePairCostsOneByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString fffd(QChar(0xFFFD));
    // glibc swallows A2 E8 on a whole buffer and fails a byte later.
    QTest::newRow("A2 E8 inside") << QByteArray(
                                         "A\xA2\xE8"
                                         "BC")
                                  << "A" + fffd + fffd + "BC";
    QTest::newRow("A2 E8 at the end") << QByteArray("AB\xA2\xE8") << "AB" + fffd + fffd;
    QTest::newRow("pair that does not exist") << QByteArray(
                                                     "\xFE"
                                                     "A")
                                              << fffd + "A";
    // Bytes that can never start a pair become one U+FFFD each.
    QTest::newRow("0x80 and 0xFF") << QByteArray("\x80\xFF") << fffd + fffd;
}

void TestFields::undecodablePairCostsOneByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(FromView(Cp949ToUtf8(ToBytes(bytes))), text);
    // Each replacement re-encodes as a single byte, so a decode followed by an encode keeps the
    // input's length in every row.
    QCOMPARE(qsizetype(Utf8ToCp949(Cp949ToUtf8(ToBytes(bytes))).size()), bytes.size());
}

void TestFields::unencodableCharacterIsOneQuestionMark()
{
    // U+00E9 and an emoji (a surrogate pair) have no CP949 form.
    QCOMPARE(BytesOf(Utf8ToCp949("a\u00e9b\U0001F600c")), QByteArray("a?b?c"));
    // é counts as one character of the width, not as its two UTF-8 bytes, so padding it to 4 gives
    // four characters.
    QCOMPARE(FromView(PadRightSpace(4, "\u00e9")).size(), 4);
}

void TestFields::stamps_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("date");
    // The stamp is year, month, day, hour, minute and second in fixed width, and the short date is
    // the stamp's characters from index 2, six long: 2016-03-01 gives 160301.
    QTest::newRow("afternoon") << QDateTime(QDate(2016, 3, 1), QTime(13, 5, 9)) << "20160301130509"
                               << "160301";
    QTest::newRow("before midnight")
        << QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59)) << "20161231235959"
        << "161231";
    // The two-digit year rolls from 16 to 17 across midnight on New Year's Eve.
    QTest::newRow("after midnight")
        << QDateTime(QDate(2017, 1, 1), QTime(0, 0, 1)) << "20170101000001"
        << "170101";
}

void TestFields::stamps()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, stamp);
    QFETCH(QString, date);
    QCOMPARE(FromView(FormatTimeStamp(LocalTimeOf(when))), stamp);
    QCOMPARE(FromView(FormatShortDate(LocalTimeOf(when))), date);
}

void TestFields::stampsReadTheLocalClock()
{
    // Written out field by field, so a wrong format string cannot agree
    // with itself; the clock may tick between the reads.
    auto digits = [](const QDateTime &t) {
        return QString::asprintf("%04d%02d%02d%02d%02d%02d", t.date().year(), t.date().month(),
                                 t.date().day(), t.time().hour(), t.time().minute(),
                                 t.time().second());
    };
    // The two clock reads bracket both calls. Fixed-width digit strings sort as the times they
    // show, so plain string comparison can test that the stamp lies between them.
    const QDateTime before = QDateTime::currentDateTime();
    const QString stamp = FromView(GetTimeStamp());
    const QString date = FromView(GetShortDate());
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY2(QRegularExpression("^\\d{14}$").match(stamp).hasMatch(), qPrintable(stamp));
    QVERIFY2(digits(before) <= stamp && stamp <= digits(after), qPrintable(stamp));
    // A tick over midnight between the reads can change the date, so it only has to match one
    // side; mid(2, 6) drops the century and the time of day.
    QVERIFY2(date == digits(before).mid(2, 6) || date == digits(after).mid(2, 6), qPrintable(date));
}

VPOS_TEST_GUILESS_MAIN(TestFields)
#include "test_fields.moc"
