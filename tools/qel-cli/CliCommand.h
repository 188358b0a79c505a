#pragma once

#include "tools/qel-cli/CliProject.h"

#include <QStringList>
#include <QTextStream>

#include <vector>

// One way to call a command: its arguments and what it does, one line each.
struct TCliForm
{
    const char *Synopsis; // "calc IMAGE..."
    const char *Summary;  // "m, a and W of stored result images, tab-separated"
};

// One sub-command of qel-cli. `Run` gets the arguments after the command's name and
// returns the process exit status.
struct TCliCommand
{
    const char *Name;
    std::vector<TCliForm> Forms;
    // Shown by "qel-cli COMMAND --help" below the forms: output and exit statuses.
    const char *Details;
    int (*Run)(const QStringList &args, QTextStream &out, QTextStream &err);
    // Draws with fonts or widgets: runs under a QApplication (offscreen unless
    // QT_QPA_PLATFORM says otherwise) instead of a QCoreApplication.
    bool NeedsGui = false;
    // What it saves into a project: a server lost meanwhile leaves a save to report.
    TCliSaves Saves = TCliSaves::Nothing;
};

std::vector<TCliCommand> MeasureCommands();
std::vector<TCliCommand> ProjectCommands();
std::vector<TCliCommand> DeviceCommands();
std::vector<TCliCommand> ImportCommands();
std::vector<TCliCommand> OutputCommands();
std::vector<TCliCommand> SeriesCommands();
std::vector<TCliCommand> JournalCommands();

// "download --images DIR", which the download command hands on.
int DownloadImages(const QStringList &args, QTextStream &out, QTextStream &err);
