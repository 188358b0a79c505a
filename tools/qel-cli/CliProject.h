#pragma once

// What the commands that work on a project file share.

#include <QString>
#include <QTextStream>

class TMainDataModule;

constexpr int kCliExitUsage = 2;
constexpr int kCliExitProject = 4;

// Opens `path` as a project. On failure writes "Не удалось открыть проект!" and the
// reason to `err` and returns false; exit with kCliExitProject then.
bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err);
