// What the transaction pages share: placing controls, reading them by the
// family's field ids, and the tooltips that say where a value goes.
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
#include <QStringList>
#include <functional>
#include <span>
#include <string_view>

#include "layout.h"
#include "transactions/compose.h"

namespace vpos {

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
Widget *Place(QWidget *parent, const QString &name, const QString &text, QRect geometry)
{
    auto *widget = new Widget(text, parent);
    widget->setObjectName(name);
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

// Set on a box, with a red background, while its text does not fit.
inline constexpr char kOverflowProperty[] = "overflow";

// Set on the approval date box to the date a cancel option put there, so the
// session file can tell a date from the clock from one typed in.
inline constexpr char kClockDateProperty[] = "clockDate";

// Hovering the box shows where its text goes in the request and how much of
// it the field's width cuts; `sentBlank` tells when the current kind sends
// the field blank. The box turns red while its text does not fit.
void AttachFieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view id,
                        std::function<bool()> sentBlank = {});

// The control of a field: tb_<family>_<id> for text, cb_<family>_<id> for a
// list or a check box.
QString ControlName(const Family &family, const RequestField &field);

// Each field of the family as its control under `root` holds it: a box's
// text, a list's entry, a check box's Y or N. A field with no control is
// left out. `clockFilled` gets the fields whose box holds the date a cancel
// option put there.
FieldValues ReadControls(const QWidget &root, const Family &family,
                         QStringList *clockFilled = nullptr);

// The counterpart of ReadControls: each value into its field's control under
// `root`, a list's by its entry. A value no entry or control takes is left out.
void WriteControls(QWidget &root, const Family &family,
                   const QList<std::pair<QString, QString>> &values);

// A page of one family: it places the controls, and everything else comes
// from the family's fields. Its buttons ask the window for a transaction.
class FamilyPage : public QWidget {
    Q_OBJECT
  public:
    FamilyPage(const Family &family, QWidget *parent);

    const Family &PageFamily() const { return family_; }
    // Start-up fills every list and selects its first entry.
    void FillLists();
    FieldValues CurrentValues() const { return ReadControls(*this, family_); }
    // The kind the page's options select; nullptr when none is.
    virtual const Kind *SelectedKind() const;
    // The request for `kind` from the page's controls; empty without a kind.
    virtual QString Compose(const Kind *kind, const QString &terminal);
    // Selects `kind`'s option as a click would and puts `values` in their
    // controls; nothing is sent.
    void Prepare(const Kind &kind, const QList<std::pair<QString, QString>> &values);

  signals:
    // A button was pressed; `kind` is nullptr when no option is selected.
    void TransactionRequested(const vpos::Kind *kind);

  protected:
    // Named, filled with its start value and given its tooltip.
    QLineEdit *PlaceFieldBox(std::string_view id, QRect geometry);
    QCheckBox *PlaceFieldFlag(std::string_view id, const char *caption, QRect geometry);
    QComboBox *PlaceFieldList(std::string_view id, QRect geometry);
    // The kind's option, named and captioned from the window's kind table.
    QRadioButton *PlaceKindOption(QWidget *frame, const Kind &kind, QRect geometry,
                                  bool selected = false);
    QPushButton *PlaceKindButton(QWidget *parent, const Kind &kind, QRect geometry);

    // An option's handler: a cancel puts today's date in the date box and
    // keeps the rest; any other kind empties the approval boxes.
    void OnKindSelected(const Kind &kind);
    void Run(const Kind *kind) { emit TransactionRequested(kind); }

    const Family &family_;

  private:
    const RequestField &Field(std::string_view id, std::span<const RequestField> *request) const;
};

}  // namespace vpos
