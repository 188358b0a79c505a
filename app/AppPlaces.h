#pragma once

// Where the program keeps its files. A copy that may write into its own folder (the
// build tree, a portable copy) keeps "<program>.ini" and "projects/" beside itself; an
// installed copy, whose folder belongs to the system, keeps its settings in the user's
// configuration folder and opens its project dialogs in the user's documents folder.
// The screen snapshot's bitmap always lies beside the settings file.

#include <QString>

struct TAppPlaces
{
    QString SettingsFile;        // the settings INI file
    QString ProjectsDirectory;   // made at start when missing; the project dialogs start here
    QString ScreenShotDirectory; // holds "sceenshot.bmp"

    bool operator==(const TAppPlaces &) const = default;
};

// "<dir>/<name>.ini", "<dir>/projects" and "<dir>" for the program file "<dir>/<name>".
TAppPlaces PlacesBesideProgram(const QString &programFile);

// "<config>/qel.ini", the documents folder itself, and "<config>".
TAppPlaces PlacesInUserFolders(const QString &configDirectory, const QString &documentsDirectory);

// True when the program may keep its files in `directory`: the user can write there
// and it is not a system folder (under /usr, or the folder the build installs
// programs into), so that even root never writes settings into the system.
bool IsProgramDirectoryOwn(const QString &directory);

// The one decision: beside the program when its folder is its own, else the user's
// folders.
TAppPlaces ChooseAppPlaces(const QString &programFile, bool programDirectoryOwn,
                           const QString &configDirectory, const QString &documentsDirectory);

// The places of this process: its program file, QStandardPaths::AppConfigLocation
// and QStandardPaths::DocumentsLocation. Call after the application name is set.
TAppPlaces DefaultAppPlaces();
