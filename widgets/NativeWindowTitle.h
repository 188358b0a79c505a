#pragma once

// A window whose caption is empty shows no caption text. Qt hands the window manager
// the application's name in place of an empty title, which a message box with an empty
// caption must not show; on X11 the window's own name properties are emptied instead.

class QWidget;

// Creates the native window of `window` (not shown yet) and, under X11, leaves its
// names (_NET_WM_NAME and WM_NAME) empty. Elsewhere it does nothing.
void ShowNoWindowTitle(QWidget *window);
