// Recognises a response by its code and cuts it into label/value rows.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "message/layout.h"

namespace vpos {

struct ResultRow {
    QString label;
    QString value;
    int32_t start = 0;   // 1-based byte position of the field, 0 for the return value
    int32_t length = 0;  // stated byte length

    bool operator==(const ResultRow &) const = default;
};

// Response code -> layout. Codes match exactly and case-sensitively.
class ResponseDispatch {
  public:
    explicit ResponseDispatch(std::vector<const ResponseLayout *> layouts);
    const ResponseLayout *Find(QStringView code) const;
    const std::vector<const ResponseLayout *> &Layouts() const { return layouts_; }

  private:
    std::vector<const ResponseLayout *> layouts_;
};

inline const QString kReturnValueLabel = QStringLiteral("리턴값");

// " 1", " 0", "-1": a space stands where a minus sign would.
QString FormatReturnValue(int16_t returnValue);

// Row 0 is the return value; the layout's rows follow when the return value
// is 1 or more and the code has a layout.
std::vector<ResultRow> LayOutResponse(const ResponseDispatch &dispatch, int16_t returnValue,
                                      const QString &response);

}  // namespace vpos
