/*
 * Builds the scheme with QPalette's nine-colour constructor, from window text through window, then
 * sets button text and the highlight pair explicitly.
 */
#include "DarkPalette.h"

QPalette DarkPalette()
{
    QPalette dark(QColor(220, 220, 220), QColor(53, 53, 53), QColor(80, 80, 80), QColor(30, 30, 30),
                  QColor(40, 40, 40), QColor(220, 220, 220), QColor(255, 255, 255),
                  QColor(35, 35, 35), QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    return dark;
}
