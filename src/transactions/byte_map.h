// Where a value sits in its message: the text behind the tooltips.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <span>

#include "layout.h"
#include "transactions/response_rows.h"

namespace vpos {

// "bytes 61–76 (16)" and the raw bytes in hex, one group per character.
QString ResponseRowToolTip(const ResultRow &row, QByteArrayView responseCp949);

// The response's length in bytes: what precedes the NULs the library left.
QString ReturnValueToolTip(QByteArrayView responseCp949);

// "positions 42–53, 12 characters, blank-filled on the right", and how much
// of `text` the width cuts. Empty when the table has no such field.
QString RequestFieldToolTip(std::span<const RequestField> fields, std::string_view id,
                            QStringView text, bool sentBlank = false);

// Hex of the bytes, grouped by CP949 character ("41 B0A1 43").
QString HexByCharacter(QByteArrayView bytes);

}  // namespace vpos
