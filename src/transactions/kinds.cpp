#include "transactions/kinds.h"

#include <QRegularExpression>

#include "families.h"
#include "transactions/cp949_text.h"

namespace vpos {
namespace {

// A list accepts an entry as written or the code in front of it ("01", "OCB").
QString MatchEntry(std::span<const std::string_view> entries, const QString &value)
{
    for (std::string_view view : entries) {
        const QString entry = FromView(view);
        if (entry == value) return entry;
        const QString code = entry.section(QRegularExpression(QStringLiteral("[ :]")), 0, 0);
        if (!value.isEmpty() && code == value) return entry;
    }
    return {};
}

QStringList Entries(std::span<const std::string_view> entries)
{
    QStringList list;
    for (std::string_view entry : entries) list << FromView(entry);
    return list;
}

bool HasControl(const RequestField &field)
{
    return field.input == Input::Text || field.input == Input::Flag || field.input == Input::List;
}

}  // namespace

QStringList TransactionDraft::KindNames()
{
    QStringList names;
    for (const Family *family : Families())
        for (const vpos::Kind &kind : family->kinds) names << FromView(kind.name);
    return names;
}

std::unique_ptr<TransactionDraft> TransactionDraft::ForKind(const QString &name)
{
    const vpos::Kind *kind = FindKind(name.toStdString());
    if (!kind) return nullptr;
    std::unique_ptr<TransactionDraft> draft(new TransactionDraft(*kind));
    for (const RequestField &field : kind->request) {
        if (!HasControl(field)) continue;
        draft->fields_.append(&field);
        draft->values_[FromView(field.id)] = StartValue(*kind, field);
    }
    return draft;
}

FieldFit FitInField(QStringView text, int width)
{
    if (width <= 0) return {};
    // Both fillers keep the leftmost characters of a text that is too long.
    const QStringView kept = text.left(width);
    const QByteArray bytes = ToCp949(kept);
    FieldFit fit{int(text.size() - kept.size()), int(bytes.size() - kept.size())};
    // Only a '?' the text did not hold asks which characters have no form.
    if (bytes.count('?') == kept.count(u'?')) return fit;
    for (qsizetype i = 0; i < kept.size();) {
        const qsizetype length =
            kept[i].isHighSurrogate() && i + 1 < kept.size() && kept[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QStringView character = kept.mid(i, length);
        if (character != u"?" && ToCp949(character) == "?") ++fit.unencodable;
        i += length;
    }
    return fit;
}

bool TransactionDraft::IsApproval() const
{
    const Family *family = FamilyOf(kind_);
    if (!family) return false;
    for (const vpos::Kind &kind : family->kinds)
        if (kind.reverses == &kind_) return true;
    return false;
}

QString FieldFit::ShiftText() const
{
    if (shift > 0)
        return QStringLiteral(
                   "%1 characters take two bytes in CP949: every later field "
                   "moves %1 bytes right")
            .arg(shift);
    if (shift < 0)
        return QStringLiteral(
                   "its characters make %1 bytes fewer in CP949 (sent as ?): every "
                   "later field moves %1 bytes left")
            .arg(-shift);
    return {};
}

bool TransactionDraft::Set(const QString &name, const QString &value, QString *error)
{
    const RequestField *field = FindField(kind_.request, name.toStdString()).field;
    if (field && fields_.contains(field)) {
        if (field->input == Input::Flag && value != u"Y" && value != u"N") {
            *error = QStringLiteral("%1 takes Y or N, not \"%2\"").arg(name, value);
            return false;
        }
        if (field->input == Input::List) {
            const QString entry = MatchEntry(field->entries, value);
            if (entry.isEmpty()) {
                *error = QStringLiteral("%1 must be one of: %2")
                             .arg(name, Entries(field->entries).join(u", "));
                return false;
            }
            values_[name] = entry;
            return true;
        }
        values_[name] = value;
        return true;
    }
    QStringList names;
    for (const RequestField *field : fields_) names << FromView(field->id);
    *error = QStringLiteral("%1 has no field \"%2\"%3")
                 .arg(KindName(), name,
                      names.isEmpty() ? QStringLiteral(" (it has none)")
                                      : QStringLiteral(" (fields: %1)").arg(names.join(u", ")));
    return false;
}

QString TransactionDraft::Compose(const QString &terminal) const
{
    return ComposeRequest(kind_, terminal, values_);
}

}  // namespace vpos
