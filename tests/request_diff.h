// Comparing request texts, for the suites that check what was sent.
#pragma once

#include <QString>

// Requests are long: name the first position that differs.
inline QString FirstDifference(const QString &actual, const QString &expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return QString("position %1: \"%2\" where \"%3\" was expected")
        .arg(at + 1)
        .arg(actual.mid(at, 16), expected.mid(at, 16));
}
