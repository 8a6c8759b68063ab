#include "transactions/kinds.h"

#include <QRegularExpression>

#include "message/cp949.h"
#include "message/fields.h"
#include "transactions/card_request.h"
#include "transactions/cash_request.h"
#include "transactions/check_request.h"
#include "transactions/etc_request.h"
#include "transactions/point_request.h"

namespace vpos {
namespace {

enum Family { kDownload, kIc, kCard, kCash, kCheck, kPoint };

struct KindEntry {
    const char *name;
    Family family;
    int variant;
};

const KindEntry kKindTable[] = {
    {"download", kDownload, 0},
    {"ic-init", kIc, 0},
    {"ic-keydown", kIc, 1},
    {"ic-integrity", kIc, 2},
    {"ic-status", kIc, 3},
    {"ic-settime", kIc, 4},
    {"card-approval", kCard, 0},
    {"card-cancel", kCard, 1},
    {"cash-approval", kCash, 0},
    {"cash-cancel", kCash, 1},
    {"check", kCheck, 0},
    {"point-earn", kPoint, 0},
    {"point-earn-cancel", kPoint, 1},
    {"point-use", kPoint, 2},
    {"point-use-cancel", kPoint, 3},
    {"point-discount", kPoint, 4},
    {"point-discount-cancel", kPoint, 5},
    {"point-inquiry", kPoint, 6},
    {"point-ecoupon", kPoint, 7},
};

template <size_t N>
QStringList Entries(const std::array<std::string_view, N> &entries)
{
    QStringList list;
    for (std::string_view e : entries) list << QString::fromUtf8(e.data(), qsizetype(e.size()));
    return list;
}

QString Yn(bool ticked)
{
    return ticked ? QStringLiteral("Y") : QStringLiteral("N");
}

// A list accepts an entry as written or the code in front of it ("01", "OCB").
QString MatchEntry(const QStringList &entries, const QString &value)
{
    for (const QString &entry : entries) {
        if (entry == value) return entry;
        const QString code = entry.section(QRegularExpression(QStringLiteral("[ :]")), 0, 0);
        if (!value.isEmpty() && code == value) return entry;
    }
    return {};
}

std::span<const RequestField> RequestLayout(Family family)
{
    switch (family) {
        case kDownload:
            return etc::kDownloadRequest;
        case kIc:
            return etc::kIcRequest;
        case kCard:
            return card::kRequest;
        case kCash:
            return cash::kRequest;
        case kCheck:
            return check::kRequest;
        case kPoint:
            return point::kRequest;
    }
    return {};
}

}  // namespace

QStringList TransactionDraft::KindNames()
{
    QStringList names;
    for (const KindEntry &k : kKindTable) names << QString::fromLatin1(k.name);
    return names;
}

std::unique_ptr<TransactionDraft> TransactionDraft::ForKind(const QString &kind)
{
    const KindEntry *entry = nullptr;
    for (const KindEntry &k : kKindTable)
        if (kind == QLatin1StringView(k.name)) entry = &k;
    if (!entry) return nullptr;

    std::unique_ptr<TransactionDraft> draft(new TransactionDraft);
    draft->kind_ = kind;
    draft->family_ = entry->family;
    draft->variant_ = entry->variant;
    auto text = [&](const char *name, const QString &start) {
        draft->fields_.append({QString::fromLatin1(name), {}, false});
        draft->values_[QString::fromLatin1(name)] = start;
    };
    auto flag = [&](const char *name, bool start) {
        draft->fields_.append({QString::fromLatin1(name), {}, true});
        draft->values_[QString::fromLatin1(name)] = Yn(start);
    };
    auto list = [&](const char *name, const QStringList &entries, const QString &start) {
        draft->fields_.append({QString::fromLatin1(name), entries, false});
        draft->values_[QString::fromLatin1(name)] = start;
    };
    // A cancel starts where the window's cancel option leaves it: today's date.
    const QString startDate = draft->IsCancel() ? GetShortDate() : QString();

    switch (entry->family) {
        case kDownload: {
            const etc::DownloadValues v;
            text("biznum", v.biznum);
            break;
        }
        case kIc:
            break;
        case kCard: {
            const card::Values v;
            text("amount", v.amounts.amount);
            text("service", v.amounts.service);
            text("tax", v.amounts.tax);
            text("month", v.month);
            text("authnum", v.approval.authnum);
            text("authdate", startDate);
            text("reserved", v.reserved);
            flag("china", v.china);
            break;
        }
        case kCash: {
            const cash::Values v;
            list("type", Entries(cash::kTypeEntries), v.type);
            flag("keyin", v.keyin);
            text("amount", v.amounts.amount);
            text("service", v.amounts.service);
            text("tax", v.amounts.tax);
            text("authnum", v.approval.authnum);
            text("authdate", startDate);
            list("cancel", Entries(cash::kCancelEntries), v.cancelReason);
            text("reserved", v.reserved);
            break;
        }
        case kCheck: {
            const check::Values v;
            text("num", v.num);
            text("bank", v.bank);
            text("code", v.code);
            text("type", v.type);
            text("amount", v.amount);
            text("date", v.date);
            text("serial", v.serial);
            break;
        }
        case kPoint: {
            const point::Values v;
            list("type", Entries(point::kTypeEntries), v.type);
            list("sale", Entries(point::kSaleEntries), v.sale);
            flag("keyin", v.keyin);
            flag("passwd", v.passwd);
            text("amount", v.amount);
            text("prdcode", v.prdcode);
            text("authnum", v.approval.authnum);
            text("reserved", v.reserved);
            text("authdate", startDate);
            text("campaign", v.campaign);
            text("add", v.add);
            break;
        }
    }
    // Widths and fills from the request layout; the approval being cancelled
    // (and a receipt's cancel reason) only travel in a cancel.
    const std::span<const RequestField> layout = RequestLayout(entry->family);
    const bool cancel = draft->IsCancel();
    for (KindField &field : draft->fields_) {
        for (const RequestField &f : layout)
            if (QLatin1StringView(f.name.data(), qsizetype(f.name.size())) == field.name) {
                field.width = f.width;
                field.fill = f.fill;
            }
        const bool approvalPart =
            field.name == u"authnum" || field.name == u"authdate" || field.name == u"cancel";
        field.sent = cancel || !approvalPart;
        field.clock = cancel && field.name == u"authdate";
    }
    return draft;
}

QString TransactionDraft::PageWord() const
{
    static const char *const kWords[] = {"etc", "etc", "card", "cash", "check", "point"};
    return QString::fromLatin1(kWords[family_]);
}

bool TransactionDraft::IsCancel() const
{
    return family_ == kPoint ? point::kKinds[size_t(variant_)].cancel
                             : (family_ == kCard || family_ == kCash) && variant_ == 1;
}

FieldFit FitInField(QStringView text, int width)
{
    if (width <= 0) return {};
    // Both fillers keep the leftmost characters of a text that is too long.
    const QStringView kept = text.left(width);
    return {int(text.size() - kept.size()), int(ToCp949(kept).size() - kept.size())};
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

bool TransactionDraft::Set(const QString &field, const QString &value, QString *error)
{
    for (const KindField &f : fields_) {
        if (f.name != field) continue;
        if (f.flag && value != u"Y" && value != u"N") {
            *error = QStringLiteral("%1 takes Y or N, not \"%2\"").arg(field, value);
            return false;
        }
        if (!f.entries.isEmpty()) {
            const QString entry = MatchEntry(f.entries, value);
            if (entry.isEmpty()) {
                *error = QStringLiteral("%1 must be one of: %2").arg(field, f.entries.join(u", "));
                return false;
            }
            values_[field] = entry;
            return true;
        }
        values_[field] = value;
        return true;
    }
    QStringList names;
    for (const KindField &f : fields_) names << f.name;
    *error = QStringLiteral("%1 has no field \"%2\"%3")
                 .arg(kind_, field,
                      names.isEmpty() ? QStringLiteral(" (it has none)")
                                      : QStringLiteral(" (fields: %1)").arg(names.join(u", ")));
    return false;
}

QString TransactionDraft::Compose(const QString &terminal) const
{
    auto v = [this](const char *name) { return values_.value(QString::fromLatin1(name)); };
    auto ticked = [&](const char *name) { return v(name) == u"Y"; };
    switch (Family(family_)) {
        case kDownload:
            return etc::ComposeDownloadRequest({terminal, v("biznum")});
        case kIc:
            return etc::ComposeIcRequest(etc::kIcCommands[size_t(variant_)].code, terminal);
        case kCard: {
            card::Values c;
            c.cancel = variant_ == 1;
            c.terminal = terminal;
            c.month = v("month");
            c.amounts = {v("amount"), v("service"), v("tax")};
            c.approval = {v("authnum"), v("authdate")};
            c.reserved = v("reserved");
            c.china = ticked("china");
            return card::ComposeRequest(c);
        }
        case kCash: {
            cash::Values c;
            c.cancel = variant_ == 1;
            c.terminal = terminal;
            c.type = v("type");
            c.amounts = {v("amount"), v("service"), v("tax")};
            c.approval = {v("authnum"), v("authdate")};
            c.cancelReason = v("cancel");
            c.reserved = v("reserved");
            c.keyin = ticked("keyin");
            return cash::ComposeRequest(c);
        }
        case kCheck:
            return check::ComposeRequest({terminal, v("num"), v("bank"), v("code"), v("type"),
                                          v("amount"), v("date"), v("serial")});
        case kPoint: {
            point::Values p;
            p.kind = variant_;
            p.terminal = terminal;
            p.sale = v("sale");
            p.type = v("type");
            p.amount = v("amount");
            p.prdcode = v("prdcode");
            p.approval = {v("authnum"), v("authdate")};
            p.reserved = v("reserved");
            p.campaign = v("campaign");
            p.add = v("add");
            p.keyin = ticked("keyin");
            p.passwd = ticked("passwd");
            return point::ComposeRequest(p);
        }
    }
    return {};
}

}  // namespace vpos
