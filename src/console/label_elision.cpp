/*
 * Shortens captions that are too wide for their labels without changing the label's text.
 * ElideClippedLabels installs one shared filter on the labels found under root when it is called;
 * the filter is parented to root, so it lives as long as root. For a clipped label, the filter
 * paints the text cut with an ellipsis and shows the full caption as the tooltip.
 */
#include "console/label_elision.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace vpos {
namespace {

class LabelElider : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *label = qobject_cast<QLabel *>(watched);
        // Labels that fit, wrap, use rich text or are empty pass every event through unchanged.
        if (!label || !LabelClipped(*label)) return false;
        if (event->type() == QEvent::Paint) {
            QPainter painter(label);
            const QRect room = label->contentsRect();
            const QString shown =
                label->fontMetrics().elidedText(label->text(), Qt::ElideRight, room.width());
            label->style()->drawItemText(&painter, room, int(label->alignment()), label->palette(),
                                         label->isEnabled(), shown, label->foregroundRole());
            // Returning true stops QLabel's own paint, so the text is not drawn a second time in
            // full.
            return true;
        }
        // A tooltip of its own says more than the caption.
        if (event->type() == QEvent::ToolTip && label->toolTip().isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), label->text(), label);
            return true;
        }
        return false;
    }
};

}  // namespace

bool LabelClipped(const QLabel &label)
{
    if (label.wordWrap() || label.textFormat() == Qt::RichText || label.text().isEmpty())
        return false;
    // The width of the whole text is measured against the contents rectangle, with margins already
    // taken off.
    return label.fontMetrics().horizontalAdvance(label.text()) > label.contentsRect().width();
}

void ElideClippedLabels(QWidget *root)
{
    auto *elider = new LabelElider(root);
    for (QLabel *label : root->findChildren<QLabel *>()) label->installEventFilter(elider);
}

}  // namespace vpos
