// Every transaction of the window by name, with its settable fields: the
// scripted runner composes through these, starting from the window's start
// values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"
#include "transactions/compose.h"

namespace vpos {

// How a text fits a field `width` characters wide: the characters cut off,
// how many bytes its CP949 form differs from its length, which moves every
// later field of the request, and the characters kept that CP949 cannot
// hold, which go out as '?'.
struct FieldFit {
    int cut = 0;
    int shift = 0;
    int unencodable = 0;

    bool Fits() const { return cut == 0 && shift == 0 && unencodable == 0; }
    // How later fields move, in words; empty when they do not.
    std::string ShiftText() const;
};
FieldFit FitInField(std::string_view text, int width);

class TransactionDraft {
  public:
    // Names in vpos-send's order: download, ic-init … card-approval … point-ecoupon.
    static std::vector<std::string> KindNames();
    // Null for an unknown kind.
    static std::unique_ptr<TransactionDraft> ForKind(std::string_view kind);

    const vpos::Kind &Kind() const { return kind_; }
    std::string KindName() const { return std::string(kind_.name); }
    bool IsCancel() const { return kind_.Cancels(); }
    // A kind a cancel of its family reverses.
    bool IsApproval() const;
    // The fields a control sets, in request order.
    const std::vector<const RequestField *> &Fields() const { return fields_; }
    std::string Value(std::string_view field) const;
    // False where the kind sends blanks whatever the value.
    bool Sends(const RequestField &field) const { return kind_.Cancels() || !field.cancelOnly; }

    // Refuses an unknown field, a flag that is not Y or N, and a list value
    // that is neither one of its entries nor an entry's leading code.
    bool Set(std::string_view field, std::string_view value, std::string *error);

    std::string Compose(std::string_view terminal) const;

  private:
    explicit TransactionDraft(const vpos::Kind &kind) : kind_(kind) {}

    const vpos::Kind &kind_;
    std::vector<const RequestField *> fields_;
    FieldValues values_;
};

}  // namespace vpos
