#pragma once

// Lets one copy of the program run per user session. The first copy holds a lock
// file named after SingleInstanceName() for as long as it runs; a copy that cannot
// take it within a few milliseconds counts as a second copy. A crashed copy leaves a
// lock whose owner process is gone, and that lock is taken over.

#include <QLockFile>
#include <QString>

#include <memory>

class UserDialogs;

class TSingleInstanceGuard
{
public:
    // `directory` holds the lock file; empty means the user's runtime directory (or
    // the temporary directory when the system has none).
    explicit TSingleInstanceGuard(const QString &directory = QString());
    ~TSingleInstanceGuard(); // releases the lock

    // True when this process is now the running copy. Anything else (another copy
    // holds the lock, the name is taken by something that is not our lock file, the
    // directory is not writable) counts as another copy running.
    bool TryAcquire();
    bool IsHeld() const;
    void Release();

    QString LockFilePath() const { return Path; }

    static QString DefaultDirectory();

private:
    QString Path;
    std::unique_ptr<QLockFile> Lock;
};

// The message a second copy shows before it ends.
QString AlreadyRunningText();
void ReportAlreadyRunning(UserDialogs &dialogs);
