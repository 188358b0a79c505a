#pragma once

// What every window of the program shares: its default font and its placement.

#include <QFont>

class QWidget;

// The default font of every form: "MS Sans Serif" 8 pt where it exists, else Arial or
// its metric twin Liberation Sans. The forms are laid out in pixels for a face that
// narrow; a wider fallback would cut their labels.
QFont DefaultFormFont();

// Makes DefaultFormFont() the application's font, so that every window, menu and
// dialog uses it. Call once, after the QApplication exists.
void UseDefaultFormFont();

// Moves `window` so that it is centred on the available area of its screen (the
// primary screen when it has none yet). Called before the first show, it also keeps
// a dialog from being placed over its parent.
void CenterOnDesktop(QWidget &window);
