// A box whose text does not fit its field turns red at once, and its tooltip
// says why; the text itself is left alone.
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

#include "console/form1.h"
#include "test_main.h"
#include "console/pages/page_support.h"

using namespace vpos;

// Each row types text into one box of a newly built window, checks the overflow mark, background,
// tooltip and pixels, then restores the starting text and checks that everything clears.
class TestBoxOverflow : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void overflowAppearsAndClears_data();
    void overflowAppearsAndClears();

  private:
    std::unique_ptr<Form1> window_;
};

// A new window for each row, shown so that grab renders it as it appears on screen.
void TestBoxOverflow::init()
{
    window_ = std::make_unique<Form1>();
    window_->show();
}

void TestBoxOverflow::cleanup()
{
    window_.reset();
}

void TestBoxOverflow::overflowAppearsAndClears_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("overflow");
    // The last line of the tooltip gives either the field's position and fill or the reason for
    // the overflow.
    QTest::addColumn<QString>("toolTipLine");  // the tooltip's last line

    const QString shift2 =
        "2 characters take two bytes in CP949: every later field moves 2 "
        "bytes right";
    QTest::newRow("amount at its width") << "tb_card_amount"
                                         << "123456789" << false
                                         << "positions 15–23, 9 characters, zero-filled on the "
                                            "left";
    QTest::newRow("amount one over") << "tb_card_amount"
                                     << "1234567890" << true << "1 characters will be cut";
    // "가나" fits the width in characters, yet each syllable takes two CP949 bytes, which counts as
    // overflow.
    QTest::newRow("Hangul within the width")
        << "tb_card_reserved" << QString::fromUtf8("가나") << true << shift2;
    // The Hangul lies past the cut, so only the cut is reported and no shift.
    QTest::newRow("Hangul only beyond the width")
        << "tb_card_reserved" << QString::fromUtf8("abcdef가") << true
        << "1 characters will be cut";
    QTest::newRow("terminal number in Hangul")
        << "tx_device_num" << QString::fromUtf8("단말") << true << shift2;
    // The approval sends this field blank, but the box is still marked, because a kind that sends
    // it would cut it.
    QTest::newRow("sent blank, still too long")
        << "tb_card_authnum"
        << "1234567890123" << true << "in a kind that sends it, 1 characters will be cut";
    // The emoji has no CP949 form and becomes "?", so the request shrinks and later fields move
    // left.
    QTest::newRow("beyond CP949") << "tb_point_reserved" << QString::fromUtf8("a😀") << true
                                  << "its characters make 1 bytes fewer in CP949 (sent as ?): "
                                     "every later field moves 1 bytes left";
    QTest::newRow("check number at its width")
        << "tb_check_num" << QString(8, '1') << false
        << "positions 13–20, 8 characters, blank-filled on the right";
}

void TestBoxOverflow::overflowAppearsAndClears()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, overflow);
    QFETCH(QString, toolTipLine);
    auto *edit = window_->findChild<QLineEdit *>(box);
    QVERIFY(edit);
    const QString start = edit->text();
    const QColor base = edit->palette().color(QPalette::Base);
    // Every box must start unmarked; otherwise the final checks would prove nothing.
    QVERIFY(!edit->property(kOverflowProperty).toBool());

    edit->setText(text);
    QCOMPARE(edit->property(kOverflowProperty).toBool(), overflow);
    QCOMPARE(edit->palette().color(QPalette::Base) != base, overflow);
    QCOMPARE(edit->toolTip().split('\n').last(), toolTipLine);
    QCOMPARE(edit->text(), text);  // shown as typed, sent as typed

    // Seen on screen, not only in the palette.
    const QImage shot = edit->grab().toImage();
    // A pixel near the right edge at mid-height lies inside the field but past short text; a red
    // tint makes red exceed green by more than 20.
    const QColor inside = shot.pixelColor(shot.width() - 4, shot.height() / 2);
    QCOMPARE(inside.red() > inside.green() + 20, overflow);

    // Putting back the starting text must clear the mark, the colour and the cut warning.
    edit->setText(start);
    QVERIFY(!edit->property(kOverflowProperty).toBool());
    QCOMPARE(edit->palette().color(QPalette::Base), base);
    QVERIFY(!edit->toolTip().contains("will be cut"));
}

VPOS_TEST_MAIN(TestBoxOverflow)
#include "test_box_overflow.moc"
