#include "transactions/page_support.h"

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

void ApplyApprovalOption(QLineEdit *authnum, QLineEdit *authdate, bool cancel)
{
    if (cancel) {
        authdate->setText(GetShortDate());
        return;
    }
    authnum->setText(QString());
    authdate->setText(QString());
}

}  // namespace vpos
