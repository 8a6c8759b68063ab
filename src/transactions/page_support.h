// Small helpers the transaction pages share.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <functional>
#include <span>
#include <string_view>

#include "message/layout.h"
#include "transactions/approval.h"
#include "transactions/kinds.h"

namespace vpos {

// What a page needs from the window around it.
class ConsoleContext {
  public:
    virtual ~ConsoleContext() = default;
    virtual QString TerminalNumber() const = 0;
    // Runs the transaction cycle with the request `compose` builds.
    virtual void RunTransaction(const std::function<QString()> &compose) = 0;
};

// Positions are given in twips; 15 twips make one pixel at 96 dpi.
constexpr int TwipsToPixels(int twips)
{
    return (twips * 2 + 15) / 30;
}
inline QRect Twips(int left, int top, int width, int height)
{
    return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

template <typename Widget>
Widget *Place(QWidget *parent, const char *name, const QString &text, QRect geometry)
{
    auto *widget = new Widget(text, parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

inline QLineEdit *PlaceTextBox(QWidget *parent, const char *name, const QString &text,
                               QRect geometry)
{
    return Place<QLineEdit>(parent, name, text, geometry);
}

// Caption labels are all 1095 x 255 twips.
inline QLabel *PlaceCaption(QWidget *parent, const char *name, const char *utf8, int left, int top)
{
    return Place<QLabel>(parent, name, QString::fromUtf8(utf8), Twips(left, top, 1095, 255));
}

// Runs `handler` when the option becomes selected: once per selection, not
// again when the operator clicks the option already selected.
template <typename Page>
void ConnectSelected(QRadioButton *option, Page *page, void (Page::*handler)())
{
    QObject::connect(option, &QRadioButton::toggled, page, [page, handler](bool selected) {
        if (selected) (page->*handler)();
    });
}

// A drop-down list the operator picks from; start-up fills it.
QComboBox *PlaceList(QWidget *parent, const char *name, QRect geometry);
void FillList(QComboBox *list, std::span<const std::string_view> entries);

// Set on a box, with a red background, while its text does not fit.
inline constexpr char kOverflowProperty[] = "overflow";

// Set on the approval date box to the date a cancel option put there, so the
// session file can tell a date from the clock from one typed in.
inline constexpr char kClockDateProperty[] = "clockDate";

// Hovering the box shows where its text goes in the request and how much of
// it the field's width cuts; `sentBlank` tells when the current kind sends
// the field blank. The box turns red while its text does not fit.
void AttachFieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view name,
                        std::function<bool()> sentBlank = {});

// The amount, service charge and tax boxes of the card and cash pages.
struct AmountBoxes {
    QLineEdit *amount = nullptr;
    QLineEdit *service = nullptr;
    QLineEdit *tax = nullptr;

    AmountBlock Values() const { return {amount->text(), service->text(), tax->text()}; }
    void AttachToolTips(std::span<const RequestField> fields) const;
};

// The approval number and date boxes of the pages with cancel kinds.
struct ApprovalBoxes {
    QLineEdit *authnum = nullptr;
    QLineEdit *authdate = nullptr;

    ApprovalReference Values() const { return {authnum->text(), authdate->text()}; }
    // The option handlers: a cancel puts today's date in the date box and
    // keeps the number; any other kind empties both boxes.
    void OnKindSelected(bool cancel) const;
    // `sentBlank` tells when the selected kind sends both fields blank.
    void AttachToolTips(std::span<const RequestField> fields,
                        std::function<bool()> sentBlank) const;
};

}  // namespace vpos
