#include "CliProject.h"

#include "MainDataModuleUnit.h"

bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err)
{
    QString reason;
    try {
        if (dataModule.OpenProjectDatabase(path))
            return true;
        reason = dataModule.LastError();
    } catch (const EDatabaseError &e) {
        reason = e.Message;
    }
    err << QStringLiteral("Не удалось открыть проект!") << "\n";
    if (!reason.isEmpty())
        err << path << ": " << reason << "\n";
    return false;
}
