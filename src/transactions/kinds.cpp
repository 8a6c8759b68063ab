/*
 * Builds editable drafts of one transaction kind for the scripted runner: ForKind keeps the kind's
 * request fields that have a control and seeds each with its start value, Set checks an operator
 * value and stores it by field id, and Compose passes the kind, the terminal and the stored values
 * to ComposeRequest. FitInField measures how a text fits a fixed-width CP949 field, and ShiftText
 * words the byte shift it finds. A draft holds a reference to its kind and pointers into that
 * kind's request table, so that table must outlive every draft.
 */
#include "transactions/kinds.h"

#include <algorithm>

#include "cp949.h"
#include "families.h"
#include "transactions/text.h"

namespace vpos {
namespace {

// A list accepts an entry as written or the code in front of it ("01", "OCB").
std::string MatchEntry(std::span<const std::string_view> entries, std::string_view value)
{
    // The first entry in list order that matches wins. The code ends at the first space or colon,
    // so "OCB : OK캐시백" and "ZRM:  제름리워즈 " give "OCB" and "ZRM", and an entry with neither is its
    // own code.
    for (std::string_view entry : entries) {
        if (entry == value) return std::string(entry);
        const std::string_view code = entry.substr(0, entry.find_first_of(" :"));
        // An empty value is never matched by code, only by an entry that is itself empty.
        if (!value.empty() && code == value) return std::string(entry);
    }
    // Empty means no match, which Set reports as an error.
    return {};
}

bool HasControl(const RequestField &field)
{
    // Only these three inputs are settable; other request fields are left out of the draft.
    return field.input == Input::Text || field.input == Input::Flag || field.input == Input::List;
}

}  // namespace

std::vector<std::string> TransactionDraft::KindNames()
{
    std::vector<std::string> names;
    // Families in Families() order, and each family's kinds in table order.
    for (const Family *family : Families())
        for (const vpos::Kind &kind : family->kinds) names.emplace_back(kind.name);
    return names;
}

std::unique_ptr<TransactionDraft> TransactionDraft::ForKind(std::string_view name)
{
    const vpos::Kind *kind = FindKind(name);
    if (!kind) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<TransactionDraft> draft(new TransactionDraft(*kind));
    for (const RequestField &field : kind->request) {
        if (!HasControl(field)) continue;
        // Pointers into kind->request, valid as long as the kind table is.
        draft->fields_.push_back(&field);
        draft->values_[std::string(field.id)] = StartValue(*kind, field);
    }
    return draft;
}

std::string TransactionDraft::Value(std::string_view field) const
{
    const auto found = values_.find(field);
    // A field the draft does not hold reads as empty.
    return found != values_.end() ? found->second : std::string();
}

FieldFit FitInField(std::string_view text, int width)
{
    // A zero or negative width reports a perfect fit.
    if (width <= 0) return {};
    // Both fillers keep the leftmost characters of a text that is too long.
    bool cutInHalf = false;
    const std::string kept = Utf16Left(text, std::size_t(width), &cutInHalf);
    const std::size_t units = Utf16Length(text);
    const std::size_t keptUnits = std::min(units, std::size_t(width));
    const std::string bytes = Utf8ToCp949(kept);
    // Width 2 and "가나다" keep "가나": cut is 3 - 2 = 1, and its four CP949 bytes give shift 4 - 2 =
    // 2.
    FieldFit fit{int(units - keptUnits), int(bytes.size()) - int(keptUnits)};
    // Only a '?' the text did not hold asks which characters have no form.
    const std::string_view whole = std::string_view(kept).substr(0, kept.size() - (cutInHalf ? 1 : 0));
    // Equal counts mean every '?' in the bytes came from the text itself, so nothing is
    // unencodable and the walk is skipped.
    if (std::count(bytes.begin(), bytes.end(), '?') == std::count(whole.begin(), whole.end(), '?'))
        return fit;
    for (std::size_t at = 0; at < whole.size();) {
        const std::size_t from = at;
        NextCodePoint(whole, &at);
        const std::string_view character = whole.substr(from, at - from);
        // A literal '?' encodes to itself and is not counted.
        if (character != "?" && Utf8ToCp949(character) == "?") ++fit.unencodable;
    }
    // The half of a character beyond U+FFFF the width kept goes out as '?' too.
    if (cutInHalf) ++fit.unencodable;
    return fit;
}

bool TransactionDraft::IsApproval() const
{
    const Family *family = FamilyOf(kind_);
    if (!family) return false;
    // Compared by address, so kind_ must be the very object in its family's list.
    for (const vpos::Kind &kind : family->kinds)
        if (kind.reverses == &kind_) return true;
    return false;
}

std::string FieldFit::ShiftText() const
{
    if (shift > 0)
        return Format(
            "%1 characters take two bytes in CP949: every later field moves %1 bytes right",
            {std::to_string(shift)});
    if (shift < 0)
        return Format(
            "its characters make %1 bytes fewer in CP949 (sent as ?): every later field moves "
            "%1 bytes left",
            {std::to_string(-shift)});
    return {};
}

bool TransactionDraft::Set(std::string_view name, std::string_view value, std::string *error)
{
    const RequestField *field = FindField(kind_.request, name).field;
    // The field must also be one the draft holds; a known field without a control is refused as
    // unknown.
    if (field && std::find(fields_.begin(), fields_.end(), field) != fields_.end()) {
        // Flags are case-sensitive: "y" is refused.
        if (field->input == Input::Flag && value != "Y" && value != "N") {
            *error = Format("%1 takes Y or N, not \"%2\"", {name, value});
            return false;
        }
        if (field->input == Input::List) {
            const std::string entry = MatchEntry(field->entries, value);
            if (entry.empty()) {
                std::vector<std::string> entries(field->entries.begin(), field->entries.end());
                *error = Format("%1 must be one of: %2", {name, Join(entries, ", ")});
                return false;
            }
            // The full entry is stored, not the code typed: "OCB" stores "OCB : OK캐시백".
            values_[std::string(name)] = entry;
            return true;
        }
        // Text fields take any value; the width is not checked here.
        values_[std::string(name)] = value;
        return true;
    }
    // A failed Set leaves the stored value as it was; error is written on every failing path, so
    // it must not be null.
    std::vector<std::string> names;
    for (const RequestField *each : fields_) names.emplace_back(each->id);
    *error = Format("%1 has no field \"%2\"%3",
                  {KindName(), name,
                   names.empty() ? std::string(" (it has none)")
                                 : " (fields: " + Join(names, ", ") + ")"});
    return false;
}

std::string TransactionDraft::Compose(std::string_view terminal) const
{
    return ComposeRequest(kind_, terminal, values_);
}

}  // namespace vpos
