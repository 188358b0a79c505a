#pragma once

// The arguments of `qel`: an optional project file to open at start, --help, --version.

#include <QString>
#include <QStringList>

class QTextStream;

struct TQelCommandLine
{
    QString Project;     // empty: start without a project
    int ExitStatus = -1; // >= 0: the program ends at once with this status
};

// `arguments` without the program name (Qt's own options already taken out by
// QApplication). --help and --version print to `out` and end with 0; anything the
// program does not understand prints why and the usage to `err` and ends with 2.
// A local project path is made absolute, a server location is kept as given.
TQelCommandLine ParseQelCommandLine(const QStringList &arguments, QTextStream &out,
                                    QTextStream &err);

// True when the arguments ask for --help or --version: answered before the window
// system is opened, so that they work without a display.
bool IsTextOnlyRequest(const QStringList &arguments);
