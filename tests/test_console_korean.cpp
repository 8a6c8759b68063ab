// The window on a Korean desktop, with nothing but LANG=ko_KR.UTF-8 as a
// session sets it (no generated system locale is needed: Qt reads the
// variables itself): Qt's own texts in Korean beside the console's, the
// history in the window's words, and the address box's dots on the digits'
// line.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>
#include <QtTest>

#include "console/default_font.h"
#include "console/form1.h"
#include "console/history_window.h"
#include "console/label_elision.h"
#include "console/log_menu.h"
#include "console/text_edge.h"
#include "console/translation.h"
#include "test_main.h"
#include "testdoubles/fake_vpos_control.h"
#include "window_controls.h"

using namespace vpos;

namespace {

// Set before the application object reads the environment.
struct KoreanDesktop {
    KoreanDesktop()
    {
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
                                 "LC_COLLATE", "LC_MONETARY", "LANGUAGE"})
            qunsetenv(name);
        qputenv("LANG", "ko_KR.UTF-8");
    }
};
const KoreanDesktop kKoreanDesktop;

QMenu *VisibleMenu()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible()) return menu;
    return nullptr;
}

// The menu a right click on `widget` opens; it stays open.
QMenu *RightClick(QWidget *widget)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            widget->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(widget, &event);
    QMenu *menu = nullptr;
    [&] { QTRY_VERIFY((menu = VisibleMenu())); }();
    return menu;
}

// The entries' captions without their shortcuts, separators left out.
QStringList Captions(QMenu *menu)
{
    QStringList captions;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) captions << action->text().section(u'\t', 0, 0);
    return captions;
}

// Runs `check` on the first modal dialog that opens, then closes it.
template <typename Check>
void OnModal(QObject *context, Check check)
{
    auto *poll = new QTimer(context);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, context, [poll, check] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        poll->deleteLater();
        check(dialog);
        dialog->reject();
    });
    poll->start();
}

// Runs of inked columns in the box's text, left to right, each with the
// lowest inked row.
struct Glyph {
    int left, right, top, bottom;
};

QList<Glyph> InkedGlyphs(const QImage &image, int margin)
{
    QList<Glyph> glyphs;
    bool inGlyph = false;
    for (int x = margin; x < image.width() - margin; ++x) {
        int top = -1, bottom = -1;
        for (int y = margin; y < image.height() - margin; ++y)
            if (qGray(image.pixel(x, y)) < 245) {
                if (top < 0) top = y;
                bottom = y;
            }
        if (bottom < 0) {
            inGlyph = false;
            continue;
        }
        if (!inGlyph) glyphs.append({x, x, top, bottom});
        inGlyph = true;
        Glyph &glyph = glyphs.last();
        glyph.right = x;
        glyph.top = std::min(glyph.top, top);
        glyph.bottom = std::max(glyph.bottom, bottom);
    }
    return glyphs;
}

}  // namespace

class TestConsoleKorean : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void boxMenusInKorean();
    void dialogButtonsInKorean();
    void fileDialogInKorean();
    void historyInKorean();
    void addressDotsOnTheDigitsLine();
    void captionsFit();

  private:
    template <typename T = QWidget>
    T *Find(const QString &name)
    {
        return FindControl<T>(*window_, name);
    }

    std::unique_ptr<FakeVposControl> fake_;
    std::unique_ptr<Form1> window_;
};

void TestConsoleKorean::initTestCase()
{
    QCOMPARE(QLocale::system().language(), QLocale::Korean);
    // As the console's main does.
    UseFontsOwnHinting();
    QVERIFY(InstallTranslation());
}

void TestConsoleKorean::init()
{
    fake_ = std::make_unique<FakeVposControl>();
    window_ = std::make_unique<Form1>(std::make_unique<LoadedVposLibrary>(ToUtf8(FakeVposControl::Path())));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestConsoleKorean::cleanup()
{
    window_.reset();
    fake_.reset();
}

void TestConsoleKorean::boxMenusInKorean()
{
    QMenu *menu = RightClick(Find<QLineEdit>("tx_server_ip"));
    QCOMPARE(Captions(menu),
             QString::fromUtf8("실행 취소(&U)|다시 실행(&R)|잘라내기(&T)|복사(&C)|붙여넣기(&P)|삭제|모두 선택")
                 .split(u'|'));
    menu->close();
    // The log's menu: Qt's entries and the console's, in one language.
    menu = RightClick(Find<QPlainTextEdit>("tx_log")->viewport());
    const QStringList log = Captions(menu);
    QVERIFY2(log.contains(QString::fromUtf8("복사(&C)")), qPrintable(log.join(", ")));
    QVERIFY2(log.contains(QString::fromUtf8("로그 저장…")), qPrintable(log.join(", ")));
    menu->close();
}

void TestConsoleKorean::dialogButtonsInKorean()
{
    QStringList buttons;
    OnModal(this, [&](QDialog *dialog) {
        const auto *box = dialog->findChild<QDialogButtonBox *>();
        if (!box) return;
        buttons << box->button(QDialogButtonBox::Ok)->text()
                << box->button(QDialogButtonBox::Cancel)->text();
    });
    AskBudget(window_.get(), window_->Budget());
    QCOMPARE(buttons, QStringList({QString::fromUtf8("확인"), QString::fromUtf8("취소")}));
}

void TestConsoleKorean::fileDialogInKorean()
{
    QStringList texts;
    OnModal(this, [&](QDialog *dialog) {
        for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (const auto *label = dialog->findChild<QLabel *>(name)) texts << label->text();
        if (const auto *box = dialog->findChild<QDialogButtonBox *>())
            texts << box->button(QDialogButtonBox::Open)->text();
        // The columns' captions and each file's size, kind and date whole.
        const auto *view = dialog->findChild<QTreeView *>();
        QVERIFY(view);
        QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) > 0);
        const QHeaderView *header = view->header();
        for (int column = 0; column < header->count(); ++column) {
            QStringList shown{header->model()->headerData(column, Qt::Horizontal).toString()};
            for (int row = 0; column > 0 && row < view->model()->rowCount(view->rootIndex()); ++row)
                shown << view->model()->index(row, column, view->rootIndex()).data().toString();
            for (const QString &text : shown)
                if (header->sectionSize(column) < view->fontMetrics().horizontalAdvance(text))
                    texts << "cut: " + text;
        }
    });
    QMenu *menu = RightClick(Find<QPlainTextEdit>("tx_log")->viewport());
    QAction *useLibrary = nullptr;
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String("useLibrary")) useLibrary = action;
    QVERIFY(useLibrary);
    menu->close();
    useLibrary->trigger();
    QCOMPARE(texts, QStringList({QString::fromUtf8("다음에서 찾기:"), QString::fromUtf8("파일 이름(&N):"),
                                 QString::fromUtf8("파일 형식:"), QString::fromUtf8("열기(&O)")}));
}

void TestConsoleKorean::historyInKorean()
{
    fake_->Answer(247, QByteArray("SAPCR00000010000").leftJustified(247, ' '));
    Find<QPushButton>("btn_card")->click();
    HistoryWindow *history = window_->ShowHistory();
    QCOMPARE(history->windowTitle(), QString::fromUtf8("기록"));
    auto *list = history->findChild<QTableWidget *>("historyList");
    QCOMPARE(list->horizontalHeaderItem(HistoryWindow::kKind)->text(), QString::fromUtf8("거래"));
    QCOMPARE(list->item(0, HistoryWindow::kKind)->text(), QString::fromUtf8("신용 승인"));
}

void TestConsoleKorean::addressDotsOnTheDigitsLine()
{
    auto *box = Find<QLineEdit>("tx_server_ip");
    QCOMPARE(box->text(), QString("127.0.0.1"));
    box->clearFocus();  // no text cursor among the glyphs
    box->deselect();
    const QList<Glyph> glyphs = InkedGlyphs(box->grab().toImage(), 3);
    QString shapes = QFontInfo(box->font()).family();
    for (const Glyph &g : glyphs)
        shapes += QStringLiteral(" [%1-%2 rows %3-%4]").arg(g.left).arg(g.right).arg(g.top).arg(g.bottom);
    // The three full stops are the short runs; the digits end on the baseline.
    QList<Glyph> dots;
    int baseline = 0;
    for (const Glyph &g : glyphs) {
        if (g.bottom - g.top < 4)
            dots << g;
        else
            baseline = std::max(baseline, g.bottom);
    }
    QVERIFY2(dots.size() == 3, qPrintable(shapes));
    // One that reaches below the digits reads as a comma.
    for (const Glyph &dot : dots) QVERIFY2(dot.bottom <= baseline, qPrintable(shapes));
}

void TestConsoleKorean::captionsFit()
{
    // In the Korean face the desktop gives, drawn as the console draws it.
    for (const QLabel *label : window_->findChildren<QLabel *>())
        QVERIFY2(!LabelClipped(*label), qPrintable(label->objectName()));
}

VPOS_TEST_MAIN(TestConsoleKorean)
#include "test_console_korean.moc"
