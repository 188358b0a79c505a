#pragma once

// The settings file: an INI file beside the program, read once when the main window
// is created and written once when it closes.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// A colour in the Windows encoding: red in the low byte, then green, then blue.
using TColor = std::int32_t;

constexpr TColor kColorBlack = 0;
constexpr TColor kColorWhite = 16777215;

struct TQelSettings
{
    std::array<TColor, 1> SeriesColors{kColorBlack};
    TColor ScreenShotPenColor = kColorBlack;
    TColor ScreenShotBackgroundColor = kColorWhite;

    bool operator==(const TQelSettings &) const = default;
};

// The program file's path with its extension replaced by ".ini".
QString DefaultSettingsPath();

// A 32-bit integer written in decimal, or in hexadecimal after "$" or "0x"/"0X"
// (up to eight digits; the bits are taken as they stand, so "$FFFFFFFF" is -1).
// Surrounding blanks are ignored; anything else gives no value.
std::optional<std::int32_t> ParseIniInteger(const QString &text);

// Missing file, section or key, or a value that is not a number, gives the default.
TQelSettings LoadSettings(const QString &path);

// Writes the three values as decimal integers. False when the file cannot be
// written; other keys already in the file are kept.
bool SaveSettings(const QString &path, const TQelSettings &settings);

// The message shown when SaveSettings fails.
QString SettingsWriteErrorText(const QString &path);
