// CP949 (Korean ANSI code page) conversion through glibc iconv.
#pragma once

#include <QByteArray>
#include <QString>

namespace vpos {

// A character CP949 cannot encode becomes '?' (one byte); nothing is dropped.
QByteArray ToCp949(QStringView text);

// Each byte that does not decode (a bad pair, a lone lead byte at the end)
// becomes one U+FFFD, so encoding the result again keeps every later byte
// at its position. NUL bytes come back as NUL characters.
QString FromCp949(QByteArrayView bytes);

}  // namespace vpos
