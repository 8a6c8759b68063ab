// The texts this product added to the window read in Korean where the
// system language is Korean, in English elsewhere; the captions of the
// window's own controls are Korean everywhere. Qt's own texts (the boxes'
// context menus, dialog buttons, the file dialog) follow the same language.
#pragma once

#include <QLocale>

namespace vpos {

// Installs the Korean texts when `locale` is Korean: the console's own,
// built in, and Qt's, from Qt's translations folder. True when the
// console's own are installed; Qt's missing is said once on standard error.
bool InstallTranslation(const QLocale &locale = QLocale::system());
// Back to the English texts.
void RemoveTranslation();

}  // namespace vpos
