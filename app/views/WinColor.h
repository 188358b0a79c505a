#pragma once

// Colours as the settings file and the colours dialog keep them: a signed 32-bit
// value with red in the low byte, then green, then blue (0 black, 16777215 white).
// A value with the top byte 0x80 names a system colour by its index in the low
// byte (button face, window, ...), as older settings files may hold.

#include <QColor>

#include <cstdint>

using TColor = std::int32_t;

constexpr TColor RGBToTColor(int red, int green, int blue)
{
    return TColor((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}

// System colours come from the application palette; any other value is read from
// its low three bytes (palette-index flags in the top byte are ignored).
QColor ColorFromTColor(TColor color);

// The plain RGB encoding of `color` (alpha dropped).
TColor TColorFromColor(const QColor &color);
