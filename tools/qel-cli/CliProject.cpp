#include "tools/qel-cli/CliProject.h"

#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "project/TerminationSignals.h"

void UseCliLogin(TMainDataModule &dataModule, const QString &path)
{
    // The engine's own convention for the command line; a local file keeps the
    // program's login whatever the environment says.
    if (!qelfb::IsServerPath(path) || !qEnvironmentVariableIsSet("ISC_USER"))
        return;
    dataModule.SetServerLogin(qEnvironmentVariable("ISC_USER"),
                              qEnvironmentVariable("ISC_PASSWORD"));
}

void ReportAlreadyStored(const TMainDataModule &dataModule, const QString &command,
                         QTextStream &err)
{
    if (const int n = dataModule.LastApplyCounts().AlreadyStored)
        err << "qel-cli " << command << ": " << n
            << " already stored by another client meanwhile, not added again\n";
}

bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err,
                    bool forReading)
{
    QString reason, details;
    UseCliLogin(dataModule, path);
    try {
        if (forReading ? dataModule.OpenProjectForReading(path)
                       : dataModule.OpenProjectDatabase(path))
            return true;
        reason = dataModule.LastOpenReason();
        details = dataModule.LastError();
    } catch (const EDatabaseError &e) {
        details = e.Message;
    }
    // The window's two lines, then the engine's words.
    err << QStringLiteral("Не удалось открыть проект!") << "\n";
    if (!reason.isEmpty())
        err << reason << "\n";
    if (!details.isEmpty())
        err << path << ": " << details << "\n";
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
