/*
 * Switches the application font to full hinting, leaving family and size unchanged.
 */
#include "console/default_font.h"

#include <QApplication>
#include <QFont>

namespace vpos {

void UseFontsOwnHinting()
{
    QFont font = QApplication::font();
    font.setHintingPreference(QFont::PreferFullHinting);
    QApplication::setFont(font);
}

}  // namespace vpos
