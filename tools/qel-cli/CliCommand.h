#pragma once

#include <QStringList>
#include <QTextStream>

#include <vector>

// One sub-command of qel-cli. `run` gets the arguments after the command's name and
// returns the process exit status.
struct CliCommand
{
    const char *name;
    const char *usage;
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
