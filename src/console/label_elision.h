// Captions wider than their labels: drawn cut with an ellipsis, the full
// text in the tooltip. The label's own text stays as it is.
#pragma once

class QLabel;
class QWidget;

namespace vpos {

// True when the label's one-line text does not fit its width.
bool LabelClipped(const QLabel &label);

// Watches every label under `root`, now and as they are drawn.
void ElideClippedLabels(QWidget *root);

}  // namespace vpos
