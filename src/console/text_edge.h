// The window's edge with the text side: Qt's strings here, UTF-8 below.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

#include "cp949.h"
#include "transactions/fields.h"

namespace vpos {

// The size is passed explicitly, so the view need not end in a terminator and embedded zero bytes
// are kept.
inline QString FromView(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

inline std::string ToUtf8(const QString &text)
{
    // toStdString yields UTF-8, matching what FromView expects on the way back.
    return text.toStdString();
}

inline QByteArray BytesOf(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline std::string ToBytes(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// CP949 through the one converter, for the window's own texts and bytes.
inline QByteArray ToCp949(const QString &text)
{
    return BytesOf(Utf8ToCp949(ToUtf8(text)));
}

// The bytes go through the same CP949 converter as ToCp949, turned into UTF-8 first and only then
// into a QString.
inline QString FromCp949(QByteArrayView bytes)
{
    return FromView(Cp949ToUtf8(std::string_view(bytes.data(), std::size_t(bytes.size()))));
}

inline QStringList FromViews(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts) list << FromView(text);
    return list;
}

inline std::vector<std::string> ToUtf8(const QStringList &texts)
{
    std::vector<std::string> list;
    for (const QString &text : texts) list.push_back(ToUtf8(text));
    return list;
}

// Only whole seconds are kept: milliseconds and the time zone of `when` are dropped.
inline LocalTime LocalTimeOf(const QDateTime &when)
{
    const QDate date = when.date();
    const QTime time = when.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

}  // namespace vpos
