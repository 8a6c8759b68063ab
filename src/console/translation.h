// The texts this product added to the window read in Korean where the
// system language is Korean, in English elsewhere; the captions of the
// window's own controls are Korean everywhere.
#pragma once

#include <QLocale>

namespace vpos {

// Installs the Korean texts when `locale` is Korean; true when installed.
bool InstallTranslation(const QLocale &locale = QLocale::system());
// Back to the English texts.
void RemoveTranslation();

}  // namespace vpos
