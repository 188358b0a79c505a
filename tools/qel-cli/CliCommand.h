#pragma once

#include <QStringList>
#include <QTextStream>

#include <vector>

// One way to call a command: its arguments and what it does, one line each.
struct CliForm
{
    const char *synopsis; // "calc IMAGE..."
    const char *summary;  // "m, a and W of stored result images, tab-separated"
};

// One sub-command of qel-cli. `run` gets the arguments after the command's name and
// returns the process exit status.
struct CliCommand
{
    const char *name;
    std::vector<CliForm> forms;
    // Shown by "qel-cli COMMAND --help" below the forms: output and exit statuses.
    const char *details;
    int (*run)(const QStringList &args, QTextStream &out, QTextStream &err);
    // Draws with fonts or widgets: runs under a QApplication (offscreen unless
    // QT_QPA_PLATFORM says otherwise) instead of a QCoreApplication.
    bool needsGui = false;
};

std::vector<CliCommand> measureCommands();
std::vector<CliCommand> projectCommands();
std::vector<CliCommand> deviceCommands();
std::vector<CliCommand> importCommands();
std::vector<CliCommand> outputCommands();
std::vector<CliCommand> seriesCommands();

// "download --images DIR", which the download command hands on.
int DownloadImages(const QStringList &args, QTextStream &out, QTextStream &err);
