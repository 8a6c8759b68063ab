/*
 * Places list widgets and attaches a watcher to a text box that keeps its tooltip and red overflow
 * background in step with its text. Each watcher belongs to the box it watches and recomputes on
 * every edit and every tooltip hover; the amount and approval helpers attach watchers by field
 * name, and OnKindSelected resets the approval boxes when the operator picks a kind.
 */
#include "transactions/page_support.h"

#include <QEvent>

#include "message/byte_map.h"
#include "message/cp949.h"
#include "message/fields.h"

namespace vpos {

QComboBox *PlaceList(QWidget *parent, const char *name, QRect geometry)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(false);
    list->setGeometry(geometry);
    return list;
}

void FillList(QComboBox *list, std::span<const std::string_view> entries)
{
    for (std::string_view entry : entries)
        list->addItem(QString::fromUtf8(entry.data(), qsizetype(entry.size())));
    // Entries are appended to whatever the list already holds.
    list->setCurrentIndex(0);
}

namespace {

const QColor kOverflowBase(255, 205, 205);

// Watches one box: its tooltip says where the text goes, and the box turns
// red as soon as the text no longer fits its field as typed. The request is
// still built from the text as it is.
class FieldToolTip : public QObject {
  public:
    // Parented to the box, so Qt deletes the watcher with it; fields and name are only viewed, so
    // their storage must outlive the box.
    FieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view name,
                 std::function<bool()> sentBlank)
        : QObject(box),
          box_(box),
          fields_(fields),
          name_(name),
          sentBlank_(std::move(sentBlank)),
          base_(box->palette().color(QPalette::Base))
    {
        // No break: with two fields of that name the last width is used; with none, width_ stays 0
        // and the box never turns red.
        for (const RequestField &field : fields)
            if (field.name == name) width_ = field.width;
        box->installEventFilter(this);
        connect(box, &QLineEdit::textChanged, this, &FieldToolTip::Refresh);
        Refresh();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Again on hover: the kind may have changed since the last edit.
        if (watched == box_ && event->type() == QEvent::ToolTip) Refresh();
        // Returning false lets the box go on to show the tooltip just refreshed.
        return false;
    }

  private:
    void Refresh()
    {
        const QString text = box_->text();
        const FieldFit fit = FitInField(text, width_);
        // An empty sentBlank function means the field is always sent.
        const bool sentBlank = sentBlank_ && sentBlank_();
        QString tip = RequestFieldToolTip(fields_, name_, text, sentBlank);
        if (!tip.isEmpty()) {
            if (sentBlank && fit.cut > 0)
                tip += QStringLiteral("\nin a kind that sends it, %1 characters will be cut")
                           .arg(fit.cut);
            if (fit.shift != 0)
                tip += (sentBlank ? QStringLiteral("\nin a kind that sends it, ")
                                  : QStringLiteral("\n")) +
                       fit.ShiftText();
        }
        box_->setToolTip(tip);

        // Only a cut or a byte shift turns the box red, also for a field the current kind sends
        // blank; unencodable characters alone do not.
        const bool overflow = width_ > 0 && (fit.cut > 0 || fit.shift != 0);
        // Skips the palette write when the state is unchanged; an unset property reads false, so a
        // box that fits from the start keeps its own palette.
        if (box_->property(kOverflowProperty).toBool() == overflow) return;
        box_->setProperty(kOverflowProperty, overflow);
        QPalette palette = box_->palette();
        // base_ is the colour the box had when first watched, restored once the text fits again.
        palette.setColor(QPalette::Base, overflow ? kOverflowBase : base_);
        box_->setPalette(palette);
    }

    QLineEdit *box_;
    std::span<const RequestField> fields_;
    std::string_view name_;
    std::function<bool()> sentBlank_;
    QColor base_;
    int width_ = 0;
};

}  // namespace

void AttachFieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view name,
                        std::function<bool()> sentBlank)
{
    // Not kept: the box owns the watcher.
    new FieldToolTip(box, fields, name, std::move(sentBlank));
}

void AmountBoxes::AttachToolTips(std::span<const RequestField> fields) const
{
    AttachFieldToolTip(amount, fields, "amount");
    AttachFieldToolTip(service, fields, "service");
    AttachFieldToolTip(tax, fields, "tax");
}

void ApprovalBoxes::OnKindSelected(bool cancel) const
{
    if (cancel) {
        // The property keeps the exact yyMMdd text written here, so a later edit of the box can be
        // told from the clock's date.
        authdate->setText(GetShortDate());
        authdate->setProperty(kClockDateProperty, authdate->text());
        return;
    }
    authnum->setText(QString());
    authdate->setText(QString());
}

void ApprovalBoxes::AttachToolTips(std::span<const RequestField> fields,
                                   std::function<bool()> sentBlank) const
{
    // Copied here and moved only into the second call, so both watchers get the function.
    AttachFieldToolTip(authnum, fields, "authnum", sentBlank);
    AttachFieldToolTip(authdate, fields, "authdate", std::move(sentBlank));
}

}  // namespace vpos
