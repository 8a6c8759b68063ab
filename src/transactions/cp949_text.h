// Text to and from CP949 at the edges that show it, through the one
// converter.
#pragma once

#include <QByteArray>
#include <QString>

namespace vpos {

// A character CP949 cannot encode becomes '?' (one byte); nothing is dropped.
QByteArray ToCp949(QStringView text);

// Each byte that does not decode becomes one U+FFFD; NULs stay NULs.
QString FromCp949(QByteArrayView bytes);

}  // namespace vpos
