#pragma once

// The program's version information: the string table a Windows build keeps in its
// version resource, here compiled into the program. Keys are addressed by their full
// path, "\StringFileInfo\041904E3\" followed by the key name.

#include <QMap>
#include <QString>

struct TVersionInfo
{
    QMap<QString, QString> Values; // full path -> value
    int FileVersion[4] = {0, 0, 0, 0};

    bool IsEmpty() const { return Values.isEmpty(); }
};

// Prefix of the Russian (0x0419), code page 1251 (0x04E3) string table.
QString VersionStringPrefix();

// The version information of this program.
const TVersionInfo &ProgramVersionInfo();

// The version information of the file `fileName`: the program's own block for the
// running program file, an empty block for any other file (only the program carries
// version information on this platform).
TVersionInfo ReadFileVersionInfo(const QString &fileName);

// Looks up VersionStringPrefix() + key; true with the value when present.
bool GetVersionString(const TVersionInfo &versionData, const QString &key, QString &value);
