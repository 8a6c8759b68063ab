/*
 * Lookups over the fixed list of families, each a linear scan over every kind of every family in
 * that list's order, so the first match wins when a name or code repeats. Requests are found by
 * their own code and responses by the code they are answered with, while AnswerLayoutFor goes from
 * a request code to the layout through its kind. FamilyOf compares addresses, so it finds only
 * kinds taken from the tables, never a copy.
 */
#include "families.h"

#include <array>

#include "card_family.h"
#include "cash_family.h"
#include "check_family.h"
#include "etc_family.h"
#include "point_family.h"

namespace vpos {

std::span<const Family *const> Families()
{
    // Static storage, so the returned span stays valid for the program's life.
    static constexpr std::array<const Family *, 5> kFamilies{
        &etc::kFamily, &card::kFamily, &cash::kFamily, &check::kFamily, &point::kFamily};
    return kFamilies;
}

const Kind *FindKind(std::string_view name)
{
    for (const Family *family : Families())
        for (const Kind &kind : family->kinds)
            if (kind.name == name) return &kind;
    return nullptr;
}

const Kind *FindKindByTransactionCode(std::string_view transactionCode)
{
    for (const Family *family : Families())
        for (const Kind &kind : family->kinds)
            if (kind.transactionCode == transactionCode) return &kind;
    return nullptr;
}

const Family *FamilyOf(const Kind &kind)
{
    for (const Family *family : Families())
        for (const Kind &candidate : family->kinds)
            if (&candidate == &kind) return family;
    return nullptr;
}

std::span<const RequestField> RequestFieldsFor(std::string_view transactionCode)
{
    const Kind *kind = FindKindByTransactionCode(transactionCode);
    return kind ? kind->request : std::span<const RequestField>();
}

const ResponseLayout *FindResponseLayout(std::string_view transactionCode)
{
    // Several kinds can share one layout, as the point family's kinds do.
    for (const Family *family : Families())
        for (const Kind &kind : family->kinds)
            if (kind.responseTransactionCode == transactionCode) return kind.response;
    return nullptr;
}

const ResponseLayout *AnswerLayoutFor(std::string_view requestCode)
{
    const Kind *kind = FindKindByTransactionCode(requestCode);
    return kind ? kind->response : nullptr;
}

}  // namespace vpos
