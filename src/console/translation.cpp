/*
 * Installs the console's Korean texts, together with Qt's own Korean texts when they can be found,
 * and removes both again. Each translator is a function-local static, so it is loaded at most once
 * and stays at the same address while Qt holds it.
 */
#include "console/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace vpos {

namespace {

QTranslator &Korean()
{
    static QTranslator translator;
    return translator;
}

// Qt's own, as the distribution ships them (qt6-translations-l10n).
QTranslator &QtKorean()
{
    static QTranslator translator;
    return translator;
}

bool LoadQtKorean()
{
    // A translator already loaded is reused, so installing again does not read the file twice.
    if (!QtKorean().isEmpty()) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (QtKorean().load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"),
                        QStringLiteral("_"), folder))
        return true;
    // The notice goes to standard error only on the first failure in a run, however often
    // installation is retried.
    static bool said = false;
    if (!said)
        std::fprintf(stderr,
                     "vpos-console: Qt's Korean texts (qtbase_ko.qm) are not in %s; menus and "
                     "dialogs of Qt's own stay in English\n",
                     qPrintable(folder));
    said = true;
    return false;
}

}  // namespace

bool InstallTranslation(const QLocale &locale)
{
    if (locale.language() != QLocale::Korean) return false;
    // Built into the program, so a moved or packaged console finds it.
    if (Korean().isEmpty() && !Korean().load(QStringLiteral(":/i18n/vpos-console_ko.qm")))
        return false;
    // Qt's texts are optional: without them the console's own are still installed.
    if (LoadQtKorean()) QCoreApplication::installTranslator(&QtKorean());
    return QCoreApplication::installTranslator(&Korean());
}

void RemoveTranslation()
{
    QCoreApplication::removeTranslator(&Korean());
    QCoreApplication::removeTranslator(&QtKorean());
}

}  // namespace vpos
