#pragma once

// What the commands that work on a project file share.

#include <QString>
#include <QTextStream>

#include "project/CachedDataSet.h"

#include <string>

class TMainDataModule;

// The header line of `qel-cli list` and one line of it for a stored row (`row` from 1),
// UTF-8; the series command prints its tests the same way.
inline const char *const kListHeader =
    "row\tdate\ttime\tnumber\tmaterial\tobject\tduration\tperiod\tatm_pressure\tm\ta\tw\t"
    "comment\n";
void AppendListLine(std::string &line, int row, const TCachedDataSet &dataSet,
                    const TCachedDataSet::TRow &values, const std::string &decimalSeparator);

constexpr int kCliExitUsage = 2;
// A command that stopped because a signal came returns this; main() turns it into
// 128 + the signal's number after saying "interrupted".
constexpr int kCliExitInterrupted = 130;
constexpr int kCliExitProject = 4;

// Opens `path` as a project (only for reading its stored results once, without its
// result list, when `forReading`). On failure writes to `err` "Не удалось открыть
// проект!", the reason in one line (as the window shows them) and then the engine's
// text after the path, and returns false; exit with kCliExitProject then.
bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err,
                    bool forReading = false);

// True once SIGINT, SIGTERM or SIGHUP has come: long commands stop at the next safe
// point (never inside a save).
bool CliInterrupted();

// After a failed save: how much of it reached the file, then the engine's text.
void ReportFailedSave(const TMainDataModule &dataModule, const QString &engineText,
                      QTextStream &err);
// For a project on a server: the login from ISC_USER / ISC_PASSWORD when set.
void UseCliLogin(TMainDataModule &dataModule, const QString &path);
// After a save: how many new results another client had stored meanwhile (on `err`,
// so that the counts on the standard output keep their form).
void ReportAlreadyStored(const TMainDataModule &dataModule, const QString &command,
                         QTextStream &err);
