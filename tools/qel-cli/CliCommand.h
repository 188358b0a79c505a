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
};

std::vector<CliCommand> measureCommands();
std::vector<CliCommand> projectCommands();
std::vector<CliCommand> deviceCommands();
std::vector<CliCommand> importCommands();
std::vector<CliCommand> outputCommands();
