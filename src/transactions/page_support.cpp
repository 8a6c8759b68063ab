#include "transactions/page_support.h"

#include <QEvent>

#include "message/byte_map.h"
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
    list->setCurrentIndex(0);
}

namespace {

class FieldToolTip : public QObject {
  public:
    FieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view name,
                 std::function<bool()> sentBlank)
        : QObject(box), box_(box), fields_(fields), name_(name), sentBlank_(std::move(sentBlank))
    {
        box->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Worked out on hover, so it follows the kind and the text as they are.
        if (watched == box_ && event->type() == QEvent::ToolTip)
            box_->setToolTip(
                RequestFieldToolTip(fields_, name_, box_->text(), sentBlank_ && sentBlank_()));
        return false;
    }

  private:
    QLineEdit *box_;
    std::span<const RequestField> fields_;
    std::string_view name_;
    std::function<bool()> sentBlank_;
};

}  // namespace

void AttachFieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view name,
                        std::function<bool()> sentBlank)
{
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
        authdate->setText(GetShortDate());
        return;
    }
    authnum->setText(QString());
    authdate->setText(QString());
}

void ApprovalBoxes::AttachToolTips(std::span<const RequestField> fields,
                                   std::function<bool()> sentBlank) const
{
    AttachFieldToolTip(authnum, fields, "authnum", sentBlank);
    AttachFieldToolTip(authdate, fields, "authdate", std::move(sentBlank));
}

}  // namespace vpos
