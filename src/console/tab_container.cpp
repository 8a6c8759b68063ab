#include "console/tab_container.h"

#include <QApplication>

#include "console/pages/page_support.h"

namespace vpos {

QSize TabContainer::Strip::tabSizeHint(int index) const
{
    return tabSize_.isValid() ? tabSize_ : QTabBar::tabSizeHint(index);
}

void TabContainer::Strip::SetTabSize(QSize size)
{
    tabSize_ = size;
    updateGeometry();
    update();
}

TabContainer::TabContainer(QWidget *parent) : QWidget(parent), strip_(new Strip(this))
{
    strip_->setObjectName(QStringLiteral("SSTab1_strip"));
    strip_->setExpanding(false);
    strip_->setUsesScrollButtons(false);
    strip_->setDrawBase(true);
    connect(strip_, &QTabBar::currentChanged, this, &TabContainer::ShowCurrent);
}

void TabContainer::AddPage(QWidget *page, const QString &caption)
{
    page->setParent(this);
    page->setGeometry(rect());
    pages_.push_back(page);
    strip_->addTab(caption);
    strip_->raise();
    ShowCurrent();
}

void TabContainer::SetCurrentIndex(int index)
{
    strip_->setCurrentIndex(index);
}

void TabContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The tabs share the strip's width equally, as five tabs to a row do.
    const int height = TwipsToPixels(kStripHeightTwips);
    const int tabWidth = width() / kTabsPerRow;
    strip_->SetTabSize(QSize(tabWidth, height));
    strip_->setGeometry(0, 0, width(), height);
    for (QWidget *page : pages_) page->setGeometry(rect());
}

void TabContainer::ShowCurrent()
{
    // A hidden focus would move on to the first settings box and select its
    // text, where the next keystroke replaces the address: it goes to the
    // strip instead.
    QWidget *focused = QApplication::focusWidget();
    for (size_t i = 0; i < pages_.size(); ++i)
        if (int(i) != strip_->currentIndex() && focused && pages_[i]->isAncestorOf(focused))
            strip_->setFocus(Qt::TabFocusReason);
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(int(i) == strip_->currentIndex());
    strip_->raise();
}

}  // namespace vpos
