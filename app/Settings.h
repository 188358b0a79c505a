#pragma once

// The settings file (where it lies: AppPlaces.h), read once when the main window is
// created and written once when it closes.

#include "app/RecentProjects.h"
#include "widgets/UserDialogs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    TRecentProjects RecentProjects; // newest first
    // The servers the user allowed a connection without encryption (or with the
    // legacy login) in the server dialog, as ServerProjectRequest::ServerKey writes
    // them: section "PlainConnections", keys "Server1", "Server2"...
    QStringList PlainServers;
    // The main window's size and position and its splitters (QWidget::saveGeometry,
    // QSplitter::saveState); empty: as the window lays itself out.
    struct TWindowPlacement
    {
        QByteArray Geometry, DataSplitter, ChartSplitter;
        bool operator==(const TWindowPlacement &) const = default;
    } MainWindow;
    // By the kind of file saved: the folder ("LastFolders") and the format
    // ("LastFormats", the file's suffix) chosen last.
    TLastFolders LastFolders;
    // Who works at this workstation, as the change journal records it (section
    // "Operator", key "Name"); empty: the account's name (OperatorNameOrDefault).
    QString OperatorName;

    bool operator==(const TQelSettings &) const = default;
};

// A 32-bit integer written in decimal, or in hexadecimal after "$" or "0x"/"0X"
// (up to eight digits; the bits are taken as they stand, so "$FFFFFFFF" is -1).
// Surrounding blanks are ignored; anything else gives no value.
std::optional<std::int32_t> ParseIniInteger(const QString &text);

// Missing file, section or key, or a value that is not a number, gives the default.
TQelSettings LoadSettings(const QString &path);

// Writes the three colours as decimal integers, the recent projects and the servers
// allowed without encryption (no section while there are none), the main window's
// placement ("MainWindow", base64 values) and the folders and formats last saved to
// ("LastFolders", "LastFormats"). False when the file cannot be written; other keys
// already in the file are kept.
bool SaveSettings(const QString &path, const TQelSettings &settings);

// The operator's name of `settings`, or the account's when none is set.
QString OperatorNameOrDefault(const TQelSettings &settings);

// The message shown when SaveSettings fails.
QString SettingsWriteErrorText(const QString &path);
