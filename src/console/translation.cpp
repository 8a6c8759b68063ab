#include "console/translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace vpos {

namespace {

QTranslator &Korean()
{
    static QTranslator translator;
    return translator;
}

}  // namespace

bool InstallTranslation(const QLocale &locale)
{
    if (locale.language() != QLocale::Korean) return false;
    // Built into the program, so a moved or packaged console finds it.
    if (Korean().isEmpty() && !Korean().load(QStringLiteral(":/i18n/vpos-console_ko.qm")))
        return false;
    return QCoreApplication::installTranslator(&Korean());
}

void RemoveTranslation()
{
    QCoreApplication::removeTranslator(&Korean());
}

}  // namespace vpos
