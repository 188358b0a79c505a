#include "CliProject.h"

#include "MainDataModuleUnit.h"
#include "TerminationSignals.h"

bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err,
                    bool forReading)
{
    QString reason;
    try {
        if (forReading ? dataModule.OpenProjectForReading(path)
                       : dataModule.OpenProjectDatabase(path))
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

bool CliInterrupted()
{
    return TTerminationSignals::Pending() != 0;
}

void ReportFailedSave(const TMainDataModule &dataModule, const QString &engineText,
                      QTextStream &err)
{
    const TApplyCounts counts = dataModule.LastApplyCounts();
    err << "saved " << counts.Saved << " of " << counts.Total << " before the error: " << engineText
        << "\n";
}
