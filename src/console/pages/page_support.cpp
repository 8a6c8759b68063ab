/*
 * Implements the machinery the transaction pages share. Every field control is named from the
 * family word and field id, so reading, writing, list filling and kind selection all find their
 * controls with findChild instead of keeping pointers, and each of them skips a control the page
 * never placed. ForEachField visits each field id once across all of a family's kinds. Every field
 * box gets a FieldToolTip that recomputes the fit on each edit and on hover. Options and buttons
 * take their names from the kind table, which is also how SelectedKind finds the checked option.
 */
#include "console/pages/page_support.h"

#include <QEvent>
#include <algorithm>

#include "console/pages/kind_controls.h"
#include "console/text_edge.h"
#include "transactions/byte_map.h"
#include "transactions/fields.h"
#include "transactions/kinds.h"

namespace vpos {
namespace {

// The pale red used while a box overflows; base_ keeps the box's own colour so it can be restored.
const QColor kOverflowBase(255, 205, 205);

// Watches one box: its tooltip says where the text goes, and the box turns
// red as soon as the text no longer fits its field as typed. The request is
// still built from the text as it is.
class FieldToolTip : public QObject {
  public:
    // The box is the watcher's QObject parent, so the watcher goes away with the box. When `id` is
    // not among `fields`, width_ stays 0 and the box never turns red.
    FieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view id,
                 std::function<bool()> sentBlank)
        : QObject(box),
          box_(box),
          fields_(fields),
          id_(id),
          sentBlank_(std::move(sentBlank)),
          base_(box->palette().color(QPalette::Base))
    {
        if (const FieldSpan field = FindField(fields, id)) width_ = field.width;
        box->installEventFilter(this);
        connect(box, &QLineEdit::textChanged, this, &FieldToolTip::Refresh);
        Refresh();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Again on hover: the kind may have changed since the last edit.
        if (watched == box_ && event->type() == QEvent::ToolTip) Refresh();
        // Returning false lets the tooltip event reach the box, which then shows the text just
        // refreshed.
        return false;
    }

  private:
    void Refresh()
    {
        const QString text = box_->text();
        const FieldFit fit = FitInField(ToUtf8(text), width_);
        // An empty function counts as "not sent blank".
        const bool sentBlank = sentBlank_ && sentBlank_();
        QString tip = FromView(RequestFieldToolTip(fields_, id_, ToUtf8(text), sentBlank));
        // The cut and shift notes are added only to a non-empty tip, and an empty tip clears the
        // box's tooltip.
        if (!tip.isEmpty()) {
            if (sentBlank && fit.cut > 0)
                tip += QStringLiteral("\nin a kind that sends it, %1 characters will be cut")
                           .arg(fit.cut);
            if (fit.shift != 0)
                tip += (sentBlank ? QStringLiteral("\nin a kind that sends it, ")
                                  : QStringLiteral("\n")) +
                       FromView(fit.ShiftText());
        }
        box_->setToolTip(tip);

        const bool overflow = width_ > 0 && (fit.cut > 0 || fit.shift != 0);
        // When the state has not changed, the palette is left alone, so editing text inside the
        // same state does no repainting work.
        if (box_->property(kOverflowProperty).toBool() == overflow) return;
        box_->setProperty(kOverflowProperty, overflow);
        QPalette palette = box_->palette();
        palette.setColor(QPalette::Base, overflow ? kOverflowBase : base_);
        box_->setPalette(palette);
    }

    QLineEdit *box_;
    std::span<const RequestField> fields_;
    std::string_view id_;
    std::function<bool()> sentBlank_;
    QColor base_;
    int width_ = 0;
};

// Each field id of the family once, in the order its kinds' requests give.
template <typename Each>
void ForEachField(const Family &family, Each &&each)
{
    // The first kind whose request lists an id decides which RequestField is passed on, even if a
    // later kind lists that id with a different input.
    QStringList seen;
    for (const Kind &kind : family.kinds)
        for (const RequestField &field : kind.request) {
            const QString id = FromView(field.id);
            if (seen.contains(id)) continue;
            seen << id;
            each(kind, field);
        }
}

}  // namespace

void AttachFieldToolTip(QLineEdit *box, std::span<const RequestField> fields, std::string_view id,
                        std::function<bool()> sentBlank)
{
    new FieldToolTip(box, fields, id, std::move(sentBlank));
}

QString ControlName(const Family &family, const RequestField &field)
{
    // Every input other than Text gets cb_, so lists and check boxes share one prefix.
    const QString prefix =
        field.input == Input::Text ? QStringLiteral("tb_") : QStringLiteral("cb_");
    return prefix + FromView(family.word) + u'_' + FromView(field.id);
}

FieldValues ReadControls(const QWidget &root, const Family &family, QStringList *clockFilled)
{
    FieldValues values;
    ForEachField(family, [&](const Kind &, const RequestField &field) {
        const std::string id(field.id);
        const QString name = ControlName(family, field);
        switch (field.input) {
            case Input::Text:
                if (const auto *box = root.findChild<QLineEdit *>(name)) {
                    values[id] = ToUtf8(box->text());
                    const QString clock = box->property(kClockDateProperty).toString();
                    // A field is reported only while its box holds exactly the date that was
                    // recorded. Once the operator edits it to anything else, it counts as typed.
                    if (clockFilled && !clock.isEmpty() && clock == box->text())
                        *clockFilled << FromView(id);
                }
                break;
            case Input::List:
                // An empty list gives an empty value, not a missing one.
                if (const auto *list = root.findChild<QComboBox *>(name))
                    values[id] = ToUtf8(list->currentText());
                break;
            case Input::Flag:
                if (const auto *tick = root.findChild<QCheckBox *>(name))
                    values[id] = tick->isChecked() ? "Y" : "N";
                break;
            // Any other input gets no value at all.
            default:
                break;
        }
    });
    return values;
}

void WriteControls(QWidget &root, const Family &family,
                   const QList<std::pair<QString, QString>> &values)
{
    ForEachField(family, [&](const Kind &, const RequestField &field) {
        const QString id = FromView(field.id);
        // With duplicate ids in `values`, the first pair wins.
        const auto given = std::find_if(values.begin(), values.end(),
                                        [&](const auto &value) { return value.first == id; });
        if (given == values.end()) return;
        const QString name = ControlName(family, field);
        switch (field.input) {
            case Input::Text:
                if (auto *box = root.findChild<QLineEdit *>(name)) box->setText(given->second);
                break;
            case Input::List:
                if (auto *list = root.findChild<QComboBox *>(name)) {
                    // The match must be exact. A value no entry matches leaves the current
                    // selection as it was.
                    const int entry = list->findText(given->second, Qt::MatchExactly);
                    if (entry >= 0) list->setCurrentIndex(entry);
                }
                break;
            case Input::Flag:
                if (auto *tick = root.findChild<QCheckBox *>(name))
                    tick->setChecked(given->second == QLatin1String("Y"));
                break;
            default:
                break;
        }
    });
}

FamilyPage::FamilyPage(const Family &family, QWidget *parent) : QWidget(parent), family_(family) {}

// The family's kinds are searched in order. The first kind that has `id` supplies both the field
// and the request span that the tooltip measures against. An unknown id stops the program when the
// page is built.
const RequestField &FamilyPage::Field(std::string_view id,
                                      std::span<const RequestField> *request) const
{
    for (const Kind &kind : family_.kinds)
        if (const FieldSpan field = FindField(kind.request, id)) {
            if (request) *request = kind.request;
            return *field.field;
        }
    qFatal("the %s family has no field %.*s", family_.word.data(), int(id.size()), id.data());
}

QLineEdit *FamilyPage::PlaceFieldBox(std::string_view id, QRect geometry)
{
    std::span<const RequestField> request;
    const RequestField &field = Field(id, &request);
    auto *box =
        Place<QLineEdit>(this, ControlName(family_, field), FromView(field.start), geometry);
    std::function<bool()> sentBlank;
    // A cancel-only box counts as sent blank while no option is selected, or while the selected
    // kind is not a cancel.
    if (field.cancelOnly)
        sentBlank = [this] {
            const Kind *kind = SelectedKind();
            return !kind || !kind->Cancels();
        };
    AttachFieldToolTip(box, request, field.id, std::move(sentBlank));
    return box;
}

QCheckBox *FamilyPage::PlaceFieldFlag(std::string_view id, const char *caption, QRect geometry)
{
    const RequestField &field = Field(id, nullptr);
    auto *box =
        Place<QCheckBox>(this, ControlName(family_, field), QString::fromUtf8(caption), geometry);
    // The flag starts checked only when the start value is exactly "Y".
    box->setChecked(field.start == "Y");
    return box;
}

QComboBox *FamilyPage::PlaceFieldList(std::string_view id, QRect geometry)
{
    const RequestField &field = Field(id, nullptr);
    // Built by hand because a QComboBox has no constructor that takes text. It stays empty until
    // FillLists.
    auto *list = new QComboBox(this);
    list->setObjectName(ControlName(family_, field));
    list->setEditable(false);
    list->setGeometry(geometry);
    return list;
}

QRadioButton *FamilyPage::PlaceKindOption(QWidget *frame, const Kind &kind, QRect geometry,
                                          bool selected)
{
    // ControlOf aborts for a kind missing from the kind table.
    const KindControl &control = ControlOf(kind);
    auto *option = Place<QRadioButton>(frame, FromView(control.objectName),
                                       FromView(control.caption), geometry);
    option->setChecked(selected);
    return option;
}

QPushButton *FamilyPage::PlaceKindButton(QWidget *parent, const Kind &kind, QRect geometry)
{
    const KindControl &control = ControlOf(kind);
    auto *button = Place<QPushButton>(parent, FromView(control.objectName),
                                      FromView(control.caption), geometry);
    // The lambda keeps a reference to `kind`, so that kind must outlive the page. The pages pass
    // the family's constant kinds.
    connect(button, &QPushButton::clicked, this, [this, &kind] { Run(&kind); });
    return button;
}

void FamilyPage::FillLists()
{
    ForEachField(family_, [&](const Kind &, const RequestField &field) {
        if (field.input != Input::List) return;
        auto *list = findChild<QComboBox *>(ControlName(family_, field));
        if (!list) return;
        // Each call appends the entries again. Only list fields whose control is on this page are
        // touched.
        for (std::string_view entry : field.entries) list->addItem(FromView(entry));
        list->setCurrentIndex(0);
    });
}

const Kind *FamilyPage::SelectedKind() const
{
    // The first checked option among the family's kinds wins. Kinds placed as buttons have no
    // radio button under their name, so they never match.
    for (const Kind &kind : family_.kinds) {
        const auto *option = findChild<QRadioButton *>(FromView(ControlOf(kind).objectName));
        if (option && option->isChecked()) return &kind;
    }
    return nullptr;
}

QString FamilyPage::Compose(const Kind *kind, const QString &terminal)
{
    // The request is built from the values read at this moment, with the terminal number passed as
    // UTF-8.
    return kind ? FromView(ComposeRequest(*kind, ToUtf8(terminal), CurrentValues())) : QString();
}

void FamilyPage::Prepare(const Kind &kind, const QList<std::pair<QString, QString>> &values)
{
    // Its handler runs only when the option was not selected yet.
    if (auto *option = findChild<QRadioButton *>(FromView(ControlOf(kind).objectName)))
        option->setChecked(true);
    // The values are written after the option is checked, so they overwrite whatever the option's
    // handler just cleared or dated.
    WriteControls(*this, family_, values);
    // A date the clock would have given is still the clock's, for the session
    // file; any other is the operator's.
    ForEachField(family_, [&](const Kind &, const RequestField &field) {
        // For a cancel, the property holds today's date, so a written value equal to today reads
        // back as clock-filled. For any other kind it is cleared.
        if (!field.todayInCancel || field.input != Input::Text) return;
        if (auto *box = findChild<QLineEdit *>(ControlName(family_, field)))
            box->setProperty(kClockDateProperty,
                             kind.Cancels() ? FromView(GetShortDate()) : QString());
    });
}

void FamilyPage::OnKindSelected(const Kind &kind)
{
    ForEachField(family_, [&](const Kind &, const RequestField &field) {
        // Only cancel-only text boxes react. A non-cancel kind empties them. A cancel dates the
        // todayInCancel box and leaves the other boxes' text as it is.
        if (!field.cancelOnly || field.input != Input::Text) return;
        auto *box = findChild<QLineEdit *>(ControlName(family_, field));
        if (!box) return;
        if (!kind.Cancels()) {
            box->setText(QString());
        } else if (field.todayInCancel) {
            box->setText(FromView(GetShortDate()));
            // Recorded as the box's text, so ReadControls can compare the two later.
            box->setProperty(kClockDateProperty, box->text());
        }
    });
}

}  // namespace vpos
