/*
 * Builds the shared form font, installs it as the application font, and centres a window on its
 * screen's usable area.
 */
#include "widgets/FormDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QFont DefaultFormFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void UseDefaultFormFont()
{
    QApplication::setFont(DefaultFormFont());
}

void CenterOnDesktop(QWidget &window)
{
    const QScreen *screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The window's centre is moved onto the area's centre: a 200 x 100 window on a 1920 x 1040
    // area at 0,0 lands at 860,470.
    window.move(area.center() - window.rect().center());
}
