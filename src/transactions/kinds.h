// Every transaction of the window by name, with its settable fields: the
// scripted runner composes through these, starting from the window's start
// values.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

#include "message/layout.h"

namespace vpos {

struct KindField {
    QString name;         // the page's box name without its prefix
    QStringList entries;  // a list's entries; empty for free text
    bool flag = false;    // a check box: Y or N
    int width = 0;        // in the request, in characters
    Fill fill = Fill::RightSpace;
    bool sent = true;    // false where the kind sends blanks whatever the box holds
    bool clock = false;  // starts from today's date, as the cancel option fills it
};

// How a text fits a field `width` characters wide: the characters cut off,
// and how many bytes its CP949 form differs from its length, which moves
// every later field of the request.
struct FieldFit {
    int cut = 0;
    int shift = 0;

    bool Fits() const { return cut == 0 && shift == 0; }
    // How later fields move, in words; empty when they do not.
    QString ShiftText() const;
};
FieldFit FitInField(QStringView text, int width);

class TransactionDraft {
  public:
    // Names in window order: download, ic-init … card-approval … point-ecoupon.
    static QStringList KindNames();
    // Null for an unknown kind.
    static std::unique_ptr<TransactionDraft> ForKind(const QString &kind);

    QString Kind() const { return kind_; }
    // The word in the names of the page's boxes: card, cash, point, check, etc.
    QString PageWord() const;
    bool IsCancel() const;
    const QList<KindField> &Fields() const { return fields_; }
    QString Value(const QString &field) const { return values_.value(field); }

    // Refuses an unknown field, a flag that is not Y or N, and a list value
    // that is neither one of its entries nor an entry's leading code.
    bool Set(const QString &field, const QString &value, QString *error);

    QString Compose(const QString &terminal) const;

  private:
    TransactionDraft() = default;

    QString kind_;
    int family_ = 0;
    int variant_ = 0;  // cancel flag, IC command or point kind
    QList<KindField> fields_;
    QMap<QString, QString> values_;
};

}  // namespace vpos
