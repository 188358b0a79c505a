/*
 * Shared support for qel-cli commands that open a project: preparing the data module before an
 * open, parsing row numbers and ranges, and wording failures on standard error. TCliServerTimeout
 * runs its own thread, which checks every 100 ms the connection watches registered through Watch.
 * The object records itself in a file-level pointer, so the static Watch, Expired and
 * PlainConnectionsAllowed reach it, and they do nothing or return false when no instance exists.
 * PrepareCliProject has to run before the open so that the login and the watch apply to it;
 * OpenCliProject calls it first. The save reports pick their wording from the exception's dynamic
 * type and from TCliSaves.
 */
#include "tools/qel-cli/CliProject.h"

#include "project/EngineProcess.h"
#include "project/FbApi.h"
#include "project/MainDataModuleUnit.h"
#include "project/OperatorName.h"
#include "project/TerminationSignals.h"

#include "QelVersion.h"

#include <QRegularExpression>

#include <unistd.h>

namespace {

// Null whenever no time-out object exists; each static member of TCliServerTimeout checks it
// first.
TCliServerTimeout *theTimeout = nullptr;

// A function-local static, so the name exists on first use; SetCliOperator writes it and
// PrepareCliProject fills in the default when it is still empty.
QString &TheOperator()
{
    static QString name;
    return name;
}

} // namespace

TCliServerTimeout::TCliServerTimeout(std::chrono::seconds limit, TCliSaves saves, bool plainAllowed)
    : Limit(limit), Saves(saves), PlainAllowed(plainAllowed)
{
    // Set before the thread starts, so Watch calls made right after construction find this object.
    theTimeout = this;
    Thread = std::thread([this] { Run(); });
}

TCliServerTimeout::~TCliServerTimeout()
{
    {
        // Stopping is written under the mutex that Run checks it under, so Run cannot miss the
        // notify between its check and its wait.
        std::lock_guard lock(Mutex);
        Stopping = true;
    }
    Stop.notify_all();
    // Joined before the pointer is cleared, because Run may still be setting Fired or aborting a
    // watch.
    Thread.join();
    theTimeout = nullptr;
}

void TCliServerTimeout::Watch(const TMainDataModule &dataModule, const QString &path)
{
    // Local paths are never watched, and nothing is recorded when no time-out object exists.
    if (!theTimeout || !qelfb::IsServerPath(path))
        return;
    std::lock_guard lock(theTimeout->Mutex);
    // The entry holds a weak_ptr, so a connection closed later does not stay alive; Run skips
    // expired entries, and entries are never removed.
    theTimeout->Watched.push_back({dataModule.ServerWatch(), qelfb::ServerOfPath(path)});
}

bool TCliServerTimeout::Expired()
{
    if (!theTimeout)
        return false;
    std::lock_guard lock(theTimeout->Mutex);
    // Locked because Run sets Fired on its own thread.
    return theTimeout->Fired;
}

bool TCliServerTimeout::PlainConnectionsAllowed()
{
    return theTimeout && theTimeout->PlainAllowed;
}

// Holds the mutex throughout, except inside the waits; the first watch found over its limit is
// reported and aborted, and then the thread ends.
void TCliServerTimeout::Run()
{
    // A save waiting for another client's save gets the lock's own wait on top.
    constexpr std::chrono::seconds kLockWait(30);
    std::unique_lock lock(Mutex);
    while (!Stopping) {
        // wait_for releases the mutex while it waits, so Watch and Expired can run on the main
        // thread meanwhile.
        Stop.wait_for(lock, std::chrono::milliseconds(100));
        if (Stopping)
            return;
        for (const TWatched &w : Watched) {
            const std::shared_ptr<qelfb::ConnectionWatch> watch = w.Watch.lock();
            if (!watch)
                continue;
            // Example: with --timeout 120, a call waiting for the save lock fires after 150 s, and
            // any other call fires after 120 s.
            const auto limit = watch->Activity() == qelfb::ConnectionWatch::WaitingForLock
                                   ? Limit + kLockWait
                                   : Limit;
            if (watch->Waiting() < limit)
                continue;
            QString text =
                QStringLiteral("qel-cli: no answer from %1 for %2 s")
                    .arg(w.Server)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
            // Only a call that was committing gets the unconfirmed-save text; for any other call,
            // a command that saves says that nothing after its last report was stored.
            if (watch->Activity() == qelfb::ConnectionWatch::Committing)
                text += QStringLiteral("; ") + CliUnconfirmedSaveText(Saves);
            else if (Saves != TCliSaves::Nothing)
                text += QStringLiteral("; nothing after the last reported save was stored");
            const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
            // Written straight to the file descriptor, so it bypasses the QTextStream used on the
            // main thread; the result is ignored.
            [[maybe_unused]] const ssize_t n =
                write(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
            // Fired is set before Abort, and the mutex is released only inside the next wait, so a
            // main thread that asks Expired after the aborted call fails reads true.
            Fired = true;
            watch->Abort();
            // The command fails now and main ends with the status; a call that cannot
            // be ended (a connection still being made) ends the process.
            if (!Stop.wait_for(lock, std::chrono::milliseconds(1000), [&] { return Stopping; }))
                qelfb::EndProcessNow(kCliExitNoAnswer);
            return;
        }
    }
}

void SetCliOperator(const QString &name)
{
    TheOperator() = name;
}

void PrepareCliProject(TMainDataModule &dataModule, const QString &path)
{
    // The account's name is filled in on the first prepared project and then kept for later ones.
    if (TheOperator().isEmpty())
        TheOperator() = DefaultOperatorName();
    // QEL_VERSION_STRING is joined to the literal at compile time.
    dataModule.SetJournalContext(TheOperator(), QStringLiteral("qel-cli " QEL_VERSION_STRING));
    // The engine's own convention for the command line; a local file keeps the
    // program's login whatever the environment says.
    if (!qelfb::IsServerPath(path))
        return;
    TCliServerTimeout::Watch(dataModule, path);
    dataModule.SetPlainConnectionAllowed(TCliServerTimeout::PlainConnectionsAllowed());
    // Without ISC_USER the data module's own login stays; an unset ISC_PASSWORD is passed as an
    // empty string.
    if (!qEnvironmentVariableIsSet("ISC_USER"))
        return;
    dataModule.SetServerLogin(qEnvironmentVariable("ISC_USER"),
                              qEnvironmentVariable("ISC_PASSWORD"));
}

void ReportAlreadyStored(const TMainDataModule &dataModule, const QString &command,
                         QTextStream &err)
{
    // Nothing is printed when the count is zero.
    if (const int n = dataModule.LastApplyCounts().AlreadyStored)
        err << "qel-cli " << command << ": " << n
            << " already stored by another client meanwhile, or by an earlier run whose save "
               "the server did not confirm; not added again\n";
}

QString CliDetailsLine(const QString &command, const QString &path, const QString &details)
{
    // The engine's text may run over several lines; it keeps to this one.
    return QStringLiteral("qel-cli %1: %2: %3\n").arg(command, path, details.simplified());
}

bool OpenCliProject(TMainDataModule &dataModule, const QString &path, QTextStream &err,
                    const QString &command, bool forReading)
{
    PrepareCliProject(dataModule, path);
    if (forReading ? dataModule.OpenProjectForReading(path) : dataModule.OpenProjectDatabase(path))
        return true;
    const QString reason = dataModule.LastOpenReason();
    const QString details = dataModule.LastError();
    // The window's two lines, then the engine's words.
    err << QStringLiteral("Не удалось открыть проект!") << "\n";
    // Each line is printed only when it is non-empty, so the first line may stand alone.
    if (!reason.isEmpty())
        err << reason << "\n";
    if (!details.isEmpty())
        err << CliDetailsLine(command, path, details);
    return false;
}

bool ParseCliRow(const QString &text, const TMainDataModule &dataModule, int &row,
                 const char *command, QTextStream &err)
{
    bool ok = false;
    // row is assigned even on failure, so callers must go by the return value; in an empty project
    // every text is refused with "(the project has 0)".
    row = text.toInt(&ok);
    if (ok && row >= 1 && row <= dataModule.GetResultCount())
        return true;
    err << "qel-cli " << command << ": no row " << text << " (the project has "
        << dataModule.GetResultCount() << ")\n";
    return false;
}

bool ParseCliRange(const QString &text, std::optional<int> &from, std::optional<int> &to)
{
    // Anchored and digits only, so signs and spaces inside are refused; surrounding spaces go
    // through trimmed().
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    bool ok1 = false, ok2 = true;
    from = m.captured(1).toInt(&ok1);
    // "7" gives 7 to 7, and "3-9" gives 3 to 9; "9-3" matches but is refused, and digits too large
    // for int fail toInt. from and to are written even when false is returned.
    to = m.captured(2).isEmpty() ? *from : m.captured(2).toInt(&ok2);
    return ok1 && ok2 && *from <= *to;
}

bool CliInterrupted()
{
    return TTerminationSignals::Pending() != 0;
}

QString ReadFailureText(const EDatabaseError &error)
{
    // A lost connection gets a prefix saying so; any other error gives its Message alone.
    if (const auto *lost = dynamic_cast<const EConnectionLost *>(&error))
        return QStringLiteral("the connection to the server was lost: ") + lost->EngineText;
    return error.Message;
}

namespace {

// What to do after a save cut short: `first` and `then` joined by ": " or in brackets.
QString WhatNow(TCliSaves saves, bool inBrackets)
{
    // Only Deletions gets its own wording; Results and Nothing share "run the command again".
    const bool deletions = saves == TCliSaves::Deletions;
    const QString first = deletions ? QStringLiteral("look at the project (qel-cli list) before "
                                                     "deleting again")
                                    : QStringLiteral("run the command again");
    const QString then = deletions ? QStringLiteral("the rows are numbered anew")
                                   : QStringLiteral("results already stored are skipped");
    // Example: Results in brackets gives "run the command again (results already stored are
    // skipped)".
    return inBrackets ? QStringLiteral("%1 (%2)").arg(first, then)
                      : QStringLiteral("%1: %2").arg(first, then);
}

} // namespace

QString CliUnconfirmedSaveText(TCliSaves saves)
{
    return QStringLiteral("the server did not confirm the save; ") + WhatNow(saves, false);
}

void ReportFailedSave(const TMainDataModule &dataModule, const EDatabaseError &error,
                      const QString &command, TCliSaves saves, QTextStream &err)
{
    const TApplyCounts counts = dataModule.LastApplyCounts();
    // The first matching type wins, and the last branch covers any other EDatabaseError with the
    // counts.
    if (const auto *unconfirmed = dynamic_cast<const ECommitUnconfirmed *>(&error)) {
        err << "qel-cli " << command << ": " << CliUnconfirmedSaveText(saves) << ": "
            << unconfirmed->EngineText << "\n";
    } else if (dynamic_cast<const ESaveLockBusy *>(&error)) {
        err << "qel-cli " << command << ": another client is saving this project; try again\n";
    } else if (const auto *lost = dynamic_cast<const EConnectionLost *>(&error)) {
        err << "qel-cli " << command << ": the connection to the server was lost: ";
        // A total of zero is reported as "nothing saved" instead of "saved 0 of 0".
        if (counts.Total > 0)
            err << "saved " << counts.Saved << " of " << counts.Total;
        else
            err << "nothing saved";
        err << "; " << WhatNow(saves, true) << ": " << lost->EngineText << "\n";
    } else {
        err << "qel-cli " << command << ": saved " << counts.Saved << " of " << counts.Total
            << " before the error: " << error.Message << "\n";
    }
}

void ReportFailedChange(const TMainDataModule &dataModule, const EDatabaseError &error, bool saving,
                        const QString &command, TCliSaves saves, QTextStream &err)
{
    // A lost connection is reported as a save failure even when it happened before the save, so
    // the user still gets the counts and the next step.
    if (saving || dynamic_cast<const EConnectionLost *>(&error))
        ReportFailedSave(dataModule, error, command, saves, err);
    else
        err << "qel-cli " << command << ": " << error.Message << "\n";
}
