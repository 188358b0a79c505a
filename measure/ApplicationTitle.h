#pragma once

// The program's title, the one place it is written: the main window's caption without
// a project, the caption of every message box, the creator of the printed protocol.
inline constexpr char kApplicationTitle[] = "QEL-1.0";
