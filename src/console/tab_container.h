// SSTab1: five pages whose controls are placed relative to the container's
// top-left corner, tab strip included.
#pragma once

#include <QTabBar>
#include <QWidget>
#include <vector>

namespace vpos {

class TabContainer : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kStripHeightTwips = 520;
    static constexpr int kTabsPerRow = 5;

    explicit TabContainer(QWidget *parent);

    // The page covers the whole container; the strip stays on top of it.
    void AddPage(QWidget *page, const QString &caption);
    void SetCurrentIndex(int index);
    int CurrentIndex() const { return strip_->currentIndex(); }

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    // Every tab the same fixed size.
    class Strip : public QTabBar {
      public:
        using QTabBar::QTabBar;
        void SetTabSize(QSize size);

      protected:
        QSize tabSizeHint(int index) const override;

      private:
        QSize tabSize_;
    };

    void ShowCurrent();

    Strip *strip_;
    std::vector<QWidget *> pages_;
};

}  // namespace vpos
